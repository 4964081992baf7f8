// The login dialog against the real exchange server: field checks, Enter, the server's
// verdicts, the client version, the hardware token, the settings file and UserCode.
#include "app/Messages.h"
#include "app/Settings.h"
#include "db/Statement.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_DM.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <utility>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::TestDb;

namespace {

// The hyphenated form is what the server stores and what PL_TOKEN_SN receives. RegisteredWords
// holds the same four groups separated by commas, as the token words are given in the environment,
// so the two constants must be changed together.
const QString RegisteredSerial = QStringLiteral("1A2B-3C4D-5E6F-7081");
const QByteArray RegisteredWords = "1A2B,3C4D,5E6F,7081";

// Any failure to open gives "<no file>", so a missing file can be told from an empty one, which
// gives an empty string. Tests use the marker to prove that a login attempt wrote nothing.
QString settingsFileText()
{
    QFile f(SettingsFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<no file>");
}

// The code is looked up by login name each time, so the tests do not depend on the ids in the
// database. A result that does not convert to a number becomes 0, the same value init() puts into
// UserCode.
int userCodeOf(const QString& login)
{
    return TestDb::instance()
        .scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = $1"), {login})
        .toInt();
}

// The message the server gave the last login attempt, as its audit trail recorded it.
QString lastLoginMessage()
{
    // The row with the highest id wins, whatever user it belongs to. Call this right after the
    // attempt in question: a later login, from this test or elsewhere on the same server, would
    // replace the answer.
    return TestDb::instance()
        .scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action = 'PKG_AVTOR.LOGIN' "
                               "ORDER BY id DESC LIMIT 1"))
        .toString();
}

} // namespace

// Drives real login dialogs through one database session that all tests share. initTestCase()
// opens that session in FrmDM, init() puts the database rows, environment variables, settings file
// and UserCode back to a known start before each test, and each test opens dialogs of its own. A
// test therefore arranges its special case first, then calls openDialog() and attempt(), and reads
// the outcome from the message boxes, the dialog's statements, SessionContext and the server's
// tables.
class TstLogin : public QObject
{
    Q_OBJECT

private:
    // The folder and the driver entry inside it are deleted when the test object is destroyed, so
    // the path stays valid for all tests.
    QTemporaryDir tokenFolder;
    QString driverEntry;
    // Empty until initTestCase() fills it. That happens before the first init(), which deletes the
    // settings file, so the user's own file can be put back at the end.
    std::optional<testlib::SavedFile> m_settingsFile;

    // A dialog as RunLoginDialog shows it, but without blocking the test.
    std::unique_ptr<TfrmAvtorizatsiya> openDialog()
    {
        // The caller owns the dialog, and leaving the test destroys it, also when a failed check
        // returns early. A saved user name has to be in the settings file before this call,
        // because the tests expect to see it as soon as the dialog is open.
        auto dialog = std::make_unique<TfrmAvtorizatsiya>();
        dialog->show();
        return dialog;
    }

    // Fills both fields directly and clicks the log in button inside CollectBoxes, so the whole
    // login has run when this returns. The result lists the message boxes shown on the way; an
    // empty list means that nothing was reported, and the tests then check Authorized separately.
    QList<BoxSeen> attempt(TfrmAvtorizatsiya& dialog, const QString& user, const QString& password)
    {
        dialog.edUserName->setText(user);
        dialog.edPassword->setText(password);
        return CollectBoxes([&] { dialog.btLogIn->click(); });
    }

    // The environment belongs to the whole process, so a setting would leak into the next test;
    // init() calls this with false for that reason. Without the driver the variable is removed,
    // not set to an empty value.
    void useDriver(bool installed)
    {
        if (installed)
            qputenv("VOSTREL_TOKEN_DRIVER_ENTRY", driverEntry.toUtf8());
        else
            qunsetenv("VOSTREL_TOKEN_DRIVER_ENTRY");
    }

private slots:
    void initTestCase()
    {
        TestDb& db = TestDb::instance();
        FrmDM = new TFrmDM;
        // The SSL mode and the connect string must be set before connect(), which uses them to
        // open the session.
        FrmDM->Sess->setSslMode(qEnvironmentVariable("VOSTREL_DB_SSLMODE"));
        FrmDM->Sess->setConnectString(db.terminalConnectString());
        FrmDM->Sess->connect();
        // When a check fails here, Qt Test runs none of the test functions, so they can rely on an
        // open session.
        QVERIFY(FrmDM->Sess->isConnected());

        QVERIFY(tokenFolder.isValid());
        driverEntry = tokenFolder.filePath(QStringLiteral("ikey1000.registered"));
        QFile entry(driverEntry);
        // Opening for writing creates the file. It stays empty: only its path is handed on,
        // through useDriver(true).
        QVERIFY(entry.open(QIODevice::WriteOnly));

        m_settingsFile.emplace(SettingsFilePath());
    }

    void cleanupTestCase()
    {
        // Puts back the settings file that was there before the tests, since init() deletes it and
        // successful logins write a new one.
        m_settingsFile->restore();
        delete FrmDM;
        FrmDM = nullptr;
    }

    // Qt Test calls this before each test function and each data row. The resetting is done here
    // and not at the end of a test, because a failed QVERIFY or QCOMPARE returns at once and would
    // skip it.
    void init()
    {
        // The path can hold a file from a successful login or the folder made by
        // settingsFileNotWritable(). One of the two calls removes what is there, and the other
        // then does nothing.
        QFile::remove(SettingsFilePath());
        QDir().rmdir(SettingsFilePath());
        TestDb& db = TestDb::instance();
        // Clears the failure count and the lock for all users. Without this the wrong passwords of
        // one test would count towards the lock in another, and aurora2 would stay locked after
        // lockedAfterRepeatedFailures().
        db.exec(QStringLiteral("UPDATE internal.user_secret SET failed_attempts = 0, locked_until = NULL"));
        db.exec(QStringLiteral("UPDATE mon_var_user SET us_blocked = 0"));
        // 5 is the version this client sends in P_APP_VER, so it is just accepted.
        // versionRefused() raises the minimum to 6.
        db.exec(QStringLiteral("UPDATE internal.exchange_config SET min_app_version = 5"));
        // tokenMismatch() overwrites the serial of sever2, so the matching one is written again
        // before each test.
        db.exec(QStringLiteral("UPDATE internal.user_secret SET token_serial = $1 "
                               "WHERE us_id = (SELECT us_id FROM mon_var_user WHERE us_login = 'sever2')"),
                {RegisteredSerial});
        qunsetenv("VOSTREL_TOKEN_WORDS");
        useDriver(false);
        SessionContext.UserCode = 0;
    }

    void dialogLayout()
    {
        auto dialog = openDialog();
        // A screen reader names each edit by its label, and every control has a name.
        QVERIFY2(testlib::UnnamedControls(dialog.get()).isEmpty(),
                 qPrintable(testlib::UnnamedControls(dialog.get()).join(QStringLiteral(", "))));
        QCOMPARE(testlib::AccessibleNameOf(dialog->edUserName), dialog->lbUserName->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->edPassword), dialog->lbPassword->text());
        TfrmAvtorizatsiya& d = *dialog;
        QCOMPARE(d.windowTitle(), QStringLiteral(" Авторизация"));
        QCOMPARE(d.size(), QSize(274, 136));
        QVERIFY(d.windowFlags() & Qt::Tool);
        QCOMPARE(d.font().pixelSize(), 11);
        // Each row ties a member to its object name and its exact place. The name matters as well
        // as the pointer, because findChild() and the tab order check find controls by name.
        const struct
        {
            QWidget* widget;
            const char* name;
            QRect geometry;
        } controls[] = {
            {d.edUserName, "edUserName", QRect(130, 17, 121, 21)},
            {d.edPassword, "edPassword", QRect(130, 42, 121, 21)},
            {d.pnHorizantalLine, "pnHorizantalLine", QRect(20, 79, 231, 2)},
            {d.btLogIn, "btLogIn", QRect(20, 95, 100, 25)},
            {d.btCancel, "btCancel", QRect(151, 95, 100, 25)},
        };
        for (const auto& c : controls) {
            QCOMPARE(d.findChild<QWidget*>(QLatin1String(c.name)), c.widget);
            QCOMPARE(c.widget->geometry(), c.geometry);
        }
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("lbUserName")), d.lbUserName);
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("lbPassword")), d.lbPassword);
        // For the labels only the position is compared, not the size.
        QCOMPARE(d.lbUserName->pos(), QPoint(20, 20));
        QCOMPARE(d.lbPassword->pos(), QPoint(20, 45));
        QCOMPARE(d.lbUserName->text(), QStringLiteral("Имя пользователя :"));
        QCOMPARE(d.lbPassword->text(), QStringLiteral("Пароль :"));
        QCOMPARE(d.btLogIn->text(), QStringLiteral("Вход в систему"));
        QCOMPARE(d.btCancel->text(), QStringLiteral("Закрыть"));
        // QDialog clicks a default or autoDefault button when Enter reaches it. Enter is handled
        // from the edits here, so such a button could act a second time on the same key press.
        QVERIFY(!d.btLogIn->isDefault() && !d.btLogIn->autoDefault());
        QVERIFY(!d.btCancel->isDefault() && !d.btCancel->autoDefault());
        QCOMPARE(d.findChild<db::Statement*>(QStringLiteral("PL_Avtor")), d.PL_Avtor);
        QCOMPARE(d.findChild<db::Statement*>(QStringLiteral("PL_Version")), d.PL_Version);
        QCOMPARE(d.findChild<db::Statement*>(QStringLiteral("PL_TOKEN_SN")), d.PL_TOKEN_SN);
        QVERIFY(!d.Authorized);

        // Typing: 20 characters of user name, 10 of password, each shown as "*".
        QTest::keyClicks(d.edUserName, QStringLiteral("abcdefghijklmnopqrstuvw"));
        QCOMPARE(d.edUserName->text(), QStringLiteral("abcdefghijklmnopqrst"));
        // 13 characters are typed and the last three, "abc", are dropped. text() still gives the
        // real password, while displayText() gives the ten asterisks seen on the screen.
        QTest::keyClicks(d.edPassword, QStringLiteral("0123456789abc"));
        QCOMPARE(d.edPassword->text(), QStringLiteral("0123456789"));
        QCOMPARE(d.edPassword->displayText(), QStringLiteral("**********"));

        // Tab order: user name, password, log in, close.
        d.edUserName->setFocus();
        QStringList order;
        // Four steps for four controls: the first Tab leaves the user name, and the fourth must
        // come back to it, which shows that the order is a closed ring without other stops.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
            order << d.focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"edPassword", "btLogIn", "btCancel", "edUserName"}));

        // No cancel button: Esc leaves the dialog open.
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
    }

    void showsTheLastUserName_data()
    {
        QTest::addColumn<QString>("saved"); // "<none>": no settings file
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("focus");
        QTest::newRow("no settings file") << "<none>"
                                          << ""
                                          << "edUserName";
        QTest::newRow("saved name") << "aurora1"
                                    << "aurora1"
                                    << "edPassword";
        // The blanks are trimmed for display, so "  volga2  " appears as "volga2" and counts as a
        // name.
        QTest::newRow("saved with blanks") << "  volga2  "
                                           << "volga2"
                                           << "edPassword";
        // After trimming nothing is left, so this behaves like a missing name and the focus goes
        // to the user name, the first field still to be filled.
        QTest::newRow("saved blanks only") << "   "
                                           << ""
                                           << "edUserName";
    }

    void showsTheLastUserName()
    {
        QFETCH(QString, saved);
        QFETCH(QString, shown);
        QFETCH(QString, focus);
        if (saved != QLatin1String("<none>"))
            WriteSetting(QStringLiteral("AUTHORIZATION"), QStringLiteral("LOGIN"), saved);
        auto dialog = openDialog();
        QCOMPARE(dialog->edUserName->text(), shown);
        QCOMPARE(dialog->edPassword->text(), QString());
        QCOMPARE(dialog->focusWidget()->objectName(), focus);
    }

    // Empty fields, by the button or by Enter in either field.
    void emptyFields_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QString noUser = QStringLiteral("Введите имя пользователя!!!");
        const QString noPassword = QStringLiteral("Введите пароль пользователя!!!");
        QTest::newRow("no user name, button") << ""
                                              << "demo123"
                                              << "button" << noUser << "edUserName";
        // Both fields are empty, yet only the user name is reported: it is checked first, and the
        // first empty field ends the attempt.
        QTest::newRow("no user name, Enter in user name") << ""
                                                          << ""
                                                          << "enterUser" << noUser << "edUserName";
        QTest::newRow("blank user name, Enter in password") << "   "
                                                            << "demo123"
                                                            << "enterPassword" << noUser << "edUserName";
        QTest::newRow("no password, Enter in user name") << "aurora1"
                                                         << ""
                                                         << "enterUser" << noPassword << "edPassword";
        // Return and the keypad's Enter are different key codes in Qt, Key_Return and Key_Enter,
        // so the keypad needs a row of its own.
        QTest::newRow("blank password, keypad Enter") << "aurora1"
                                                      << "   "
                                                      << "keypadEnter" << noPassword << "edPassword";
        QTest::newRow("blank password, button") << "aurora1"
                                                << "  "
                                                << "button" << noPassword << "edPassword";
    }

    void emptyFields()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        auto dialog = openDialog();
        TfrmAvtorizatsiya& d = *dialog;
        d.edUserName->setText(user);
        d.edPassword->setText(password);
        // The focus starts on a control that no row expects, so the check below proves that the
        // dialog itself moved it to the empty field.
        d.btCancel->setFocus();
        const QList<BoxSeen> boxes = CollectBoxes([&] {
            if (how == QLatin1String("button"))
                d.btLogIn->click();
            else if (how == QLatin1String("enterUser"))
                QTest::keyClick(d.edUserName, Qt::Key_Return);
            else if (how == QLatin1String("enterPassword"))
                QTest::keyClick(d.edPassword, Qt::Key_Return);
            else
                QTest::keyClick(d.edPassword, Qt::Key_Enter, Qt::KeypadModifier);
        });
        // Must precede the reads of boxes[0]: a failed comparison leaves the test here, before an
        // empty list is indexed.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
        QCOMPARE(d.focusWidget()->objectName(), focus);
        QVERIFY(d.isVisible());
        QVERIFY(!d.Authorized);
        // The blanks are ignored for the check but left in the edits, so "   " is still there
        // after the message.
        QCOMPARE(d.edUserName->text(), user);
        QCOMPARE(d.edPassword->text(), password);
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));
    }

    // Refusals: the server's own text, the dialog open, fields and focus kept, nothing saved.
    void serverRefusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("arrange");
        QTest::newRow("wrong password") << "aurora1"
                                        << "wrong"
                                        << "";
        QTest::newRow("unknown user") << "nobody"
                                      << "demo123"
                                      << "";
        QTest::newRow("password differs in case") << "aurora1"
                                                  << "DEMO123"
                                                  << "";
        // The third column is SQL that is run before the attempt. The block needs no undoing here,
        // because init() sets us_blocked back to 0 for all users.
        QTest::newRow("blocked user") << "volga1"
                                      << "demo123"
                                      << "UPDATE mon_var_user SET us_blocked = 1 WHERE us_login = 'volga1'";
    }

    void serverRefusals()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, arrange);
        if (!arrange.isEmpty())
            TestDb::instance().exec(arrange);
        auto dialog = openDialog();
        // Clicking a button from code does not move the focus, so it must still be in the password
        // field after the refusal.
        dialog->edPassword->setFocus();
        // A value that no refusal returns. UserCode being 0 afterwards then shows that the attempt
        // wrote it, and not that it was left over from init().
        SessionContext.UserCode = 4242;
        const QList<BoxSeen> boxes = attempt(*dialog, user, password);
        QCOMPARE(boxes.size(), 1);
        // Without this check an empty audit text and an empty box would compare equal and the test
        // would pass without a message.
        QVERIFY(!lastLoginMessage().isEmpty());
        QCOMPARE(boxes[0].text, lastLoginMessage());
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->Authorized);
        QCOMPARE(dialog->edPassword->text(), password);
        QCOMPARE(dialog->focusWidget(), dialog->edPassword);
        // UserCode is what the refused LOGIN returned.
        QCOMPARE(SessionContext.UserCode, dialog->PL_Avtor->param(QStringLiteral("P_USERCODE")).toInt());
        QCOMPARE(SessionContext.UserCode, 0);
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));
    }

    void lockedAfterRepeatedFailures()
    {
        auto dialog = openDialog();
        QStringList texts;
        // Five wrong passwords, "guess0" to "guess4", are enough to lock the account; the attempt
        // after the loop is the sixth.
        for (int i = 0; i < 5; ++i) {
            const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora2"), QStringLiteral("guess%1").arg(i));
            QCOMPARE(boxes.size(), 1);
            texts << boxes[0].text;
        }
        QCOMPARE(texts.last(), lastLoginMessage());
        // The lock is not told: every refusal reads alike, so that nobody learns from it
        // which names exist or which password was right.
        QCOMPARE(texts.last(), texts.first());
        // Now even the right password is refused, with the same message.
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora2"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, lastLoginMessage());
        QVERIFY(!dialog->Authorized);
        // The lock is visible only in the audit trail's outcome column, since the message gives
        // nothing away. The newest row belongs to the sixth attempt, so no other audited action
        // may come in between.
        QCOMPARE(TestDb::instance()
                     .scalar(QStringLiteral("SELECT outcome FROM internal.audit_log ORDER BY id DESC LIMIT 1"))
                     .toString(),
                 QStringLiteral("locked"));
    }

    void versionRefused()
    {
        TestDb& db = TestDb::instance();
        // One above the client's version 5, the smallest minimum that refuses it.
        db.exec(QStringLiteral("UPDATE internal.exchange_config SET min_app_version = 6"));
        // What the server answers this client's version, asked directly.
        const QString expected =
            db.rows(QStringLiteral("CALL pkg_avtor.app_ver(5, NULL, NULL)")).value(0).value(1).toString();
        QVERIFY(!expected.isEmpty());
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, expected);
        QCOMPARE(dialog->PL_Version->param(QStringLiteral("P_ERRCODE")).toInt(), 1);
        QCOMPARE(dialog->PL_Version->param(QStringLiteral("P_APP_VER")).toInt(), 5);
        QVERIFY(!dialog->Authorized);
        // The credentials were accepted, so UserCode already holds the trader's code.
        QCOMPARE(SessionContext.UserCode, userCodeOf(QStringLiteral("aurora1")));
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));
    }

    // LOGIN fails without a verdict although the server answered (here: the server has no
    // such procedure): the box says the server failed, not that it gave no answer, and gives
    // the server's text on its own line; the session stays, and the next attempt logs in.
    void loginFailedOnTheServer()
    {
        TestDb& db = TestDb::instance();
        db.exec(QStringLiteral("ALTER PROCEDURE pkg_avtor.login RENAME TO login_hidden"));
        // Gives the procedure its name back either when called in the middle of the test or, if a
        // check returns early, in the destructor. Otherwise the server would be left without a
        // login procedure for the tests that follow.
        struct Restore
        {
            bool done = false;
            void operator()()
            {
                // exchange() returns the old flag and sets it to true. The first call sees false
                // and renames; the destructor's later call sees true and does nothing, as a second
                // rename would fail because login_hidden is gone.
                if (!std::exchange(done, true))
                    TestDb::instance().exec(QStringLiteral("ALTER PROCEDURE pkg_avtor.login_hidden RENAME TO login"));
            }
            ~Restore() { (*this)(); }
        } restore;
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        // The first line is the client's own sentence and the second the server's text, which
        // names the procedure it could not find.
        const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Вход не выполнен: ошибка сервера авторизации."));
        QVERIFY2(lines[1].contains(QStringLiteral("pkg_avtor.login")), qPrintable(boxes[0].text));
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QVERIFY(!dialog->Authorized);
        QVERIFY(FrmDM->Sess->isConnected());

        // The procedure must be back before the second attempt, which uses the same dialog and the
        // same session.
        restore();
        QVERIFY(attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123")).isEmpty());
        QVERIFY(dialog->Authorized);
    }

    // A version check that fails without a verdict (here: the server has no such procedure)
    // does not keep the trader out.
    void versionCheckWithoutVerdictLetsTheTraderIn()
    {
        TestDb& db = TestDb::instance();
        db.exec(QStringLiteral("ALTER PROCEDURE pkg_avtor.app_ver RENAME TO app_ver_hidden"));
        // Here the destructor alone is enough, because nothing in the test needs the procedure
        // back before the end.
        struct Restore
        {
            ~Restore()
            {
                TestDb::instance().exec(QStringLiteral("ALTER PROCEDURE pkg_avtor.app_ver_hidden RENAME TO app_ver"));
            }
        } restore;
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123"));
        // The condition is repeated in the message so that boxes[0] is read only when there is a
        // box.
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes[0].text));
        QVERIFY(dialog->Authorized);
        // The check was asked and had no answer.
        QCOMPARE(dialog->PL_Version->param(QStringLiteral("P_APP_VER")).toInt(), 5);
        // Read together with the line above: the input parameter holds 5, so the call was
        // prepared, while the output parameter is null, so no verdict came back. A refusal would
        // have left 1 here.
        QVERIFY(dialog->PL_Version->param(QStringLiteral("P_ERRCODE")).isNull());
        QCOMPARE(SessionContext.UserCode, userCodeOf(QStringLiteral("aurora1")));
    }

    void tokenUserWithoutDriver()
    {
        // The right token words are present and only the driver is missing, as init() has switched
        // it off. The refusal can therefore come only from the driver check.
        qputenv("VOSTREL_TOKEN_WORDS", RegisteredWords);
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("sever2"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Не установлен драйвер устройства(iKEY1000)"));
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QVERIFY(!dialog->Authorized);
        // The server was not asked for the registered serial.
        QVERIFY(dialog->PL_TOKEN_SN->param(QStringLiteral("P_USERCODE")).isNull());
        QVERIFY(dialog->PL_TOKEN_SN->param(QStringLiteral("P_TOKEN_SERIAL_NUMBER")).isNull());
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));
    }

    // The registered serial is compared unchanged with the token's: case and blanks count.
    void tokenMismatch_data()
    {
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QByteArray>("words");
        // Differs from the registered serial in the last digit only, 7082 instead of 7081, so a
        // comparison of just the first groups would be noticed.
        QTest::newRow("another token") << RegisteredSerial << QByteArray("1A2B,3C4D,5E6F,7082");
        // An empty value means that the variable is not set at all; init() has already removed it.
        QTest::newRow("no token attached") << RegisteredSerial << QByteArray();
        QTest::newRow("registered in lower case") << RegisteredSerial.toLower() << RegisteredWords;
        QTest::newRow("registered with a leading blank") << QLatin1Char(' ') + RegisteredSerial << RegisteredWords;
        QTest::newRow("registered with a trailing blank") << RegisteredSerial + QLatin1Char(' ') << RegisteredWords;
        // A null QString, which the test turns into a null QVariant and so into SQL NULL, not into
        // an empty serial.
        QTest::newRow("nothing registered") << QString() << RegisteredWords;
    }

    void tokenMismatch()
    {
        QFETCH(QString, registered);
        QFETCH(QByteArray, words);
        TestDb::instance().exec(
            QStringLiteral("UPDATE internal.user_secret SET token_serial = $1 "
                           "WHERE us_id = (SELECT us_id FROM mon_var_user WHERE us_login = 'sever2')"),
            {registered.isNull() ? QVariant() : QVariant(registered)});
        useDriver(true);
        if (!words.isEmpty())
            qputenv("VOSTREL_TOKEN_WORDS", words);
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("sever2"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Ваш пользователь зарегистрирован с другим токеном"));
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QVERIFY(!dialog->Authorized);
        // The user code was passed on, so the server was asked about the serial. This sets the
        // case apart from tokenUserWithoutDriver(), where the parameter stays null.
        QCOMPARE(dialog->PL_TOKEN_SN->param(QStringLiteral("P_USERCODE")).toInt(),
                 userCodeOf(QStringLiteral("sever2")));
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));
    }

    void tokenUserLogsInWithTheRegisteredToken()
    {
        // Both are needed: the driver entry gets past the driver check, and the words supply the
        // serial that is compared.
        useDriver(true);
        qputenv("VOSTREL_TOKEN_WORDS", RegisteredWords);
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("sever2"), QStringLiteral("demo123"));
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog->Authorized);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(SessionContext.UserCode, userCodeOf(QStringLiteral("sever2")));
        QCOMPARE(ReadSetting(QStringLiteral("AUTHORIZATION"), QStringLiteral("LOGIN")), QStringLiteral("sever2"));
        // The serial read from the token went to the exchange, which confirmed it.
        QCOMPARE(dialog->PL_TOKEN_SN->param(QStringLiteral("P_TOKEN_SERIAL_NUMBER")).toString(), RegisteredSerial);
    }

    // The login ends with the exchange's session credential: held by the database session
    // alone (not in the settings file, not in the statement), a trader's open session.
    void loginEndsWithTheSessionCredential()
    {
        auto dialog = openDialog();
        QVERIFY(attempt(*dialog, QStringLiteral("volga1"), QStringLiteral("demo123")).isEmpty());
        QVERIFY(dialog->Authorized);
        const QByteArray credential = FrmDM->Sess->transactionSetting("vostrel.session");
        // 64 lower-case hex digits, which is 32 bytes written as text.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(credential)).hasMatch(),
                 credential.constData());
        // The statement received the key as an output parameter, so it has to be cleared once the
        // session holds it.
        QVERIFY(dialog->PL_SESSION_KEY->param(QStringLiteral("P_SESSION_KEY")).isNull());
        QVERIFY(!settingsFileText().contains(QString::fromLatin1(credential)));
        // The server's table is searched by hash, not by the credential itself. The hash is taken
        // over the 64 characters as UTF-8 text, not over the 32 bytes they stand for, and the row
        // must belong to the user who logged in.
        QCOMPARE(
            TestDb::instance()
                .scalar(QStringLiteral(
                            "SELECT us_id FROM internal.trader_session WHERE key_hash = sha256(convert_to($1, 'UTF8')) "
                            "AND state = 'open'"),
                        {QString::fromLatin1(credential)})
                .toInt(),
            userCodeOf(QStringLiteral("volga1")));
        QVERIFY(!SessionContext.Regulator);
        // A regulator's trader is told so by the exchange.
        auto again = openDialog();
        QVERIFY(attempt(*again, QStringLiteral("reg1"), QStringLiteral("demo123")).isEmpty());
        QVERIFY(SessionContext.Regulator);
        QVERIFY(FrmDM->Sess->transactionSetting("vostrel.session") != credential);
    }

    // A trader who need not present the token logs in without the driver: neither the
    // driver nor the token is consulted.
    void userWithoutTokenNeedsNoDriver()
    {
        // Words that do not match any serial used here, and no driver: if either were consulted
        // for volga2, the login would be refused.
        qputenv("VOSTREL_TOKEN_WORDS", "ffff,ffff,ffff,ffff");
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("volga2"), QStringLiteral("demo123"));
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog->Authorized);
        QVERIFY(dialog->PL_TOKEN_SN->param(QStringLiteral("P_USERCODE")).isNull());
    }

    // Blanks around both fields are dropped; Enter in the password field logs in; a refused
    // attempt followed by the right one logs in with the right one's code; the settings file
    // is written only by the success, with the trimmed name.
    void refusedThenCorrect()
    {
        // An earlier name is saved first, so the test can tell that the refused attempt left it
        // alone and that the successful one replaced it.
        WriteSetting(QStringLiteral("AUTHORIZATION"), QStringLiteral("LOGIN"), QStringLiteral("cb1"));
        auto dialog = openDialog();
        QCOMPARE(attempt(*dialog, QStringLiteral("volga1"), QStringLiteral("nope")).size(), 1);
        QCOMPARE(ReadSetting(QStringLiteral("AUTHORIZATION"), QStringLiteral("LOGIN")), QStringLiteral("cb1"));
        QCOMPARE(SessionContext.UserCode, 0);

        // The blanks go into the edits as typed; the values sent to the server, checked below in
        // P_USERNAME and P_PASSWORD, must be "volga1" and "demo123".
        dialog->edUserName->setText(QStringLiteral("  volga1 "));
        dialog->edPassword->setText(QStringLiteral(" demo123  "));
        const QList<BoxSeen> boxes = CollectBoxes([&] { QTest::keyClick(dialog->edPassword, Qt::Key_Return); });
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog->Authorized);
        QCOMPARE(dialog->PL_Avtor->param(QStringLiteral("P_USERNAME")).toString(), QStringLiteral("volga1"));
        QCOMPARE(dialog->PL_Avtor->param(QStringLiteral("P_PASSWORD")).toString(), QStringLiteral("demo123"));
        QCOMPARE(SessionContext.UserCode, userCodeOf(QStringLiteral("volga1")));
        QCOMPARE(ReadSetting(QStringLiteral("AUTHORIZATION"), QStringLiteral("LOGIN")), QStringLiteral("volga1"));
        QVERIFY(!settingsFileText().contains(QStringLiteral("demo123")));
    }

    // LOGIN without a verdict (the connection is gone): a clear message, the dialog stays,
    // UserCode and the settings file untouched; the next attempt reconnects and logs in.
    void loginWithoutAnswer()
    {
        auto dialog = openDialog();
        // Unlike in serverRefusals(), where the server's answer sets UserCode to 0, no answer
        // arrives here, so this value must survive.
        SessionContext.UserCode = 4242;
        // Ends the session's backend on the server while the client still takes the connection as
        // open. If none was ended, the attempt would simply succeed, so at least one is required.
        QVERIFY(TestDb::instance().terminateTerminalBackends() >= 1);
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Вход не выполнен: нет ответа от сервера авторизации.\n")),
                 qPrintable(boxes[0].text));
        // The driver's own text follows on lines of its own, without tabs or blank lines.
        QVERIFY2(!boxes[0].text.contains(QLatin1Char('\t')) && !boxes[0].text.contains(QStringLiteral("\n\n"))
                     && !boxes[0].text.endsWith(QLatin1Char('\n')) && boxes[0].text.count(QLatin1Char('\n')) >= 1,
                 qPrintable(boxes[0].text));
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->Authorized);
        QCOMPARE(SessionContext.UserCode, 4242);
        QCOMPARE(settingsFileText(), QStringLiteral("<no file>"));

        QVERIFY(attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123")).isEmpty());
        QVERIFY(dialog->Authorized);
        QCOMPARE(SessionContext.UserCode, userCodeOf(QStringLiteral("aurora1")));
    }

    // The settings file cannot be written: the error report, and the login does not complete.
    void settingsFileNotWritable()
    {
        QVERIFY(QDir().mkdir(SettingsFilePath())); // a folder where the file should be
        auto dialog = openDialog();
        const QList<BoxSeen> boxes = attempt(*dialog, QStringLiteral("aurora1"), QStringLiteral("demo123"));
        // Removed before the checks, because a failing check would leave the test and skip this
        // line.
        QDir().rmdir(SettingsFilePath());
        QCOMPARE(boxes.size(), 1);
        // The critical icon and the application's title mark an error report; the server's
        // verdicts come without an icon and with the caption "Сообщение".
        QCOMPARE(boxes[0].icon, int(QMessageBox::Critical));
        QCOMPARE(boxes[0].caption, AppTitle);
        // Saving the name comes before the login is marked as complete, so a failed write keeps
        // Authorized false although the server accepted the user.
        QVERIFY(!dialog->Authorized);
        QVERIFY(dialog->isVisible());
    }

    void runnerReportsTheOutcome_data()
    {
        QTest::addColumn<bool>("logIn");
        QTest::newRow("closed with the button") << false;
        QTest::newRow("logged in") << true;
    }

    void runnerReportsTheOutcome()
    {
        QFETCH(bool, logIn);
        // Starts as the opposite of the expected outcome, so the final comparison fails if
        // RunLoginDialog() never returns a value.
        bool result = !logIn;
        // RunLoginDialog() blocks until its dialog closes, so the clicks are made by the first
        // callback while the modal dialog is open. The class name selects the dialog and is what
        // makes the static_cast in the callback valid.
        testlib::WithModal(
            "TfrmAvtorizatsiya",
            [&](QWidget* modal) {
                auto* d = static_cast<TfrmAvtorizatsiya*>(modal);
                QVERIFY(d->windowModality() != Qt::NonModal);
                if (logIn) {
                    d->edUserName->setText(QStringLiteral("reg1"));
                    d->edPassword->setText(QStringLiteral("demo123"));
                    d->btLogIn->click();
                } else {
                    d->btCancel->click();
                }
            },
            [&] { result = RunLoginDialog(); });
        QCOMPARE(result, logIn);
    }
};

// Supplies main() with a QApplication and runs the private slots. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstLogin)
#include "tst_login.moc"
