/*
 * Runs a second process from a copy of the current test executable and hands back its exit state
 * and trimmed standard output.
 */
#include "testlib/CopyOfSelf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace testlib {

ChildRun RunCopyOfSelf(const QString& folder, const QString& fileName, const QStringList& arguments,
                       const QProcessEnvironment& env)
{
    const QString copy = QDir(folder).filePath(fileName);
    // A copy already there is used again, so several runs can share one folder.
    if (!QFile::exists(copy) && !QFile::copy(QCoreApplication::applicationFilePath(), copy))
        throw std::runtime_error("cannot copy the test executable to " + copy.toStdString());
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner | QFile::ExeUser);

    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(folder);
    // Errors go straight to this process's error stream; only standard output is left to collect.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(copy, arguments);
    // A start or a run that takes too long throws instead of returning a result.
    if (!child.waitForStarted(30000) || !child.waitForFinished(120000))
        throw std::runtime_error("the copy of the test executable did not run to its end");
    ChildRun run;
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return run;
}

} // namespace testlib
