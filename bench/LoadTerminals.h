#pragma once

#include <QByteArray>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Simulated terminals for the load benchmark: each one a libpq connection that logs a trader
// in as the terminal does (login key, LOGIN, APP_VER, SESSION_KEY, GOIN, then its session
// credential in every call's transaction) and then sends the traffic of a trader's desk: the
// status refresh every second, a board refresh (the board's five statements) every 5-10 s
// and a bid action (new preliminary bid, firm offer or withdrawal) about every 30 s, followed
// by a board refresh as on the board. The calls are the terminal's own (server/TerminalCalls.h,
// board/TabloPanes.h) sent through the same pipelined form (db::SendStatement), by name as
// the session sends them (db::NamedStatements: behind the pooler, run by name and prepared
// on the server process that lacks one). Connections are non-blocking and driven by epoll
// in a few threads.
namespace loadgen {

struct Target
{
    QByteArray host;
    QByteArray port;
    QByteArray dbname;
    // The password of each participant's database account vostrel_bank_<code>.
    std::map<int, QByteArray> accountPasswords;
};

struct Trader
{
    QByteArray login;
    QByteArray password;
    int bank = 0;
};

// What the terminals did; latencies in milliseconds of the calls started while measuring.
struct Figures
{
    std::vector<double> status;                       // one status call (PKG_AVTOR.ABOUT_USER)
    std::vector<std::pair<double, int>> statusStarts; // each one's start (s on the steady clock) and participant
    std::vector<double> board;                        // one board refresh: the five statements in one round trip
    std::vector<double> actions;                      // one bid action
    long long statusCalls = 0;
    long long skippedTicks = 0; // status ticks met while the terminal's call was in flight
    long long boardRefreshes = 0;
    long long actionCalls = 0;
    long long refusals = 0; // bid actions the exchange answered with a non-zero code
    long long errors = 0;   // failed statements, lost connections, calls without an answer
    std::string firstError;
    int loggedIn = 0;
    int loginFailures = 0;

    void add(const Figures& other);
};

class Fleet
{
public:
    // The terminals of the given traders, spread over `threads` threads.
    Fleet(Target target, const std::vector<Trader>& traders, int threads);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Connects and logs every terminal in, a few at a time per thread. A terminal that is in
    // refreshes its status line from then on; the board refreshes and bid actions of all
    // start together when all are in or failed, or after `boundSeconds`, so that the ones
    // still logging in do not wait behind a full market. Returns how many are running.
    int start(int boundSeconds);
    // Calls started while measuring count in the latencies and counters.
    void setMeasuring(bool measuring);
    // Every terminal ends its session (GOOUT) and closes, within `boundSeconds`.
    void stop(int boundSeconds);
    // After stop().
    Figures figures() const;

private:
    class Worker;
    Target m_target;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_measuring{false};
    std::atomic<bool> m_trading{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_running{0};
    std::atomic<int> m_failed{0};
    int m_count = 0;
};

// Percentile of a sample (0..100), nearest rank; 0 for an empty one.
double Percentile(std::vector<double> values, double percent);

} // namespace loadgen
