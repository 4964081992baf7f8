// The hardware token reader and the token driver test, with the stand-in token library.
#include "session/U_Avtorizatsiya.h"
#include "session/U_iKeyAPI.h"
#include "testlib/CopyOfSelf.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

namespace {

// Shared by both ends of the child run: the parent test passes it as the only argument, and main()
// compares argv[1] with it.
const char* const ReportArgument = "--report-token";

// What a copy of this executable run elsewhere finds: "<read ok> <serial> <driver installed>".
int ReportToken(int argc, char* argv[])
{
    // Built before the reader is used, because QCoreApplication::applicationDirPath() needs an
    // application object. In a copied executable it then names the copy's folder.
    QCoreApplication app(argc, argv);
    quint16 w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    const bool read = ReadTokenWords(w1, w2, w3, w4);
    const QString line =
        QStringLiteral("%1 %2 %3\n").arg(read ? 1 : 0).arg(GetTokenSerial()).arg(IsTokenDriverInstalled() ? 1 : 0);
    // The exit code stays 0 even when the read fails, so a failure shows only as the leading 0 in
    // the printed line.
    std::fputs(line.toUtf8().constData(), stdout);
    return 0;
}

// Only builds the path and does not check that the file exists. An application object must exist
// first.
QString libraryBesideTests(const QString& fileName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

} // namespace

// Cases steer the token and the driver entry through environment variables. Most run in this
// process; those that depend on which library lies beside the executable run in a child copy.
class TstToken : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before each data row too, so values set by one row cannot leak into
        // the next.
        qunsetenv("VOSTREL_TOKEN_WORDS");
        qunsetenv("VOSTREL_TOKEN_DRIVER_ENTRY");
    }

    void formatsWords_data()
    {
        QTest::addColumn<uint>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0x0u << "0000";
        QTest::newRow("one digit") << 0xAu << "000A";
        QTest::newRow("two digits") << 0xB0u << "00B0";
        QTest::newRow("three digits") << 0xA3Fu << "0A3F";
        QTest::newRow("four digits, upper case") << 0xFFFFu << "FFFF";
        QTest::newRow("mixed") << 0x1a2bu << "1A2B";
    }

    void formatsWords()
    {
        QFETCH(uint, word);
        QFETCH(QString, text);
        QCOMPARE(FormatTokenWord(quint16(word)), text);
    }

    // The suites' folder holds the stand-in library, as the executable's folder does.
    void readsTheLibraryBesideTheExecutable_data()
    {
        QTest::addColumn<QByteArray>("words");
        QTest::addColumn<QString>("serial");
        QTest::newRow("registered demo token") << QByteArray("1A2B,3C4D,5E6F,7081") << "1A2B-3C4D-5E6F-7081";
        QTest::newRow("short and lower-case words") << QByteArray("a,b0,a3f,ffff") << "000A-00B0-0A3F-FFFF";
        // Empty words mean that the variable stays unset, and the read still succeeds with four
        // zero words.
        QTest::newRow("no token attached") << QByteArray() << "0000-0000-0000-0000";
    }

    void readsTheLibraryBesideTheExecutable()
    {
        QFETCH(QByteArray, words);
        QFETCH(QString, serial);
        QVERIFY2(QFile::exists(libraryBesideTests(QStringLiteral("libMirtal_DLL.so"))),
                 "the stand-in token library is built beside the test suites");
        if (!words.isEmpty())
            qputenv("VOSTREL_TOKEN_WORDS", words);
        // Starting from 1 rather than 0 proves that the read really writes the zeros expected when
        // no token is attached.
        quint16 w[4] = {1, 1, 1, 1};
        QVERIFY(ReadTokenWords(w[0], w[1], w[2], w[3]));
        QCOMPARE(FormatTokenWord(w[0]) + '-' + FormatTokenWord(w[1]) + '-' + FormatTokenWord(w[2]) + '-'
                     + FormatTokenWord(w[3]),
                 serial);
        QCOMPARE(GetTokenSerial(), serial);
        // Four words of four digits and three dashes: 4 * 4 + 3 = 19.
        QCOMPARE(GetTokenSerial().size(), 19);
    }

    void secondReadCallsTheLibraryAgain()
    {
        qputenv("VOSTREL_TOKEN_WORDS", "1111,2222,3333,4444");
        QCOMPARE(GetTokenSerial(), QStringLiteral("1111-2222-3333-4444"));
        // The token changes while the library stays loaded: the next read sees the new one.
        qputenv("VOSTREL_TOKEN_WORDS", "dead,beef,0,1");
        QCOMPARE(GetTokenSerial(), QStringLiteral("DEAD-BEEF-0000-0001"));
    }

    // Each case runs in a copy of this executable in a folder of its own, so that what lies
    // beside the executable is exactly the case's, and no library loaded by an earlier case
    // is still in the process.
    void libraryBesideTheExecutableDecides_data()
    {
        QTest::addColumn<QString>("library");  // file copied beside as libMirtal_DLL.so
        QTest::addColumn<bool>("driverEntry"); // registration entry present
        QTest::addColumn<QString>("expected");
        QTest::newRow("no library") << QString() << false << "0 0000-0000-0000-0000 0";
        QTest::newRow("driver registered, library absent") << QString() << true << "0 0000-0000-0000-0000 1";
        // The file is copied under the complete library's name, so it is found but the read must
        // still report 0. The last digit stays 1 because it follows the registration entry, not
        // the library.
        QTest::newRow("library without iKEY_SN3")
            << QStringLiteral("libMirtal_DLL_partial.so") << true << "0 0000-0000-0000-0000 1";
        QTest::newRow("complete library") << QStringLiteral("libMirtal_DLL.so") << true << "1 1A2B-3C4D-5E6F-7081 1";
    }

    void libraryBesideTheExecutableDecides()
    {
        QFETCH(QString, library);
        QFETCH(bool, driverEntry);
        QFETCH(QString, expected);
        // Removed with its contents when the function ends, also when a failed check returns
        // early.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!library.isEmpty())
            QVERIFY(QFile::copy(libraryBesideTests(library), folder.filePath(QStringLiteral("libMirtal_DLL.so"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for every row, so zeros in the expected line come from a failed read and not from a
        // missing token.
        env.insert(QStringLiteral("VOSTREL_TOKEN_WORDS"), QStringLiteral("1A2B,3C4D,5E6F,7081"));
        env.remove(QStringLiteral("VOSTREL_TOKEN_DRIVER_ENTRY"));
        // Keeps the dynamic loader from finding a token library in another folder through an
        // inherited search path.
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        if (driverEntry) {
            // Opening for writing creates the file; it stays empty, as only its presence matters
            // here.
            QFile entry(folder.filePath(QStringLiteral("ikey1000.registered")));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            env.insert(QStringLiteral("VOSTREL_TOKEN_DRIVER_ENTRY"), entry.fileName());
        }
        const testlib::ChildRun run = testlib::RunCopyOfSelf(folder.path(), QStringLiteral("token_reader"),
                                                             {QLatin1String(ReportArgument)}, env);
        // Checked before the exit code and output, so that a crash is reported as such and not as
        // a mismatch.
        QVERIFY2(!run.crashed, "a library lacking an export must never be called through a null pointer");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output, expected);
    }

    void driverRegistrationEntry_data()
    {
        QTest::addColumn<QString>("entry"); // "<beside>" = a file beside the executable, by bare name
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("installed");
        QTest::newRow("no entry configured") << QString() << false << false;
        QTest::newRow("entry missing") << QStringLiteral("/nonexistent/ikey1000") << false << false;
        QTest::newRow("entry present") << QStringLiteral("<temp>") << true << true;
        QTest::newRow("relative entry beside the executable") << QStringLiteral("<beside>") << true << true;
    }

    void driverRegistrationEntry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, create);
        QFETCH(bool, installed);
        QTemporaryDir folder;
        QString name = entry;
        QString created;
        if (entry == QLatin1String("<temp>")) {
            name = created = folder.filePath(QStringLiteral("ikey1000"));
        } else if (entry == QLatin1String("<beside>")) {
            // The variable gets the bare name while the file is created by its full path, so the
            // lookup has to resolve the name itself.
            name = QStringLiteral("tst_token_ikey1000.registered");
            created = libraryBesideTests(name);
        }
        if (create) {
            QFile f(created);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // With an empty name the variable stays unset, as init() left it.
        if (!name.isEmpty())
            qputenv("VOSTREL_TOKEN_DRIVER_ENTRY", name.toUtf8());
        // The result is kept and the file removed before comparing: a failing QCOMPARE returns at
        // once and would leave the entry beside the executable. The temporary folder cleans up
        // after itself, so only this row needs the removal.
        const bool result = IsTokenDriverInstalled();
        if (entry == QLatin1String("<beside>"))
            QFile::remove(created);
        QCOMPARE(result, installed);
    }
};

int main(int argc, char* argv[])
{
    // Must come before qExec(), which parses the arguments itself and would not know this one. A
    // child copy thus prints its line and exits without running the suite again.
    if (argc > 1 && qstrcmp(argv[1], ReportArgument) == 0)
        return ReportToken(argc, argv);
    QApplication app(argc, argv);
    TstToken test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_token.moc"
