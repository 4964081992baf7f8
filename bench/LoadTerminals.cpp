#include "LoadTerminals.h"

#include "board/TabloPanes.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "server/TerminalCalls.h"
#include "session/U_DM.h"

#include <libpq-fe.h>

#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace loadgen {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int StatusIntervalMs = 1000;
constexpr int BoardMinMs = 5000, BoardMaxMs = 10000;
constexpr int ActionMinMs = 20000, ActionMaxMs = 40000;
constexpr int LoginsInFlightPerThread = 16;
constexpr int CallBoundMs = 30000; // a call without an answer this long counts as an error
constexpr int ReconnectDelayMs = 1000;
constexpr size_t CandidatesKept = 64;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A preliminary bid of another participant that a firm offer may answer (board pane 2).
struct Prelim
{
    QByteArray id;
    int bank = 0;
    int side = 0;
    QByteArray tool;
    double rest = 0;
    QByteArray rate;
};

// An active bid of the terminal's own participant (board pane 3).
struct OwnBid
{
    QByteArray id;
    bool preliminary = true;
};

enum class Step {
    Login,
    AppVer,
    SessionKey,
    Goin,
    FirstStatus,
    FirstBoard,
    Status,
    Board,
    Action,
    Goout,
};

enum class State { Waiting, Connecting, Idle, Busy, Reconnect, Done, Failed };

struct Terminal
{
    Trader trader;
    PGconn* conn = nullptr;
    int fd = -1;
    bool wantWrite = false;
    State state = State::Waiting;
    bool loggedIn = false;
    bool trading = false;  // board refreshes and bid actions started
    QByteArray credential; // the login key, then the session credential
    QByteArray linkId;     // of the current connection, as the terminal sends it
    QByteArray userCode, clientCode, day, sessionId;
    bool liveAnnounces = true; // as the session learns it at every bid action

    Clock::time_point nextStatus, nextBoard, nextAction;
    Clock::time_point reconnectAt;

    // The call in flight and the operation it belongs to.
    Step step = Step::Status;
    int pane = 0;
    Clock::time_point callStart, opStart;
    bool measured = false;
    std::vector<db::PgResult> results; // the call's own, in order (the settings' first)
    bool failed = false;
    std::string error;
    int nullsInRow = 0;
    int syncs = 1;  // Syncs that end the call: a bid action's follow-up has one of its own
    int synced = 0; // Syncs that have come
    int calls = 1;  // of them, the call's and its follow-up's (the rest warm names)

    // Named statements as the terminal's session keeps them (db::NamedStatements), and
    // what the call in flight needs to be sent again when a name fails it.
    db::NamedStatements named;
    db::NamedStatements::Form form = db::NamedStatements::Form::Prepared; // the call's
    std::vector<QByteArray> parses;
    size_t answered = 0;
    db::NameFault fault = db::NameFault::None;
    std::vector<db::Request> requests; // the call's statements (the board's five together)
    QByteArray requestId;

    std::vector<Prelim> prelims;
    std::vector<OwnBid> own;
};

// The statements of one thread: the terminal's calls and the board's panes, each made
// from the terminal's own declarations and used only to build requests.
struct Statements
{
    Statements()
    {
        for (auto [statement, spec] :
             {std::pair{&login, &server::LoginCall()}, std::pair{&appVer, &server::AppVerCall()},
              std::pair{&sessionKey, &server::SessionKeyCall()}, std::pair{&goin, &server::GoinCall()},
              std::pair{&aboutUser, &server::AboutUserCall()}, std::pair{&goout, &server::GooutCall()},
              std::pair{&newZay, &server::NewZayCall()}, std::pair{&snyatZay, &server::SnyatZayCall()}})
            server::PrepareCall(statement, *spec);
        const std::array<const tablo::PaneSpec*, 5> specs{&tablo::InfoPane(), &tablo::ReklamaPane(),
                                                          &tablo::MyZayPane(), &tablo::MeZayPane(), &tablo::DealPane()};
        for (size_t i = 0; i < specs.size(); ++i) {
            panes[i] = std::make_unique<db::Statement>(nullptr, specs[i]->sql);
            tablo::DeclarePaneParams(panes[i].get());
        }
    }
    db::Statement login{nullptr}, appVer{nullptr}, sessionKey{nullptr}, goin{nullptr}, aboutUser{nullptr},
        goout{nullptr}, newZay{nullptr}, snyatZay{nullptr};
    std::array<std::unique_ptr<db::Statement>, 5> panes;
};

QByteArray newLoginKey()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

QByteArray field(const PGresult* r, int row, const char* name)
{
    const int column = PQfnumber(r, name);
    if (column < 0 || row >= PQntuples(r) || PQgetisnull(r, row, column))
        return {};
    return QByteArray(PQgetvalue(r, row, column), PQgetlength(r, row, column));
}

// Rates near each instrument's market (USD, EUR, RUB, CNY against UZS).
double rateFor(int tool, std::mt19937& random)
{
    static const double base[] = {12650, 13700, 145, 1750};
    const double b = base[(tool - 1) % 4];
    return std::round(b * (0.99 + 0.02 * std::uniform_real_distribution<double>(0, 1)(random)) * 100) / 100;
}

} // namespace

void Figures::add(const Figures& o)
{
    status.insert(status.end(), o.status.begin(), o.status.end());
    statusStarts.insert(statusStarts.end(), o.statusStarts.begin(), o.statusStarts.end());
    board.insert(board.end(), o.board.begin(), o.board.end());
    actions.insert(actions.end(), o.actions.begin(), o.actions.end());
    statusCalls += o.statusCalls;
    skippedTicks += o.skippedTicks;
    boardRefreshes += o.boardRefreshes;
    actionCalls += o.actionCalls;
    refusals += o.refusals;
    errors += o.errors;
    if (firstError.empty())
        firstError = o.firstError;
    loggedIn += o.loggedIn;
    loginFailures += o.loginFailures;
}

double Percentile(std::vector<double> values, double percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(percent / 100.0 * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// One thread and the terminals it drives.
class Fleet::Worker
{
public:
    Worker(Fleet& fleet, const Target& target, std::vector<Trader> traders, unsigned seed)
        : m_fleet(fleet), m_target(target), m_random(seed)
    {
        m_terminals.resize(traders.size());
        for (size_t i = 0; i < traders.size(); ++i)
            m_terminals[i].trader = std::move(traders[i]);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    ~Worker()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        for (Terminal& t : m_terminals)
            closeConnection(t);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    void launch()
    {
        m_thread = std::thread([this] { run(); });
    }
    void join()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool finished() const { return m_finished; }
    const Figures& figures() const { return m_figures; }

private:
    void run()
    {
        Statements statements;
        m_statements = &statements;
        std::array<epoll_event, 256> events{};
        while (!m_quit) {
            // One reading of the clock for the whole pass: the pass runs after every wake-up,
            // and a clock reading per terminal cost the generator more than its calls.
            const Clock::time_point now = Clock::now();
            Clock::time_point due = now + milliseconds(50);
            bool allDone = true;
            for (Terminal& t : m_terminals) {
                tick(t, now, due);
                allDone = allDone && (t.state == State::Done || t.state == State::Failed);
            }
            m_finished = allDone && m_fleet.m_stopping;
            const auto wait = std::chrono::duration_cast<milliseconds>(due - Clock::now()).count();
            const int n = epoll_wait(m_epoll, events.data(), int(events.size()), int(std::max<long long>(0, wait)));
            for (int i = 0; i < n; ++i)
                onSocket(*static_cast<Terminal*>(events[i].data.ptr), events[i].events);
        }
        m_statements = nullptr;
    }

    // Starts what is due for a terminal; brings `due` forward to its next deadline.
    void tick(Terminal& t, Clock::time_point now, Clock::time_point& due)
    {
        const bool stopping = m_fleet.m_stopping;
        switch (t.state) {
        case State::Waiting:
            if (stopping)
                t.state = State::Done;
            else if (m_loggingIn < LoginsInFlightPerThread) {
                ++m_loggingIn;
                t.credential = newLoginKey();
                connect(t);
            }
            return;
        case State::Reconnect:
            if (stopping)
                t.state = State::Done;
            else if (now >= t.reconnectAt)
                connect(t);
            else
                due = std::min(due, t.reconnectAt);
            return;
        case State::Busy:
            // The main window's status timer ticks on; a tick that finds a call in flight is
            // skipped, as the terminal skips it.
            if (t.loggedIn) {
                while (now >= t.nextStatus) {
                    t.nextStatus += milliseconds(StatusIntervalMs);
                    if (m_fleet.m_measuring)
                        ++m_figures.skippedTicks;
                }
                due = std::min(due, t.nextStatus);
            }
            if (now - t.callStart > milliseconds(CallBoundMs))
                lose(t, "no answer within the bound");
            return;
        case State::Idle:
            if (stopping) {
                startOperation(t, Step::Goout);
                return;
            }
            if (!t.trading && m_fleet.m_trading) {
                // The whole fleet is in: the board and the bid actions start, spread out.
                t.trading = true;
                t.nextBoard = now + milliseconds(between(0, BoardMaxMs));
                t.nextAction = now + milliseconds(between(0, ActionMaxMs));
            }
            if (now >= t.nextStatus) {
                // A late tick does not bunch the next ones up.
                while (t.nextStatus <= now)
                    t.nextStatus += milliseconds(StatusIntervalMs);
                startOperation(t, Step::Status);
            } else if (!t.trading) {
                due = std::min(due, t.nextStatus);
                return;
            } else if (now >= t.nextBoard) {
                t.nextBoard = now + milliseconds(between(BoardMinMs, BoardMaxMs));
                startOperation(t, Step::Board);
            } else if (now >= t.nextAction) {
                t.nextAction = now + milliseconds(between(ActionMinMs, ActionMaxMs));
                startOperation(t, Step::Action);
            }
            if (t.state == State::Idle)
                due = std::min({due, t.nextStatus, t.nextBoard, t.nextAction});
            return;
        case State::Connecting:
        case State::Done:
        case State::Failed:
            return;
        }
    }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    void connect(Terminal& t)
    {
        const QByteArray user = "vostrel_bank_" + QByteArray::number(t.trader.bank);
        const QByteArray password = m_target.accountPasswords.count(t.trader.bank)
                                        ? m_target.accountPasswords.at(t.trader.bank)
                                        : QByteArray();
        const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "connect_timeout", nullptr};
        const char* values[] = {m_target.host.constData(),
                                m_target.port.constData(),
                                m_target.dbname.constData(),
                                user.constData(),
                                password.constData(),
                                "disable",
                                "10",
                                nullptr};
        t.named = db::NamedStatements{}; // a new connection holds no statements
        t.conn = PQconnectStartParams(keys, values, 0);
        if (!t.conn || PQstatus(t.conn) == CONNECTION_BAD) {
            fail(t, t.conn ? PQerrorMessage(t.conn) : "out of memory");
            return;
        }
        t.state = State::Connecting;
        t.callStart = Clock::now();
        watch(t, EPOLLOUT);
    }

    // Registers the terminal's socket (again, when libpq changed it) for the given events.
    void watch(Terminal& t, uint32_t what)
    {
        const int fd = PQsocket(t.conn);
        epoll_event ev{};
        ev.events = what;
        ev.data.ptr = &t;
        if (fd != t.fd) {
            if (t.fd >= 0)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, t.fd, nullptr);
            t.fd = fd;
            if (fd >= 0)
                epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        } else if (fd >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
        }
    }

    void closeConnection(Terminal& t)
    {
        if (t.fd >= 0 && m_epoll >= 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, t.fd, nullptr);
        t.fd = -1;
        if (t.conn)
            PQfinish(t.conn);
        t.conn = nullptr;
        t.results.clear();
    }

    void noteError(const std::string& what)
    {
        ++m_figures.errors;
        if (m_figures.firstError.empty())
            m_figures.firstError = what;
    }

    // A terminal that could not log in stays out of the run.
    void fail(Terminal& t, const std::string& why)
    {
        closeConnection(t);
        if (!t.loggedIn) {
            ++m_figures.loginFailures;
            ++m_fleet.m_failed;
            --m_loggingIn;
            noteError("login of " + t.trader.login.toStdString() + ": " + why);
            t.state = State::Failed;
            return;
        }
        // A running terminal ends here only while the fleet stops.
        t.state = State::Done;
    }

    // The connection of a running terminal is gone: it connects again a second later, as
    // the main window's connection watch does, and keeps its session credential.
    void lose(Terminal& t, const std::string& why)
    {
        if (!t.loggedIn || m_fleet.m_stopping) {
            fail(t, why);
            return;
        }
        if (m_fleet.m_measuring)
            noteError(why);
        closeConnection(t);
        t.state = State::Reconnect;
        t.reconnectAt = Clock::now() + milliseconds(ReconnectDelayMs);
    }

    void onSocket(Terminal& t, uint32_t events)
    {
        if (!t.conn)
            return;
        if (t.state == State::Connecting) {
            switch (PQconnectPoll(t.conn)) {
            case PGRES_POLLING_READING:
                watch(t, EPOLLIN);
                return;
            case PGRES_POLLING_WRITING:
                watch(t, EPOLLOUT);
                return;
            case PGRES_POLLING_OK:
                PQsetnonblocking(t.conn, 1);
                t.linkId = db::NewLinkId();
                watch(t, EPOLLIN);
                t.state = State::Idle;
                if (!t.loggedIn)
                    startOperation(t, Step::Login);
                return;
            default:
                lose(t, std::string("connect: ") + PQerrorMessage(t.conn));
                return;
            }
        }
        if (t.state != State::Busy) {
            // Nothing asked: a notice or the server closing the connection.
            if (PQconsumeInput(t.conn) == 0)
                lose(t, PQerrorMessage(t.conn));
            return;
        }
        if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) && PQconsumeInput(t.conn) == 0) {
            lose(t, PQerrorMessage(t.conn));
            return;
        }
        if (t.wantWrite && !flush(t))
            return;
        collect(t);
    }

    bool flush(Terminal& t)
    {
        const int pending = PQflush(t.conn);
        if (pending < 0) {
            lose(t, PQerrorMessage(t.conn));
            return false;
        }
        const bool more = pending == 1;
        if (more != t.wantWrite) {
            t.wantWrite = more;
            watch(t, more ? EPOLLIN | EPOLLOUT : EPOLLIN);
        }
        return true;
    }

    // Reads what has come; the call ends at its Sync.
    void collect(Terminal& t)
    {
        for (int guard = 0; guard < 32; ++guard) {
            if (PQisBusy(t.conn))
                return;
            PGresult* r = PQgetResult(t.conn);
            if (!r) {
                if (++t.nullsInRow > 2) {
                    lose(t, "the pipeline ended without its Sync");
                    return;
                }
                continue;
            }
            t.nullsInRow = 0;
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                if (++t.synced < t.syncs)
                    continue;
                PQexitPipelineMode(t.conn);
                if (t.fault != db::NameFault::None) {
                    // As the session does: the call did not run; again, in the connection's
                    // form now, or unnamed and then prepared.
                    sendRequests(t, t.requests, db::NamedStatements::warmAgain(t.form, t.fault), true);
                    return;
                }
                callDone(t);
                return;
            }
            const QByteArray parsed = t.answered < t.parses.size() ? t.parses[t.answered] : QByteArray();
            ++t.answered;
            if (t.synced < t.calls) {
                const db::NameFault seen = t.named.take(t.form, parsed, r);
                if (seen != db::NameFault::None && t.synced == 0 && t.fault == db::NameFault::None)
                    t.fault = seen;
            }
            if (t.synced > 0 || t.fault != db::NameFault::None) {
                PQclear(r); // the follow-up's answer leaves the call's outcome as it was
                continue;
            }
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                if (!t.failed) {
                    t.failed = true;
                    t.error = status == PGRES_PIPELINE_ABORTED ? "pipeline aborted" : PQresultErrorMessage(r);
                }
                PQclear(r);
                continue;
            }
            t.results.emplace_back(r);
        }
        if (PQstatus(t.conn) != CONNECTION_OK)
            lose(t, PQerrorMessage(t.conn));
    }

    void startOperation(Terminal& t, Step step)
    {
        t.step = step;
        t.pane = 0;
        t.opStart = Clock::now();
        t.measured = m_fleet.m_measuring && t.loggedIn;
        if (step == Step::Action)
            sendAction(t);
        else
            send(t);
    }

    // Sends the current step's call as the terminal's session does.
    void send(Terminal& t)
    {
        db::Statement* s = nullptr;
        switch (t.step) {
        case Step::Login:
            s = &m_statements->login;
            s->setParam(QStringLiteral("P_USERNAME"), QString::fromUtf8(t.trader.login));
            s->setParam(QStringLiteral("P_PASSWORD"), QString::fromUtf8(t.trader.password));
            break;
        case Step::AppVer:
            s = &m_statements->appVer;
            s->setParam(QStringLiteral("P_APP_VER"), SessionContext.AppVersion);
            break;
        case Step::SessionKey:
            s = &m_statements->sessionKey;
            s->setParam(QStringLiteral("P_USERCODE"), t.userCode.toDouble());
            break;
        case Step::Goin:
            s = &m_statements->goin;
            s->setParam(QStringLiteral("P_USERCODE"), t.userCode.toLongLong());
            break;
        case Step::FirstStatus:
        case Step::Status:
            s = &m_statements->aboutUser;
            s->setParam(QStringLiteral("P_USERCODE"), t.userCode.toLongLong());
            break;
        case Step::Goout:
            s = &m_statements->goout;
            s->setParam(QStringLiteral("P_SESSION_ID"), t.sessionId.toLongLong());
            break;
        case Step::FirstBoard:
        case Step::Board: {
            // The board's five statements in one round trip, as the board sends them.
            std::vector<db::Request> panes;
            for (const auto& pane : m_statements->panes) {
                pane->setParam(QStringLiteral("P_DAY"), QString::fromLatin1(t.day));
                if (pane->paramNames().contains(QStringLiteral("P_BANK")))
                    pane->setParam(QStringLiteral("P_BANK"), t.clientCode.toLongLong());
                panes.push_back(pane->request());
            }
            sendRequests(t, panes);
            return;
        }
        case Step::Action:
            return; // sendAction
        }
        sendRequest(t, s->request());
    }

    void sendRequest(Terminal& t, const db::Request& request) { sendRequests(t, {request}); }

    // Sends a call of one statement, or several in one transaction; AGAIN: the call in flight
    // once more, after a name failed it (WARM: unnamed, then prepared), with the same
    // request id.
    void sendRequests(Terminal& t, const std::vector<db::Request>& requests, bool warm = false, bool again = false)
    {
        if (!again) {
            t.requests = requests;
            t.requestId = requests.size() == 1 && requests[0].exactlyOnce
                              ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                              : QByteArray();
            t.callStart = Clock::now();
        }
        std::vector<std::vector<const char*>> values(t.requests.size());
        std::vector<db::StatementToSend> statements;
        for (size_t i = 0; i < t.requests.size(); ++i) {
            for (const auto& v : t.requests[i].values)
                values[i].push_back(v ? v->constData() : nullptr);
            statements.push_back({t.requests[i].text, values[i]});
        }
        std::vector<std::pair<QByteArray, QByteArray>> settings{{SessionCredentialSetting, t.credential}};
        // A bid action as the terminal sends it: with a request id, its live market
        // announcement left for the follow-up call right after its commit (while the exchange
        // announces), and the live market's state read after it.
        QByteArray followUp;
        static const QByteArray liveState = db::LiveStateQuery;
        static const std::vector<const char*> noValues;
        if (!t.requestId.isEmpty()) {
            settings.emplace_back(db::RequestIdSetting, t.requestId);
            settings.emplace_back(db::LiveAfterSetting, "send");
            if (t.liveAnnounces)
                followUp = db::LiveAnnounceCall;
            statements.push_back({liveState, noValues});
        }
        settings.emplace_back(db::LinkIdSetting, t.linkId);
        t.results.clear();
        t.failed = false;
        t.error.clear();
        t.nullsInRow = 0;
        t.calls = followUp.isEmpty() ? 1 : 2;
        t.syncs = t.calls + (warm ? 1 + int(statements.size()) : 0); // the settings and each statement prepared
        t.synced = 0;
        t.form = warm ? db::NamedStatements::Form::Unnamed : t.named.form;
        t.parses.clear();
        t.answered = 0;
        t.fault = db::NameFault::None;
        const std::vector<const char*> followUpValues{t.linkId.constData()};
        if (!db::SendStatements(t.conn, settings, statements, followUp, followUpValues, &t.named, &t.parses, warm)) {
            lose(t, PQerrorMessage(t.conn));
            return;
        }
        t.state = State::Busy;
        t.wantWrite = false;
        flush(t);
    }

    // A bid action: a firm offer on another participant's preliminary bid, a withdrawal of
    // one of the participant's active bids, or a new preliminary bid (also when the board
    // showed nothing for the other two).
    void sendAction(Terminal& t)
    {
        const int kind = between(0, 2);
        if (kind == 1 && !t.prelims.empty()) {
            const Prelim p = t.prelims[size_t(between(0, int(t.prelims.size()) - 1))];
            db::Statement& s = m_statements->newZay;
            s.setParam(QStringLiteral("P_TOOL"), p.tool.toDouble());
            s.setParam(QStringLiteral("P_TREYDER"), t.userCode.toDouble());
            s.setParam(QStringLiteral("P_PRED"), 0);
            s.setParam(QStringLiteral("P_BS"), 1 - p.side);
            s.setParam(QStringLiteral("P_OBYOM"), std::max(1.0, std::floor(p.rest / 4)));
            s.setParam(QStringLiteral("P_KURS"), p.rate.toDouble());
            s.setParam(QStringLiteral("P_REKLAMA"), p.id.toDouble());
            sendRequest(t, s.request());
            return;
        }
        if (kind == 2 && !t.own.empty()) {
            const size_t i = size_t(between(0, int(t.own.size()) - 1));
            const OwnBid bid = t.own[i];
            t.own.erase(t.own.begin() + long(i));
            db::Statement& s = m_statements->snyatZay;
            s.setParam(QStringLiteral("P_ZAY"), bid.id.toDouble());
            s.setParam(QStringLiteral("P_TREYDER"), t.userCode.toDouble());
            s.setParam(QStringLiteral("P_PRED"), bid.preliminary ? 1 : 0);
            sendRequest(t, s.request());
            return;
        }
        const int tool = between(1, 4);
        db::Statement& s = m_statements->newZay;
        s.setParam(QStringLiteral("P_TOOL"), tool);
        s.setParam(QStringLiteral("P_TREYDER"), t.userCode.toDouble());
        s.setParam(QStringLiteral("P_PRED"), 1);
        s.setParam(QStringLiteral("P_BS"), between(0, 1));
        s.setParam(QStringLiteral("P_OBYOM"), 100000.0 * between(1, 100));
        s.setParam(QStringLiteral("P_KURS"), rateFor(tool, m_random));
        s.setParam(QStringLiteral("P_REKLAMA"), 0);
        sendRequest(t, s.request());
    }

    void callDone(Terminal& t)
    {
        t.state = State::Idle;
        const double callMs = msSince(t.callStart);
        if (t.failed) {
            const bool inLogin = !t.loggedIn;
            if (inLogin) {
                fail(t, t.error);
                return;
            }
            if (t.measured)
                noteError(t.error);
            if (t.step == Step::Goout) {
                closeConnection(t);
                t.state = State::Done;
            }
            return;
        }
        const PGresult* r = t.results.empty() ? nullptr : t.results.back().get();
        switch (t.step) {
        case Step::Login:
            if (field(r, 0, "p_errcode").toInt() != 0 || field(r, 0, "p_token_ver").toInt() != 0) {
                fail(t, "LOGIN: " + field(r, 0, "p_errmess").toStdString());
                return;
            }
            t.userCode = field(r, 0, "p_usercode");
            next(t, Step::AppVer);
            return;
        case Step::AppVer:
            if (field(r, 0, "p_errcode").toInt() != 0) {
                fail(t, "APP_VER: " + field(r, 0, "p_errmess").toStdString());
                return;
            }
            next(t, Step::SessionKey);
            return;
        case Step::SessionKey:
            if (field(r, 0, "p_errcode").toInt() != 0) {
                fail(t, "SESSION_KEY: " + field(r, 0, "p_errmess").toStdString());
                return;
            }
            t.credential = field(r, 0, "p_session_key");
            next(t, Step::Goin);
            return;
        case Step::Goin:
            t.sessionId = field(r, 0, "p_session_id");
            next(t, Step::FirstStatus);
            return;
        case Step::FirstStatus:
        case Step::Status:
            t.clientCode = field(r, 0, "p_client_code");
            t.day = field(r, 0, "p_day");
            if (t.step == Step::FirstStatus) {
                next(t, Step::FirstBoard);
                return;
            }
            if (t.measured) {
                ++m_figures.statusCalls;
                m_figures.status.push_back(callMs);
                m_figures.statusStarts.emplace_back(
                    std::chrono::duration<double>(t.callStart.time_since_epoch()).count(), t.trader.bank);
            }
            return;
        case Step::FirstBoard:
        case Step::Board:
            for (t.pane = 0; t.pane < 5; ++t.pane) {
                const size_t at = t.results.size() + size_t(t.pane) - 5;
                readPane(t, t.results.size() >= 5 ? t.results[at].get() : nullptr);
            }
            if (t.step == Step::FirstBoard) {
                running(t);
                return;
            }
            if (t.measured) {
                ++m_figures.boardRefreshes;
                m_figures.board.push_back(msSince(t.opStart));
            }
            return;
        case Step::Action: {
            // Whether the action left a live market announcement comes after its own row. No
            // terminal of the load subscribes, so the exchange never announces during a run
            // and the session's announcement of its own has no counterpart here.
            if (t.results.size() >= 2) {
                t.liveAnnounces = field(r, 0, "changed") == "t";
                r = t.results[t.results.size() - 2].get();
            }
            const bool done = field(r, 0, "p_errcode").toInt() == 0;
            if (t.measured) {
                ++m_figures.actionCalls;
                m_figures.actions.push_back(callMs);
                if (!done)
                    ++m_figures.refusals;
            }
            // The board re-reads its panes after a bid action that was done.
            if (done)
                startOperation(t, Step::Board);
            return;
        }
        case Step::Goout:
            closeConnection(t);
            t.state = State::Done;
            return;
        }
    }

    void next(Terminal& t, Step step)
    {
        t.step = step;
        send(t);
    }

    // Logged in and the first board shown: the status refresh starts; the board refreshes and
    // bid actions wait for the rest of the fleet.
    void running(Terminal& t)
    {
        t.loggedIn = true;
        --m_loggingIn;
        ++m_figures.loggedIn;
        ++m_fleet.m_running;
        const Clock::time_point now = Clock::now();
        t.nextStatus = now + milliseconds(between(1, StatusIntervalMs));
    }

    // Keeps a few candidates for the next bid action from the panes it needs.
    void readPane(Terminal& t, const PGresult* r)
    {
        if (!r || (t.pane != 1 && t.pane != 2))
            return;
        const int rows = PQntuples(r);
        if (t.pane == 1)
            t.prelims.clear();
        else
            t.own.clear();
        for (int i = 0; i < rows; ++i) {
            const size_t kept = t.pane == 1 ? t.prelims.size() : t.own.size();
            // A uniform sample of the pane's rows, at most CandidatesKept of them.
            size_t slot = kept;
            if (kept >= CandidatesKept) {
                slot = size_t(between(0, i));
                if (slot >= CandidatesKept)
                    continue;
            }
            if (t.pane == 1) {
                const int bank = field(r, i, "re_bank").toInt();
                if (QByteArray::number(bank) == t.clientCode)
                    continue;
                Prelim p{field(r, i, "re_id"),
                         bank,
                         field(r, i, "re_bs").toInt(),
                         field(r, i, "re_cvi"),
                         field(r, i, "re_ostat").toDouble(),
                         field(r, i, "re_kurs")};
                if (slot == kept)
                    t.prelims.push_back(std::move(p));
                else
                    t.prelims[slot] = std::move(p);
            } else {
                const int state = field(r, i, "za_sost").toInt();
                if (state != 1 && state != 2)
                    continue;
                OwnBid b{field(r, i, "za_id"), field(r, i, "za_rz").toInt() == 0};
                if (slot == kept)
                    t.own.push_back(std::move(b));
                else
                    t.own[slot] = std::move(b);
            }
        }
    }

    Fleet& m_fleet;
    const Target& m_target;
    std::vector<Terminal> m_terminals;
    std::mt19937 m_random;
    int m_epoll = -1;
    int m_loggingIn = 0;
    Statements* m_statements = nullptr;
    Figures m_figures;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_finished{false};
};

Fleet::Fleet(Target target, const std::vector<Trader>& traders, int threads)
    : m_target(std::move(target)), m_count(int(traders.size()))
{
    std::vector<std::vector<Trader>> shares(size_t(std::max(1, threads)));
    for (size_t i = 0; i < traders.size(); ++i)
        shares[i % shares.size()].push_back(traders[i]);
    unsigned seed = 20261217;
    for (auto& share : shares)
        m_workers.push_back(std::make_unique<Worker>(*this, m_target, std::move(share), seed++));
}

Fleet::~Fleet()
{
    m_stopping = true;
    m_workers.clear();
}

int Fleet::start(int boundSeconds)
{
    for (auto& w : m_workers)
        w->launch();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(boundSeconds);
    while (Clock::now() < deadline && m_running + m_failed < m_count)
        std::this_thread::sleep_for(milliseconds(100));
    m_trading = true;
    return m_running;
}

void Fleet::setMeasuring(bool measuring)
{
    m_measuring = measuring;
}

void Fleet::stop(int boundSeconds)
{
    m_measuring = false;
    m_stopping = true;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(boundSeconds);
    for (auto& w : m_workers) {
        while (!w->finished() && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
        w->join();
    }
}

Figures Fleet::figures() const
{
    Figures all;
    for (const auto& w : m_workers)
        all.add(w->figures());
    return all;
}

} // namespace loadgen
