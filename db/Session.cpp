#include "db/Session.h"

#include "db/DbError.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <vector>

namespace db {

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

PGconn* Session::connection()
{
    if (!isConnected())
        connect();
    return m_conn;
}

} // namespace db
