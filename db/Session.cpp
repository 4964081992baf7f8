#include "db/Session.h"

#include "db/DbError.h"
#include "platform/Log.h"
#include "platform/SocketWait.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace db {

namespace {

QString errorText(PGresult* result, PGconn* conn)
{
    QString text;
    if (result) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary)
            text = QString::fromUtf8(primary);
    }
    if (text.isEmpty())
        text = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Ошибка базы данных");
    return text;
}

QString sqlStateOf(PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

// The styles the statements' conversions rely on: ISO dates (read by hand, see Statement)
// and the standard interval output. The server reports both at connect; a differing one is
// set for the session. DateStyle set this way also survives a transaction-mode PgBouncer,
// which tracks it for the client; the exchange's clusters keep both as their defaults.
// Returns the failure's text, empty when all is well.
QString applyStyles(PGconn* conn)
{
    const struct
    {
        const char* parameter;
        const char* wanted;
        const char* command;
    } styles[] = {{"DateStyle", "ISO, DMY", "SET datestyle = 'ISO, DMY'"},
                  {"IntervalStyle", "postgres", "SET intervalstyle = 'postgres'"}};
    for (const auto& style : styles) {
        const char* reported = PQparameterStatus(conn, style.parameter);
        if (reported && qstrcmp(reported, style.wanted) == 0)
            continue;
        PgResult result(PQexec(conn, style.command));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            return errorText(result.get(), conn);
    }
    return {};
}

// Runs `work` from inside DeferDepth nested event deliveries. Qt deletes an object whose
// deletion was scheduled (deleteLater) from a deeper delivery than the current one as soon as
// events are handled: a wait started inside a show or a layout pass would delete widgets that
// its callers are still iterating over. Waiting deeper than they ran keeps such objects alive
// until the call has ended and control is back with them.
class DeepWait : public QObject
{
public:
    static constexpr int DeferDepth = 32;
    explicit DeepWait(std::function<void()> work) : m_work(std::move(work)) {}
    void run()
    {
        QEvent start(QEvent::User);
        QCoreApplication::sendEvent(this, &start);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (++m_depth < DeferDepth) {
            QEvent deeper(QEvent::User);
            QCoreApplication::sendEvent(this, &deeper);
        } else {
            m_work();
        }
        return true;
    }

private:
    std::function<void()> m_work;
    int m_depth = 0;
};

// Handles the application's events until `done` holds: every window keeps painting, timers
// keep ticking. No new event loop level is entered (see DeepWait).
template <class Done>
void handleEventsUntil(Done done)
{
    DeepWait wait([&done] {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
    wait.run();
}

// Waits until `socket` is ready for reading (or writing), at most `milliseconds` (negative:
// no limit) or until *stop is set by a slot run meanwhile, handling the application's events.
// True when the socket became ready.
bool waitForSocket(qintptr socket, bool write, int milliseconds, const bool* stop)
{
    // Most answers come within milliseconds: those are awaited on the socket alone, so that
    // a quick call costs no event handling (no repaint between the statements of a refresh).
    // Windows and timers are served only once a call takes longer than this.
    constexpr int QuickMs = 50;
    const int first = milliseconds < 0 ? QuickMs : std::min(milliseconds, QuickMs);
    if (platform::WaitForSocket(socket, write, first))
        return true;
    if (milliseconds >= 0 && (milliseconds -= first) <= 0)
        return false;
    QSocketNotifier notifier(qintptr(socket), write ? QSocketNotifier::Write : QSocketNotifier::Read);
    bool ready = false;
    bool expired = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        ready = true;
        notifier.setEnabled(false);
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { expired = true; });
    if (milliseconds >= 0)
        limit.start(milliseconds);
    handleEventsUntil([&] { return ready || expired || *stop; });
    return ready;
}

// Asks the server to cancel what the connection runs. PQcancel opens a connection of its
// own and may wait on a silent network, so it runs on a short-lived thread of its own; it is
// made for that (no state shared with the connection).
void sendCancel(PGconn* conn)
{
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    std::thread([cancel] {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }).detach();
}

bool failed(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
}

// Text of the exchange's procedure that answers the outcome of a bid action by its id.
constexpr const char* OutcomeCall = "CALL pkg_accept.request_outcome(NULL, NULL)";
// What a failure says of a named statement.
NameFault NamedStatementFault(const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state)
        return NameFault::None;
    if (qstrcmp(state, "26000") == 0) // invalid_sql_statement_name
        return NameFault::Missing;
    if (qstrcmp(state, "42P05") == 0) // duplicate_prepared_statement
        return NameFault::Taken;
    // "cached plan must not change result type"
    const char* routine = PQresultErrorField(result, PG_DIAG_SOURCE_FUNCTION);
    return qstrcmp(state, "0A000") == 0 && routine && qstrcmp(routine, "RevalidateCachedQuery") == 0 ? NameFault::Stale
                                                                                                     : NameFault::None;
}

} // namespace

QByteArray NewLinkId()
{
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

void ResultDeleter::operator()(PGresult* result) const
{
    PQclear(result);
}

// The statement alone, or "SELECT set_config(name, value, true), ..." and the statement
// pipelined and closed by one Sync, so that both run in one implicit transaction and the
// settings end with it.
bool SendStatement(PGconn* conn, const std::vector<std::pair<QByteArray, QByteArray>>& settings, const QByteArray& text,
                   const std::vector<const char*>& values, const QByteArray& followUp,
                   const std::vector<const char*>& followUpValues, NamedStatements* named,
                   std::vector<QByteArray>* parses, bool warm)
{
    return SendStatements(conn, settings, {{text, values}}, followUp, followUpValues, named, parses, warm);
}

bool SendStatements(PGconn* conn, const std::vector<std::pair<QByteArray, QByteArray>>& settings,
                    const std::vector<StatementToSend>& statements, const QByteArray& followUp,
                    const std::vector<const char*>& followUpValues, NamedStatements* named,
                    std::vector<QByteArray>* parses, bool warm)
{
    using Form = NamedStatements::Form;
    const Form form = named && parses && !warm ? named->form : Form::Unnamed;
    if (settings.empty() && !warm && form == Form::Unnamed && statements.size() == 1)
        return PQsendQueryParams(conn, statements[0].text.constData(), int(statements[0].values.size()), nullptr,
                                 statements[0].values.data(), nullptr, nullptr, 0)
               == 1;
    QByteArray settingsSql = "SELECT ";
    std::vector<const char*> settingValues;
    for (const auto& [name, value] : settings) {
        if (!settingValues.empty())
            settingsSql += ", ";
        const int n = int(settingValues.size());
        settingsSql += "set_config($" + QByteArray::number(n + 1) + ", $" + QByteArray::number(n + 2) + ", true)";
        settingValues.push_back(name.constData());
        settingValues.push_back(value.constData());
    }
    const auto send = [&](const QByteArray& sql, const std::vector<const char*>& binds, Form as) {
        const int n = int(binds.size());
        if (as == Form::Unnamed) {
            if (parses)
                parses->emplace_back();
            return PQsendQueryParams(conn, sql.constData(), n, nullptr, binds.data(), nullptr, nullptr, 0) == 1;
        }
        const QByteArray name = StatementName(sql);
        if (as == Form::Prepared && named->prepared.count(name) == 0
            && std::find(parses->begin(), parses->end(), name) == parses->end()) {
            if (PQsendPrepare(conn, name.constData(), sql.constData(), n, nullptr) != 1)
                return false;
            parses->push_back(name);
        }
        parses->emplace_back();
        return PQsendQueryPrepared(conn, name.constData(), n, binds.data(), nullptr, nullptr, 0) == 1;
    };
    const auto prepare = [&](const QByteArray& sql, int n) {
        const QByteArray name = StatementName(sql);
        if (parses)
            parses->push_back(name);
        return PQsendPrepare(conn, name.constData(), sql.constData(), n, nullptr) == 1 && PQpipelineSync(conn) == 1;
    };
    if (PQenterPipelineMode(conn) != 1 || (!settings.empty() && !send(settingsSql, settingValues, form)))
        return false;
    for (const StatementToSend& statement : statements)
        if (!send(statement.text, statement.values, form))
            return false;
    if (PQpipelineSync(conn) != 1
        || (!followUp.isEmpty()
            && (!send(followUp, followUpValues, form == Form::Optimistic ? Form::Unnamed : form)
                || PQpipelineSync(conn) != 1)))
        return false;
    if (!warm)
        return true;
    if (!settings.empty() && !prepare(settingsSql, int(settingValues.size())))
        return false;
    for (const StatementToSend& statement : statements)
        if (!prepare(statement.text, int(statement.values.size())))
            return false;
    return true;
}

QByteArray StatementName(const QByteArray& text)
{
    return "vostrel_" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32);
}

NameFault NamedStatements::take(Form sentAs, const QByteArray& parsed, const PGresult* result)
{
    if (sentAs == Form::Unnamed)
        return NameFault::None;
    if (sentAs == Form::Prepared && !parsed.isEmpty() && PQresultStatus(result) == PGRES_COMMAND_OK)
        prepared.insert(parsed);
    const NameFault fault = NamedStatementFault(result);
    // A pooler stands between the terminal and the exchange (a name missing or taken on the
    // server process), or a schema changed under a plan: the form changes for the rest of
    // the connection.
    if (fault == NameFault::Stale)
        *this = NamedStatements{Form::Unnamed, {}};
    else if (fault != NameFault::None && sentAs == Form::Prepared)
        *this = NamedStatements{Form::Optimistic, {}};
    return fault;
}

bool NamedStatements::warmAgain(Form sentAs, NameFault fault)
{
    return fault == NameFault::Missing && sentAs == Form::Optimistic;
}

Session::Session(QObject* parent) : QObject(parent)
{}

Session::~Session()
{
    close();
}

void Session::setConnectString(const QString& connectString)
{
    // account/password@host:port:service. The password may itself hold '/' or '@', so the
    // account ends at the first '/', the password at the last '@', and the address is split
    // at its last two colons.
    const int at = connectString.lastIndexOf(QLatin1Char('@'));
    const QString credentials = at < 0 ? QString() : connectString.left(at);
    const QString address = at < 0 ? connectString : connectString.mid(at + 1);
    const int slash = credentials.indexOf(QLatin1Char('/'));
    m_account = slash < 0 ? credentials : credentials.left(slash);
    m_password = slash < 0 ? QString() : credentials.mid(slash + 1);

    const int lastColon = address.lastIndexOf(QLatin1Char(':'));
    const int portColon = lastColon <= 0 ? -1 : address.lastIndexOf(QLatin1Char(':'), lastColon - 1);
    if (lastColon < 0) {
        m_host = address;
        m_port.clear();
        m_database.clear();
    } else if (portColon < 0) {
        m_host = address.left(lastColon);
        m_port = address.mid(lastColon + 1);
        m_database.clear();
    } else {
        m_host = address.left(portColon);
        m_port = address.mid(portColon + 1, lastColon - portColon - 1);
        m_database = address.mid(lastColon + 1);
    }
    for (const QString& secret : {m_account, m_password, m_database})
        platform::AddLogSecret(secret);
}

void Session::setSslRootCert(const QString& path)
{
    m_sslRootCert = path;
}

void Session::setSslMode(const QString& sslMode)
{
    m_sslMode = sslMode.isEmpty() ? QStringLiteral("prefer") : sslMode;
}

QString Session::address() const
{
    return m_port.isEmpty() ? m_host : m_host + QLatin1Char(':') + m_port;
}

void Session::noteLost(const QString& reason)
{
    if (m_lossLogged || !m_everConnected)
        return;
    m_lossLogged = true;
    qCWarning(lcDb, "connection to %s lost: %s", qUtf8Printable(address()), qUtf8Printable(reason));
}

void Session::noteFailedConnect(const QString& reason)
{
    ++m_failedConnects;
    if (!m_everConnected) {
        qCWarning(lcDb, "connect to %s failed: %s", qUtf8Printable(address()), qUtf8Printable(reason));
        return;
    }
    // The main window tries once a second while the server is away: the first attempts and
    // then one a minute are enough to tell the story.
    if (m_failedConnects <= 3 || m_failedConnects % 60 == 0)
        qCInfo(lcDb, "reconnect attempt %d to %s failed: %s", m_failedConnects, qUtf8Printable(address()),
               qUtf8Printable(reason));
    else
        qCDebug(lcDb, "reconnect attempt %d to %s failed: %s", m_failedConnects, qUtf8Printable(address()),
                qUtf8Printable(reason));
}

bool Session::waitsInLoop() const
{
    return m_asynchronous && QCoreApplication::instance();
}

// Opens a connection with libpq's non-blocking connect, waiting for the socket in a local
// loop, within the connect time-out (which libpq does not enforce in this mode). Null on
// failure, with the reason in *error.
PGconn* Session::open(const char* const* keys, const char* const* values, QString* error)
{
    if (!waitsInLoop()) {
        PGconn* conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) == CONNECTION_OK)
            return conn;
        *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        return nullptr;
    }
    PGconn* conn = PQconnectStartParams(keys, values, 0);
    QElapsedTimer elapsed;
    elapsed.start();
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    while (conn && PQstatus(conn) != CONNECTION_BAD && poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
        const int remaining = ConnectTimeoutSeconds * 1000 - int(elapsed.elapsed());
        if (m_cancelRequested || remaining <= 0
            || !waitForSocket(PQsocket(conn), poll == PGRES_POLLING_WRITING, remaining, &m_cancelRequested)) {
            *error = m_cancelRequested ? QStringLiteral("connection attempt cancelled")
                                       : QStringLiteral("timeout expired");
            PQfinish(conn);
            return nullptr;
        }
        poll = PQconnectPoll(conn);
    }
    if (conn && PQstatus(conn) == CONNECTION_OK)
        return conn;
    *error = conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QStringLiteral("out of memory");
    PQfinish(conn);
    return nullptr;
}

void Session::connect()
{
    // Nothing nests: a connect asked for while a call or another connect waits is refused
    // as one that found no connection.
    if (m_busy) {
        qCWarning(lcDb, "connect refused: another call is in flight");
        throw DbError(QStringLiteral("Соединение с биржей занято другим запросом"), QString(), true);
    }
    m_busy = true;
    m_cancelRequested = false;
    try {
        connectNow();
    } catch (...) {
        m_busy = false;
        throw;
    }
    m_busy = false;
}

void Session::connectNow()
{
    if (m_conn && PQstatus(m_conn) != CONNECTION_OK)
        noteLost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    close();
    if (m_host.isEmpty())
        throw DbError(QStringLiteral("Не указан сетевой адрес сервера БД"));

    const ConnectParams params = connectParams();
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : params) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    QString message;
    PGconn* conn = open(keys.data(), values.data(), &message);
    if (conn) {
        message = applyStyles(conn);
        if (!message.isEmpty()) {
            PQfinish(conn);
            conn = nullptr;
        }
    }
    if (!conn) {
        noteFailedConnect(message);
        throw DbError(message);
    }
    m_conn = conn;
    m_named = NamedStatements{m_namedStatements ? NamedStatements::Form::Prepared : NamedStatements::Form::Unnamed, {}};
    m_linkId = NewLinkId();
    // The member actually reached, which matters when there are several.
    const QString reached = QString::fromUtf8(PQhost(conn)) + QLatin1Char(':') + QString::fromUtf8(PQport(conn));
    if (!m_everConnected)
        qCInfo(lcDb, "connected to %s", qUtf8Printable(reached));
    else
        qCInfo(lcDb, "reconnected to %s after %d failed attempts", qUtf8Printable(reached), m_failedConnects);
    m_everConnected = true;
    m_lossLogged = false;
    m_failedConnects = 0;
}

QList<QPair<QByteArray, QByteArray>> DeadLinkParams(int boundMs, bool windows)
{
    const int bound = std::max(1, boundMs / 1000); // seconds: the keepalive times' unit
    QList<QPair<QByteArray, QByteArray>> params{{"keepalives", "1"}};
    if (windows) {
        // libpq sets idle and interval only (SIO_KEEPALIVE_VALS); the system sends ten probes
        // and has no TCP user time-out: idle + 10 * interval within the bound (from 11 s).
        const int interval = std::max(1, bound / 15);
        params.append(qMakePair(QByteArray("keepalives_idle"), QByteArray::number(std::max(1, bound - 10 * interval))));
        params.append(qMakePair(QByteArray("keepalives_interval"), QByteArray::number(interval)));
        return params;
    }
    // idle + 3 * interval = 5/6 of the bound; data not acknowledged within the bound ends
    // the connection too.
    params.append(qMakePair(QByteArray("keepalives_idle"), QByteArray::number(std::max(1, bound / 3))));
    params.append(qMakePair(QByteArray("keepalives_interval"), QByteArray::number(std::max(1, bound / 6))));
    params.append(qMakePair(QByteArray("keepalives_count"), QByteArray("3")));
    params.append(qMakePair(QByteArray("tcp_user_timeout"), QByteArray::number(std::max(1000, boundMs))));
    return params;
}

Session::ConnectParams Session::connectParams() const
{
    // A dead or silent server must never freeze the terminal: bounded connect time-out, and
    // keepalives and a TCP user time-out within the bound of silence of a call, so that the
    // kernel also gives up on a silent link within it (see DeadLinkParams). Several hosts (an
    // exchange of a primary and standbys) are tried in order until one accepts writes. No
    // startup "options": a pooler in front of the exchange (PgBouncer) refuses them; the date
    // and interval styles are checked after connecting instead (applyStyles).
#ifdef Q_OS_WIN
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    ConnectParams params{
        {"host", m_host.toUtf8()},
        {"port", m_port.toUtf8()},
        {"dbname", m_database.toUtf8()},
        {"user", m_account.toUtf8()},
        {"password", m_password.toUtf8()},
        {"sslmode", m_sslMode.toUtf8()},
        {"connect_timeout", QByteArray::number(ConnectTimeoutSeconds)},
        {"application_name", "vostrel"},
        {"client_encoding", "UTF8"},
    };
    params.append(DeadLinkParams(m_callTimeoutMs > 0 ? m_callTimeoutMs : DefaultCallTimeoutMs, windows));
    if (m_host.contains(QLatin1Char(',')))
        params.append(qMakePair(QByteArray("target_session_attrs"), QByteArray("read-write")));
    // The certificate authority that must have signed the server's certificate.
    if (!m_sslRootCert.isEmpty())
        params.append(qMakePair(QByteArray("sslrootcert"), m_sslRootCert.toUtf8()));
    return params;
}

bool Session::isConnected() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

void Session::close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void Session::setTransactionSetting(const QByteArray& name, const QByteArray& value)
{
    if (value.isEmpty())
        m_transactionSettings.erase(name);
    else
        m_transactionSettings[name] = value;
}

QByteArray Session::transactionSetting(const QByteArray& name) const
{
    const auto it = m_transactionSettings.find(name);
    return it == m_transactionSettings.end() ? QByteArray() : it->second;
}

void Session::clearTransactionSettings()
{
    m_transactionSettings.clear();
}

void Session::setCallTimeout(int milliseconds)
{
    m_callTimeoutMs = std::max(0, milliseconds);
}

void Session::cancelCall()
{
    if (!m_busy || m_cancelRequested)
        return;
    qCInfo(lcDb, "call cancelled by the user");
    m_cancelRequested = true; // the waiting loop sees it after this event
}

void Session::pause(int milliseconds)
{
    if (!waitsInLoop())
        return;
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
    limit.start(milliseconds);
    handleEventsUntil([&] { return expired || m_cancelRequested; });
}

void Session::abandon(const QString& reason)
{
    noteLost(reason);
    close();
}

// Waits until libpq holds a whole result to hand out (PQgetResult will not block): the
// socket is watched from a local loop, and the call is abandoned after callTimeout() ms
// without a byte from the server, or when a cancellation is not answered in time.
Session::WaitEnd Session::awaitResult(PGconn* conn)
{
    if (!waitsInLoop())
        return WaitEnd::Ready;
    QElapsedTimer silence;
    silence.start();
    QElapsedTimer sinceCancel;
    for (;;) {
        if (PQconsumeInput(conn) != 1)
            return WaitEnd::Lost;
        if (PQisBusy(conn) == 0)
            return WaitEnd::Ready;
        if (m_cancelRequested && !sinceCancel.isValid()) {
            sendCancel(conn);
            sinceCancel.start();
        }
        int remaining = m_callTimeoutMs > 0 ? m_callTimeoutMs - int(silence.elapsed()) : -1;
        if (sinceCancel.isValid()) {
            const int grace = CancelGraceMs - int(sinceCancel.elapsed());
            remaining = remaining < 0 ? grace : std::min(remaining, grace);
        }
        if (remaining == 0 || (remaining < 0 && (m_callTimeoutMs > 0 || sinceCancel.isValid())))
            return sinceCancel.isValid() ? WaitEnd::Cancelled : WaitEnd::TimedOut;
        if (waitForSocket(PQsocket(conn), false, remaining, &m_cancelRequested))
            silence.restart();
    }
}

// Sends the statement (with the request id of a bid action, when it has one) and collects
// its result. When the wait ends otherwise, *end says how and the result is null.
PgResult Session::runAsynchronously(PGconn* conn, const Request& request, const std::vector<const char*>& values,
                                    const QByteArray& requestId, WaitEnd* end, bool warm)
{
    Answers answers = runPipeline(conn, {request}, {values}, requestId, end, warm);
    if (answers.failure)
        return std::move(answers.failure);
    return answers.own.empty() ? PgResult() : std::move(answers.own.front());
}

// Sends the statements in one transaction and collects each one's own result, in order
// (null for one that did not run), and the transaction's first failure. When the wait ends
// otherwise, *end says how and there are no results.
Session::Answers Session::runPipeline(PGconn* conn, const std::vector<Request>& requests,
                                      const std::vector<std::vector<const char*>>& values, const QByteArray& requestId,
                                      WaitEnd* end, bool warm)
{
    const Request& request = requests.front(); // names the call in the log
    // The session's settings (the credential) and, for a bid action, its request id: all
    // in the statement's own transaction, pipelined with it (one round trip).
    std::vector<std::pair<QByteArray, QByteArray>> settings(m_transactionSettings.begin(), m_transactionSettings.end());
    if (!requestId.isEmpty())
        settings.emplace_back(RequestIdSetting, requestId);
    // A bid action's changes are announced to the live market right after its commit, while
    // the exchange announces at all; whether the action left an announcement is read after
    // it, in its transaction.
    const bool announces = !requestId.isEmpty();
    QByteArray followUp;
    if (announces) {
        settings.emplace_back(LiveAfterSetting, "send");
        if (m_liveAnnounces)
            followUp = LiveAnnounceCall;
    }
    if (!settings.empty())
        settings.emplace_back(LinkIdSetting, m_linkId);
    *end = WaitEnd::Ready;
    const std::vector<const char*> followUpValues{m_linkId.constData()};
    using Form = NamedStatements::Form;
    const Form form = warm ? Form::Unnamed : m_named.form;
    std::vector<QByteArray> parses;
    std::vector<StatementToSend> statements;
    for (size_t i = 0; i < requests.size(); ++i)
        statements.push_back({requests[i].text, values[i]});
    static const QByteArray liveStateQuery = LiveStateQuery;
    static const std::vector<const char*> noValues;
    if (announces)
        statements.push_back({liveStateQuery, noValues});
    const auto allFailed = [&] {
        Answers failures;
        failures.own.resize(requests.size());
        failures.failure.reset(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
        return failures;
    };
    if (!SendStatements(conn, settings, statements, followUp, followUpValues, &m_named, &parses, warm)) {
        *end = WaitEnd::Lost;
        return allFailed();
    }
    // Alone: its results, then null. Pipelined: the settings' result, null, each statement's,
    // null, the Sync (each run statement preceded by its preparation's result and a null,
    // when it is prepared in this round trip); then the follow-up's results and its Sync;
    // then, when warming, each preparation's result and its Sync. The first failure of the
    // statement's transaction wins (a failed setting aborts the statement). The follow-up's
    // outcome does not change the statement's: once the statement's Sync is in, a follow-up
    // that fails or does not come is only logged.
    const bool pipelined = !settings.empty() || form != Form::Unnamed || warm || requests.size() > 1;
    const int calls = followUp.isEmpty() ? 1 : 2;
    const int syncs = calls + (warm ? int(settings.empty() ? 0 : 1) + int(statements.size()) : 0);
    int synced = 0;
    size_t answered = 0;               // results other than Syncs so far, in the order of parses
    NameFault fault = NameFault::None; // of the statement's transaction
    QString faultText;
    std::vector<PgResult> runs; // of the statements run (not prepared) in the transaction
    PgResult failure;           // the transaction's first (moved out of runs)
    for (int guard = 0; guard < 64 + 4 * int(requests.size()); ++guard) {
        *end = awaitResult(conn);
        if (*end != WaitEnd::Ready) {
            if (synced == 0)
                return {};
            if (synced < calls)
                qCWarning(lcDb, "%s: no answer to the live market's announcement", qUtf8Printable(request.name));
            *end = WaitEnd::Ready;
            break;
        }
        PgResult r(PQgetResult(conn));
        if (!r) {
            if (!pipelined || PQstatus(conn) != CONNECTION_OK)
                break;
            continue;
        }
        if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) {
            if (++synced == syncs)
                break;
            continue;
        }
        const QByteArray parsed = answered < parses.size() ? parses[answered] : QByteArray();
        ++answered;
        if (synced >= calls)
            continue; // warming: whichever server process got it holds the name now
        const NameFault seen = m_named.take(form, parsed, r.get());
        if (seen != NameFault::None && synced == 0 && fault == NameFault::None) {
            fault = seen;
            faultText = QString::fromUtf8(PQresultErrorMessage(r.get())).simplified();
        }
        if (synced == 0) {
            if (parsed.isEmpty())
                runs.push_back(std::move(r));
            else if (!failure && failed(r.get()))
                failure = std::move(r); // a preparation that failed
            if (!failure && !runs.empty() && failed(runs.back().get()))
                failure = std::move(runs.back());
        } else if (fault != NameFault::None || PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED)
            continue; // the statement is sent again, or the failure was told
        else if (failed(r.get()))
            qCWarning(lcDb, "%s: the live market's announcement failed: %s", qUtf8Printable(request.name),
                      PQresultErrorMessage(r.get()));
    }
    if (pipelined)
        PQexitPipelineMode(conn);
    if (fault != NameFault::None && PQstatus(conn) == CONNECTION_OK) {
        // What failed did not run: the same call again, in the connection's form now; a
        // name missing in the optimistic form, unnamed and then prepared.
        if (form != m_named.form)
            qCInfo(lcDb, "%s: statements go %s on this connection from now on (%s)", qUtf8Printable(request.name),
                   m_named.form == Form::Optimistic ? "by name, prepared on the pooler's server processes as needed"
                                                    : "unnamed",
                   qUtf8Printable(faultText));
        return runPipeline(conn, requests, values, requestId, end, NamedStatements::warmAgain(form, fault));
    }
    // The live market's state read after a bid action is the last run.
    PgResult liveState;
    if (announces && runs.size() == (settings.empty() ? 0 : 1) + statements.size()) {
        liveState = std::move(runs.back());
        runs.pop_back();
    }
    // The statements' own results are the last runs (the settings' comes first); one that
    // failed or did not run has none.
    if (runs.size() < requests.size() && !failure) {
        *end = PQstatus(conn) == CONNECTION_OK ? WaitEnd::Ready : WaitEnd::Lost;
        return allFailed();
    }
    Answers answers;
    answers.failure = std::move(failure);
    const size_t first = runs.size() >= requests.size() ? runs.size() - requests.size() : 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        PgResult own = first + i < runs.size() ? std::move(runs[first + i]) : PgResult();
        if (own && failed(own.get()))
            own.reset();
        answers.own.push_back(std::move(own));
    }
    if (liveState && !answers.failure && PQresultStatus(liveState.get()) == PGRES_TUPLES_OK
        && PQntuples(liveState.get()) == 1) {
        const bool left = *PQgetvalue(liveState.get(), 0, 0) == 't';
        m_liveAnnounces = left;
        if (left && followUp.isEmpty())
            announceNow(conn, request);
    }
    return answers;
}

// Sends what a bid action left for the live market when no follow-up went with it (the
// exchange started announcing since the last action): a call of its own, whose failure is
// only logged, as the follow-up's is.
void Session::announceNow(PGconn* conn, const Request& action)
{
    qCInfo(lcDb, "%s: the exchange announces to the live market again; sending the announcement",
           qUtf8Printable(action.name));
    const Request announce{action.name + QStringLiteral(" (live market)"), LiveAnnounceCall, {}, false};
    WaitEnd end = WaitEnd::Ready;
    const PgResult result = runAsynchronously(conn, announce, {m_linkId.constData()}, QByteArray(), &end);
    if (end != WaitEnd::Ready || !result || failed(result.get()))
        qCWarning(lcDb, "%s: the live market's announcement failed: %s", qUtf8Printable(action.name),
                  result ? PQresultErrorMessage(result.get()) : "no answer");
}

// The answer of a bid action was lost: connects again as needed and asks the exchange for
// the outcome recorded under the action's request id, as the action's own output row. The
// exchange marks an id it never saw as not done, so the action cannot happen after this
// answer. Tries until it has the answer, the user cancels, or OutcomeCheckLimitMs pass.
PgResult Session::askOutcome(const Request& request, const QByteArray& requestId)
{
    emit outcomeCheckStarted();
    qCInfo(lcDb, "%s: answer lost, asking the exchange for the outcome of request %s", qUtf8Printable(request.name),
           requestId.constData());
    const Request outcome{request.name + QStringLiteral(" (outcome)"), OutcomeCall, {}, false};
    QElapsedTimer elapsed;
    elapsed.start();
    QString lastError;
    while (!m_cancelRequested && elapsed.elapsed() < OutcomeCheckLimitMs) {
        try {
            if (!isConnected())
                connectNow();
        } catch (const DbError& e) {
            lastError = e.message();
            pause(1000);
            continue;
        }
        WaitEnd end = WaitEnd::Ready;
        PgResult result = runAsynchronously(m_conn, outcome, {}, requestId, &end);
        if (end == WaitEnd::Ready && result && !failed(result.get())) {
            qCInfo(lcDb, "%s: outcome of request %s received", qUtf8Printable(request.name), requestId.constData());
            return result;
        }
        if (end == WaitEnd::Ready && result && PQstatus(m_conn) == CONNECTION_OK) {
            // The exchange answered but refused the question: nothing a retry would change.
            lastError = errorText(result.get(), m_conn);
            break;
        }
        lastError = end == WaitEnd::TimedOut ? QStringLiteral("no answer within %1 ms").arg(m_callTimeoutMs)
                                             : QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        abandon(lastError);
        pause(1000);
    }
    qCWarning(lcDb, "%s: outcome of request %s unknown: %s", qUtf8Printable(request.name), requestId.constData(),
              qUtf8Printable(lastError));
    throw DbError(QStringLiteral("Нет связи с биржей. Результат действия неизвестен: прежде чем повторять его, "
                                 "проверьте табло, когда связь восстановится.\n%1")
                      .arg(lastError.simplified()));
}

// One call in flight: marks the session busy and tells the application around the wait.
class Session::CallScope
{
public:
    CallScope(Session* session, const QString& name) : m_session(session)
    {
        // No nesting: a timer's statement met while another call waits skips its tick (timers
        // check isBusy() first); anything else gets here only through a fault of its caller.
        if (session->m_busy) {
            qCWarning(lcDb, "%s refused: another call is in flight", qUtf8Printable(name));
            throw DbError(QStringLiteral("Предыдущий запрос к бирже ещё не завершён"));
        }
        session->m_busy = true;
        session->m_cancelRequested = false;
        m_signalled = session->waitsInLoop();
        if (m_signalled)
            emit session->callStarted();
        if (!session->isConnected()) {
            // A statement on a session that lost its server tries once to connect again;
            // when that fails too, the statement fails as one whose connection is gone.
            try {
                session->connectNow();
            } catch (const DbError& e) {
                end();
                throw DbError(e.message(), e.sqlState(), true);
            }
        }
    }
    ~CallScope() { end(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    void end()
    {
        if (!m_session)
            return;
        m_session->m_busy = false;
        if (m_signalled)
            emit m_session->callFinished();
        m_session = nullptr;
    }
    Session* m_session;
    bool m_signalled = false;
};

namespace {

std::vector<const char*> bindValues(const Request& request)
{
    std::vector<const char*> values(request.values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i)
        if (request.values[i])
            values[i] = request.values[i]->constData();
    return values;
}

} // namespace

// The statement failed with RESULT: logged (the same failure again in a row once), the
// exchange's refusal of the session credential announced, and DbError thrown.
void Session::raise(const Request& request, PGresult* result, PGconn* conn, const QString& errorShown)
{
    const QString state = sqlStateOf(result);
    const QString text = errorShown.isEmpty() ? errorText(result, conn) : errorShown;
    // The statement's text has placeholders only: values (and the per-transaction settings,
    // the session credential among them) never reach the log.
    const QString failure = request.name + QLatin1Char('\n') + text;
    if (failure != m_lastFailure)
        qCWarning(lcDb, "%s failed%s: %s; statement: %s", qUtf8Printable(request.name),
                  qUtf8Printable(state.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(state)),
                  qUtf8Printable(text), qUtf8Printable(QString::fromUtf8(request.text).simplified()));
    else
        qCDebug(lcDb, "%s failed again: %s", qUtf8Printable(request.name), qUtf8Printable(text));
    m_lastFailure = failure;
    if (state == QLatin1String(SessionEndedState))
        emit sessionEnded(text);
    throw DbError(text, state, PQstatus(conn) != CONNECTION_OK);
}

// The wait for an answer ended without one: the connection is closed and the call fails.
QString Session::endedWithoutAnswer(const Request& request, WaitEnd end, PGresult* result, PGconn* conn)
{
    const QString reason =
        end == WaitEnd::TimedOut
            ? QStringLiteral("Биржа не ответила за %1 с; соединение закрыто.").arg(m_callTimeoutMs / 1000)
        : end == WaitEnd::Cancelled ? QStringLiteral("Запрос отменён; соединение закрыто.")
                                    : errorText(result, conn);
    qCWarning(lcDb, "%s: %s", qUtf8Printable(request.name),
              end == WaitEnd::TimedOut    ? "no answer within the bound, connection closed"
              : end == WaitEnd::Cancelled ? "cancelled without an answer, connection closed"
                                          : "connection lost");
    abandon(reason);
    return reason;
}

void Session::executeAll(const std::vector<Request>& requests, const std::function<void(size_t, PgResult)>& take)
{
    if (requests.empty())
        return;
    CallScope scope(this, requests.front().name);
    PGconn* conn = m_conn;
    std::vector<std::vector<const char*>> values;
    for (const Request& request : requests) {
        if (request.exactlyOnce)
            throw DbError(QStringLiteral("Действие с заявкой отправляется только отдельным запросом"));
        values.push_back(bindValues(request));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    WaitEnd end = WaitEnd::Ready;
    Answers answers = runPipeline(conn, requests, values, QByteArray(), &end);
    if (end == WaitEnd::Ready && PQstatus(conn) != CONNECTION_OK && answers.failure)
        end = WaitEnd::Lost;
    if (end != WaitEnd::Ready)
        throw DbError(endedWithoutAnswer(requests.front(), end, answers.failure.get(), conn), QString(), true);
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!answers.own[i]) {
            if (PQstatus(conn) != CONNECTION_OK)
                noteLost(errorText(answers.failure.get(), conn));
            const bool cancelled = m_cancelRequested && sqlStateOf(answers.failure.get()) == QLatin1String("57014");
            raise(requests[i], answers.failure.get(), conn, cancelled ? QStringLiteral("Запрос отменён.") : QString());
        }
        qCDebug(lcDb, "%s: %lld ms, %d rows; statement: %s", qUtf8Printable(requests[i].name), elapsed.elapsed(),
                PQntuples(answers.own[i].get()), qUtf8Printable(QString::fromUtf8(requests[i].text).simplified()));
        take(i, std::move(answers.own[i]));
    }
    m_lastFailure.clear();
}

PgResult Session::execute(const Request& request)
{
    CallScope scope(this, request.name);
    PGconn* conn = m_conn;
    const std::vector<const char*> values = bindValues(request);
    const QByteArray requestId = request.exactlyOnce ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                                                     : QByteArray();
    QElapsedTimer elapsed;
    elapsed.start();
    WaitEnd end = WaitEnd::Ready;
    PgResult result = runAsynchronously(conn, request, values, requestId, &end);
    if (end == WaitEnd::Ready && PQstatus(conn) != CONNECTION_OK && result && failed(result.get()))
        end = WaitEnd::Lost;
    if (end != WaitEnd::Ready) {
        const QString reason = endedWithoutAnswer(request, end, result.get(), conn);
        if (!requestId.isEmpty()) {
            m_cancelRequested = false; // a cancel ended the wait; the outcome is asked anyway
            result = askOutcome(request, requestId);
            m_lastFailure.clear();
            return result;
        }
        throw DbError(reason, QString(), true);
    }
    if (failed(result.get())) {
        const QString state = sqlStateOf(result.get());
        if (PQstatus(conn) != CONNECTION_OK)
            noteLost(errorText(result.get(), conn));
        const bool cancelled = m_cancelRequested && state == QLatin1String("57014");
        if (!requestId.isEmpty() && cancelled) {
            // Cancelled on the server: it rolled back, and asking marks the id as not done.
            m_cancelRequested = false;
            return askOutcome(request, requestId);
        }
        raise(request, result.get(), conn, cancelled ? QStringLiteral("Запрос отменён.") : QString());
    }
    m_lastFailure.clear();
    qCDebug(lcDb, "%s: %lld ms, %d rows; statement: %s", qUtf8Printable(request.name), elapsed.elapsed(),
            PQntuples(result.get()), qUtf8Printable(QString::fromUtf8(request.text).simplified()));
    return result;
}

PGconn* Session::connection()
{
    if (!isConnected()) {
        // A statement on a session that lost its server tries once to connect again; when
        // that fails too, the statement fails as one whose connection is gone.
        try {
            connect();
        } catch (const DbError& e) {
            throw DbError(e.message(), e.sqlState(), true);
        }
    }
    return m_conn;
}

} // namespace db
