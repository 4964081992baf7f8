/*
 * Helpers for tests that work with other programs: running one to its end, finding a port for one
 * to listen on, and asking one over HTTP. Each call blocks until it has its answer or its time is
 * up.
 */
#include "testlib/Programs.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testlib {

ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun o;
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait reaps the killed process. The code stays -1, and err opens with a
        // notice, for 120000 ms "did not end within 120 s", before the program's own errors.
        p.kill();
        p.waitForFinished();
        o.err = QStringLiteral("%1 did not end within %2 s\n").arg(program).arg(timeoutMs / 1000)
                + QString::fromUtf8(p.readAllStandardError());
        return o;
    }
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

int FreeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("no socket for finding a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname then reports. The socket is closed
    // before returning so that the caller's program can bind the port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    return ntohs(address.sin_port);
}

QString HttpGet(int port, const QString& path, int timeoutMs)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A local event loop turns the asynchronous request into a blocking call; the transfer timeout
    // also finishes the reply, so the loop ends.
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError
                    && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const QString body = ok ? QString::fromUtf8(reply->readAll()) : QString();
    delete reply;
    return body;
}

} // namespace testlib
