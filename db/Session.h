#pragma once

#include <QObject>
#include <QString>

typedef struct pg_conn PGconn;

namespace db {

// The one database session of the terminal: a libpq connection opened from an
// "account/password@host:port:service" connect string. Statements bind to it and connect it
// on demand. The connected test is local (no round trip); after a statement has failed
// because the connection was lost, the session reports itself disconnected.
class Session : public QObject
{
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // "account/password@host:port:service". Host and port may be empty parts.
    void setConnectString(const QString& connectString);
    // SSL mode handed to libpq ("prefer" when never set).
    void setSslMode(const QString& sslMode);

    // Opens the connection with the current connect string; throws DbError on failure and
    // leaves the session closed. A connected session is closed first.
    void connect();
    // Local test of the connection state: PQstatus, no server round trip.
    bool isConnected() const;
    // Drops the connection, if any. Never throws.
    void close();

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
    PGconn* m_conn = nullptr;
    QString m_account;
    QString m_password;
    QString m_host;
    QString m_port;
    QString m_database;
    QString m_sslMode = QStringLiteral("prefer");
};

} // namespace db
