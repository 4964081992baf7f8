#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace db {

// A libpq result that clears itself.
struct ResultDeleter
{
    void operator()(PGresult* result) const;
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// The setting of a bid action's transaction that carries its request id.
inline constexpr const char* RequestIdSetting = "vostrel.request_id";
// The setting that carries the id of the connection (random, new at each connect) with the
// other transaction settings, so that the exchange tells a terminal that reconnected from
// calls that a pooler merely passed to another server process.
inline constexpr const char* LinkIdSetting = "vostrel.link";

// A bid action's transaction leaves the live market's announcement of its changes to be sent
// after its commit ("vostrel.live_after" = "send"), by this statement, pipelined behind it;
// its one bind is the connection id, by which the exchange finds what the action left.
inline constexpr const char* LiveAfterSetting = "vostrel.live_after";
inline constexpr const char* LiveAnnounceCall = "CALL pkg_avtor.live_announce($1, NULL)";
// Read in a bid action's transaction, after the action: whether it changed rows that the
// live market announces (its row triggers gathered routing for them, which they do only while
// the exchange announces at all, once a participant's terminal has subscribed). The session
// sends the follow-up above while its last bid action found that so, and sends the
// announcement at once on its own when an action that went without a follow-up left one.
inline constexpr const char* LiveStateQuery =
    "SELECT coalesce(pg_catalog.current_setting('vostrel.live_pending', true), '') <> '' AS changed";

// A new connection id: 32 hexadecimal digits.
QByteArray NewLinkId();

// Queues one statement as the session sends every statement: alone, or after
// "SELECT set_config(name, value, true), ..." for the transaction settings, pipelined with it
// and closed by one Sync, so that both run in one implicit transaction and the settings end
// with it (one round trip). Returns false when libpq refused it. The answers then come as
// the settings' result, null, the statement's results, null, the Sync. Also for other
// clients that must talk like the terminal (the load benchmark) on non-blocking connections.
// With FOLLOWUP, a statement with the binds FOLLOWUPVALUES sent after that Sync as a
// transaction of its own, closed by a second Sync (settings present only).
//
// With NAMED, statements go in NAMED->form (see NamedStatements), pipelined even when alone;
// *PARSES (required then) gets one entry per result other than a Sync, in order: the name of
// a statement being prepared, or empty for a statement run. WARM (a call that an optimistic
// form found missing on the server): the call goes unnamed, followed by the preparation of
// its statements' names, each closed by a Sync of its own; their answers tell nothing.
struct NamedStatements;
bool SendStatement(PGconn* conn, const std::vector<std::pair<QByteArray, QByteArray>>& settings, const QByteArray& text,
                   const std::vector<const char*>& values, const QByteArray& followUp = {},
                   const std::vector<const char*>& followUpValues = {}, NamedStatements* named = nullptr,
                   std::vector<QByteArray>* parses = nullptr, bool warm = false);

// Several statements in one implicit transaction, after the settings and before one Sync,
// each with its own binds: the answers come as the settings' result, null, then each
// statement's results and null in turn, and the Sync. A statement that fails aborts the
// ones after it (PGRES_PIPELINE_ABORTED). WARM prepares every statement's name after it.
struct StatementToSend
{
    const QByteArray& text;
    const std::vector<const char*>& values;
};
bool SendStatements(PGconn* conn, const std::vector<std::pair<QByteArray, QByteArray>>& settings,
                    const std::vector<StatementToSend>& statements, const QByteArray& followUp = {},
                    const std::vector<const char*>& followUpValues = {}, NamedStatements* named = nullptr,
                    std::vector<QByteArray>* parses = nullptr, bool warm = false);

// What a failure says of a named statement: none, the name missing or taken on the server
// process (26000, 42P05), or its plan no longer fitting after a change of the schema. In the
// last two cases the statement did not run.
enum class NameFault { None, Missing, Taken, Stale };

// How a connection sends its statements, each under a name made of its text
// (StatementName), so that the server parses and plans it once instead of at every call.
//   Prepared    straight to the server: prepared on the connection at first use, then run
//               by name (prepared holds the names).
//   Optimistic  behind a pooler in transaction mode, whose server processes are shared by
//               many clients: run by name, expecting the server process that gets the call
//               to hold it (another terminal's, or this one's earlier, preparation of the
//               same text). When it does not (26000), nothing has run: the call goes again
//               unnamed and then prepares its names on whichever server processes get them,
//               so the pool's processes come to hold every statement. The follow-up of a
//               bid action goes unnamed.
//   Unnamed     parsed and planned at every call.
// A connection starts Prepared; a name missing or taken there (26000, 42P05: a pooler) turns
// it Optimistic, and a plan that no longer fits its statement after a change of the schema
// turns it Unnamed. Each time the server refused before anything ran, and the call is sent
// again.
struct NamedStatements
{
    enum class Form { Prepared, Optimistic, Unnamed };
    Form form = Form::Prepared;
    std::set<QByteArray> prepared;

    // Takes the answer to one statement of a call sent in the form SENTAS (PARSED: the name
    // that statement prepared, else empty): records a preparation, changes the form on a
    // name's fault, and returns the fault.
    NameFault take(Form sentAs, const QByteArray& parsed, const PGresult* result);
    // Whether a call sent in SENTAS that met FAULT goes again unnamed and then prepares its
    // names (else again in the form now).
    static bool warmAgain(Form sentAs, NameFault fault);
};

// "vostrel_" and 32 hexadecimal digits of the text's SHA-256: the same text has the same
// name on every connection and in every terminal, so a name a pooler's server process
// already holds is the same statement.
QByteArray StatementName(const QByteArray& text);

// The libpq settings that make the operating system give up on a silent server within
// boundMs: keepalive probes while the connection is idle and, on Linux, a TCP user time-out
// for data the server does not acknowledge. Windows (windows = true) takes the keepalive idle
// time and interval only, sends a fixed ten probes and has no user time-out; the session's
// own bound of silence ends a call there in any case.
QList<QPair<QByteArray, QByteArray>> DeadLinkParams(int boundMs, bool windows);

// One statement as the session sends it: the server text with $n placeholders and the value
// of each $n in order (std::nullopt sends NULL). Values always travel as binds.
struct Request
{
    QString name; // who sends it (the statement's object name), for the log
    QByteArray text;
    std::vector<std::optional<QByteArray>> values;
    // A bid action that must act at most once: the session gives it a request id of its own,
    // sent in the statement's transaction as the setting "vostrel.request_id", and when the
    // answer is lost it asks the exchange for the recorded outcome of that id instead.
    bool exactlyOnce = false;
};

// The one database session of the terminal: a libpq connection opened from an
// "account/password@host:port:service" connect string. Statements bind to it and connect it
// on demand. The connected test is local (no round trip); after a statement has failed
// because the connection was lost, the session reports itself disconnected. The log tells
// connects, losses, reconnect attempts and failed statements; the account, the password and
// the database name never reach it.
//
// Waiting. A statement is sent and its answer awaited without blocking the thread: the
// caller waits handling the application's events, which keeps every window painting (callStarted() and
// callFinished() let the application block input meanwhile and show a busy overlay). While
// a call is in flight the session is busy() and refuses a second one: nothing nests. An
// answer that does not come within callTimeout() ms of silence abandons the call and closes
// the connection; cancelCall() asks the server to cancel (PQcancel) and, when it does not
// answer within a short grace, abandons the call too.
class Session : public QObject
{
    Q_OBJECT
public:
    // Default bound of silence for one call, in milliseconds.
    static constexpr int DefaultCallTimeoutMs = 15000;
    // How long a cancelled call may still take to end on its own connection.
    static constexpr int CancelGraceMs = 3000;
    static constexpr int ConnectTimeoutSeconds = 10;
    // How long the outcome of a bid action whose answer was lost is asked for, at most.
    static constexpr int OutcomeCheckLimitMs = 300000;

    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // "account/password@host:port:service". Host and port may be empty parts. Host and port
    // may also be comma-separated lists of the same length (libpq's multi-host form): the
    // members are tried in order and the session lands on the one that accepts writes.
    void setConnectString(const QString& connectString);
    // SSL mode handed to libpq ("prefer" when never set).
    void setSslMode(const QString& sslMode);
    // The certificate authorities that verify the server (libpq sslrootcert); empty: libpq's
    // default (~/.postgresql/root.crt).
    void setSslRootCert(const QString& path);

    // Opens the connection with the current connect string; throws DbError on failure and
    // leaves the session closed. A connected session is closed first.
    void connect();
    // libpq keywords and values that connect() uses, password included: for a sibling
    // connection of this process (the live-market listener), never for logs or files.
    using ConnectParams = QList<QPair<QByteArray, QByteArray>>;
    ConnectParams connectParams() const;

    // Local test of the connection state: PQstatus, no server round trip.
    bool isConnected() const;
    // Drops the connection, if any. Never throws.
    void close();

    // Runs one statement and returns its result (rows, or a call's outputs as one row).
    // Every statement of the terminal passes through here: this is the one place that wraps
    // a statement on its way to the server. Connects first when closed. Throws DbError with
    // the server's text when the statement fails.
    PgResult execute(const Request& request);
    // Runs several statements in one transaction and one round trip, in order, and hands
    // each one's result to TAKE (its index, its result) as execute() would return it. When
    // one fails, the ones before it have been handed over, it throws as execute() would, and
    // the ones after it do not run. For statements that only read: a bid action goes alone.
    void executeAll(const std::vector<Request>& requests, const std::function<void(size_t, PgResult)>& take);

    // Settings that travel with every statement in the statement's own transaction
    // (set_config(name, value, true), pipelined with it: no extra round trip): the
    // trader's session credential ("vostrel.session"), and whatever else a call must carry.
    // Kept in memory only, never written anywhere; they survive reconnection. An empty
    // value removes the setting.
    void setTransactionSetting(const QByteArray& name, const QByteArray& value);
    QByteArray transactionSetting(const QByteArray& name) const;
    void clearTransactionSettings();

    // SQLSTATE with which the exchange refuses a session credential that is unknown, ended
    // or expired.
    static constexpr const char* SessionEndedState = "VS401";

signals:
    // The exchange refused the session credential (SessionEndedState); the message is the
    // server's. The statement that met it still fails with its DbError.
    void sessionEnded(const QString& message);

public:
    // A call is in flight: a timer's statement skips its tick, nothing else may start.
    bool isBusy() const { return m_busy; }
    // Bound of silence for one call (ms); 0 waits for ever. Also tunes the TCP user time-out
    // and keepalives of the next connect so that the kernel gives up within it.
    void setCallTimeout(int milliseconds);
    int callTimeout() const { return m_callTimeoutMs; }
    // Waits for answers in a local event loop (the default when an application object
    // exists); false waits inside libpq as before (for comparison in benchmarks).
    void setAsynchronous(bool asynchronous) { m_asynchronous = asynchronous; }
    // Named statements (see NamedStatements), on by default; off sends every statement
    // unnamed, parsed and planned at each call (for comparison in benchmarks). From the
    // next statement on.
    void setNamedStatements(bool on)
    {
        m_namedStatements = on;
        m_named = NamedStatements{on ? NamedStatements::Form::Prepared : NamedStatements::Form::Unnamed, {}};
    }
    NamedStatements::Form statementForm() const { return m_named.form; }

    // While alive, the session's calls wait inside libpq (the thread blocks, bounded by the
    // TCP user time-out) instead of handling the application's events. For calls made while
    // a window is being shown: events handled then may delete widgets (window activation
    // rebuilds the MDI controls) that the toolkit is still walking through.
    class WaitInsideLibpq
    {
    public:
        explicit WaitInsideLibpq(Session* session)
            : m_session(session), m_was(session ? session->m_asynchronous : false)
        {
            if (m_session)
                m_session->m_asynchronous = false;
        }
        ~WaitInsideLibpq()
        {
            if (m_session)
                m_session->m_asynchronous = m_was;
        }
        WaitInsideLibpq(const WaitInsideLibpq&) = delete;
        WaitInsideLibpq& operator=(const WaitInsideLibpq&) = delete;

    private:
        Session* m_session;
        bool m_was;
    };

public slots:
    // Cancels the call in flight, if any (see above). Never throws.
    void cancelCall();

signals:
    // Around every call that waits in a local loop.
    void callStarted();
    void callFinished();
    // The answer of a bid action was lost: its outcome is being asked for.
    void outcomeCheckStarted();

public:
    // The live connection; connects first when closed. Throws DbError.
    PGconn* connection();
    // The raw handle, possibly null; for the statements' error handling.
    PGconn* rawHandle() const { return m_conn; }

    // libpq parameters of the last connect string, for tests and diagnostics.
    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString database() const { return m_database; }
    QString account() const { return m_account; }

private:
    enum class WaitEnd { Ready, Lost, TimedOut, Cancelled };
    class CallScope;
    // The answers of one transaction: each statement's own result (null when it failed or
    // did not run) and the transaction's first failure.
    struct Answers
    {
        std::vector<PgResult> own;
        PgResult failure;
    };
    void announceNow(PGconn* conn, const Request& action);
    PgResult runAsynchronously(PGconn* conn, const Request& request, const std::vector<const char*>& values,
                               const QByteArray& requestId, WaitEnd* end, bool warm = false);
    Answers runPipeline(PGconn* conn, const std::vector<Request>& requests,
                        const std::vector<std::vector<const char*>>& values, const QByteArray& requestId, WaitEnd* end,
                        bool warm = false);
    [[noreturn]] void raise(const Request& request, PGresult* result, PGconn* conn, const QString& errorShown = {});
    QString endedWithoutAnswer(const Request& request, WaitEnd end, PGresult* result, PGconn* conn);
    WaitEnd awaitResult(PGconn* conn);
    bool waitsInLoop() const;
    void connectNow();
    void pause(int milliseconds);
    PGconn* open(const char* const* keys, const char* const* values, QString* error);
    void abandon(const QString& reason);
    PgResult askOutcome(const Request& request, const QByteArray& requestId);
    QString address() const;
    void noteLost(const QString& reason);
    void noteFailedConnect(const QString& reason);

    PGconn* m_conn = nullptr;
    NamedStatements m_named; // of the current connection
    std::map<QByteArray, QByteArray> m_transactionSettings;
    QByteArray m_linkId; // of the current connection
    QString m_account;
    QString m_password;
    QString m_host;
    QString m_port;
    QString m_database;
    QString m_sslMode = QStringLiteral("prefer");
    QString m_sslRootCert;
    // For the log: has this session ever been connected, was the loss of its connection
    // already told, and how many connects failed since it was last connected.
    bool m_everConnected = false;
    bool m_lossLogged = false;
    int m_failedConnects = 0;
    QString m_lastFailure; // statement name and error of the last failed statement in a row

    int m_callTimeoutMs = DefaultCallTimeoutMs;
    bool m_asynchronous = true;
    bool m_namedStatements = true;
    bool m_busy = false;
    bool m_cancelRequested = false;
    // Whether the last bid action changed what the live market announces, so that the next
    // one sends its follow-up (one refused while the exchange announces makes the next one
    // send its announcement on its own, a round trip more).
    bool m_liveAnnounces = true;
};

} // namespace db
