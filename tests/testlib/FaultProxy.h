#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testlib {

// A TCP relay on 127.0.0.1 between the terminal and the test database that misbehaves on
// command, so that tests can put the terminal in front of a silent or broken network without
// leaving the machine. It runs on a thread of its own (libpq's connect blocks the caller's
// thread), accepts on an ephemeral loopback port and relays to 127.0.0.1:targetPort.
//
// Modes (for the connections open now, and for those accepted later):
//   Pass       relay both ways
//   Stall      relay nothing either way (bytes wait in the kernel), as a stopped server or a
//              silent link
//   DropAnswers relay the client's bytes to the server, read and discard the server's:
//              the work happens, the answer is lost
// cutAll() closes every open connection at once (with a reset), as a dropped link does.
// Everything is bounded: at most 64 connections, the relay thread polls in 50 ms steps and
// stops with the object.
class FaultProxy
{
public:
    enum class Mode { Pass, Stall, DropAnswers };

    explicit FaultProxy(int targetPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return m_port; }

    // Mode of every open connection and of every one accepted from now on.
    void setMode(Mode mode);
    // Mode of the connections open now; later ones keep the current default.
    void setExistingMode(Mode mode);
    // Mode of the connections accepted from now on; open ones keep theirs, as a link that
    // lost answers stays lost while a new connection finds the network back.
    void setNewMode(Mode mode);
    void cutAll();
    // Connections accepted so far (for tests that check a reconnection happened).
    int accepted() const { return m_accepted.load(); }

private:
    struct Link
    {
        int client = -1;
        int server = -1;
        Mode mode = Mode::Pass;
    };
    void run();
    void closeLink(Link& link, bool reset);

    int m_listen = -1;
    int m_port = 0;
    int m_targetPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex; // guards m_links, m_defaultMode, m_cut
    std::vector<Link> m_links;
    Mode m_defaultMode = Mode::Pass;
    bool m_cut = false;
    std::thread m_thread;
};

} // namespace testlib
