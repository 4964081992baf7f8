#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>

typedef struct pg_conn PGconn;
class QObject;
class TFrmDM;

namespace db {
class Session;
class Statement;
} // namespace db

namespace testlib {

// A libpq connection that is closed when it goes out of scope.
struct ConnCloser
{
    void operator()(PGconn* conn) const;
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;

// What one statement did on a libpq connection of a role under test: whether it succeeded,
// else its SQLSTATE and message; the rows it returned or changed, and the first row by
// column name.
struct SqlOutcome
{
    bool ok = false;
    QString sqlState;
    QString error;
    int rows = 0;
    QVariantMap first;
};
// Runs sql (no parameters) on conn; a refusal is an outcome, not an exception.
SqlOutcome RunSql(PGconn* conn, const QString& sql);
// Runs sql with the binds $1, $2, ... on conn (a role under test) and returns its first row
// by column name (a call's outputs); throws std::runtime_error when the statement fails.
QVariantMap CallOn(PGconn* conn, const QString& sql, const QVariantList& params = {});

// One field of an open statement's rows, in row order: as stored, and as whole numbers
// (bid, deal and session ids).
QVariantList Values(const db::Statement* s, const QString& field);
QList<qlonglong> Ids(const db::Statement* s, const QString& field);

// A database of its own for one test suite, cloned from the template that script/test
// prepared (schema, code tables, packages, roles, demo participants and traders; no bids),
// and dropped when the suite ends. It also sets VOSTREL_DB_NAME and the other deployment
// variables so that the terminal's own connection dialog and session reach this database.
//
// Environment set by script/test:
//   VOSTREL_TEST_SOCKET_DIR  unix socket folder of the throwaway cluster (superuser, trust)
//   VOSTREL_TEST_PORT        its TCP port on 127.0.0.1
//   VOSTREL_TEST_SUPERUSER   the cluster's superuser name
//   VOSTREL_TEST_TEMPLATE    the template database
//   VOSTREL_DB_ACCOUNT, VOSTREL_DB_PASSWORD, VOSTREL_DB_SSLMODE  the terminal role
class TestDb
{
public:
    // The suite's database, created on first use.
    static TestDb& instance();
    ~TestDb();

    QString name() const { return m_name; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString port() const { return m_port; }

    // "account/password@127.0.0.1:port:dbname" for the terminal role.
    QString terminalConnectString() const;
    // A new libpq connection as the terminal role (caller closes it with PQfinish).
    PGconn* connectAsTerminal() const;
    // A new libpq connection with the database account of one participant (the role
    // vostrel_bank_<bank> that admin.create_participant made), whose password this sets
    // first (caller closes it with PQfinish). Returns null when the server refuses it;
    // *error then holds the reason.
    PGconn* connectAsParticipant(int bank, QString* error = nullptr);
    // The password that connectAsParticipant gives every participant's account.
    static QString participantPassword();
    // A new libpq connection as the superuser (caller closes it with PQfinish).
    PGconn* connectAsSuperuser() const;

    // Superuser statements on the suite's database for arranging and checking data.
    // Parameters are binds $1, $2, ... Throws std::runtime_error on failure.
    void exec(const QString& sql, const QVariantList& params = {});
    QVariant scalar(const QString& sql, const QVariantList& params = {});
    QList<QVariantList> rows(const QString& sql, const QVariantList& params = {});

    // Logs a trader in on a libpq connection as the terminal does (LOGIN with a login key,
    // the token check for a token user, SESSION_KEY) and keeps the session credential as the
    // connection's setting vostrel.session, so that every later call presents it. Returns
    // the credential; throws std::runtime_error when the exchange refuses.
    QByteArray openTraderSession(PGconn* conn, const QString& login,
                                 const QString& password = QStringLiteral("demo123"));
    // The same on the terminal's own database session: the credential becomes the session's
    // per-transaction setting, as after the login dialog; SessionContext.UserCode is set.
    void logIn(db::Session* session, const QString& login, const QString& password = QStringLiteral("demo123"));
    // The terminal's data module (FrmDM), owned by owner, with its session connected to this
    // database as the terminal role over the loopback without TLS, as after the connection
    // dialog; nobody logged in yet.
    TFrmDM* connectDataModule(QObject* owner = nullptr);
    // Presents a credential on a libpq connection (empty: none).
    static void presentCredential(PGconn* conn, const QByteArray& credential);

    // Ends every connection of the terminal role to this database (pg_terminate_backend).
    int terminateTerminalBackends();
    // Restarts the whole throwaway cluster (pg_ctl restart, fast shutdown) and reconnects the
    // superuser connection; every other connection is lost. For tests of reconnection only:
    // suites running in parallel on the same cluster would lose theirs too.
    void restartServer();
    // Opens the superuser connection anew after the server went away under it (restarted or
    // restored by a script); throws when the server does not answer.
    void reconnect();

    // Deletes all bids, deals, deal information, sessions and audit rows; resets the day to
    // today with the trading day open. Cheap isolation between test functions.
    void resetTrading();

private:
    using LoginCall = std::function<QVariantMap(const char*, const QList<QByteArray>&)>;
    // The terminal's login flow over any transport: a fresh login key presented, LOGIN, the
    // token check for a token user, SESSION_KEY and its credential presented. Returns
    // SESSION_KEY's outputs with the trader's p_usercode; throws when the exchange refuses.
    QVariantMap openSession(const LoginCall& call, const std::function<void(const QByteArray&)>& present,
                            const QString& login, const QString& password);

    TestDb();
    QString m_name;
    QString m_port;
    QSet<int> m_accountsReady; // participants whose account password this process has set
    PGconn* m_admin = nullptr;
    std::map<QString, QByteArray> m_credentials; // logIn's sessions by user name
};

} // namespace testlib
