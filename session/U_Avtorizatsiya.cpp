#include "session/U_Avtorizatsiya.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "app/Settings.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "platform/DriverRegistration.h"
#include "platform/Log.h"
#include "server/ServerCall.h"
#include "server/TerminalCalls.h"
#include "session/U_DM.h"
#include "session/U_iKeyAPI.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRandomGenerator>
#include <memory>

using db::ParamDir;
using db::ParamType;

namespace {

// Shows every character of a password edit as "*", whatever the platform style's own mask.
class AsteriskPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString errorText(const std::exception& e)
{
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e))
        return dbError->message();
    return QString::fromUtf8(e.what());
}

// True when a failed call never reached the server or lost it on the way: the session is
// gone, or the server reported a connection failure or its own shutdown.
bool connectionLost(const std::exception& e, const db::Session* session)
{
    if (!session || !session->isConnected())
        return true;
    const auto* dbError = dynamic_cast<const db::DbError*>(&e);
    const QString state = dbError ? dbError->sqlState() : QString();
    return state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
}

// The driver's text for a message box: its lines without the tabs that indent continuation
// lines, and without blank lines.
QString cleanDriverText(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString clean = QString(line).replace(QLatin1Char('\t'), QLatin1Char(' ')).simplified();
        if (!clean.isEmpty())
            lines << clean;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QByteArray NewLoginKey()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

TfrmAvtorizatsiya::TfrmAvtorizatsiya(QWidget* parent) : FormDialog(parent)
{
    setObjectName(QStringLiteral("frmAvtorizatsiya"));
    setWindowTitle(QStringLiteral(" Авторизация"));
    MakeFixedToolWindow(this, 274, 136);
    setFont(TahomaFont(11));

    lbUserName = Place(new QLabel(QStringLiteral("Имя пользователя :"), this), "lbUserName", 20, 20);
    edUserName = Place(new QLineEdit(this), "edUserName", 130, 17, 121, 21);
    edUserName->setMaxLength(20);
    lbPassword = Place(new QLabel(QStringLiteral("Пароль :"), this), "lbPassword", 20, 45);
    edPassword = Place(new QLineEdit(this), "edPassword", 130, 42, 121, 21);
    edPassword->setMaxLength(10);
    edPassword->setEchoMode(QLineEdit::Password);
    auto* asterisks = new AsteriskPasswordStyle;
    asterisks->setParent(this);
    edPassword->setStyle(asterisks);
    pnHorizantalLine = Place(new QFrame(this), "pnHorizantalLine", 20, 79, 231, 2);
    pnHorizantalLine->setFrameShape(QFrame::HLine);
    pnHorizantalLine->setFrameShadow(QFrame::Sunken);
    btLogIn = Place(PlainButton(this, QStringLiteral("Вход в систему")), "btLogIn", 20, 95, 100, 25);
    btCancel = Place(PlainButton(this, QStringLiteral("Закрыть")), "btCancel", 151, 95, 100, 25);

    // Each edit is named by its label, for screen readers.
    lbUserName->setBuddy(edUserName);
    lbPassword->setBuddy(edPassword);

    setTabOrder(edUserName, edPassword);
    setTabOrder(edPassword, btLogIn);
    setTabOrder(btLogIn, btCancel);

    edUserName->installEventFilter(this);
    edPassword->installEventFilter(this);
    connect(btLogIn, &QPushButton::clicked, this, Guarded([this] { btLogInClick(); }));
    connect(btCancel, &QPushButton::clicked, this, Guarded([this] { btCancelClick(); }));

    PL_Avtor = NewCall(this, "PL_Avtor", server::LoginCall());
    PL_Version = NewCall(this, "PL_Version", server::AppVerCall());

    PL_TOKEN_SN = NewCallBlock(this, "PL_TOKEN_SN",
                               QStringLiteral("PKG_AVTOR.TOKEN_SN(:P_USERCODE, :P_TOKEN_SERIAL_NUMBER);"));
    PL_TOKEN_SN->declareParam(QStringLiteral("P_USERCODE"), ParamType::Float, ParamDir::In);
    // The terminal sends the serial it read; the exchange gives it back when it is the
    // registered one, and never hands the registered serial out.
    PL_TOKEN_SN->declareParam(QStringLiteral("P_TOKEN_SERIAL_NUMBER"), ParamType::Text, ParamDir::InOut);

    // The last call of a login: the exchange's session credential for this login.
    PL_SESSION_KEY = NewCall(this, "PL_SESSION_KEY", server::SessionKeyCall());

    FormCreate();
}

void TfrmAvtorizatsiya::FormCreate()
{
    Authorized = false;
}

void TfrmAvtorizatsiya::FormShow()
{
    edUserName->setText(SavedUserName());
    if (!edUserName->text().isEmpty()) {
        edPassword->setFocus();
    } else {
        edPassword->clear();
        edUserName->setFocus();
    }
}

void TfrmAvtorizatsiya::btLogInClick()
{
    // 1-2. What the trader typed, without blanks at the ends.
    const QString userName = edUserName->text().trimmed();
    if (userName.isEmpty()) {
        ShowMessage(this, QStringLiteral("Введите имя пользователя!!!"), Caption::Message);
        edUserName->setFocus();
        return;
    }
    const QString password = edPassword->text().trimmed();
    if (password.isEmpty()) {
        ShowMessage(this, QStringLiteral("Введите пароль пользователя!!!"), Caption::Message);
        edPassword->setFocus();
        return;
    }

    // 3. The server checks the user name and password. The login travels with a fresh
    // random key of its own, to which the exchange binds this login until it hands out the
    // session credential at the end; whatever session this terminal had ends here.
    int errCode = 0;
    QString errMess;
    int tokenVer = 0;
    db::Session* session = CurrentSession();
    if (session)
        session->setTransactionSetting(SessionCredentialSetting, NewLoginKey());
    try {
        PL_Avtor->close();
        PL_Avtor->setParam(QStringLiteral("P_USERNAME"), userName);
        PL_Avtor->setParam(QStringLiteral("P_PASSWORD"), password);
        PL_Avtor->execute();
    } catch (const std::exception& e) {
        qCWarning(lcSession, "login: no verdict from PKG_AVTOR.LOGIN: %s", e.what());
        // No verdict at all: say whether the server could not be reached or failed, so that
        // the trader knows the attempt did not reach a decision and may try again.
        QString text = connectionLost(e, PL_Avtor->session())
                           ? QStringLiteral("Вход не выполнен: нет ответа от сервера авторизации.")
                           : QStringLiteral("Вход не выполнен: ошибка сервера авторизации.");
        const QString detail = cleanDriverText(errorText(e));
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
        ShowMessage(this, text, Caption::Message);
        return;
    }
    const server::ResultPair verdict = server::ReadResultPair(*PL_Avtor);
    errCode = verdict.code;
    errMess = verdict.message;
    SessionContext.UserCode = PL_Avtor->param(QStringLiteral("P_USERCODE")).toInt();
    tokenVer = PL_Avtor->param(QStringLiteral("P_TOKEN_VER")).toInt();

    // 4. The server's verdict on the credentials. The log keeps neither the name typed (it may
    // be a password typed in the wrong field) nor, of course, the password.
    if (errCode != 0) {
        qCInfo(lcSession, "login refused: code %d, %s", errCode, qUtf8Printable(errMess));
        ShowMessage(this, errMess, Caption::Message);
        return;
    }

    // 5. May this client version be used? A version check that fails without a verdict does
    // not keep the trader out.
    try {
        PL_Version->close();
        PL_Version->setParam(QStringLiteral("P_APP_VER"), SessionContext.AppVersion);
        PL_Version->execute();
        const server::ResultPair version = server::ReadResultPair(*PL_Version);
        if (!version.done()) {
            qCInfo(lcSession, "login refused for this client version: %s", qUtf8Printable(version.message));
            ShowMessage(this, version.message, Caption::Message);
            return;
        }
    } catch (const std::exception& e) {
        qCWarning(lcSession, "login: version check without a verdict, login goes on: %s", e.what());
    }

    // 6-9. The hardware token, for users who must present it.
    if (tokenVer != 0) {
        if (!IsTokenDriverInstalled()) {
            qCInfo(lcSession, "login refused: no token driver");
            ShowMessage(this, QStringLiteral("Не установлен драйвер устройства(iKEY1000)"), Caption::Message);
            return;
        }
        // The exchange compares: it gives the serial back only when it is the registered one.
        const QString tokenSerial = GetTokenSerial();
        QString confirmedSerial;
        try {
            PL_TOKEN_SN->close();
            PL_TOKEN_SN->setParam(QStringLiteral("P_USERCODE"), SessionContext.UserCode);
            PL_TOKEN_SN->setParam(QStringLiteral("P_TOKEN_SERIAL_NUMBER"), tokenSerial);
            PL_TOKEN_SN->execute();
            confirmedSerial = PL_TOKEN_SN->param(QStringLiteral("P_TOKEN_SERIAL_NUMBER")).toString();
        } catch (const std::exception& e) {
            qCWarning(lcSession, "login: the token check got no answer, taken as refused: %s", e.what());
            confirmedSerial.clear();
        }
        if (tokenSerial != confirmedSerial) {
            qCInfo(lcSession, "login refused: the token is not the one registered");
            ShowMessage(this, QStringLiteral("Ваш пользователь зарегистрирован с другим токеном"), Caption::Message);
            return;
        }
    }

    // The session credential of this login: from now on every call presents it.
    try {
        PL_SESSION_KEY->close();
        PL_SESSION_KEY->setParam(QStringLiteral("P_USERCODE"), SessionContext.UserCode);
        PL_SESSION_KEY->execute();
    } catch (const std::exception& e) {
        qCWarning(lcSession, "login: no session from PKG_AVTOR.SESSION_KEY: %s", e.what());
        ShowMessage(this, QStringLiteral("Вход не выполнен: нет ответа от сервера авторизации.\n") + errorText(e),
                    Caption::Message);
        return;
    }
    const server::ResultPair opened = server::ReadResultPair(*PL_SESSION_KEY);
    if (!opened.done()) {
        qCInfo(lcSession, "login refused: no session: %s", qUtf8Printable(opened.message));
        ShowMessage(this, opened.message, Caption::Message);
        return;
    }
    if (session)
        session->setTransactionSetting(SessionCredentialSetting,
                                       PL_SESSION_KEY->param(QStringLiteral("P_SESSION_KEY")).toString().toLatin1());
    SessionContext.Regulator = PL_SESSION_KEY->param(QStringLiteral("P_REGULATOR")).toInt() != 0;
    // The credential stays in the session alone, not in the statement's outputs.
    PL_SESSION_KEY->setParam(QStringLiteral("P_SESSION_KEY"), QVariant());
    PL_SESSION_KEY->close();

    // 10-11. Remember the user name (a failed write stops here and reaches the error report).
    SaveUserName(edUserName->text().trimmed());
    qCInfo(lcSession, "logged in as user code %d", SessionContext.UserCode);
    Authorized = true;
    accept();
}

void TfrmAvtorizatsiya::btCancelClick()
{
    reject();
}

void TfrmAvtorizatsiya::edPasswordKeyPress(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        btLogInClick();
}

bool TfrmAvtorizatsiya::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == edUserName || watched == edPassword) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Guarded([this, key] { edPasswordKeyPress(key); })();
            return true;
        }
    }
    return FormDialog::eventFilter(watched, event);
}

bool RunLoginDialog()
{
    auto dialog = std::make_unique<TfrmAvtorizatsiya>();
    dialog->exec();
    return dialog->Authorized;
}

bool IsTokenDriverInstalled()
{
    return platform::IsDriverRegistered(TokenDriverClassId, DeploymentValue(DeploymentKeys::TokenDriverEntry));
}
