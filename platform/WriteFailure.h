#pragma once

#include <QString>

namespace platform {

// The common reasons why a file could not be written.
enum class WriteFailure {
    Unknown,
    FolderMissing,     // the folder does not exist
    FolderNotWritable, // no write rights on the folder
    ReadOnlyVolume,    // the folder lies on a file system mounted read-only
    FileNotWritable,   // the file itself is read-only (or a folder stands in its place)
    DiskFull,          // no space left (or the quota is used up)
    FileLocked,        // another program holds the file
};

// Tells why writing path failed, from the system's error text (as QFile/QSaveFile report
// it) and the state of the file and its folder.
WriteFailure ClassifyWriteFailure(const QString& path, const QString& systemText);

// "<what>: <reason in Russian>." followed by the system's own text on a second line (the
// reason is left out when it is not one of the common ones).
QString DescribeWriteFailure(const QString& what, const QString& path, const QString& systemText);

} // namespace platform
