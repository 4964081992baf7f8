/*
 * Relays TCP connections between local clients and a target port, and disturbs them as the current
 * mode says. The constructor opens the listening socket and starts the thread that executes run(),
 * which accepts, polls and pumps. The public setters only change modes or a flag under m_mutex,
 * and the thread picks these up on its next turn. Descriptors of links are closed by that thread,
 * or by the destructor once the thread has been joined.
 */
#include "testlib/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testlib {

namespace {

constexpr size_t MaxLinks = 64;

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Moves what is waiting on `from` to `to` (or nowhere when to < 0). False when `from` ended.
bool pump(int from, int to)
{
    // Takes at most 16 KiB per call; whatever remains makes the next poll report the socket again.
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0)
        return false;
    // Nothing to read or an interrupted call does not end the link; other errors do.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // send may take only part of the buffer, so the loop goes on from the first unsent byte. With
    // a negative target it is skipped and the bytes are dropped.
    for (ssize_t sent = 0; to >= 0 && sent < n;) {
        const ssize_t m = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
        if (m <= 0)
            return false;
        sent += m;
    }
    return true;
}

} // namespace

FaultProxy::FaultProxy(int targetPort) : m_targetPort(targetPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel choose; getsockname below reads back the port it chose.
    sockaddr_in address = loopback(0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("fault proxy: cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because run() uses the listening socket and the target port at once.
    m_thread = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy()
{
    m_stop = true;
    // After the join nobody else touches m_links, so the links are closed without the lock.
    m_thread.join();
    for (Link& link : m_links)
        closeLink(link, false);
    ::close(m_listen);
}

void FaultProxy::setMode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_defaultMode = mode;
    for (Link& link : m_links)
        link.mode = mode;
}

void FaultProxy::setExistingMode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    for (Link& link : m_links)
        link.mode = mode;
}

void FaultProxy::setNewMode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_defaultMode = mode;
}

void FaultProxy::cutAll()
{
    std::lock_guard lock(m_mutex);
    // Only a flag: the relay thread closes the descriptors itself, so none is closed under a
    // running poll.
    m_cut = true;
}

void FaultProxy::closeLink(Link& link, bool reset)
{
    for (int fd : {link.client, link.server}) {
        if (fd < 0)
            continue;
        if (reset) {
            const linger abort{1, 0}; // close with RST, as a broken link ends
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(fd);
    }
    // The -1 marks the link as ended, and run() erases links by it.
    link.client = link.server = -1;
}

void FaultProxy::run()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(m_mutex);
            if (m_cut) {
                for (Link& link : m_links)
                    closeLink(link, true);
                m_links.clear();
                m_cut = false;
            }
            // Entry 0 is the listener; link k has its client at 1 + 2k and its server at 2 + 2k,
            // so link 2 sits at 5 and 6.
            fds.push_back({m_listen, POLLIN, 0});
            for (const Link& link : m_links) {
                // A stalled link is not read at all: the bytes wait in the kernel's buffers.
                const short events = link.mode == Mode::Stall ? 0 : POLLIN;
                fds.push_back({link.client, events, 0});
                fds.push_back({link.server, events, 0});
            }
        }
        // The lock is not held while waiting, so the setters get through; a timeout starts a new
        // turn, which looks at m_stop and m_cut again.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;

        std::lock_guard lock(m_mutex);
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            const int server = client < 0 ? -1 : ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = loopback(m_targetPort);
            if (server >= 0 && m_links.size() < MaxLinks
                && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                m_links.push_back({client, server, m_defaultMode});
                ++m_accepted;
            } else {
                if (server >= 0)
                    ::close(server);
                if (client >= 0)
                    ::close(client);
            }
        }
        // Links were only ever appended since fds was built, so indexes still match.
        const size_t polled = (fds.size() - 1) / 2;
        // With 5 entries polled is 2, so a link accepted just above waits for the next turn.
        for (size_t k = 0; k < polled && k < m_links.size(); ++k) {
            Link& link = m_links[k];
            const pollfd& client = fds[1 + 2 * k];
            const pollfd& server = fds[2 + 2 * k];
            bool alive = true;
            if (client.revents & (POLLIN | POLLHUP | POLLERR))
                alive = pump(link.client, link.server);
            if (alive && (server.revents & (POLLIN | POLLHUP | POLLERR)))
                alive = pump(link.server, link.mode == Mode::DropAnswers ? -1 : link.client);
            if (!alive)
                closeLink(link, false);
        }
        // Erased only after the loop, since erasing inside it would shift the links against their
        // poll entries.
        std::erase_if(m_links, [](const Link& link) { return link.client < 0; });
    }
}

} // namespace testlib
