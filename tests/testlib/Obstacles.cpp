/*
 * Starts a copy of the test executable on a folder that resists writing, and collects its result
 * together with the files left there. Permission obstacles are set directly on the prepared
 * folder. File-system obstacles are built by a shell script inside a private mount namespace, so
 * files travel through a staging folder on the way in and an "after" folder on the way out. Both
 * paths end in the same process run and the same reading of contents.
 */
#include "testlib/Obstacles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <stdexcept>
#include <unistd.h>

namespace testlib {

namespace {

// Qt's permissions take one hex digit each for owner, current user, group and others, so this is
// read, write and execute for all four.
constexpr auto Open = QFileDevice::Permissions(0x7777);

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too, so a run never starts on a truncated file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QMap<QString, QByteArray> contents(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(QDir(folder).filePath(name));
        // A file that cannot be opened stays in the map under a marker text, so it is not mistaken
        // for a missing one.
        files.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

bool canUnshare()
{
    // Finding the tool is not enough, as the system may forbid user namespaces; a trial run with
    // the same flags settles it.
    return !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
           && QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-U"), QStringLiteral("-r"),
                                                            QStringLiteral("-m"), QStringLiteral("true")})
                  == 0;
}

} // namespace

std::optional<ObstacleRun> RunAgainstObstacle(Obstacle obstacle, const QMap<QString, QByteArray>& files,
                                              const QString& target, const QStringList& arguments)
{
    const bool fileSystem = obstacle == Obstacle::ReadOnlyFileSystem || obstacle == Obstacle::FullDisk;
    if (fileSystem && !canUnshare())
        return std::nullopt;

    QTemporaryDir top;
    if (!top.isValid())
        throw std::runtime_error("no temporary folder");
    // The temporary folder is private to its creator, and the copy may run as another user who has
    // to pass through it.
    QFile::setPermissions(top.path(), Open);
    const QString folder = QDir(top.path()).filePath(QStringLiteral("folder"));
    const QString staging = QDir(top.path()).filePath(QStringLiteral("staging"));
    const QString after = QDir(top.path()).filePath(QStringLiteral("after"));
    const QString copy = QDir(top.path()).filePath(QStringLiteral("runner"));
    for (const QString& dir : {folder, staging, after}) {
        QDir().mkdir(dir);
        QFile::setPermissions(dir, Open);
    }
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy))
        throw std::runtime_error("cannot copy the test executable");
    QFile::setPermissions(copy, QFileDevice::Permissions(0x7555));

    QStringList command{copy};
    // The copy sees its arguments first and the folder's path last.
    command << arguments << folder;
    if (fileSystem) {
        // Files are staged because the tmpfs mounted over the folder would hide anything written
        // there beforehand.
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(QDir(staging).filePath(it.key()), it.value());
        // dd writes zeros until space runs out; the failure this ends in is expected, hence "||
        // true".
        QString obstruct = obstacle == Obstacle::FullDisk
                               ? QStringLiteral("(dd if=/dev/zero of=\"$1/.fill\" bs=4k 2>/dev/null || true)")
                               : QStringLiteral("mount -o remount,ro \"$1\"");
        // After "shift 3" the remaining parameters are the copy's own command line. Its exit code
        // is kept in rc across the clean-up, and the filler file is removed before the files are
        // copied out.
        const QString script = QStringLiteral("f=\"$1\"; s=\"$2\"; a=\"$3\"; shift 3; "
                                              "mount -t tmpfs -o size=64k tmpfs \"$f\" && cp -a \"$s/.\" \"$f/\" && ")
                               + obstruct.replace(QStringLiteral("$1"), QStringLiteral("$f"))
                               + QStringLiteral(
                                   " && { \"$@\"; rc=$?; rm -f \"$f/.fill\"; cp -a \"$f/.\" \"$a/\"; exit $rc; }");
        // The "sh" after the script becomes $0, which makes folder, staging and after $1, $2 and
        // $3.
        command = QStringList{QStringLiteral("unshare"),
                              QStringLiteral("-U"),
                              QStringLiteral("-r"),
                              QStringLiteral("-m"),
                              QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              script,
                              QStringLiteral("sh"),
                              folder,
                              staging,
                              after}
                  + command;
    } else {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            writeFile(QDir(folder).filePath(it.key()), it.value());
            // Every file starts out readable and writable for everybody, so the obstacle set below
            // is the only restriction.
            QFile::setPermissions(QDir(folder).filePath(it.key()), QFileDevice::Permissions(0x6666));
        }
        const QString targetPath = QDir(folder).filePath(target);
        if (obstacle == Obstacle::ReadOnlyFile)
            QFile::setPermissions(targetPath, QFileDevice::Permissions(0x4444));
        else if (obstacle == Obstacle::UnreadableFile)
            QFile::setPermissions(targetPath, QFileDevice::Permissions(0x2222));
        else if (obstacle == Obstacle::ReadOnlyFolder)
            QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
        // Group and supplementary groups are changed as well, so that no right of root's groups
        // remains. With no obstacle the user is not changed.
        if (obstacle != Obstacle::None && ::geteuid() == 0)
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                  QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
                      + command;
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(command.first(), command.mid(1));
    if (!child.waitForStarted(30000) || !child.waitForFinished(120000))
        throw std::runtime_error("the copy of the test executable did not run to its end");
    ObstacleRun result;
    result.run.crashed = child.exitStatus() == QProcess::CrashExit;
    result.run.exitCode = child.exitCode();
    result.run.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();

    // The obstacle is lifted before reading, otherwise a file with mode 0222 would come back as
    // unreadable.
    QFile::setPermissions(folder, Open);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::setPermissions(QDir(folder).filePath(name), QFileDevice::Permissions(0x6666));
    // The tmpfs is gone with its namespace, so its files are read from where the script copied
    // them.
    result.files = contents(fileSystem ? after : folder);
    return result;
}

} // namespace testlib
