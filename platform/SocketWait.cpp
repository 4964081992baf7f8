#include "platform/SocketWait.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>

namespace platform {

bool WaitForSocket(qintptr socket, bool write, int milliseconds)
{
    milliseconds = std::max(0, milliseconds);
#ifdef Q_OS_WIN
    const auto handle = SOCKET(socket);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(handle, &ready);
    FD_SET(handle, &failed);
    timeval limit{long(milliseconds / 1000), long(milliseconds % 1000) * 1000};
    // The first argument is ignored on Windows.
    const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
    return n != 0; // SOCKET_ERROR too: the next operation on the socket reports it
#else
    pollfd one{int(socket), short(write ? POLLOUT : POLLIN), 0};
    return ::poll(&one, 1, milliseconds) != 0; // -1 too, as above
#endif
}

} // namespace platform
