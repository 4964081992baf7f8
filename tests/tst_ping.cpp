// The network check window: the ping tool's output, its arguments, a missing tool, runs
// that overlap, and the window's controls. A stand-in "ping" first on the search path plays
// the tool, so that the output and the arguments are known exactly.
#include "session/U_Ping.h"
#include "testlib/UiHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <functional>

namespace {

// Each run n writes its arguments to args.<n>, the bytes of err.<n> to standard error and
// those of out.<n> to standard output; with hold.<n> present it first waits for release.<n>.
const char* const StandInPing = "#!/bin/sh\n"
                                "dir=$(dirname \"$0\")\n"
                                "n=1; while [ -e \"$dir/run.$n\" ]; do n=$((n+1)); done\n"
                                "printf '%s\\n' \"$@\" > \"$dir/args.$n\"\n"
                                ": > \"$dir/run.$n\"\n"
                                "if [ -e \"$dir/err.$n\" ]; then cat \"$dir/err.$n\" >&2; fi\n"
                                "if [ -e \"$dir/hold.$n\" ]; then\n"
                                "  while [ ! -e \"$dir/release.$n\" ]; do sleep 0.02; done\n"
                                "fi\n"
                                "if [ -e \"$dir/out.$n\" ]; then cat \"$dir/out.$n\"; fi\n";

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Calls check every 20 ms until it returns true; the calls happen inside whatever event
// loop is running, as a user's clicks would.
void whenReady(const std::function<bool()>& check)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

const char* const UnknownHostArgument = "--ping-unknown-host";

// Run by a copy of this executable inside a network namespace: prints what the window shows
// after a check of a host that does not resolve.
int ReportUnknownHost(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TfrmPing ping;
    ping.Host = QStringLiteral("no-such-host.invalid");
    ping.show();
    ping.btSendRequest->click();
    std::fputs(ping.mmPingResult->toPlainText().toUtf8().constData(), stdout);
    return 0;
}

} // namespace

class TstPing : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* tools = nullptr;
    QByteArray originalPath;

    QString tool(const QString& name) const { return QDir(tools->path()).filePath(name); }

    QByteArray argsOfRun(int n) const
    {
        QFile f(tool(QStringLiteral("args.%1").arg(n)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<not run>");
    }

private slots:
    void initTestCase() { originalPath = qgetenv("PATH"); }

    void init()
    {
        tools = new QTemporaryDir;
        QVERIFY(tools->isValid());
        writeFile(tool(QStringLiteral("ping")), StandInPing);
        QFile::setPermissions(tool(QStringLiteral("ping")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", tools->path().toUtf8() + ':' + originalPath);
    }

    void cleanup()
    {
        qputenv("PATH", originalPath);
        delete tools;
        tools = nullptr;
    }

    void windowLayout()
    {
        TfrmPing ping;
        ping.Host = QStringLiteral("db.example");
        QCOMPARE(ping.findChild<QPlainTextEdit*>(QStringLiteral("mmPingResult")), ping.mmPingResult);
        QCOMPARE(ping.findChild<QPushButton*>(QStringLiteral("btSendRequest")), ping.btSendRequest);
        QCOMPARE(ping.findChild<QPushButton*>(QStringLiteral("btCancel")), ping.btCancel);
        ping.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ping));
        QCOMPARE(ping.windowTitle(), QStringLiteral("Проверка связи с db.example"));
        QCOMPARE(ping.size(), QSize(474, 326));
        QCOMPARE(ping.mmPingResult->geometry(), QRect(25, 25, 425, 240));
        QCOMPARE(ping.btSendRequest->geometry(), QRect(208, 272, 130, 25));
        QCOMPARE(ping.btCancel->geometry(), QRect(350, 272, 100, 25));
        QCOMPARE(ping.btSendRequest->text(), QStringLiteral("Отправить запрос"));
        QCOMPARE(ping.btCancel->text(), QStringLiteral("Закрыть"));
        QVERIFY(ping.windowFlags() & Qt::Tool);
        QCOMPARE(ping.font().pixelSize(), 11);
        QVERIFY(!ping.mmPingResult->isReadOnly());
        QCOMPARE(ping.mmPingResult->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(ping.mmPingResult->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(ping.mmPingResult->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!ping.btSendRequest->isDefault() && !ping.btSendRequest->autoDefault());
        QVERIFY(!ping.btCancel->isDefault() && !ping.btCancel->autoDefault());
        // Tab order: the text box, "Закрыть", "Отправить запрос".
        QCOMPARE(ping.focusWidget(), ping.mmPingResult);
        QStringList order;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(ping.focusWidget(), Qt::Key_Tab);
            order << ping.focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"btCancel", "btSendRequest", "mmPingResult"}));
        QCOMPARE(ping.mmPingResult->toPlainText().count(QLatin1Char('\t')), 0);
        QVERIFY2(testlib::UnnamedControls(&ping).isEmpty(),
                 qPrintable(testlib::UnnamedControls(&ping).join(QStringLiteral(", "))));
    }

    // Output in pieces of 2000 bytes ends up whole and in order; a character whose bytes fall
    // on both sides of a piece boundary comes out whole; what the tool wrote to standard error
    // (an unknown host, for one) follows its output, whole as well.
    void outputArrivesWhole_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        const QByteArray zhe = QStringLiteral("Ж").toUtf8();  // 2 bytes
        const QByteArray euro = QStringLiteral("€").toUtf8(); // 3 bytes
        QTest::newRow("characters split at 2000 and 4000") << QByteArray(1999, 'a') + zhe + QByteArray(1998, 'b') + euro
                                                                  + QStringLiteral("\nОтвет от 10.0.0.1\n").toUtf8()
                                                           << QByteArray();
        QTest::newRow("ends exactly on a piece boundary")
            << QByteArray(1998, 'c') + zhe + QByteArray(2000, 'd') << QByteArray();
        QTest::newRow("short localised output")
            << QStringLiteral("Обмен пакетами с db.example\n").toUtf8() << QByteArray();
        QTest::newRow("no output") << QByteArray() << QByteArray();
        QTest::newRow("unknown host: standard error only")
            << QByteArray() << QByteArray("ping: db.example: Name or service not known\n");
        QTest::newRow("output, then standard error")
            << QByteArray("PING db.example\n") << QStringLiteral("ping: сбой ").toUtf8() + QByteArray(2500, 'e') + "\n";
    }

    void outputArrivesWhole()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        writeFile(tool(QStringLiteral("out.1")), output);
        writeFile(tool(QStringLiteral("err.1")), errors);
        TfrmPing ping;
        ping.Host = QStringLiteral("db.example");
        ping.show();
        const QString banner = ping.mmPingResult->toPlainText();
        QVERIFY(!banner.isEmpty());
        const QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([&] { ping.btSendRequest->click(); });
        QVERIFY(boxes.isEmpty());
        QCOMPARE(ping.mmPingResult->toPlainText(), QString::fromUtf8(output + errors));
        // A second check again starts from an empty box: the banner does not come back.
        writeFile(tool(QStringLiteral("out.2")), "second\n");
        ping.btSendRequest->click();
        QCOMPARE(ping.mmPingResult->toPlainText(), QStringLiteral("second\n"));
    }

    // The host is the tool's one operand: never an option, never split, never a shell's.
    void hostIsOneOperand_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("name") << QStringLiteral("db.example");
        QTest::newRow("looks like an option") << QStringLiteral("-f");
        QTest::newRow("looks like a long option") << QStringLiteral("--help");
        QTest::newRow("shell characters and a blank") << QStringLiteral("a b;touch x");
    }

    void hostIsOneOperand()
    {
        QFETCH(QString, host);
        RunPing(host, nullptr);
        QCOMPARE(argsOfRun(1), QByteArray("-c\n4\n--\n") + host.toUtf8() + '\n');
        QVERIFY(!QFile::exists(tool(QStringLiteral("x"))));
    }

    void missingToolLeavesTheBoxEmpty()
    {
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        TfrmPing ping;
        ping.Host = QStringLiteral("db.example");
        ping.show();
        const QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([&] { ping.btSendRequest->click(); });
        QVERIFY(boxes.isEmpty());
        QCOMPARE(ping.mmPingResult->toPlainText(), QString());
    }

    // A second press during a run clears the box and runs a whole second check; then the
    // first run ends and its output follows the second's.
    void secondPressDuringARun()
    {
        writeFile(tool(QStringLiteral("hold.1")), "");
        writeFile(tool(QStringLiteral("out.1")), "first run\n");
        writeFile(tool(QStringLiteral("out.2")), "second run\n");
        TfrmPing ping;
        ping.Host = QStringLiteral("db.example");
        ping.show();
        QString duringFirstRun = QStringLiteral("<never>");
        whenReady([&] {
            if (!QFile::exists(tool(QStringLiteral("run.1"))))
                return false;
            ping.mmPingResult->insertPlainText(QStringLiteral("typed meanwhile"));
            ping.btSendRequest->click(); // the whole second run happens here
            duringFirstRun = ping.mmPingResult->toPlainText();
            writeFile(tool(QStringLiteral("release.1")), "");
            return true;
        });
        ping.btSendRequest->click();
        QCOMPARE(duringFirstRun, QStringLiteral("second run\n"));
        QCOMPARE(ping.mmPingResult->toPlainText(), QStringLiteral("second run\nfirst run\n"));
    }

    // Closing the window during a run takes effect once the run has ended and its output is in.
    void closeDuringARunWaitsForIt()
    {
        writeFile(tool(QStringLiteral("hold.1")), "");
        writeFile(tool(QStringLiteral("out.1")), "reply\n");
        TfrmPing ping;
        ping.Host = QStringLiteral("db.example");
        ping.show();
        bool visibleAfterClose = false;
        whenReady([&] {
            if (!QFile::exists(tool(QStringLiteral("run.1"))))
                return false;
            ping.btCancel->click();
            ping.close(); // the close box as well
            visibleAfterClose = ping.isVisible();
            writeFile(tool(QStringLiteral("release.1")), "");
            return true;
        });
        ping.btSendRequest->click();
        QVERIFY(visibleAfterClose);
        QCOMPARE(ping.mmPingResult->toPlainText(), QStringLiteral("reply\n"));
        QVERIFY(!ping.isVisible());
        QCOMPARE(ping.result(), int(QDialog::Rejected));
    }

    // The banner names the deployment's support contact, and no contact when it has none.
    void bannerShowsTheSupportContact_data()
    {
        QTest::addColumn<QByteArray>("support");
        QTest::addColumn<QString>("banner");
        const QString press = QStringLiteral("Нажмите \"Отправить запрос\", чтобы проверить связь с сервером БД.");
        QTest::newRow("set") << QByteArray("+998 71 200-00-00, help@exchange.uz")
                             << QStringLiteral(
                                    "Служба поддержки Vostrel for OTC\n+998 71 200-00-00, help@exchange.uz\n\n")
                                    + press;
        QTest::newRow("not set") << QByteArray() << press;
    }

    void bannerShowsTheSupportContact()
    {
        QFETCH(QByteArray, support);
        QFETCH(QString, banner);
        qputenv("VOSTREL_SUPPORT", support);
        TfrmPing ping;
        qunsetenv("VOSTREL_SUPPORT");
        QCOMPARE(ping.mmPingResult->toPlainText(), banner);
        QVERIFY(!banner.contains(QStringLiteral("000-00-00")) && !banner.contains(QStringLiteral(".example")));
    }

    // The system's ping with a host that does not resolve, in a network namespace of the
    // test's own (no lookup leaves the machine): the tool's own failure text is shown.
    void systemPingUnknownHost()
    {
        qputenv("PATH", originalPath);
        for (const char* needed : {"ping", "unshare", "ip"})
            if (QStandardPaths::findExecutable(QLatin1String(needed),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
                    .isEmpty())
                QSKIP("ping, unshare or ip is not installed");
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-U"), QStringLiteral("-r"),
                                                          QStringLiteral("-n"), QStringLiteral("true")})
            != 0)
            QSKIP("no network namespace can be made here");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(
            QStringLiteral("unshare"),
            {QStringLiteral("-U"), QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("sh"),
             QStringLiteral("-c"),
             QStringLiteral("PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up && ip route add unreachable default "
                            "&& exec \"$0\" ")
                 + QLatin1String(UnknownHostArgument),
             QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForStarted(30000));
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString shown = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(shown.contains(QStringLiteral("no-such-host.invalid")), qPrintable(shown));
    }

    // The system's own ping accepts the arguments and ends by itself (loopback only).
    void systemPingOnLoopback()
    {
        qputenv("PATH", originalPath);
        if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
            QSKIP("no ping tool on this machine");
        QProcess probe;
        probe.start(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("127.0.0.1")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            QSKIP("ping may not send echo requests here (no rights for ICMP)");
        TfrmPing ping;
        ping.Host = QStringLiteral("127.0.0.1");
        ping.show();
        ping.btSendRequest->click();
        const QString out = ping.mmPingResult->toPlainText();
        QVERIFY2(out.contains(QStringLiteral("127.0.0.1")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("4 packets transmitted")), qPrintable(out));
    }
};

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], UnknownHostArgument) == 0)
        return ReportUnknownHost(argc, argv);
    QApplication app(argc, argv);
    TstPing test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ping.moc"
