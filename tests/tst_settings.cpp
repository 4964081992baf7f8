// The settings unit without a database: the profile-file rules (a change touches one line,
// names match without regard to case, encodings and line endings kept), the file on disk
// (temporary file and rename, read-only file, read-only folder, full disk) and the deployment
// settings (environment first, the deployment file read once).
#include "app/ProfileText.h"
#include "app/Settings.h"
#include "testlib/CopyOfSelf.h"
#include "testlib/Obstacles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These two arguments turn the test executable into a child process: main() compares argv[1] with
// them before any test starts. The child does one piece of work, prints its result and reports
// through its exit code, and the test in the parent process compares both with what it expects.
const char* const ChangeArgument = "--change-profile";
const char* const DeploymentArgument = "--report-deployment";
// The child hands this text to ChangeProfileFile as the start of the failure message, and
// unwritableFileLeftAlone expects the child's output to begin with it and ": ". Both sides run the
// same executable, so one constant serves both.
const QString WhatFailed = QStringLiteral("Не удалось записать файл настроек");

// A copy of this executable changes one key of a profile file: prints the failure text and
// ends with 1 when the change is refused.
int ChangeProfile(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Index 0 is the program and 1 is ChangeArgument, so the section starts at 2. The list given
    // in unwritableFileLeftAlone stops at the value; the folder has to arrive after it, as
    // argument 5.
    const QStringList a = app.arguments(); // section, key, value, folder
    // The file name has to be the one unwritableFileLeftAlone puts into its map of files, or the
    // change would be made to a file the test does not look at.
    const QString path = QDir(a.at(5)).filePath(QStringLiteral("terminal.INI"));
    try {
        ChangeProfileFile(path, WhatFailed, [&](ProfileText& text) { text.setValue(a.at(2), a.at(3), a.at(4)); });
    } catch (const std::exception& e) {
        // The message goes to standard output because the test reads it from the child's output.
        // Exit code 1 stands for a refused change, 0 for one that was made.
        std::fputs(e.what(), stdout);
        return 1;
    }
    return 0;
}

// Joins the nine settings with bars, in the order that the expected strings of
// deploymentSettings_data follow; a new field must be added in both places. An empty setting
// leaves nothing between its bars, so with no file and no environment the line is
// "|||verify-full|||||": three empty fields, the default SSL mode and five more empty ones.
QString deploymentLine()
{
    const DeploymentSettings d = Deployment();
    QStringList regulators;
    // The regulator codes arrive as numbers, so the blank in "REGULATORS=1, 2" is gone from the
    // printed "1,2".
    for (int code : d.regulators)
        regulators << QString::number(code);
    return QStringList{d.account,          d.password, d.database, d.sslMode,    regulators.join(QLatin1Char(',')),
                       d.tokenDriverEntry, d.support,  d.hosts,    d.sslRootCert}
        .join(QLatin1Char('|'));
}

// A copy of this executable, run beside a deployment file, prints what it reads; then it
// rewrites the file and prints again, which must show the values of the first reading.
int ReportDeployment(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The first reading has to come before the file is rewritten, since it is the one whose values
    // must last for the rest of the run.
    const QString first = deploymentLine();
    QFile file(DeploymentFilePath());
    // Opening for writing empties an existing file and creates a missing one. In the "no file" row
    // a deployment file therefore appears between the two readings, and the second line must still
    // show empty settings: the absence of the file is remembered too. Code 2 says that the rewrite
    // itself failed, so the comparison would prove nothing.
    if (!file.open(QIODevice::WriteOnly) || file.write("[DEPLOYMENT]\nACCOUNT=changed\nSUPPORT=changed\n") < 0)
        return 2;
    // Closing flushes the new contents to disk. Without it a second reading could find an empty
    // file, and the test could not tell a remembered value from an unwritten one.
    file.close();
    std::fputs((first + QLatin1Char('\n') + deploymentLine() + QLatin1Char('\n')).toUtf8().constData(), stdout);
    return 0;
}

// The marker for a file that cannot be opened keeps a missing file apart from an empty one, and
// shows up plainly in the output of a failed comparison.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The inode number tells a replaced file from a rewritten one: a rename puts another inode under
// the same path, while writing in place keeps the old one. A path that cannot be examined gives 0.
ino_t inode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The encoder writes the byte order mark once, before its first output, so every call makes a new
// encoder. The mark is what shows a reader that these bytes are UTF-16.
QByteArray utf16le(const QString& text)
{
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot of the same name without it. The tests go from text held in
// memory, through the settings file beside the executable, to child processes where the folder,
// the disk or the environment must differ from those of this process.
class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    void readsLikeTheProfileFunctions_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "<absent>" when there is none

        // Four of the five HOST lines are decoys: one before any section, one commented out, one
        // repeated in the same section and one in a second section of the same name. Only
        // "db.example" is the right answer, so a reader that takes the wrong line gives itself
        // away by the value it returns.
        const QByteArray file = "HOST=before any section\n"
                                "; a comment\n"
                                "[database]\n"
                                ";HOST=commented out\n"
                                "host =  db.example  \n"
                                "Port=\"  5432 \"\n"
                                "EMPTY=\n"
                                "Formula=a=b\n"
                                "host=second\n"
                                "[  Раздел  ]\n"
                                "Имя=значение\n"
                                "Key With Space = 'quoted'\n"
                                "[DATABASE]\n"
                                "HOST=second section\n"
                                "EXTRA=only here\n";
        QTest::newRow("case of section and key ignored") << file << "DATABASE"
                                                         << "HOST"
                                                         << "db.example";
        // Blanks are trimmed outside the quotes only, and then the quotes go: "  5432 " in quotes
        // keeps its two leading blanks and the trailing one, while the unquoted host loses both of
        // its own.
        QTest::newRow("quotes removed, blanks inside kept") << file << "Database"
                                                            << "port"
                                                            << "  5432 ";
        QTest::newRow("empty value") << file << "DATABASE"
                                     << "EMPTY"
                                     << "";
        // The line is split at its first "=", so "Formula=a=b" gives the key Formula and the value
        // "a=b".
        QTest::newRow("value with =") << file << "DATABASE"
                                      << "formula"
                                      << "a=b";
        QTest::newRow("Cyrillic names, any case") << file << "раздел"
                                                  << "ИМЯ"
                                                  << "значение";
        QTest::newRow("key with spaces, single quotes") << file << "Раздел"
                                                        << "key with space"
                                                        << "quoted";
        // EXTRA stands only in the second section, whose name matches the first when case is
        // ignored. Sections of one name are not merged, so the key counts as absent.
        QTest::newRow("first section of a name only") << file << "DATABASE"
                                                      << "EXTRA"
                                                      << "<absent>";
        QTest::newRow("missing key") << file << "DATABASE"
                                     << "PASSWORD"
                                     << "<absent>";
        QTest::newRow("missing section") << file << "AUTHORIZATION"
                                         << "LOGIN"
                                         << "<absent>";
        QTest::newRow("CRLF") << QByteArray("[A]\r\nK=v \r\n") << "a"
                              << "k"
                              << "v";
        // The mark must be skipped before the first line is parsed; left in place, it would stand
        // before "[" and hide the section header.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[A]\nK=v\n") << "A"
                                        << "K"
                                        << "v";
        QTest::newRow("UTF-16 with BOM") << utf16le(QStringLiteral("[Раздел]\r\nИмя=значение\r\n")) << "РАЗДЕЛ"
                                         << "имя"
                                         << "значение";
        QTest::newRow("empty file") << QByteArray() << "A"
                                    << "K"
                                    << "<absent>";
    }

    void readsLikeTheProfileFunctions()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // An empty result and a missing key are different answers: "EMPTY=" yields an empty
        // string, while a key that is not there yields no value and is shown as "<absent>".
        QCOMPARE(ProfileText(file).value(section, key).value_or(QStringLiteral("<absent>")), value);
    }

    // A change replaces one value, or adds one line (or a section), and nothing else.
    void changesOnlyTheOneKey_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The rows below build their expected text by replacing a piece of this file.
        // QByteArray::replace changes every occurrence, so each searched piece must appear here
        // just once; keep that in mind when adding lines.
        const QByteArray operatorFile = "; Terminal of the FX desk\n"
                                        "[GRID]\n"
                                        "Columns=ZA_ID,ZA_KURS\n"
                                        "Key With Space=1\n"
                                        "Имя=значение\n"
                                        "\n"
                                        "[DATABASE]\n"
                                        "; the exchange's address\n"
                                        "HOST=old.example\n"
                                        "PORT=1521\n"
                                        "\n"
                                        "; last user\n"
                                        "[AUTHORIZATION]\n"
                                        "LOGIN=aurora1\n";
        QByteArray hostChanged = operatorFile;
        // The blanks around the new value are written as given, without quotes. Reading the key
        // back trims them, which is why the test compares with value.trimmed().
        hostChanged.replace("HOST=old.example", "HOST=  127.0.0.1 ");
        QTest::newRow("comments, other sections, Cyrillic, spaces") << operatorFile << "DATABASE"
                                                                    << "HOST"
                                                                    << "  127.0.0.1 " << hostChanged;
        QByteArray cyrillicChanged = operatorFile;
        cyrillicChanged.replace("Имя=значение", "Имя=другое");
        QTest::newRow("Cyrillic key, other case") << operatorFile << "grid"
                                                  << "ИМЯ"
                                                  << "другое" << cyrillicChanged;
        QByteArray portAdded = operatorFile;
        portAdded.replace("LOGIN=aurora1\n", "LOGIN=aurora1\nPORT=5\n");
        QTest::newRow("missing key at the end") << operatorFile << "AUTHORIZATION"
                                                << "PORT"
                                                << "5" << portAdded;
        QByteArray keyAdded = operatorFile;
        // A new key goes after the last key of its section. The blank line and "; last user" that
        // follow PORT are taken to belong to [AUTHORIZATION], so SSL must not land below them.
        keyAdded.replace("PORT=1521\n", "PORT=1521\nSSL=on\n");
        QTest::newRow("missing key, before the blank line and comment of the next section")
            << operatorFile << "DATABASE"
            << "SSL"
            << "on" << keyAdded;

        QTest::newRow("mixed case: names stay as written") << QByteArray("[database]\nhost=a\n") << "DATABASE"
                                                           << "HOST"
                                                           << "b" << QByteArray("[database]\nhost=b\n");
        // Only the value and the blanks after it are replaced: "K = old  " becomes "K = new", with
        // the blanks around "=" left alone.
        QTest::newRow("blanks around = kept") << QByteArray("[A]\nK = old  \nL=1\n") << "A"
                                              << "K"
                                              << "new" << QByteArray("[A]\nK = new\nL=1\n");
        QTest::newRow("quoted value replaced") << QByteArray("[A]\nK=\" x \"\n") << "A"
                                               << "K"
                                               << "y" << QByteArray("[A]\nK=y\n");
        QTest::newRow("CRLF kept, key added") << QByteArray("[DATABASE]\r\nHOST=a\r\n") << "DATABASE"
                                              << "PORT"
                                              << "5" << QByteArray("[DATABASE]\r\nHOST=a\r\nPORT=5\r\n");
        // A new section is set apart by a blank line in the file's own line ending. The next row
        // shows that a blank line already at the end is used and not doubled.
        QTest::newRow("CRLF kept, section added") << QByteArray("[A]\r\nK=1\r\n") << "DATABASE"
                                                  << "HOST"
                                                  << "h" << QByteArray("[A]\r\nK=1\r\n\r\n[DATABASE]\r\nHOST=h\r\n");
        QTest::newRow("missing section after a blank line") << QByteArray("[A]\nK=1\n\n") << "B"
                                                            << "K"
                                                            << "2" << QByteArray("[A]\nK=1\n\n[B]\nK=2\n");
        // The missing line ending is added after "K=1" so that the keys do not run together, and
        // the new last line is again left without one. When a whole section is added, as in the
        // next row, its last line does get an ending.
        QTest::newRow("last line without an ending: key added") << QByteArray("[A]\nK=1") << "A"
                                                                << "L"
                                                                << "2" << QByteArray("[A]\nK=1\nL=2");
        QTest::newRow("last line without an ending: section added") << QByteArray("[A]\nK=1") << "B"
                                                                    << "L"
                                                                    << "2" << QByteArray("[A]\nK=1\n\n[B]\nL=2\n");
        // With no key to follow, the new line goes directly under the header of [A], ahead of [B];
        // the K that [B] already has is not touched.
        QTest::newRow("section without keys") << QByteArray("[A]\n[B]\nK=1\n") << "A"
                                              << "K"
                                              << "2" << QByteArray("[A]\nK=2\n[B]\nK=1\n");
        QTest::newRow("empty file") << QByteArray() << "DATABASE"
                                    << "HOST"
                                    << "h" << QByteArray("[DATABASE]\nHOST=h\n");
        QTest::newRow("UTF-8 BOM kept") << QByteArray("\xEF\xBB\xBF[A]\r\nK=1\r\n") << "A"
                                        << "K"
                                        << "значение" << QByteArray("\xEF\xBB\xBF[A]\r\nK=значение\r\n");
        QTest::newRow("UTF-16 stays UTF-16")
            << utf16le(QStringLiteral("; коммент\r\n[A]\r\nK=1\r\n")) << "a"
            << "Ключ"
            << "значение" << utf16le(QStringLiteral("; коммент\r\n[A]\r\nK=1\r\nКлюч=значение\r\n"));
        // The value of name is not valid UTF-8. Decoding and encoding the whole file again would
        // damage it, so lines that do not change must keep their original bytes.
        QTest::newRow("bytes of another encoding elsewhere kept")
            << QByteArray("[X]\nname=\xcf\xf0\xe8\xe2\xe5\xf2\n[A]\nK=1\n") << "A"
            << "K"
            << "2" << QByteArray("[X]\nname=\xcf\xf0\xe8\xe2\xe5\xf2\n[A]\nK=2\n");
        // The change goes to the first match, the same one that reading finds. Changing a later
        // duplicate would leave value() returning the old "1".
        QTest::newRow("first of duplicate sections and keys") << QByteArray("[A]\nK=1\nK=2\n[A]\nK=3\n") << "A"
                                                              << "K"
                                                              << "9" << QByteArray("[A]\nK=9\nK=2\n[A]\nK=3\n");
    }

    void changesOnlyTheOneKey()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        ProfileText text(before);
        text.setValue(section, key, value);
        QCOMPARE(text.bytes(), after);
        QCOMPARE(text.value(section, key).value_or(QStringLiteral("<absent>")), value.trimmed());
    }

    // Removal takes the whole line with its ending and looks only in the named section, so K=3 in
    // [B] stays. A missing key or section is no error and leaves the bytes as they were.
    void removesOnlyTheOneKey()
    {
        ProfileText text(QByteArray("; c\r\n[A]\r\nK=1\r\nL=2\r\n[B]\r\nK=3\r\n"));
        text.remove(u"a", u"k");
        QCOMPARE(text.bytes(), QByteArray("; c\r\n[A]\r\nL=2\r\n[B]\r\nK=3\r\n"));
        text.remove(u"a", u"missing");
        text.remove(u"missing", u"L");
        QCOMPARE(text.bytes(), QByteArray("; c\r\n[A]\r\nL=2\r\n[B]\r\nK=3\r\n"));
    }

    // The list follows the same rules as a single lookup: the comment is left out, "k=dup" repeats
    // K and is dropped, and [a] counts as a second section of the same name, so M is not listed. A
    // missing section gives an empty list.
    void sectionListsItsKeys()
    {
        const ProfileText text(QByteArray("[A]\nK=1\n;X=0\nk=dup\n[a]\nM=3\n[B]\nL=2\n"));
        const QList<QPair<QString, QString>> expected{{QStringLiteral("K"), QStringLiteral("1")}};
        QCOMPARE(text.section(u"A"), expected);
        QVERIFY(text.section(u"C").isEmpty());
    }

    // A name or value that would break the file's structure is refused, the text untouched.
    void refusesWhatIsNotOneLine_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Written as it is, this value would end its line early and add a header [B] to the file,
        // moving every key below it into another section.
        QTest::newRow("line break in value") << "A"
                                             << "K"
                                             << "1\n[B]";
        QTest::newRow("carriage return in value") << "A"
                                                  << "K"
                                                  << "1\r";
        QTest::newRow("] in section") << "A]x"
                                      << "K"
                                      << "1";
        // The line would become "K=L=1", which reads back as the key K with the value "L=1".
        QTest::newRow("= in key") << "A"
                                  << "K=L"
                                  << "1";
        QTest::newRow("empty key") << "A"
                                   << ""
                                   << "1";
        QTest::newRow("blank section") << "  "
                                       << "K"
                                       << "1";
        // Blanks around a key are dropped on reading, so " K" could never be found again under the
        // name it was saved with.
        QTest::newRow("key with blanks around") << "A"
                                                << " K"
                                                << "1";
    }

    void refusesWhatIsNotOneLine()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QByteArray before("[A]\nK=0\n");
        ProfileText text(before);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, text.setValue(section, key, value));
        QCOMPARE(text.bytes(), before);
    }

    // The settings file beside the executable: a write goes through a temporary file renamed
    // over the file (a new inode, no leftovers), and the next read sees it.
    void writesTheUserFile()
    {
        const QString path = SettingsFilePath();
        QFile::remove(path);
        // A settings file that does not exist is no failure: the setting simply reads as empty.
        QCOMPARE(SavedServerHost(), QString());
        SaveServerHost(QStringLiteral("  db.example "));
        QCOMPARE(readFile(path), QByteArray("[DATABASE]\nHOST=  db.example \n"));
        // Lower-case names, CRLF endings and blanks around "=" are put in on purpose: the saves
        // below must find these keys and keep the style. The new PORT line appears in upper case
        // with CRLF, while "login" keeps its own spelling.
        writeFile(path, "; hand-written\r\n[database]\r\nhost = x\r\n[authorization]\r\nlogin=aurora1\r\n");
        QCOMPARE(SavedServerHost(), QStringLiteral("x"));
        QCOMPARE(SavedUserName(), QStringLiteral("aurora1"));
        SaveServerPort(QStringLiteral("5432"));
        // Taken after the port is saved, so that the comparison below covers the single write made
        // by SaveUserName.
        const ino_t inodeBefore = inode(path);
        SaveUserName(QStringLiteral("volga1"));
        QCOMPARE(
            readFile(path),
            QByteArray("; hand-written\r\n[database]\r\nhost = x\r\nPORT=5432\r\n[authorization]\r\nlogin=volga1\r\n"));
        QCOMPARE(SavedServerPort(), QStringLiteral("5432"));
        QVERIFY(inode(path) != inodeBefore); // replaced by a new file, not rewritten in place
        // Looks for anything named like the settings file with a further suffix, hidden files
        // included, which is where a leftover temporary file would show.
        QCOMPARE(QDir(QFileInfo(path).absolutePath())
                     .entryList({QFileInfo(path).fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        // The dot is part of the section's name and does not split it; the lookup below finds the
        // same section in lower case.
        WriteSetting(QStringLiteral("GRID.Tablo"), QStringLiteral("Columns"), QStringLiteral("ZA_ID,ZA_KURS"));
        QCOMPARE(ReadSetting(QStringLiteral("grid.tablo"), QStringLiteral("COLUMNS")), QStringLiteral("ZA_ID,ZA_KURS"));
        RemoveSetting(QStringLiteral("GRID.Tablo"), QStringLiteral("Columns"));
        // Removing the last key leaves the header [GRID.Tablo] and the blank line before it, since
        // only the key's own line is taken out.
        QCOMPARE(readFile(path),
                 QByteArray("; hand-written\r\n[database]\r\nhost = x\r\nPORT=5432\r\n[authorization]\r\n"
                            "login=volga1\r\n\r\n[GRID.Tablo]\r\n"));
        QFile::remove(path);
    }

    // A file that cannot be changed stays exactly as it was, and the failure says why in
    // Russian, with the system's text on its own line.
    void unwritableFileLeftAlone_data()
    {
        // The obstacle travels through the table as an int, a type Qt Test can store without
        // registration, and is turned back into the enumeration when the child is started.
        QTest::addColumn<int>("obstacle");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("reason"); // what the message says; empty: the write succeeds
        using testlib::Obstacle;
        QTest::newRow("read-only file") << int(Obstacle::ReadOnlyFile) << true << "файл защищён от записи";
        QTest::newRow("read-only folder, no file yet")
            << int(Obstacle::ReadOnlyFolder) << false << "нет прав на запись в папку";
        QTest::newRow("read-only file system")
            << int(Obstacle::ReadOnlyFileSystem) << true << "на диске, доступном только для чтения";
        QTest::newRow("disk full") << int(Obstacle::FullDisk) << true << "недостаточно места на диске";
        QTest::newRow("unreadable file") << int(Obstacle::UnreadableFile) << true << "файл недоступен для чтения";
        // No temporary file can be created in this folder, yet the file itself may be written, so
        // the change is made in place. In the earlier row with the same folder there is no file to
        // fall back on, and the write is refused.
        QTest::newRow("read-only folder, writable file: written in place")
            << int(Obstacle::ReadOnlyFolder) << true << "";
    }

    void unwritableFileLeftAlone()
    {
        QFETCH(int, obstacle);
        QFETCH(bool, fileExists);
        QFETCH(QString, reason);
        const QString name = QStringLiteral("terminal.INI");
        const QByteArray before = "; mine\r\n[DATABASE]\r\nHOST=old\r\n";
        QMap<QString, QByteArray> files;
        // The map describes the folder before the run and is compared whole with the folder
        // afterwards, so a changed file and an extra one both fail the test.
        if (fileExists)
            files.insert(name, before);
        const std::optional<testlib::ObstacleRun> r = testlib::RunAgainstObstacle(
            testlib::Obstacle(obstacle), files, name,
            {QLatin1String(ChangeArgument), QStringLiteral("DATABASE"), QStringLiteral("HOST"), QStringLiteral("new")});
        // No result means that the obstacle could not be set up on this machine, which says
        // nothing about the code under test; the row is skipped and not failed.
        if (!r)
            QSKIP("no mount namespace can be made here");
        if (reason.isEmpty()) {
            QCOMPARE(r->run.exitCode, 0);
            QCOMPARE(r->files.value(name), QByteArray("; mine\r\n[DATABASE]\r\nHOST=new\r\n"));
            return;
        }
        QCOMPARE(r->run.exitCode, 1);
        // The first line alone must carry both the fixed beginning and the Russian reason, so a
        // reason that appears only further down does not count.
        QVERIFY2(r->run.output.startsWith(WhatFailed + QStringLiteral(": "))
                     && r->run.output.section(QLatin1Char('\n'), 0, 0).contains(reason),
                 qPrintable(r->run.output));
        QVERIFY2(r->run.output.contains(QLatin1Char('\n')), qPrintable(r->run.output)); // the system's own text
        // The file as it was, and nothing left beside it.
        QCOMPARE(r->files, files);
    }

    // The deployment settings: the environment wins, then the deployment file beside the
    // executable, read once for the run.
    void deploymentSettings_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no deployment file
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");

        // The password holds ";", "%U0041" and a comma to show that values are taken literally: a
        // semicolon inside a value starts no comment, the percent sequence is not decoded, and the
        // comma does not split the value.
        const QByteArray file = "; local exchange\n"
                                "[deployment]\n"
                                "account=vostrel_terminal\n"
                                "Password=p;a%U0041ss,word\n"
                                "NAME = otc \n"
                                "REGULATORS=1, 2\n"
                                "TOKEN_DRIVER_ENTRY=\"ikey driver\"\n"
                                "SUPPORT=+998 71 123-45-67, support@bank.uz\n"
                                "hosts = 10.0.0.1:5432,10.0.0.2:5432\n"
                                "SSLROOTCERT=exchange-ca.crt\n";
        // Without SSLMODE the connection must use TLS and verify the server's certificate.
        QTest::newRow("file, any case")
            << file << QStringList()
            << "vostrel_terminal|p;a%U0041ss,word|otc|verify-full|1,2|ikey driver|+998 71 123-45-67, support@bank.uz|"
               "10.0.0.1:5432,10.0.0.2:5432|exchange-ca.crt"
            << "vostrel_terminal|p;a%U0041ss,word|otc|verify-full|1,2|ikey driver|+998 71 123-45-67, support@bank.uz|"
               "10.0.0.1:5432,10.0.0.2:5432|exchange-ca.crt";
        // Five settings come from the environment and the others from the file, so the choice is
        // made for each setting by itself. One variable being set does not switch the file off.
        QTest::newRow("environment first")
            << file
            << QStringList{QStringLiteral("VOSTREL_DB_ACCOUNT=from_env"), QStringLiteral("VOSTREL_SUPPORT=112"),
                           QStringLiteral("VOSTREL_DB_SSLMODE=require"), QStringLiteral("VOSTREL_DB_HOSTS=db1:6432"),
                           QStringLiteral("VOSTREL_DB_SSLROOTCERT=/etc/ca.pem")}
            << "from_env|p;a%U0041ss,word|otc|require|1,2|ikey driver|112|db1:6432|/etc/ca.pem"
            << "from_env|p;a%U0041ss,word|otc|require|1,2|ikey driver|112|db1:6432|/etc/ca.pem";
        QTest::newRow("no file") << QByteArray() << QStringList() << "|||verify-full|||||"
                                 << "|||verify-full|||||";
    }

    void deploymentSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, environment);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Empty contents stand for no file at all, which is not the same as an empty file.
        if (!file.isEmpty())
            writeFile(QDir(folder.path()).filePath(QStringLiteral("vostrel.deploy")), file);
        // The child keeps the rest of the environment, which it may need in order to start, but
        // loses all nine deployment variables. Otherwise values set on the developer's machine
        // would override the file and change the expected line.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"VOSTREL_DB_ACCOUNT", "VOSTREL_DB_PASSWORD", "VOSTREL_DB_NAME", "VOSTREL_DB_SSLMODE",
                                 "VOSTREL_REGULATORS", "VOSTREL_TOKEN_DRIVER_ENTRY", "VOSTREL_SUPPORT",
                                 "VOSTREL_DB_HOSTS", "VOSTREL_DB_SSLROOTCERT"})
            env.remove(QLatin1String(name));
        // Only the first "=" separates the name from the value; any later one stays in the value.
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // Deployment settings are read once per process, so rows with different files cannot share
        // one. Each row runs a copy of the executable in its own folder, where the copy finds the
        // file beside itself.
        const testlib::ChildRun r = testlib::RunCopyOfSelf(folder.path(), QStringLiteral("terminal"),
                                                           {QLatin1String(DeploymentArgument)}, env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.output, first + QLatin1Char('\n') + second);
    }

    // The members the session tries: the dialog's address first, then those of HOSTS that
    // differ from it, a bare host taking the dialog's port.
    void connectionAddresses_data()
    {
        QTest::addColumn<QString>("hosts");
        QTest::addColumn<QString>("expected"); // host/port pairs joined by spaces
        QTest::newRow("no HOSTS") << ""
                                  << "db0/5432";
        QTest::newRow("three members") << "10.0.0.1:5432,10.0.0.2:5432, 10.0.0.3:6432"
                                       << "db0/5432 10.0.0.1/5432 10.0.0.2/5432 10.0.0.3/6432";
        QTest::newRow("dialog's address among them") << "10.0.0.1:5432,db0:5432,10.0.0.1:5432"
                                                     << "db0/5432 10.0.0.1/5432";
        QTest::newRow("same host, other port") << "db0:5433"
                                               << "db0/5432 db0/5433";
        QTest::newRow("bare host takes the dialog's port") << "db1,db2:7000"
                                                           << "db0/5432 db1/5432 db2/7000";
        // An IPv6 address needs brackets to carry a port, because its own colons would be
        // ambiguous. The bare fd00::2 is therefore taken whole as a host and gets port 5432, as
        // does the bracketed fd00::3 with nothing after it.
        QTest::newRow("v6 bracketed and bare") << "[fd00::1]:5433,fd00::2,[fd00::3]"
                                               << "db0/5432 fd00::1/5433 fd00::2/5432 fd00::3/5432";
        QTest::newRow("empty entries skipped") << " , db1:1 ,,"
                                               << "db0/5432 db1/1";
    }

    void connectionAddresses()
    {
        QFETCH(QString, hosts);
        QFETCH(QString, expected);
        QStringList got;
        for (const ServerAddress& a : ConnectionAddresses(QStringLiteral("db0"), QStringLiteral("5432"), hosts))
            got << a.host + QLatin1Char('/') + a.port;
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
    }

    void connectionAddressRefused_data()
    {
        QTest::addColumn<QString>("hosts");
        // One bad entry refuses the whole list, even though db1:5432 before it is well formed.
        QTest::newRow("port not a number") << "db1:5432,db2:pg";
        QTest::newRow("port out of range") << "db1:65536";
        QTest::newRow("port zero") << "db1:0";
        // A colon promises a port. "db1" alone takes the dialog's port, but "db1:" is an error.
        QTest::newRow("empty port") << "db1:";
        QTest::newRow("no host") << ":5432";
        QTest::newRow("unclosed bracket") << "[fd00::1:5432";
        QTest::newRow("junk after bracket") << "[fd00::1]5432";
    }

    void connectionAddressRefused()
    {
        QFETCH(QString, hosts);
        try {
            ConnectionAddresses(QStringLiteral("db0"), QStringLiteral("5432"), hosts);
            QFAIL("a malformed HOSTS entry was taken");
        } catch (const std::runtime_error& e) {
            // The message has to name HOSTS, so that whoever reads it knows which setting to
            // correct.
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(QStringLiteral("HOSTS")), qPrintable(text));
        }
    }

    void connectionNeedsTheDatabaseAccount()
    {
        const QByteArray saved = qgetenv("VOSTREL_DB_PASSWORD");
        // The account and the database name are filled in so that the password is the one value
        // missing and the failure can be about nothing else.
        qputenv("VOSTREL_DB_ACCOUNT", "a");
        qunsetenv("VOSTREL_DB_PASSWORD");
        qputenv("VOSTREL_DB_NAME", "n");
        try {
            DeploymentForConnection();
            QFAIL("no failure without a password");
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(QStringLiteral("PASSWORD")) && text.contains(QStringLiteral("VOSTREL_DB_PASSWORD")),
                     qPrintable(text));
        }
        // The same process now succeeds, which shows that the environment is looked up again on
        // each call and that the earlier failure is not remembered.
        qputenv("VOSTREL_DB_PASSWORD", "p");
        QCOMPARE(DeploymentForConnection().password, QStringLiteral("p"));
        qputenv("VOSTREL_DB_PASSWORD", saved);
    }
};

int main(int argc, char* argv[])
{
    // Both child modes are chosen before Qt Test sees the arguments, as it would reject ones it
    // does not know. They also come before the application object below, because each mode creates
    // its own and a process may hold only one.
    if (argc > 1 && qstrcmp(argv[1], ChangeArgument) == 0)
        return ChangeProfile(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], DeploymentArgument) == 0)
        return ReportDeployment(argc, argv);
    QCoreApplication app(argc, argv);
    TstSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
