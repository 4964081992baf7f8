/*
 * Gives a test suite a PostgreSQL database of its own, cloned from a template, and the connections
 * and logins to work with it. The TestDb singleton creates the database on first use, keeps a
 * superuser connection in m_admin for exec, scalar and rows, and drops the database when it is
 * destroyed. Logins for a bare connection and for the terminal's session share one sequence in
 * openSession and differ only in the callbacks they pass. Failed SQL mostly surfaces as
 * std::runtime_error, while RunSql reports it as a value.
 */
#include "testlib/TestDb.h"

#include "db/Session.h"
#include "db/Statement.h"
#include "session/U_DM.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace testlib {

namespace {

QString env(const char* name)
{
    const QString value = QString::fromUtf8(qgetenv(name));
    // Unset and empty are treated alike, so a missing setting stops at once with its name.
    if (value.isEmpty())
        throw std::runtime_error(std::string("test environment variable missing: ") + name
                                 + " (run the suites through script/test)");
    return value;
}

PGconn* connectOrThrow(const QList<QPair<QByteArray, QByteArray>>& params)
{
    // The arrays hold pointers into params, which outlives the call; libpq finds their end by the
    // null entries.
    std::vector<const char*> keys, values;
    for (const auto& p : params) {
        keys.push_back(p.first.constData());
        values.push_back(p.second.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("test database connection failed: " + message);
    }
    // ISO output is what fromText parses; DMY makes the server read an ambiguous date such as
    // 03.04.2024 as 3 April.
    PGresult* r = PQexec(conn, "SET datestyle = ISO, DMY");
    PQclear(r);
    return conn;
}

QVariant fromText(PGresult* r, int row, int col)
{
    // A database null becomes an invalid QVariant, distinct from zero or an empty string.
    if (PQgetisnull(r, row, col))
        return QVariant();
    const QByteArray text(PQgetvalue(r, row, col), PQgetlength(r, row, col));
    // The cases are type OIDs as PQftype reports them; a type not listed comes back as plain text.
    switch (PQftype(r, col)) {
    case 20:
    case 21:
    case 23:
        return text.toLongLong();
    case 700:
    case 701:
    case 1700:
        return text.toDouble();
    case 16:
        return text == "t";
    case 1082:
        return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    case 1114:
        // Nineteen characters cover "2024-01-31 10:15:30"; a fraction of a second behind them is
        // cut off, as the format has no place for it.
        return QDateTime::fromString(QString::fromLatin1(text.left(19)), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
        return QString::fromUtf8(text);
    }
}

// Runs one statement with bound parameters and returns its result, which the caller must clear.
// Failures throw with the server's message and the SQL text, after the result has been freed.
PGresult* run(PGconn* conn, const QString& sql, const QVariantList& params)
{
    std::vector<QByteArray> storage;
    std::vector<const char*> values;
    // values points into storage, so room for all parameters is reserved and the elements stay
    // where they are.
    storage.reserve(params.size());
    for (const QVariant& v : params) {
        if (v.isNull()) {
            // A null pointer is how libpq passes SQL NULL. Nothing is stored for it, so storage
            // can be shorter than values.
            values.push_back(nullptr);
            continue;
        }
        if (v.typeId() == QMetaType::QDate)
            storage.push_back(v.toDate().toString(Qt::ISODate).toUtf8());
        else if (v.typeId() == QMetaType::Double)
            storage.push_back(QByteArray::number(v.toDouble(), 'g', 17));
        else
            storage.push_back(v.toString().toUtf8());
        values.push_back(storage.back().constData());
    }
    const QByteArray text = sql.toUtf8();
    // No parameter types are given, so the server infers them from the statement; the final 0 asks
    // for results as text.
    PGresult* r = PQexecParams(conn, text.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error("test SQL failed: " + message + "\n" + sql.toStdString());
    }
    return r;
}

} // namespace

void ConnCloser::operator()(PGconn* conn) const
{
    PQfinish(conn);
}

QVariantList Values(const db::Statement* s, const QString& field)
{
    QVariantList out;
    // The column is looked up once, before the loop over the rows.
    const int column = s->columnIndex(field);
    for (int row = 0; row < s->rowCount(); ++row)
        out << s->value(row, column);
    return out;
}

QList<qlonglong> Ids(const db::Statement* s, const QString& field)
{
    QList<qlonglong> out;
    for (const QVariant& v : Values(s, field))
        out << v.toLongLong();
    return out;
}

// For tests that expect a refusal: an error is returned with its SQLSTATE and primary message
// instead of being thrown. Of a query's result only the first row is kept, as text, beside the row
// count.
SqlOutcome RunSql(PGconn* conn, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    PGresult* r = PQexecParams(conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    SqlOutcome o;
    const ExecStatusType status = PQresultStatus(r);
    o.ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    if (!o.ok) {
        o.sqlState = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        o.error = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    } else if (status == PGRES_TUPLES_OK) {
        o.rows = PQntuples(r);
        for (int c = 0; c < PQnfields(r) && o.rows > 0; ++c)
            o.first.insert(QString::fromUtf8(PQfname(r, c)),
                           PQgetisnull(r, 0, c) ? QVariant() : QVariant(QString::fromUtf8(PQgetvalue(r, 0, c))));
    } else {
        // The count comes as text, "3" after an update of three rows, and empty for commands that
        // count nothing, which gives 0.
        o.rows = QByteArray(PQcmdTuples(r)).toInt();
    }
    PQclear(r);
    return o;
}

// Returns the first row by column name, with typed values, or an empty map when there is no row.
// Errors throw, as in run.
QVariantMap CallOn(PGconn* conn, const QString& sql, const QVariantList& params)
{
    PGresult* r = run(conn, sql, params);
    QVariantMap row;
    for (int c = 0; c < PQnfields(r) && PQntuples(r) > 0; ++c)
        row.insert(QString::fromUtf8(PQfname(r, c)), fromText(r, 0, c));
    PQclear(r);
    return row;
}

TestDb& TestDb::instance()
{
    // Built on the first call and destroyed at program exit, so a process works on one database
    // throughout.
    static TestDb db;
    return db;
}

TestDb::TestDb()
{
    m_port = env("VOSTREL_TEST_PORT");
    const QString templ = env("VOSTREL_TEST_TEMPLATE");
    const QString suite = QFileInfo(QCoreApplication::applicationFilePath()).baseName().toLower();
    // For a suite "boardtest" with process id 4711 this gives something like
    // t_boardtest_4711_8123. Process id and random number keep parallel suites apart, and cutting
    // the suite to 30 characters keeps the name within PostgreSQL's 63 bytes.
    m_name = QStringLiteral("t_%1_%2_%3")
                 .arg(suite.left(30))
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::global()->bounded(100000));

    // The new database cannot create itself, so the work is done from the "postgres" database.
    PGconn* maintenance = connectOrThrow({{"host", env("VOSTREL_TEST_SOCKET_DIR").toUtf8()},
                                          {"port", m_port.toUtf8()},
                                          {"user", env("VOSTREL_TEST_SUPERUSER").toUtf8()},
                                          {"dbname", "postgres"}});
    // Identifiers cannot be bound; both names are our own, built above from safe characters.
    PQclear(run(maintenance, QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\"").arg(m_name, templ), {}));
    // A database's own rights are not copied from its template; the exchange's installer
    // takes TEMPORARY from everybody, and so does every copy.
    PQclear(run(maintenance, QStringLiteral("REVOKE TEMPORARY ON DATABASE \"%1\" FROM PUBLIC").arg(m_name), {}));
    PQfinish(maintenance);

    m_admin = connectOrThrow({{"host", env("VOSTREL_TEST_SOCKET_DIR").toUtf8()},
                              {"port", m_port.toUtf8()},
                              {"user", env("VOSTREL_TEST_SUPERUSER").toUtf8()},
                              {"dbname", m_name.toUtf8()}});
    // Code that reads this variable, here or in a child process started later, then finds the
    // suite's own database.
    qputenv("VOSTREL_DB_NAME", m_name.toUtf8());
}

TestDb::~TestDb()
{
    // The own connection goes first, because the database is dropped over a separate one.
    if (m_admin)
        PQfinish(m_admin);
    // An exception must not leave a destructor.
    try {
        PGconn* maintenance = connectOrThrow({{"host", qgetenv("VOSTREL_TEST_SOCKET_DIR")},
                                              {"port", m_port.toUtf8()},
                                              {"user", qgetenv("VOSTREL_TEST_SUPERUSER")},
                                              {"dbname", "postgres"}});
        // FORCE ends sessions that are still connected, which would otherwise block the drop.
        PQclear(run(maintenance, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(m_name), {}));
        PQfinish(maintenance);
    } catch (...) {
        // The throwaway cluster goes away with the test run anyway.
    }
}

QString TestDb::terminalConnectString() const
{
    // The order is account/password@host:port:database.
    return env("VOSTREL_DB_ACCOUNT") + QLatin1Char('/') + env("VOSTREL_DB_PASSWORD") + QLatin1Char('@') + host()
           + QLatin1Char(':') + m_port + QLatin1Char(':') + m_name;
}

PGconn* TestDb::connectAsTerminal() const
{
    // Always a new connection, which the caller has to close.
    return connectOrThrow({{"host", host().toUtf8()},
                           {"port", m_port.toUtf8()},
                           {"user", env("VOSTREL_DB_ACCOUNT").toUtf8()},
                           {"password", env("VOSTREL_DB_PASSWORD").toUtf8()},
                           {"sslmode", "disable"},
                           {"dbname", m_name.toUtf8()}});
}

QString TestDb::participantPassword()
{
    // The same password whichever suite sets it: roles belong to the whole cluster.
    return env("VOSTREL_DB_PASSWORD") + QStringLiteral("-bank");
}

// Connects as the bank's own database role, setting that role's password first if this object has
// not done so yet. A refused connection returns null and fills error when given; a failure to set
// the password throws.
PGconn* TestDb::connectAsParticipant(int bank, QString* error)
{
    const QString password = participantPassword();
    // Roles belong to the whole cluster, so suites run side by side set the same password
    // on the same role, and the catalogue refuses one of two such changes made at the same
    // moment ("tuple concurrently updated"): that one is made again, a few times at most.
    for (int attempt = 1; !m_accountsReady.contains(bank); ++attempt) {
        try {
            exec(QStringLiteral("SELECT admin.set_account_password($1, $2)"), {bank, password});
            // Being in the set also ends the loop, so each bank's password is set once per TestDb.
            m_accountsReady.insert(bank);
        } catch (const std::runtime_error& e) {
            // Other errors are passed on at once, this one after the fifth attempt. The waits in
            // between are 50, 100, 150 and 200 ms, half a second in total.
            if (attempt == 5 || !QByteArray(e.what()).contains("concurrently updated"))
                throw;
            QThread::msleep(50 * attempt);
        }
    }
    const QByteArray user = QStringLiteral("vostrel_bank_%1").arg(bank).toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "sslmode", "dbname", nullptr};
    const QByteArray hostText = host().toUtf8(), portText = m_port.toUtf8(), pw = password.toUtf8(),
                     db = m_name.toUtf8();
    const char* values[] = {hostText.constData(),
                            portText.constData(),
                            user.constData(),
                            pw.constData(),
                            "disable",
                            db.constData(),
                            nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    // A failed connection object still has to be freed, and its message is taken before that.
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

void TestDb::presentCredential(PGconn* conn, const QByteArray& credential)
{
    const char* values[] = {credential.constData()};
    // The false makes the setting last for the connection rather than for one transaction, so
    // later statements see it too.
    PGresult* r = PQexecParams(conn, "SELECT set_config('vostrel.session', $1, false)", 1, nullptr, values, nullptr,
                               nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok)
        throw std::runtime_error("could not present the session credential: " + std::string(PQerrorMessage(conn)));
}

QByteArray TestDb::openTraderSession(PGconn* conn, const QString& login, const QString& password)
{
    // Adapts libpq to the LoginCall that openSession expects: it returns row 0, where a CALL
    // delivers its output parameters, by column name. A null output arrives as an empty string.
    auto call = [conn](const char* sql, const QList<QByteArray>& params) {
        std::vector<const char*> values;
        for (const QByteArray& p : params)
            values.push_back(p.isNull() ? nullptr : p.constData());
        PGresult* r = PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        QVariantMap out;
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("login call failed: " + message);
        }
        for (int c = 0; c < PQnfields(r); ++c)
            out.insert(QString::fromUtf8(PQfname(r, c)), QString::fromUtf8(PQgetvalue(r, 0, c)));
        PQclear(r);
        return out;
    };
    const QVariantMap opened = openSession(
        call, [conn](const QByteArray& key) { presentCredential(conn, key); }, login, password);
    return opened.value(QStringLiteral("p_session_key")).toByteArray();
}

// The login sequence shared by both kinds of connection. It presents a random key, checks login
// and password, confirms the token if the user has one, asks for the session key and presents that
// in place of the random one. The steps depend on each other and must keep this order.
QVariantMap TestDb::openSession(const LoginCall& call, const std::function<void(const QByteArray&)>& present,
                                const QString& login, const QString& password)
{
    // Two 64-bit numbers make 32 hex digits; the padding keeps leading zeros, so 0xab becomes
    // 00000000000000ab.
    present(QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'));
    const QVariantMap verdict = call("CALL PKG_AVTOR.LOGIN($1, $2, NULL, NULL, NULL, NULL)",
                                     {login.toUtf8(), password.toUtf8()});
    if (verdict.value(QStringLiteral("p_errcode")).toInt() != 0)
        throw std::runtime_error("login refused: " + login.toStdString());
    const QByteArray user = verdict.value(QStringLiteral("p_usercode")).toByteArray();
    if (verdict.value(QStringLiteral("p_token_ver")).toInt() != 0) {
        // The serial is read over the superuser connection, standing in for the token a real user
        // would hold.
        const QByteArray serial = scalar(
                                      QStringLiteral("SELECT token_serial FROM internal.user_secret WHERE us_id = $1"),
                                      {user.toInt()})
                                      .toByteArray();
        call("CALL PKG_AVTOR.TOKEN_SN($1, $2)", {user, serial});
    }
    QVariantMap opened = call("CALL PKG_AVTOR.SESSION_KEY($1, NULL, NULL, NULL, NULL)", {user});
    if (opened.value(QStringLiteral("p_errcode")).toInt() != 0)
        throw std::runtime_error("no session: " + opened.value(QStringLiteral("p_errmess")).toString().toStdString());
    present(opened.value(QStringLiteral("p_session_key")).toByteArray());
    // The user code comes from the first call, so it is added here for logIn, which reads both
    // from one map.
    opened.insert(QStringLiteral("p_usercode"), user);
    return opened;
}

// Replaces the global FrmDM with a new data module and connects it to this database. SSL mode and
// connect string have to be set before connect() uses them.
TFrmDM* TestDb::connectDataModule(QObject* owner)
{
    FrmDM = new TFrmDM(owner);
    FrmDM->Sess->setSslMode(QStringLiteral("disable"));
    FrmDM->Sess->setConnectString(terminalConnectString());
    FrmDM->Sess->connect();
    return FrmDM;
}

void TestDb::logIn(db::Session* session, const QString& login, const QString& password)
{
    // A trader's open session is used again: a login costs a password hash on the server.
    const auto cached = m_credentials.find(login);
    // A remembered key is used only if the server still has it as open and used within the last 60
    // seconds; otherwise the full login below runs. The table is searched by the key's SHA-256
    // hash.
    if (cached != m_credentials.end()
        && scalar(QStringLiteral(
                      "SELECT count(*) FROM internal.trader_session WHERE key_hash = sha256(convert_to($1, 'UTF8')) "
                      "AND state = 'open' AND last_used > clock_timestamp() - interval '60 seconds'"),
                  {QString::fromLatin1(cached->second)})
                   .toInt()
               == 1) {
        session->setTransactionSetting("vostrel.session", cached->second);
        // Renews the time of last use, so the next logIn again has 60 seconds.
        exec(
            QStringLiteral(
                "UPDATE internal.trader_session SET last_used = clock_timestamp() WHERE key_hash = sha256(convert_to($1, 'UTF8'))"),
            {QString::fromLatin1(cached->second)});
        // Without a login call there are no output parameters, so user code and regulator flag are
        // read from the tables. An unknown login would yield 0 and false.
        const QVariantList row =
            rows(QStringLiteral("SELECT u.us_id, EXISTS (SELECT FROM internal.regulator r WHERE r.ba_id = u.us_bank) "
                                "FROM mon_var_user u WHERE lower(u.us_login) = lower($1)"),
                 {login})
                .value(0);
        SessionContext.UserCode = row.value(0).toInt();
        SessionContext.Regulator = row.value(1).toBool();
        return;
    }
    // The same adapter as in openTraderSession, but through the terminal's own session, so the
    // login runs on the connection under test.
    auto call = [session](const char* sql, const QList<QByteArray>& params) {
        db::Request request;
        request.text = sql;
        for (const QByteArray& p : params)
            request.values.push_back(p);
        const db::PgResult r = session->execute(request);
        QVariantMap out;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            out.insert(QString::fromUtf8(PQfname(r.get(), c)), QString::fromUtf8(PQgetvalue(r.get(), 0, c)));
        return out;
    };
    const QVariantMap opened = openSession(
        call, [session](const QByteArray& key) { session->setTransactionSetting("vostrel.session", key); }, login,
        password);
    const QByteArray user = opened.value(QStringLiteral("p_usercode")).toByteArray();
    // Remembered for the reuse above, replacing an older key of the same login.
    m_credentials[login] = opened.value(QStringLiteral("p_session_key")).toByteArray();
    SessionContext.UserCode = user.toInt();
    SessionContext.Regulator = opened.value(QStringLiteral("p_regulator")).toInt() != 0;
}

PGconn* TestDb::connectAsSuperuser() const
{
    // Independent of m_admin, for tests that need a second superuser connection; the caller closes
    // it.
    return connectOrThrow({{"host", env("VOSTREL_TEST_SOCKET_DIR").toUtf8()},
                           {"port", m_port.toUtf8()},
                           {"user", env("VOSTREL_TEST_SUPERUSER").toUtf8()},
                           {"dbname", m_name.toUtf8()}});
}

void TestDb::exec(const QString& sql, const QVariantList& params)
{
    PQclear(run(m_admin, sql, params));
}

QVariant TestDb::scalar(const QString& sql, const QVariantList& params)
{
    PGresult* r = run(m_admin, sql, params);
    // No row gives an invalid QVariant, the same as a null value.
    const QVariant v = PQntuples(r) > 0 && PQnfields(r) > 0 ? fromText(r, 0, 0) : QVariant();
    PQclear(r);
    return v;
}

QList<QVariantList> TestDb::rows(const QString& sql, const QVariantList& params)
{
    PGresult* r = run(m_admin, sql, params);
    QList<QVariantList> out;
    for (int i = 0; i < PQntuples(r); ++i) {
        QVariantList row;
        for (int c = 0; c < PQnfields(r); ++c)
            row << fromText(r, i, c);
        out << row;
    }
    PQclear(r);
    return out;
}

int TestDb::terminateTerminalBackends()
{
    // The conditions spare other databases and accounts on the cluster. The result is the number
    // of sessions that were told to end.
    return scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE datname = $1 AND usename = $2"),
                  {m_name, env("VOSTREL_DB_ACCOUNT")})
        .toInt();
}

// Restarts the whole cluster, so every connection to it breaks, those of other suites included.
void TestDb::restartServer()
{
    const QString pgBin = qEnvironmentVariable("VOSTREL_PGBIN", QStringLiteral("/usr/lib/postgresql/15/bin"));
    // script/test keeps the cluster's data beside its socket folder.
    const QString dataDir = QDir(env("VOSTREL_TEST_SOCKET_DIR") + QStringLiteral("/../pgdata")).canonicalPath();
    // "fast" disconnects clients instead of waiting for them, and -w returns only when the server
    // is up again or 60 seconds have passed.
    QStringList command{pgBin + QStringLiteral("/pg_ctl"),
                        QStringLiteral("-D"),
                        dataDir,
                        QStringLiteral("-l"),
                        dataDir + QStringLiteral("/../postgres.log"),
                        QStringLiteral("-m"),
                        QStringLiteral("fast"),
                        QStringLiteral("-w"),
                        QStringLiteral("-t"),
                        QStringLiteral("60"),
                        QStringLiteral("restart")};
    // The cluster runs as its owner: postgres when the tests run as root.
    if (QFileInfo(dataDir).ownerId() != uint(geteuid()))
        command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QFileInfo(dataDir).owner(),
                              QStringLiteral("--")}
                  + command;
    QProcess process;
    // The other account may not be allowed into the current folder, but it can enter the root.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    // start receives the list by reference, so it sees the arguments after takeFirst has removed
    // the program.
    process.start(command.takeFirst(), command);
    // The 90 seconds exceed pg_ctl's own 60, so normally pg_ctl reports the failure itself and its
    // output goes into the message.
    if (!process.waitForFinished(90000) || process.exitCode() != 0)
        throw std::runtime_error("pg_ctl restart failed: " + process.readAll().toStdString());
    reconnect();
}

void TestDb::reconnect()
{
    // PQreset reopens the connection within the same object, so copies of the pointer stay valid.
    // Session settings are lost with the old connection, which is why datestyle is set again.
    PQreset(m_admin);
    if (PQstatus(m_admin) != CONNECTION_OK)
        throw std::runtime_error(std::string("reconnecting to the server failed: ") + PQerrorMessage(m_admin));
    PQclear(run(m_admin, QStringLiteral("SET datestyle = ISO, DMY"), {}));
}

void TestDb::resetTrading()
{
    // RESTART IDENTITY sets the numbering back, so tests can count on the same ids after each
    // reset. The keys remembered in m_credentials are not touched.
    exec(QStringLiteral("TRUNCATE su_reklama, su_taklif, su_bitim, su_info, mon_var_session RESTART IDENTITY"));
    exec(QStringLiteral("UPDATE su_system SET vs_day = current_date, vs_state = 2"));
}

} // namespace testlib
