#include "db/Session.h"

#include "db/DbError.h"
#include "platform/Log.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QElapsedTimer>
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

} // namespace

void ResultDeleter::operator()(PGresult* result) const
{
    PQclear(result);
}

Session::Session(QObject* parent) : QObject(parent) {}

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

void Session::connect()
{
    if (m_conn && PQstatus(m_conn) != CONNECTION_OK)
        noteLost(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    close();
    if (m_host.isEmpty())
        throw DbError(QStringLiteral("Не указан сетевой адрес сервера БД"));

    const QByteArray host = m_host.toUtf8();
    const QByteArray port = m_port.toUtf8();
    const QByteArray database = m_database.toUtf8();
    const QByteArray user = m_account.toUtf8();
    const QByteArray password = m_password.toUtf8();
    const QByteArray sslMode = m_sslMode.toUtf8();
    const QByteArray sslRootCert = m_sslRootCert.toUtf8();

    // A dead or silent server must never freeze the terminal: bounded connect time-out,
    // keepalives and a TCP user time-out make libpq give up within seconds. Several hosts
    // (an exchange of a primary and standbys) are tried in order until one accepts writes.
    // No startup "options": a pooler in front of the exchange (PgBouncer) refuses them; the
    // date and interval styles are checked after connecting instead (applyStyles).
    const bool severalHosts = m_host.contains(QLatin1Char(','));
    std::vector<const char*> keys = {
        "host", "port", "dbname", "user", "password", "sslmode", "connect_timeout",
        "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "tcp_user_timeout", "application_name", "client_encoding"};
    std::vector<const char*> values = {
        host.constData(), port.constData(), database.constData(), user.constData(),
        password.constData(), sslMode.constData(), "10", "1", "10", "5", "3", "10000",
        "vostrel", "UTF8"};
    if (severalHosts) {
        keys.push_back("target_session_attrs");
        values.push_back("read-write");
    }
    // The certificate authority that must have signed the server's certificate.
    if (!sslRootCert.isEmpty()) {
        keys.push_back("sslrootcert");
        values.push_back(sslRootCert.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    QString styleFailure;
    if (PQstatus(conn) == CONNECTION_OK)
        styleFailure = applyStyles(conn);
    if (PQstatus(conn) != CONNECTION_OK || !styleFailure.isEmpty()) {
        const QString message =
            styleFailure.isEmpty() ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : styleFailure;
        PQfinish(conn);
        noteFailedConnect(message);
        throw DbError(message);
    }
    m_conn = conn;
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

PgResult Session::execute(const Request& request)
{
    PGconn* conn = connection();
    std::vector<const char*> values(request.values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i)
        if (request.values[i])
            values[i] = request.values[i]->constData();
    QElapsedTimer elapsed;
    elapsed.start();
    PgResult result = m_transactionSettings.empty() ? PgResult(PQexecParams(conn, request.text.constData(),
                                                                            int(values.size()), nullptr,
                                                                            values.data(), nullptr, nullptr, 0))
                                                    : executeWithSettings(conn, request.text, values);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const QString text = errorText(result.get(), conn);
        const QString state = sqlStateOf(result.get());
        const bool lost = PQstatus(conn) != CONNECTION_OK;
        if (lost)
            noteLost(text);
        // The statement's text has placeholders only: values (and the per-transaction
        // settings, the session credential among them) never reach the log. The same
        // failure again in a row (a timer's statement) is told once.
        const QString failure = request.name + QLatin1Char('\n') + text;
        if (failure != m_lastFailure)
            qCWarning(lcDb, "%s failed%s: %s; statement: %s", qUtf8Printable(request.name),
                      qUtf8Printable(state.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(state)), qUtf8Printable(text),
                      qUtf8Printable(QString::fromUtf8(request.text).simplified()));
        else
            qCDebug(lcDb, "%s failed again: %s", qUtf8Printable(request.name), qUtf8Printable(text));
        m_lastFailure = failure;
        if (state == QLatin1String(SessionEndedState))
            emit sessionEnded(text);
        throw DbError(text, state, lost);
    }
    m_lastFailure.clear();
    qCDebug(lcDb, "%s: %lld ms, %d rows; statement: %s", qUtf8Printable(request.name), elapsed.elapsed(),
            PQntuples(result.get()), qUtf8Printable(QString::fromUtf8(request.text).simplified()));
    return result;
}

// One round trip: "SELECT set_config(name, value, true), ..." and the statement itself,
// pipelined and closed by one Sync, so that both run in one implicit transaction and the
// settings end with it (a transaction-mode pooler may hand the next statement to another
// server connection). The statement's result is returned; a failed setting fails it.
PgResult Session::executeWithSettings(PGconn* conn, const QByteArray& text, const std::vector<const char*>& values)
{
    QByteArray settingsSql = "SELECT ";
    std::vector<const char*> settingValues;
    int n = 0;
    for (const auto& [name, value] : m_transactionSettings) {
        if (n > 0)
            settingsSql += ", ";
        settingsSql += "set_config($" + QByteArray::number(n + 1) + ", $" + QByteArray::number(n + 2) + ", true)";
        settingValues.push_back(name.constData());
        settingValues.push_back(value.constData());
        n += 2;
    }

    if (PQenterPipelineMode(conn) != 1)
        throw DbError(errorText(nullptr, conn), QString(), PQstatus(conn) != CONNECTION_OK);
    const bool sent = PQsendQueryParams(conn, settingsSql.constData(), n, nullptr, settingValues.data(), nullptr,
                                        nullptr, 0) == 1
                      && PQsendQueryParams(conn, text.constData(), int(values.size()), nullptr, values.data(),
                                           nullptr, nullptr, 0) == 1
                      && PQpipelineSync(conn) == 1;
    // Results in order: the settings' (then a null), the statement's (then a null), the
    // Sync. Whatever happens, everything is read before the pipeline is left.
    PgResult settings, statement;
    bool synced = false;
    for (int guard = 0; sent && !synced && guard < 16; ++guard) {
        PGresult* r = PQgetResult(conn);
        if (!r) {
            if (PQstatus(conn) != CONNECTION_OK)
                break;
            continue;
        }
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
            synced = true;
            PQclear(r);
        } else if (!settings) {
            settings.reset(r);
        } else if (!statement) {
            statement.reset(r);
        } else {
            PQclear(r);
        }
    }
    PQexitPipelineMode(conn);
    if (!sent || !synced || !settings || !statement)
        throw DbError(errorText(statement ? statement.get() : settings.get(), conn),
                      sqlStateOf(statement ? statement.get() : settings.get()), PQstatus(conn) != CONNECTION_OK);
    const ExecStatusType settingsStatus = PQresultStatus(settings.get());
    if (settingsStatus != PGRES_TUPLES_OK && settingsStatus != PGRES_COMMAND_OK)
        return settings;
    return statement;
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
