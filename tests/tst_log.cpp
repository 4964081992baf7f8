// The terminal's log without a database: levels, the rotating file, secrets kept out, the
// fallback folder and the text of a swallowed exception.
#include "app/LogSetup.h"
#include "db/DbError.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

// Drives the process-wide log against real files in a temporary folder and reads them back as
// text. Before each test init opens vostrel.log there; afterwards cleanup closes it, puts the
// level back to Info and deletes the files. Tests write through the logging categories or call the
// parsing, redaction and exception helpers directly. Those that need another file or other limits
// must first close the log that init opened. Registered secrets are not undone by cleanup.
Q_DECLARE_METATYPE(platform::LogLevel)

namespace {

// A file that cannot be opened reads as empty text, so a level that writes nothing passes whether
// or not a file exists.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TstLog : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run and goes with the test object, which is why cleanup has to
    // empty it between tests.
    QTemporaryDir m_dir;
    QString logPath() const { return m_dir.filePath(QStringLiteral("vostrel.log")); }

private slots:
    // Qt Test calls this before every test function and again for every data row; a failure here
    // keeps that test from running.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(platform::OpenLogFile(logPath()));
    }

    // The log is closed before its files are deleted, because Windows refuses to remove a file
    // that is held open. The level is global, so a row that set Off would otherwise silence the
    // tests after it.
    void cleanup()
    {
        platform::CloseLogFile();
        platform::SetLogLevel(platform::LogLevel::Info);
        // Lists files only. Folders made by a test stay until the temporary folder itself goes.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    // Case and surrounding blanks are ignored, but a number is not accepted as a level. In the
    // invalid rows the level is only a filler and is not compared.
    void parsesLevels_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<platform::LogLevel>("level");
        using platform::LogLevel;
        QTest::newRow("debug") << "debug" << true << LogLevel::Debug;
        QTest::newRow("upper case with blanks") << " INFO " << true << LogLevel::Info;
        QTest::newRow("warning") << "Warning" << true << LogLevel::Warning;
        QTest::newRow("error") << "error" << true << LogLevel::Error;
        QTest::newRow("off") << "off" << true << LogLevel::Off;
        QTest::newRow("empty") << "" << false << LogLevel::Info;
        QTest::newRow("unknown word") << "verbose" << false << LogLevel::Info;
        QTest::newRow("number") << "3" << false << LogLevel::Info;
    }

    void parsesLevels()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(platform::LogLevel, level);
        const std::optional<platform::LogLevel> parsed = platform::ParseLogLevel(text);
        QCOMPARE(parsed.has_value(), valid);
        // An empty optional must not be dereferenced.
        if (valid)
            QCOMPARE(*parsed, level);
    }

    // Each level writes its own messages and the more severe ones, nothing below.
    void levelDecidesWhatIsWritten_data()
    {
        QTest::addColumn<platform::LogLevel>("level");
        QTest::addColumn<QStringList>("written");
        using platform::LogLevel;
        QTest::newRow("debug") << LogLevel::Debug << QStringList{"d-line", "i-line", "w-line", "e-line"};
        QTest::newRow("info") << LogLevel::Info << QStringList{"i-line", "w-line", "e-line"};
        QTest::newRow("warning") << LogLevel::Warning << QStringList{"w-line", "e-line"};
        QTest::newRow("error") << LogLevel::Error << QStringList{"e-line"};
        QTest::newRow("off") << LogLevel::Off << QStringList{};
    }

    void levelDecidesWhatIsWritten()
    {
        QFETCH(platform::LogLevel, level);
        QFETCH(QStringList, written);
        platform::SetLogLevel(level);
        // Four different categories are used, one for each severity, so the level has to apply
        // across them all.
        qCDebug(lcDb, "d-line");
        qCInfo(lcSession, "i-line");
        qCWarning(lcBoard, "w-line");
        qCCritical(lcExport, "e-line");
        // The log is still open at this point, so each message must reach the file as it is
        // written and not wait for the close.
        const QString text = readFile(logPath());
        // Compares presence in both directions: a line that should be missing fails the test just
        // as a lost one does.
        for (const char* line : {"d-line", "i-line", "w-line", "e-line"})
            QCOMPARE(text.contains(QLatin1String(line)), written.contains(QLatin1String(line)));
        // Pins the layout of a line from the level to the line end, including the two spaces after
        // INFO and the category name. Rows that leave out info messages have no such line to
        // check.
        if (written.contains(QStringLiteral("i-line")))
            QVERIFY2(text.contains(QStringLiteral(" INFO  vostrel.session: i-line\n")), qPrintable(text));
    }

    // The file rotates past its size: the newest lines in the file itself, older ones in
    // .1, .2, and nothing beyond the files kept.
    void fileRotates()
    {
        platform::CloseLogFile();
        // The limits are 400 bytes for a file and two older files beside the current one.
        QVERIFY(platform::OpenLogFile(logPath(), {400, 2}));
        platform::SetLogLevel(platform::LogLevel::Info);
        // The message alone is 29 characters, so 60 of them make 1740 bytes, more than the 1200
        // that three files may hold. The oldest lines must therefore be dropped.
        for (int i = 0; i < 60; ++i)
            qCInfo(lcLive, "line %03d of the rotation test", i);
        QVERIFY(QFile::exists(logPath()));
        QVERIFY(QFile::exists(logPath() + QStringLiteral(".1")));
        QVERIFY(QFile::exists(logPath() + QStringLiteral(".2")));
        QVERIFY(!QFile::exists(logPath() + QStringLiteral(".3")));
        // The limit is strict: the file has to rotate before a line would take it past 400 bytes,
        // not after.
        for (const QString& suffix : {QString(), QStringLiteral(".1"), QStringLiteral(".2")})
            QVERIFY(QFileInfo(logPath() + suffix).size() <= 400);
        QVERIFY(readFile(logPath()).contains(QStringLiteral("line 059")));
        QVERIFY(!readFile(logPath() + QStringLiteral(".1")).contains(QStringLiteral("line 059")));
        // The very first line must be gone even from the oldest file kept.
        QVERIFY(!readFile(logPath() + QStringLiteral(".2")).contains(QStringLiteral("line 000")));
    }

    // A registered secret never reaches the file, whatever message carries it; the longer of
    // two overlapping secrets goes whole.
    void secretsNeverWritten()
    {
        // The shorter secret is registered first on purpose: replacing in that order would leave
        // the tail of the longer one readable in the file.
        platform::AddLogSecret(QStringLiteral("hunter2"));
        platform::AddLogSecret(QStringLiteral("hunter2-extended"));
        // An empty string matches at every position, so it must not become a pattern to replace.
        platform::AddLogSecret(QString()); // nothing to hide: no effect
        // The last word is only the beginning of a secret and has to survive unchanged.
        qCWarning(lcDb, "password authentication failed: hunter2-extended / hunter2 / hunter");
        const QString text = readFile(logPath());
        QVERIFY2(text.contains(QStringLiteral("failed: *** / *** / hunter\n")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("hunter2")));
        QVERIFY(!text.contains(QStringLiteral("extended")));
        QCOMPARE(platform::RedactSecrets(QStringLiteral("x hunter2 y")), QStringLiteral("x *** y"));
    }

    // Inside a catch block the text of the exception as it was thrown.
    void exceptionText()
    {
        // The helper looks at the exception being handled, so it has to be called inside the catch
        // block. Taking any callable lets each case throw its own type.
        auto textOf = [](auto thrower) {
            try {
                thrower();
            } catch (...) {
                return platform::CurrentExceptionText();
            }
            // Reached only if nothing was thrown; the empty text then fails the comparison.
            return QString();
        };
        // Only the message is expected; the code given as the second argument stays out of the
        // text.
        QCOMPARE(textOf([] { throw db::DbError(QStringLiteral("отношение не существует"), QStringLiteral("42P01")); }),
                 QStringLiteral("отношение не существует"));
        QCOMPARE(textOf([] { throw std::runtime_error("disk full"); }), QStringLiteral("disk full"));
        // An int carries no message, so a fixed text stands in.
        QCOMPARE(textOf([] { throw 42; }), QStringLiteral("unknown error"));
    }

    // The log goes beside the settings file; where it cannot be written there, to the
    // fallback folder, which is created; where neither works, nowhere.
    void fallbackFolder()
    {
        platform::CloseLogFile();
        const QString preferred = m_dir.filePath(QStringLiteral("exe"));
        // Two levels deep and not yet there, so opening the log has to create the whole path.
        const QString fallback = m_dir.filePath(QStringLiteral("data/vostrel"));
        QVERIFY(QDir().mkpath(preferred));
        QCOMPARE(OpenLogIn(preferred, fallback, QStringLiteral("t.log")),
                 QDir(preferred).filePath(QStringLiteral("t.log")));
        platform::CloseLogFile();

        // A folder in the way of the file makes it unwritable, for root as for anyone.
        QVERIFY(QFile::remove(QDir(preferred).filePath(QStringLiteral("t.log"))));
        QVERIFY(QDir(preferred).mkdir(QStringLiteral("t.log")));
        const QString path = OpenLogIn(preferred, fallback, QStringLiteral("t.log"));
        QCOMPARE(path, QDir(fallback).filePath(QStringLiteral("t.log")));
        // The path returned and the one the log reports must agree.
        QCOMPARE(platform::LogFilePath(), path);
        qCWarning(lcApp, "written to the fallback");
        QVERIFY(readFile(path).contains(QStringLiteral("written to the fallback")));
        platform::CloseLogFile();

        QVERIFY(QFile::remove(path));
        // The same obstacle in the second place leaves no candidate: the result is an empty path,
        // and the log reports no file.
        QVERIFY(QDir(fallback).mkdir(QStringLiteral("t.log")));
        QCOMPARE(OpenLogIn(preferred, fallback, QStringLiteral("t.log")), QString());
        QCOMPARE(platform::LogFilePath(), QString());
        // Removed by hand, since cleanup deletes files only.
        QDir(preferred).rmdir(QStringLiteral("t.log"));
        QDir(fallback).rmdir(QStringLiteral("t.log"));
    }
};

QTEST_GUILESS_MAIN(TstLog)
#include "tst_log.moc"
