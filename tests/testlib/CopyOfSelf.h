#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testlib {

// What a run of a copy of the test executable printed and how it ended.
struct ChildRun
{
    bool crashed = false;
    int exitCode = -1;
    QString output; // standard output
};

// Copies the running test executable into folder under fileName and runs the copy there with
// arguments and env. For behaviour that depends on where the executable lives and what lies
// beside it (the settings file, libraries loaded from its folder), and for state that a
// process cannot shed once it has it (a library loaded into it).
ChildRun RunCopyOfSelf(const QString& folder, const QString& fileName, const QStringList& arguments,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace testlib
