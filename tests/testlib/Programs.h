#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testlib {

// How a program run to its end went: its exit code (-1 when it crashed or did not end in
// time) and what it printed.
struct ProgramRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs program with args and env to its end, at most timeoutMs; a program still running then
// is killed and reported as failed.
ProgramRun RunProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 120000);

// A TCP port on 127.0.0.1 that nothing listens on now (the kernel's choice of a free one).
int FreeTcpPort();

// The body of an HTTP GET of path from 127.0.0.1:port when the answer is 200, within
// timeoutMs; empty when nothing listens, the status is another or the time runs out.
QString HttpGet(int port, const QString& path, int timeoutMs = 10000);

} // namespace testlib
