// The log of a whole session against the real exchange: connection (a refused attempt, then
// the right one), login (a wrong password, then the right one), the main window, and the
// server going away and coming back. The log tells each step and holds no secret.
#include "app/Settings.h"
#include "platform/Log.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_Connection.h"
#include "session/U_DM.h"
#include "shell/U_Main.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

using testlib::CollectBoxes;
using testlib::TestDb;

namespace {

const QString TraderPassword = QStringLiteral("demo123");
const QString WrongTraderPassword = QStringLiteral("N0t-demo!");
const QByteArray WrongDeploymentPassword = "Wr0ng-Deploy@Secret";

// Blocks new connections to the suite's database for its lifetime (the server is "down"),
// and lets them in again however the test ends.
class ConnectionsRefused
{
public:
    ConnectionsRefused()
    {
        TestDb& db = TestDb::instance();
        db.exec(QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM PUBLIC").arg(db.name()));
    }
    ~ConnectionsRefused() { allow(); }
    void allow()
    {
        if (m_allowed)
            return;
        m_allowed = true;
        TestDb& db = TestDb::instance();
        db.exec(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO PUBLIC").arg(db.name()));
    }

private:
    bool m_allowed = false;
};

} // namespace

class TstSessionLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::optional<testlib::SavedFile> m_settingsFile;

    QString logText() const
    {
        QFile f(platform::LogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Index of the first line at or after from that contains every part; -1 when none.
    static int lineWith(const QStringList& lines, const QStringList& parts, int from = 0)
    {
        for (int i = qMax(0, from); i < lines.size(); ++i) {
            bool all = true;
            for (const QString& part : parts)
                all = all && lines[i].contains(part);
            if (all)
                return i;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        TestDb::instance();
        QVERIFY(m_dir.isValid());
        m_settingsFile.emplace(SettingsFilePath());
        platform::SetLogLevel(platform::LogLevel::Debug);
        QVERIFY(platform::OpenLogFile(m_dir.filePath(QStringLiteral("vostrel.log"))));
    }

    void cleanupTestCase()
    {
        platform::CloseLogFile();
        platform::SetLogLevel(platform::LogLevel::Warning);
        m_settingsFile->restore();
        delete FrmDM;
        FrmDM = nullptr;
    }

    void sessionWithServerRestart()
    {
        TestDb& db = TestDb::instance();
        const QByteArray deploymentPassword = qgetenv("VOSTREL_DB_PASSWORD");
        QVERIFY(!deploymentPassword.isEmpty());

        // 1. Connection: refused with a wrong deployment password, then connected.
        TfrmConnection connection;
        connection.show();
        connection.edNetworkAdressOfDbServer->setText(QStringLiteral("127.0.0.1"));
        connection.edPortOSForExchangeDataWithServer->setText(db.port());
        qputenv("VOSTREL_DB_PASSWORD", WrongDeploymentPassword);
        QCOMPARE(CollectBoxes([&] { connection.btConnect->click(); }).size(), 1);
        qputenv("VOSTREL_DB_PASSWORD", deploymentPassword);
        QVERIFY(CollectBoxes([&] { connection.btConnect->click(); }).isEmpty());
        QVERIFY(connection.Connected);

        // 2. Login: a wrong password, then the right one.
        TfrmAvtorizatsiya login;
        login.show();
        login.edUserName->setText(QStringLiteral("aurora1"));
        login.edPassword->setText(WrongTraderPassword);
        QCOMPARE(CollectBoxes([&] { login.btLogIn->click(); }).size(), 1);
        login.edPassword->setText(TraderPassword);
        QVERIFY(CollectBoxes([&] { login.btLogIn->click(); }).isEmpty());
        QVERIFY(login.Authorized);

        // 3. The main window; then the server goes away for a few seconds and comes back.
        auto main = std::make_unique<TFrmMain>();
        main->show();
        QTRY_VERIFY_WITH_TIMEOUT(main->tr_ShowInfo->isActive(), 3000);
        {
            ConnectionsRefused down;
            QVERIFY(db.terminateTerminalBackends() >= 1);
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("reconnect attempt 2 ")), 8000);
            down.allow();
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("reconnected to 127.0.0.1:")), 8000);
        }
        // The status refresh runs again on the new connection.
        QTRY_VERIFY_WITH_TIMEOUT(logText().lastIndexOf(QStringLiteral("PL_ABOUT_USER: "))
                                     > logText().indexOf(QStringLiteral("reconnected to")),
                                 3000);
        main->close();
        main.reset();

        const QString text = logText();
        const QStringList lines = text.split(QLatin1Char('\n'));
        const QString address = QStringLiteral("127.0.0.1:") + db.port();

        // What happened, in order.
        const int refused = lineWith(
            lines, {QStringLiteral("vostrel.db"), QStringLiteral("connect to ") + address + QStringLiteral(" failed")});
        const int dialogSaw = lineWith(
            lines, {QStringLiteral("vostrel.session"), QStringLiteral("connection dialog: connect failed")}, refused);
        const int connected = lineWith(lines, {QStringLiteral("vostrel.db"), QStringLiteral("connected to ") + address},
                                       dialogSaw);
        const int loginCall = lineWith(lines, {QStringLiteral("PL_Avtor: "), QStringLiteral("CALL PKG_AVTOR.LOGIN")},
                                       connected);
        const int loginRefused = lineWith(lines, {QStringLiteral("vostrel.session: login refused: code ")}, loginCall);
        const int loggedIn = lineWith(lines, {QStringLiteral("vostrel.session: logged in as user code ")},
                                      loginRefused);
        const int goin = lineWith(lines, {QStringLiteral("trading session registered")}, loggedIn);
        const int lost = lineWith(
            lines, {QStringLiteral("WARN "), QStringLiteral("connection to ") + address + QStringLiteral(" lost")},
            goin);
        const int attempt1 = lineWith(
            lines,
            {QStringLiteral("INFO "), QStringLiteral("reconnect attempt 1 to ") + address + QStringLiteral(" failed")},
            lost);
        const int attempt2 = lineWith(lines, {QStringLiteral("reconnect attempt 2 to ")}, attempt1);
        const int back = lineWith(
            lines, {QStringLiteral("INFO "), QStringLiteral("reconnected to ") + address + QStringLiteral(" after")},
            attempt2);
        const int goout = lineWith(lines, {QStringLiteral("trading session ended")}, back);
        for (int at : {refused, dialogSaw, connected, loginCall, loginRefused, loggedIn, goin, lost, attempt1, attempt2,
                       back, goout})
            QVERIFY2(at >= 0, qPrintable(text));
        // The refusal's reason is there, with the account's name taken out.
        QVERIFY2(lines[refused].contains(QStringLiteral("password authentication failed for user \"***\"")),
                 qPrintable(lines[refused]));
        // So is the reason of the failed reconnects, without the database's name.
        QVERIFY2(lines[attempt1].contains(QStringLiteral("permission denied for database \"***\"")),
                 qPrintable(lines[attempt1]));

        // No password, credential or connection secret anywhere.
        const QStringList secrets{QString::fromUtf8(deploymentPassword),
                                  QString::fromUtf8(WrongDeploymentPassword),
                                  qEnvironmentVariable("VOSTREL_DB_ACCOUNT"),
                                  db.name(),
                                  TraderPassword,
                                  WrongTraderPassword};
        for (const QString& secret : secrets) {
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!text.contains(secret), qPrintable(QStringLiteral("the log holds a secret: ") + secret));
        }
    }
};

QTEST_MAIN(TstSessionLog)
#include "tst_session_log.moc"
