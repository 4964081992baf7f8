#include "db/Session.h"

#include "db/DbError.h"

#include <libpq-fe.h>

#include <QByteArray>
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
}

void Session::setSslMode(const QString& sslMode)
{
    m_sslMode = sslMode.isEmpty() ? QStringLiteral("prefer") : sslMode;
}

void Session::connect()
{
    close();
    if (m_host.isEmpty())
        throw DbError(QStringLiteral("Не указан сетевой адрес сервера БД"));

    const QByteArray host = m_host.toUtf8();
    const QByteArray port = m_port.toUtf8();
    const QByteArray database = m_database.toUtf8();
    const QByteArray user = m_account.toUtf8();
    const QByteArray password = m_password.toUtf8();
    const QByteArray sslMode = m_sslMode.toUtf8();

    // A dead or silent server must never freeze the terminal: bounded connect time-out,
    // keepalives and a TCP user time-out make libpq give up within seconds.
    const std::vector<const char*> keys = {
        "host", "port", "dbname", "user", "password", "sslmode", "connect_timeout",
        "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "tcp_user_timeout", "application_name", "client_encoding", "options", nullptr};
    const std::vector<const char*> values = {
        host.constData(), port.constData(), database.constData(), user.constData(),
        password.constData(), sslMode.constData(), "10", "1", "10", "5", "3", "10000",
        "vostrel", "UTF8", "-c datestyle=ISO,DMY -c intervalstyle=postgres", nullptr};

    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        throw DbError(message);
    }
    m_conn = conn;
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

PgResult Session::execute(const Request& request)
{
    PGconn* conn = connection();
    std::vector<const char*> values(request.values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i)
        if (request.values[i])
            values[i] = request.values[i]->constData();
    PgResult result(PQexecParams(conn, request.text.constData(), int(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw DbError(errorText(result.get(), conn), sqlStateOf(result.get()));
    return result;
}

PGconn* Session::connection()
{
    if (!isConnected())
        connect();
    return m_conn;
}

} // namespace db
