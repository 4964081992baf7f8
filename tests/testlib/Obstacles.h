#pragma once

#include "testlib/CopyOfSelf.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace testlib {

// What stands in the way of writing a file into a folder.
enum class Obstacle {
    None,
    ReadOnlyFile,       // the target file has mode 0444
    UnreadableFile,     // the target file has mode 0222
    ReadOnlyFolder,     // the folder has mode 0555
    ReadOnlyFileSystem, // the folder is a file system mounted read-only
    FullDisk,           // the folder is a small file system with no space left
};

// A run of a copy of this test executable against a folder, and what the folder held after it.
struct ObstacleRun
{
    ChildRun run;
    QMap<QString, QByteArray> files; // file name -> contents
};

// Makes a folder holding files, puts obstacle in the way, and runs a copy of this test
// executable with arguments and the folder's path appended. The permission obstacles bind the
// superuser not at all, so as root the copy runs as the user "nobody". The file-system
// obstacles use a small file system of the test's own in a mount namespace that ends with
// the copy (files are placed before it is made read-only or filled up). target names the
// file of the file obstacles. Returns nullopt when this machine cannot make the obstacle.
std::optional<ObstacleRun> RunAgainstObstacle(Obstacle obstacle, const QMap<QString, QByteArray>& files,
                                              const QString& target, const QStringList& arguments);

} // namespace testlib
