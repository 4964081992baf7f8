#include "session/U_Ping.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Settings.h"
#include "platform/ConsoleTool.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

namespace {

// The banner shown until the first check: the deployment's support contact, when it has one.
QString SupportBanner()
{
    const QString contact = DeploymentValue(DeploymentKeys::Support).trimmed();
    QString banner;
    if (!contact.isEmpty())
        banner = QStringLiteral("Служба поддержки Vostrel for OTC\n") + contact + QStringLiteral("\n\n");
    return banner + QStringLiteral("Нажмите \"Отправить запрос\", чтобы проверить связь с сервером БД.");
}

// Pieces in which the tool's output is read and appended.
constexpr qint64 PieceSize = 2000;

void appendToEnd(QPlainTextEdit* memo, const QString& piece)
{
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    end.insertText(piece);
}

} // namespace

TfrmPing::TfrmPing(QWidget* parent) : FormDialog(parent)
{
    setObjectName(QStringLiteral("frmPing"));
    MakeFixedToolWindow(this, 474, 326);
    setFont(TahomaFont(11));

    mmPingResult = new QPlainTextEdit(this);
    mmPingResult->setObjectName(QStringLiteral("mmPingResult"));
    mmPingResult->setGeometry(25, 25, 425, 240);
    mmPingResult->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmPingResult->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmPingResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmPingResult->setTabChangesFocus(true);
    mmPingResult->setPlainText(SupportBanner());
    mmPingResult->setAccessibleName(QStringLiteral("Результат проверки связи"));

    btSendRequest = Place(PlainButton(this, QStringLiteral("Отправить запрос")), "btSendRequest", 208, 272, 130, 25);
    btCancel = Place(PlainButton(this, QStringLiteral("Закрыть")), "btCancel", 350, 272, 100, 25);

    setTabOrder(mmPingResult, btCancel);
    setTabOrder(btCancel, btSendRequest);

    connect(btSendRequest, &QPushButton::clicked, this, Guarded([this] { btSendRequestClick(); }));
    connect(btCancel, &QPushButton::clicked, this, Guarded([this] { btCancelClick(); }));

    FormCreate();
}

void TfrmPing::FormCreate()
{
    Host = QString();
}

void TfrmPing::FormShow()
{
    setWindowTitle(QStringLiteral("Проверка связи с ") + Host);
    mmPingResult->setFocus();
}

void TfrmPing::btSendRequestClick()
{
    mmPingResult->clear();
    ++m_runs;
    RunPing(Host, mmPingResult);
    --m_runs;
    if (m_runs == 0 && m_closeRequested) {
        m_closeRequested = false;
        reject();
    }
}

void TfrmPing::btCancelClick()
{
    close();
}

void TfrmPing::closeEvent(QCloseEvent* event)
{
    // A close during a run takes effect once the run has ended and its output is in.
    if (m_runs > 0) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    FormDialog::closeEvent(event);
}

void RunPing(const QString& host, QPlainTextEdit* memo)
{
    // The window that owns memo may go while events are processed during the run.
    const QPointer<QPlainTextEdit> target(memo);
    const std::optional<QStringList> arguments = platform::PingArguments(host);
    if (!arguments)
        return;

    // The tool is started directly, never through a shell, with the host as one argument.
    // Its input is empty. The Unix tool says why it failed (an unknown host) on standard
    // error only, so there that is shown too, after the output; the Windows tool writes its
    // failures to its output.
    QProcess tool;
    tool.setProgram(platform::PingProgram());
    tool.setArguments(*arguments);
    tool.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    tool.setStandardErrorFile(QProcess::nullDevice());
#endif
    tool.start(QIODevice::ReadOnly);
    if (!tool.waitForStarted(-1))
        return;

    // Wait for the tool to end while the window keeps repainting and answering. QProcess
    // drains the pipe meanwhile, so a chatty tool can never block on a full pipe. A press of
    // "Отправить запрос" during the wait runs a whole nested check inside this loop; this
    // run's output is appended after it.
    if (tool.state() != QProcess::NotRunning) {
        QEventLoop wait;
        QObject::connect(&tool, &QProcess::finished, &wait, &QEventLoop::quit);
        QObject::connect(&tool, &QProcess::errorOccurred, &wait, [&wait, &tool] {
            if (tool.state() == QProcess::NotRunning)
                wait.quit();
        });
        // The timer only bounds how long the loop may sleep without looking at the tool.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &wait, [&wait, &tool] {
            if (tool.state() == QProcess::NotRunning)
                wait.quit();
        });
        tick.start(100);
        if (tool.state() != QProcess::NotRunning)
            wait.exec();
    }

    // Everything the tool wrote is in the process object now: read it in pieces until no
    // byte is left (an empty output or one ending on a piece boundary simply reads 0 bytes).
    // The decoder keeps a character split between two pieces and completes it with the next.
    if (!target)
        return;
    for (const QProcess::ProcessChannel channel : {QProcess::StandardOutput, QProcess::StandardError}) {
        tool.setReadChannel(channel);
        QStringDecoder decoder = platform::ConsoleOutputDecoder();
        char piece[PieceSize];
        for (;;) {
            const qint64 read = tool.read(piece, PieceSize);
            if (read <= 0)
                break;
            appendToEnd(target, decoder.decode(QByteArrayView(piece, read)));
        }
    }
}
