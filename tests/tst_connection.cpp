// The connection dialog against a real database: focus rules, field checks, a failed then a
// corrected attempt, the settings file, the network check button and the deployment settings.
#include "app/Messages.h"
#include "app/Settings.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_Connection.h"
#include "session/U_DM.h"
#include "session/U_Ping.h"
#include "testlib/CopyOfSelf.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::TestDb;

namespace {

// Read at both ends: settingsFileBelongsToTheExecutable passes it to a copy of this program, and
// main in that copy looks for it as the first argument.
const char* const ReportArgument = "--report-connection-fields";
// The tests compare these texts in full with what the dialog shows, so a change of one character
// in the dialog's wording makes them fail.
const QString NoAddress = QStringLiteral("Сетевой адрес сервера БД не введен !!!");
const QString NoPort = QStringLiteral("Порт ОС для взаимодействия с сервером не введен !!!");
const QString ConnectFailed = QStringLiteral("Ошибка при подключении к серверу БД !!!");

// What a copy of this executable shows: "<settings file>|<address field>|<port field>".
int ReportConnectionFields(int argc, char* argv[])
{
    // main calls this before it has made a QApplication of its own, so the one created here is the
    // only one in the process.
    QApplication app(argc, argv);
    TfrmConnection dialog;
    dialog.show();
    // With both fields empty the line is the path followed by "||"; with HOST=copy.example and
    // PORT=1522 it ends in "|copy.example|1522".
    const QString line = SettingsFilePath() + QLatin1Char('|') + dialog.edNetworkAdressOfDbServer->text()
                         + QLatin1Char('|') + dialog.edPortOSForExchangeDataWithServer->text() + QLatin1Char('\n');
    std::fputs(line.toUtf8().constData(), stdout);
    return 0;
}

bool settingsFileExists()
{
    return QFile::exists(SettingsFilePath());
}

// A file that can't be opened gives the marker "<no file>", so a failed comparison shows a missing
// file as something other than an empty one.
QByteArray readSettingsFile()
{
    QFile f(SettingsFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

// WriteOnly without Text mode replaces the old content and writes the bytes unchanged, which the
// CRLF test needs. The file is closed when f goes out of scope, so its content can be read as soon
// as this returns. A failed QVERIFY marks the running test as failed but leaves only this helper,
// not the caller.
void writeSettingsFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

// The tests share the settings file beside the executable, the process environment and the global
// session objects. The file found at the start is kept in memory, deleted before every test and
// put back at the end. A test that changes an environment variable sets it again before its first
// check.
class TstConnection : public QObject
{
    Q_OBJECT

private:
    // Raw bytes of the settings file as it was before the first test; they count only while
    // hadSettings is true.
    QByteArray savedSettings;
    // Tells an absent file from an empty one, since savedSettings is empty in both cases.
    bool hadSettings = false;

    // Uses show() and not exec(), so the test goes on at once and works the widgets itself.
    // Settings files and environment variables are prepared before this call. The caller owns the
    // dialog, which goes away at the end of the test.
    std::unique_ptr<TfrmConnection> openDialog()
    {
        auto dialog = std::make_unique<TfrmConnection>();
        dialog->show();
        return dialog;
    }

private slots:
    void initTestCase()
    {
        TestDb::instance();
        QFile settings(SettingsFilePath());
        // Opening fails when there is no file, and that result alone decides whether
        // cleanupTestCase writes one back.
        hadSettings = settings.open(QIODevice::ReadOnly);
        if (hadSettings)
            savedSettings = settings.readAll();
        // The tests steer the deployment settings through environment variables, so the suite
        // refuses to start with a deployment file present.
        QVERIFY2(!QFile::exists(DeploymentFilePath()), "no deployment file beside the test suites");
    }

    // Deletes what the last test left behind first, so a run that began without a settings file
    // also ends without one.
    void cleanupTestCase()
    {
        QFile::remove(SettingsFilePath());
        if (hadSettings)
            writeSettingsFile(SettingsFilePath(), savedSettings);
    }

    // Qt Test calls this before each test function and also before each data row, so no row reads
    // a file written by the row before it.
    void init() { QFile::remove(SettingsFilePath()); }

    // Has to stay ahead of the tests that log in: Qt Test runs the slots in the order of their
    // declaration, and these are the values expected before any login.
    void sessionContextBeforeLogin()
    {
        QCOMPARE(SessionContext.UserCode, 0);
        QCOMPARE(SessionContext.ClientCode, 0);
        QCOMPARE(SessionContext.SessionId, 0);
        QCOMPARE(SessionContext.OperDay, QStringLiteral("12.08.2019"));
        QCOMPARE(SessionContext.AppVersion, 5);
    }

    // Each row gives the file's text, the two field texts expected from it, and the object name of
    // the widget that should have the focus.
    void focusWhenShown_data()
    {
        QTest::addColumn<QByteArray>("file"); // settings file text; empty = no file
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("focus");
        QTest::newRow("first run, no file") << QByteArray() << ""
                                            << ""
                                            << "edNetworkAdressOfDbServer";
        QTest::newRow("both saved") << QByteArray("[DATABASE]\nHOST=db.example\nPORT=5432\n") << "db.example"
                                    << "5432"
                                    << "btConnect";
        // The blanks stand inside quotes in the file, yet both fields are expected without them: "
        // db.example " is shown as "db.example". Once trimmed, the pair counts as complete and the
        // focus goes to the connect button.
        QTest::newRow("saved with blanks, shown trimmed")
            << QByteArray("[DATABASE]\nHOST=\"  db.example \"\nPORT=\" 5432 \"\n") << "db.example"
            << "5432"
            << "btConnect";
        // One saved value is not enough for the connect button. The focus goes to the address
        // field even though the port is the one missing.
        QTest::newRow("address only") << QByteArray("[DATABASE]\nHOST=db.example\n") << "db.example"
                                      << ""
                                      << "edNetworkAdressOfDbServer";
        // Three blanks trim down to an empty address, so the row expects the same focus as for no
        // address, while the saved port is still shown.
        QTest::newRow("address of blanks only") << QByteArray("[DATABASE]\nHOST=\"   \"\nPORT=5432\n") << ""
                                                << "5432"
                                                << "edNetworkAdressOfDbServer";
    }

    void focusWhenShown()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, focus);
        // For the row without a file nothing is written, and the deletion done in init stands.
        if (!file.isEmpty())
            writeSettingsFile(SettingsFilePath(), file);
        auto dialog = openDialog();
        QCOMPARE(dialog->edNetworkAdressOfDbServer->text(), host);
        QCOMPARE(dialog->edPortOSForExchangeDataWithServer->text(), port);
        // Asks the dialog for its own focus widget and not the application, so the result doesn't
        // depend on the window being the active one.
        QCOMPARE(dialog->focusWidget()->objectName(), focus);
    }

    // Field checks of both buttons: an address of blanks only is no address.
    void fieldChecks_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus"); // focus before is the port field
        QTest::newRow("connect, no address") << ""
                                             << "5432"
                                             << "btConnect" << NoAddress << "edNetworkAdressOfDbServer";
        QTest::newRow("connect, blank address") << "    "
                                                << "5432"
                                                << "btConnect" << NoAddress << "edNetworkAdressOfDbServer";
        QTest::newRow("connect, no port") << "127.0.0.1"
                                          << ""
                                          << "btConnect" << NoPort << "edPortOSForExchangeDataWithServer";
        // Unlike the connect button, the check button leaves the focus where it was: the port
        // field that the test chose beforehand.
        QTest::newRow("check, no address") << ""
                                           << "5432"
                                           << "btPing" << NoAddress << "edPortOSForExchangeDataWithServer";
        // Both fields are unusable here, and the one message expected is about the address; the
        // check button does not ask for a port.
        QTest::newRow("check, blank address") << "   "
                                              << ""
                                              << "btPing" << NoAddress << "edPortOSForExchangeDataWithServer";
    }

    void fieldChecks()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, button);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        auto dialog = openDialog();
        dialog->edNetworkAdressOfDbServer->setText(host);
        dialog->edPortOSForExchangeDataWithServer->setText(port);
        // Starting from the port field makes a move to the address field visible. click() does not
        // take the focus itself, so a change comes from the button's handler.
        dialog->edPortOSForExchangeDataWithServer->setFocus();
        // Looked up by object name, the same string that the data rows hold, so renaming a button
        // in the dialog breaks the rows.
        auto* pressed = dialog->findChild<QPushButton*>(button);
        QVERIFY(pressed);
        const QList<BoxSeen> boxes = CollectBoxes([&] { pressed->click(); });
        // Must come before boxes[0] is read: on a mismatch QCOMPARE leaves the test, so an empty
        // list is not indexed.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
        QCOMPARE(dialog->focusWidget()->objectName(), focus);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->Connected);
        QVERIFY(!settingsFileExists());
    }

    // With the port empty the check still works: it opens on the trimmed address.
    void checkOpensOnTheTrimmedAddress()
    {
        auto dialog = openDialog();
        dialog->edNetworkAdressOfDbServer->setText(QStringLiteral("  db.example  "));
        QString host, caption;
        testlib::WithModal(
            "TfrmPing",
            [&](QWidget* modal) {
                // The cast is unchecked and relies on the class name "TfrmPing" given to WithModal
                // above.
                auto* ping = static_cast<TfrmPing*>(modal);
                // The values are copied out while the window is open, because the last check of
                // this test expects it to be gone from the dialog after the click.
                host = ping->Host;
                caption = ping->windowTitle();
                ping->btCancel->click();
            },
            [&] { dialog->btPing->click(); });
        QCOMPARE(host, QStringLiteral("db.example"));
        QCOMPARE(caption, QStringLiteral("Проверка связи с db.example"));
        QVERIFY(!dialog->findChild<TfrmPing*>());
    }

    // A failed attempt shows the one connection message and writes nothing; the corrected
    // one connects with the trimmed address, stores the fields as typed, and the login dialog
    // then works on the session of that second attempt.
    void failedThenCorrected()
    {
        TestDb& db = TestDb::instance();
        auto dialog = openDialog();
        // The blanks around the address are deliberate: the checks below tell the trimmed form
        // used for connecting from the typed form written to the file. Port 1 makes the first
        // attempt fail.
        dialog->edNetworkAdressOfDbServer->setText(QStringLiteral("  127.0.0.1 "));
        dialog->edPortOSForExchangeDataWithServer->setText(QStringLiteral("1"));
        QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btConnect->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, ConnectFailed);
        QCOMPARE(boxes[0].caption, QStringLiteral("Сообщение"));
        QVERIFY(!dialog->Connected);
        QVERIFY(dialog->isVisible());
        QVERIFY(!settingsFileExists());

        dialog->edPortOSForExchangeDataWithServer->setText(db.port());
        boxes = CollectBoxes([&] { dialog->btConnect->click(); });
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog->Connected);
        QVERIFY(!dialog->isVisible());
        QVERIFY(FrmDM && FrmDM->Sess->isConnected());
        QCOMPARE(FrmDM->Sess->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(FrmDM->Sess->port(), db.port());
        QCOMPARE(FrmDM->Sess->database(), db.name());
        QCOMPARE(readSettingsFile(), "[DATABASE]\nHOST=  127.0.0.1 \nPORT=" + db.port().toUtf8() + '\n');

        // The next run shows the stored address trimmed, and the connect button has the focus.
        auto again = openDialog();
        QCOMPARE(again->edNetworkAdressOfDbServer->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(again->focusWidget(), again->btConnect);

        TfrmAvtorizatsiya login;
        login.show();
        login.edUserName->setText(QStringLiteral("aurora1"));
        login.edPassword->setText(QStringLiteral("demo123"));
        QVERIFY(CollectBoxes([&] { login.btLogIn->click(); }).isEmpty());
        QVERIFY(login.Authorized);
        QFile::remove(SettingsFilePath());
    }

    // A settings file written by hand (comments, names in lower case, other sections, Cyrillic
    // names, CRLF) is read, and after a connection and a login it holds the two new values and
    // is otherwise the same, byte for byte.
    void handWrittenFileSurvives()
    {
        TestDb& db = TestDb::instance();
        // Differs on purpose from what the program writes itself: a lower-case section and keys,
        // blanks around one equals sign, comments and a foreign section. Port 1 is replaced later,
        // so the new value can be seen in the file.
        const QByteArray before = "; Vostrel for OTC, FX desk\r\n"
                                  "[database]\r\n"
                                  "; the exchange\r\n"
                                  "host = 127.0.0.1\r\n"
                                  "port=1\r\n"
                                  "\r\n"
                                  "[Grid]\r\n"
                                  "Columns=ZA_ID,ZA_KURS\r\n"
                                  "Имя=значение\r\n"
                                  "Key With Space=1\r\n"
                                  "[authorization]\r\n"
                                  "login=cb1\r\n";
        writeSettingsFile(SettingsFilePath(), before);
        auto dialog = openDialog();
        QCOMPARE(dialog->edNetworkAdressOfDbServer->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(dialog->edPortOSForExchangeDataWithServer->text(), QStringLiteral("1"));
        dialog->edPortOSForExchangeDataWithServer->setText(db.port());
        QVERIFY(CollectBoxes([&] { dialog->btConnect->click(); }).isEmpty());
        QVERIFY(dialog->Connected);

        TfrmAvtorizatsiya login;
        login.show();
        // The login dialog takes its user name from the [authorization] section of the same file,
        // which is why "cb1" is there before anything is typed.
        QCOMPARE(login.edUserName->text(), QStringLiteral("cb1"));
        login.edUserName->setText(QStringLiteral("aurora1"));
        login.edPassword->setText(QStringLiteral("demo123"));
        QVERIFY(CollectBoxes([&] { login.btLogIn->click(); }).isEmpty());
        QVERIFY(login.Authorized);

        // The expected file is the old one with two values swapped. The line end in the search
        // text ties the match to the whole value "1". The host line stays as it was, blanks around
        // the equals sign included, because its value has not changed.
        QByteArray after = before;
        after.replace("port=1\r\n", "port=" + db.port().toUtf8() + "\r\n");
        after.replace("login=cb1", "login=aurora1");
        QCOMPARE(readSettingsFile(), after);
    }

    // A screen reader names each edit by its label, and every control has a name.
    void accessibleNames()
    {
        auto dialog = openDialog();
        // The second call only builds the failure text, which lists the controls that have no
        // name.
        QVERIFY2(testlib::UnnamedControls(dialog.get()).isEmpty(),
                 qPrintable(testlib::UnnamedControls(dialog.get()).join(QStringLiteral(", "))));
        QCOMPARE(testlib::AccessibleNameOf(dialog->edNetworkAdressOfDbServer),
                 dialog->lbNetworkAdressOfDbServer->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->edPortOSForExchangeDataWithServer),
                 dialog->lbPortOSForExchangeDataWithServer->text());
        QCOMPARE(testlib::AccessibleNameOf(dialog->btPing), QStringLiteral("Проверка связи с сервером БД"));
    }

    // A deployment without its database account is told clearly, and nothing else happens.
    void missingDeploymentSetting()
    {
        const QByteArray account = qgetenv("VOSTREL_DB_ACCOUNT");
        qunsetenv("VOSTREL_DB_ACCOUNT");
        auto dialog = openDialog();
        dialog->edNetworkAdressOfDbServer->setText(QStringLiteral("127.0.0.1"));
        dialog->edPortOSForExchangeDataWithServer->setText(TestDb::instance().port());
        const QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btConnect->click(); });
        // Restored straight after the click and before the checks, because a failed check leaves
        // the function at once and would otherwise take the account away from the tests that
        // follow.
        qputenv("VOSTREL_DB_ACCOUNT", account);
        QCOMPARE(boxes.size(), 1);
        // A deployment fault looks different from a user's mistake: a critical icon and the
        // application title, where the field checks expect no icon and the caption "Сообщение".
        QCOMPARE(boxes[0].icon, int(QMessageBox::Critical));
        QCOMPARE(boxes[0].caption, AppTitle);
        QVERIFY2(boxes[0].text.contains(QStringLiteral("ACCOUNT"))
                     && boxes[0].text.contains(QStringLiteral("VOSTREL_DB_ACCOUNT")),
                 qPrintable(boxes[0].text));
        QVERIFY(!dialog->Connected);
        QVERIFY(dialog->isVisible());
        QVERIFY(!settingsFileExists());
    }

    // Without an SSL mode in the deployment the connection insists on TLS with the server's
    // certificate verified against SSLROOTCERT: without the authority, or with another one,
    // no connection (and no password sent); with it, an encrypted one.
    void tlsVerifiedByDefault_data()
    {
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<bool>("connects");
        const QString ca = qEnvironmentVariable("VOSTREL_TEST_SSLROOTCERT");
        QTest::newRow("the server's authority") << ca << true;
        QTest::newRow("no authority given") << QString() << false;
        // Takes server.crt from the folder of the authority's file: for /tls/ca.crt the path is
        // /tls/server.crt. This row expects the connection to be refused.
        QTest::newRow("another authority") << QFileInfo(ca).dir().filePath(QStringLiteral("server.crt")) << false;
    }

    void tlsVerifiedByDefault()
    {
        QFETCH(QString, rootCert);
        QFETCH(bool, connects);
        // The mode that the other tests run with is set aside, so that this attempt falls back on
        // the default.
        const QByteArray mode = qgetenv("VOSTREL_DB_SSLMODE");
        qunsetenv("VOSTREL_DB_SSLMODE");
        // "No authority" means that the variable is absent, not that it is set to an empty text.
        if (rootCert.isEmpty())
            qunsetenv("VOSTREL_DB_SSLROOTCERT");
        else
            qputenv("VOSTREL_DB_SSLROOTCERT", rootCert.toUtf8());
        auto dialog = openDialog();
        dialog->edNetworkAdressOfDbServer->setText(QStringLiteral("127.0.0.1"));
        dialog->edPortOSForExchangeDataWithServer->setText(TestDb::instance().port());
        const QList<BoxSeen> boxes = CollectBoxes([&] { dialog->btConnect->click(); });
        // Both variables are put back before the first check, so a failing row does not change the
        // TLS settings for later tests.
        qputenv("VOSTREL_DB_SSLMODE", mode);
        qunsetenv("VOSTREL_DB_SSLROOTCERT");
        QCOMPARE(dialog->Connected, connects);
        QCOMPARE(boxes.size(), connects ? 0 : 1);
        if (connects) {
            // pg_stat_ssl has a row for each server process. The process id of the dialog's own
            // connection picks the right row, whichever connection runs the query.
            QCOMPARE(TestDb::instance()
                         .scalar(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = $1"),
                                 {PQbackendPID(FrmDM->Sess->rawHandle())})
                         .toBool(),
                     true);
            // Ends the session opened with this row's TLS settings, so it does not stay open into
            // the next test.
            FrmDM->Sess->close();
        }
        QFile::remove(SettingsFilePath());
    }

    void closingWithoutConnecting_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("close box") << true;
        QTest::newRow("Закрыть") << false;
    }

    void closingWithoutConnecting()
    {
        QFETCH(bool, closeBox);
        // Starts as true, so the check below passes only if RunConnectionDialog really returned
        // false.
        bool result = true;
        testlib::WithModal(
            "TfrmConnection",
            [&](QWidget* modal) {
                auto* d = static_cast<TfrmConnection*>(modal);
                // Both fields hold values that would connect, so a missing settings file shows
                // that closing alone does not save them.
                d->edNetworkAdressOfDbServer->setText(QStringLiteral("127.0.0.1"));
                d->edPortOSForExchangeDataWithServer->setText(TestDb::instance().port());
                QTest::keyClick(d, Qt::Key_Escape); // no cancel button: Esc does nothing
                QVERIFY(d->isVisible());
                if (closeBox)
                    d->close();
                else
                    d->btCancel->click();
            },
            [&] { result = RunConnectionDialog(); });
        QVERIFY(!result);
        QVERIFY(!settingsFileExists());
    }

    // The settings file is the executable's own: a copy elsewhere or under another name
    // starts empty until its own file has been written.
    void settingsFileBelongsToTheExecutable_data()
    {
        // An extension is replaced, while a name without one gets ".INI" added to its end.
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("settings");
        QTest::newRow("extension replaced") << "terminal.exe"
                                            << "terminal.INI";
        QTest::newRow("no extension") << "terminal_copy"
                                      << "terminal_copy.INI";
    }

    void settingsFileBelongsToTheExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, settings);
        // Gives this executable's file values of its own. If the copy read the wrong file, its
        // report would show mine.example instead of empty fields.
        writeSettingsFile(SettingsFilePath(), "[DATABASE]\nHOST=mine.example\nPORT=1521\n");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString ownFile = QDir(folder.path()).filePath(settings);

        testlib::ChildRun run = testlib::RunCopyOfSelf(folder.path(), executable, {QLatin1String(ReportArgument)});
        QCOMPARE(run.exitCode, 0);
        // Nothing between or after the bars means that both fields were empty, and the path shows
        // which file the copy looks for.
        QCOMPARE(run.output, ownFile + QStringLiteral("||"));

        // The same copy runs a second time, now with a file of its own, and has to report these
        // values and not those of mine.example.
        writeSettingsFile(ownFile, "[DATABASE]\nHOST=copy.example\nPORT=1522\n");
        run = testlib::RunCopyOfSelf(folder.path(), executable, {QLatin1String(ReportArgument)});
        QCOMPARE(run.output, ownFile + QStringLiteral("|copy.example|1522"));
    }
};

int main(int argc, char* argv[])
{
    // Checked before anything else, so that a copy started for the report does not run the tests
    // itself, and Qt Test does not get an option it doesn't know. The argc test protects argv[1].
    if (argc > 1 && qstrcmp(argv[1], ReportArgument) == 0)
        return ReportConnectionFields(argc, argv);
    QApplication app(argc, argv);
    TstConnection test;
    // The result of qExec becomes the exit code, which is 0 when no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connection.moc"
