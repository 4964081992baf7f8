/*
 * Turns a failed write into a known reason and then into a Russian message. The classifier works
 * after the event from two sources: the system's error text, matched against the texts of known
 * codes, and the present state of the folder, file and volume. The message builder calls it and
 * adds the wording, so a new reason needs a branch in both.
 */
#include "platform/WriteFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <initializer_list>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform {

namespace {

// True when the system's text is the system's message for one of the codes (the same text
// that Qt's file classes put into their error strings).
bool isOneOf(const QString& systemText, std::initializer_list<int> codes)
{
    for (int code : codes) {
        const QString message = qt_error_string(code);
        // An empty message would be found in any text, so it is skipped. A search rather than a
        // comparison lets the system text carry more around the message.
        if (!message.isEmpty() && systemText.contains(message, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

#ifdef Q_OS_WIN
const std::initializer_list<int> DiskFullCodes = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL};
const std::initializer_list<int> LockedCodes = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION};
const std::initializer_list<int> DeniedCodes = {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT};
#else
const std::initializer_list<int> DiskFullCodes = {ENOSPC, EDQUOT};
const std::initializer_list<int> LockedCodes = {ETXTBSY, EBUSY};
const std::initializer_list<int> DeniedCodes = {EACCES, EPERM, EROFS};
#endif

} // namespace

WriteFailure ClassifyWriteFailure(const QString& path, const QString& systemText)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // The text decides first here: the rights checked below can look normal while the disk is full
    // or the file is held.
    if (isOneOf(systemText, DiskFullCodes))
        return WriteFailure::DiskFull;
    if (isOneOf(systemText, LockedCodes))
        return WriteFailure::FileLocked;
    // Before the rights check, because a missing folder is not writable either and would be
    // reported as one without rights.
    if (!folder.isDir())
        return WriteFailure::FolderMissing;
    // The folder first: on a read-only file system the file is not writable either, but the
    // folder is what keeps it so.
    if (!folder.isWritable()) {
        const QStorageInfo volume(folder.absoluteFilePath());
        return volume.isValid() && volume.isReadOnly() ? WriteFailure::ReadOnlyVolume : WriteFailure::FolderNotWritable;
    }
    // A file not yet created is not writable either, hence exists() first.
    if (file.exists() && (file.isDir() || !file.isWritable()))
        return WriteFailure::FileNotWritable;
    // Qt's checks can pass where the system still refuses, as with Windows access lists, which Qt
    // does not consult by default.
    if (isOneOf(systemText, DeniedCodes))
        return WriteFailure::FolderNotWritable;
    const QStorageInfo volume(folder.absoluteFilePath());
    if (volume.isValid() && volume.bytesAvailable() == 0)
        return WriteFailure::DiskFull;
    return WriteFailure::Unknown;
}

QString DescribeWriteFailure(const QString& what, const QString& path, const QString& systemText)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    QString reason;
    switch (ClassifyWriteFailure(path, systemText)) {
    case WriteFailure::FolderMissing:
        reason = QStringLiteral("папка «%1» не существует").arg(folder);
        break;
    case WriteFailure::FolderNotWritable:
        reason = QStringLiteral("нет прав на запись в папку «%1»").arg(folder);
        break;
    case WriteFailure::ReadOnlyVolume:
        reason = QStringLiteral("папка «%1» на диске, доступном только для чтения").arg(folder);
        break;
    case WriteFailure::FileNotWritable:
        reason = QStringLiteral("файл защищён от записи");
        break;
    case WriteFailure::DiskFull:
        reason = QStringLiteral("недостаточно места на диске");
        break;
    case WriteFailure::FileLocked:
        reason = QStringLiteral("файл занят другой программой");
        break;
    case WriteFailure::Unknown:
        break;
    }
    // With what = "X", a full disk and the text "E", this gives "X: недостаточно места на диске."
    // and "E" below it; for Unknown the first line is just "X.".
    QString text = what;
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    text += QLatin1Char('.');
    if (!systemText.trimmed().isEmpty())
        text += QLatin1Char('\n') + systemText.trimmed();
    return text;
}

} // namespace platform
