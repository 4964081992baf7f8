// The exchange's trading mix (new preliminary bids, firm offers, acceptances through the
// PKG_ACCEPT procedures, as terminals send them) from 8 concurrent clients, against pgbench's
// built-in TPC-B-like script with 8 clients on the same server, in one run. Both reach the
// server over TCP on the loopback address and commit durably: the throwaway cluster's
// fsync/synchronous_commit shortcuts are switched off for the run and restored afterwards.
#include "db/Session.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int Clients = 8;
constexpr int Seconds = 8;
constexpr int WarmupSeconds = 2;
constexpr int PgbenchScale = 8; // one branch per client, as pgbench's documentation advises

using Clock = std::chrono::steady_clock;

struct Trader
{
    std::string id;
    int bank;
    QByteArray credential; // the trader's session credential
};

PGresult* execOrThrow(PGconn* c, const char* sql)
{
    PGresult* r = PQexec(c, sql);
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        const std::string m = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(std::string(sql) + ": " + m);
    }
    return r;
}

QString show(PGconn* c, const char* setting)
{
    PGresult* r = execOrThrow(c, (std::string("SHOW ") + setting).c_str());
    const QString v = QString::fromLatin1(PQgetvalue(r, 0, 0));
    PQclear(r);
    return v;
}

// Makes the cluster commit durably for the benchmark's lifetime.
class DurableCommits
{
public:
    explicit DurableCommits(PGconn* admin) : m_admin(admin)
    {
        apply("ALTER SYSTEM SET fsync = on", "ALTER SYSTEM SET synchronous_commit = on",
              "ALTER SYSTEM SET full_page_writes = on");
        for (int i = 0; i < 50
                        && !(show(m_admin, "fsync") == QLatin1String("on")
                             && show(m_admin, "synchronous_commit") == QLatin1String("on")
                             && show(m_admin, "full_page_writes") == QLatin1String("on"));
             ++i)
            QThread::msleep(100);
        if (show(m_admin, "fsync") != QLatin1String("on") || show(m_admin, "synchronous_commit") != QLatin1String("on"))
            throw std::runtime_error("the server did not switch to durable commits");
    }
    ~DurableCommits()
    {
        try {
            apply("ALTER SYSTEM RESET fsync", "ALTER SYSTEM RESET synchronous_commit",
                  "ALTER SYSTEM RESET full_page_writes");
        } catch (...) {
        }
    }

private:
    void apply(const char* a, const char* b, const char* c)
    {
        for (const char* sql : {a, b, c, "SELECT pg_reload_conf()"})
            PQclear(execOrThrow(m_admin, sql));
    }
    PGconn* m_admin;
};

// One package call as the terminal makes it, through its database session (which sends
// the acting trader's session credential with the call when checks are on); returns the
// code and the message.
int call(db::Session& session, const Trader& trader, bool checks, const char* sql, const std::vector<std::string>& args,
         std::string& message)
{
    if (checks)
        session.setTransactionSetting("vostrel.session", trader.credential);
    db::Request request;
    request.text = sql;
    // As the terminal sends its bid actions: a request id (and the live market's follow-up
    // while the exchange announces).
    request.exactlyOnce = true;
    for (const std::string& a : args)
        request.values.emplace_back(QByteArray::fromStdString(a));
    try {
        const db::PgResult r = session.execute(request);
        message = PQgetvalue(r.get(), 0, 1);
        return std::atoi(PQgetvalue(r.get(), 0, 0));
    } catch (const std::exception& e) {
        message = e.what();
        return -1;
    }
}

// The id that a success message names first ("... № 123 ...").
std::string firstNumber(const std::string& message)
{
    const std::string mark = "\xE2\x84\x96 "; // "№ "
    const size_t at = message.find(mark);
    if (at == std::string::npos)
        return {};
    size_t end = at + mark.size();
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])))
        ++end;
    return message.substr(at + mark.size(), end - at - mark.size());
}

const char* const NewZay = "CALL PKG_ACCEPT.NEW_ZAY($1, $2, $3, $4, $5, $6, $7, NULL, NULL)";
const char* const GoDeal = "CALL PKG_ACCEPT.GO_DEAL($1, $2, $3, NULL, NULL)";

// Runs the trading mix on every client until the deadline; returns completed calls. A
// client's cycle: its trader posts a preliminary bid of 1,000,000, traders of the two other
// banks offer 600,000 each, and the poster accepts both (a partial fill, then the rest).
long long trade(const testlib::TestDb& db, const std::vector<std::vector<Trader>>& desks, int seconds,
                bool checks = true)
{
    std::atomic<long long> done{0};
    std::atomic<bool> failed{false};
    std::string failure;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    // Qt's threads rather than bare ones: a call that takes longer than a moment is awaited
    // through a socket notifier, which needs the thread's own event dispatcher.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < int(desks.size()); ++i) {
        threads.emplace_back(QThread::create([&, i] {
            db::Session c;
            c.setSslMode(QStringLiteral("disable"));
            c.setConnectString(db.terminalConnectString());
            c.setNamedStatements(qEnvironmentVariableIntValue("VOSTREL_UNNAMED_STATEMENTS") != 1);
            c.connect();
            PQclear(PQexec(c.connection(), "SET synchronous_commit = on"));
            // Each client is a terminal with sessions of its own, as a dealer's desk has.
            const std::vector<Trader>& traders = desks[size_t(i)];
            const Trader& owner = traders[i % traders.size()];
            std::vector<const Trader*> others;
            for (const Trader& t : traders)
                if (t.bank != owner.bank && (others.empty() || others.back()->bank != t.bank))
                    others.push_back(&t);
            const std::string tool = std::to_string(1 + i % 4);
            std::string message;
            long long mine = 0;
            for (int cycle = 0; Clock::now() < deadline && !failed; ++cycle) {
                const int side = cycle % 2;
                const std::string rate = std::to_string(12400 + cycle % 100) + ".25";
                auto ok = [&](int code) {
                    if (code == 0)
                        return ++mine, true;
                    if (!failed.exchange(true))
                        failure = message;
                    return false;
                };
                if (!ok(call(c, owner, checks, NewZay,
                             {tool, owner.id, "1", std::to_string(side), "1000000", rate, "0"}, message)))
                    break;
                const std::string pre = firstNumber(message);
                std::string offers[2];
                bool good = true;
                for (int k = 0; k < 2 && good; ++k) {
                    good = ok(call(c, *others[k], checks, NewZay,
                                   {tool, others[k]->id, "0", std::to_string(1 - side), "600000", rate, pre}, message));
                    offers[k] = firstNumber(message);
                }
                for (int k = 0; k < 2 && good; ++k)
                    good = ok(call(c, owner, checks, GoDeal, {owner.id, pre, offers[k]}, message));
                if (!good)
                    break;
            }
            done += mine;
        }));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread>& t : threads)
        t->wait();
    if (failed)
        throw std::runtime_error("a trading call failed: " + failure);
    return done;
}

double pgbenchTps(const QString& pgbench, const QStringList& conn, int seconds)
{
    QProcess p;
    QStringList args = conn;
    args << QStringLiteral("-n") << QStringLiteral("-M") << QStringLiteral("prepared") << QStringLiteral("-c")
         << QString::number(Clients) << QStringLiteral("-j") << QString::number(Clients) << QStringLiteral("-T")
         << QString::number(seconds) << QStringLiteral("bench_pgbench");
    p.start(pgbench, args);
    if (!p.waitForFinished(seconds * 1000 + 60000) || p.exitCode() != 0)
        throw std::runtime_error("pgbench failed: " + p.readAllStandardError().toStdString());
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("tps = ([0-9.]+) \\(without initial connection time\\)")).match(out);
    if (!m.hasMatch())
        throw std::runtime_error("no tps in pgbench output: " + out.toStdString());
    return m.captured(1).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        testlib::TestDb& db = testlib::TestDb::instance();
        PGconn* admin = db.connectAsSuperuser();
        PQclear(execOrThrow(admin, "SET client_min_messages = warning"));
        struct Finish
        {
            PGconn* c;
            ~Finish() { PQfinish(c); }
        } finish{admin};
        DurableCommits durable(admin);

        QString pgbench = QStandardPaths::findExecutable(QStringLiteral("pgbench"));
        if (pgbench.isEmpty())
            pgbench = QStringLiteral("/usr/lib/postgresql/15/bin/pgbench");
        // pgbench reaches the server as the terminals do, over TCP on the loopback address,
        // as an account of its own with a password made for the run; so that both sides pay
        // for the same transport. VOSTREL_PGBENCH_SOCKET=1: over the Unix socket instead.
        const bool overSocket = qEnvironmentVariableIntValue("VOSTREL_PGBENCH_SOCKET") == 1;
        const QByteArray password = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                                    + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const QStringList conn = {
            QStringLiteral("-h"), overSocket ? QString::fromLocal8Bit(qgetenv("VOSTREL_TEST_SOCKET_DIR")) : db.host(),
            QStringLiteral("-p"), db.port(),
            QStringLiteral("-U"), QStringLiteral("bench_pgbench")};
        qputenv("PGOPTIONS", "-c synchronous_commit=on");
        qputenv("PGPASSWORD", password);
        PQclear(execOrThrow(admin, "DROP DATABASE IF EXISTS bench_pgbench"));
        PQclear(execOrThrow(admin, "DROP ROLE IF EXISTS bench_pgbench"));
        {
            const std::string role = "CREATE ROLE bench_pgbench LOGIN PASSWORD '" + password.toStdString() + "'";
            PQclear(execOrThrow(admin, role.c_str()));
        }
        PQclear(execOrThrow(admin, "CREATE DATABASE bench_pgbench OWNER bench_pgbench"));
        {
            QProcess init;
            init.start(pgbench, QStringList(conn)
                                    << QStringLiteral("-i") << QStringLiteral("-q") << QStringLiteral("-s")
                                    << QString::number(PgbenchScale) << QStringLiteral("bench_pgbench"));
            if (!init.waitForFinished(300000) || init.exitCode() != 0)
                throw std::runtime_error("pgbench -i failed: " + init.readAllStandardError().toStdString());
        }

        // Every demo trader of the three commercial banks logs in, as the terminal does.
        std::vector<Trader> traders;
        PGresult* r = execOrThrow(admin, "SELECT us_id, us_bank FROM mon_var_user WHERE us_bank > 100 "
                                         "AND us_blocked = 0 ORDER BY us_id");
        for (int i = 0; i < PQntuples(r); ++i)
            traders.push_back({PQgetvalue(r, i, 0), std::atoi(PQgetvalue(r, i, 1)), QByteArray()});
        PQclear(r);
        PQclear(execOrThrow(admin, "UPDATE internal.exchange_config SET session_ttl_seconds = 3600"));
        PGconn* terminal = db.connectAsTerminal();
        std::vector<std::vector<Trader>> desks(Clients, traders);
        for (std::vector<Trader>& desk : desks) {
            for (Trader& t : desk) {
                PGresult* login = execOrThrow(admin,
                                              ("SELECT us_login FROM mon_var_user WHERE us_id = " + t.id).c_str());
                t.credential = db.openTraderSession(terminal, QString::fromUtf8(PQgetvalue(login, 0, 0)));
                PQclear(login);
                const char* values[] = {t.id.c_str()};
                PQclear(
                    PQexecParams(terminal, "CALL PKG_AVTOR.GOIN($1, NULL)", 1, nullptr, values, nullptr, nullptr, 0));
            }
        }
        PQfinish(terminal);
        if (traders.size() < 3)
            throw std::runtime_error("the demo traders are missing");

        trade(db, desks, WarmupSeconds);
        // For work on the exchange's packages: the trading mix alone, for the given seconds.
        if (const int alone = qEnvironmentVariableIntValue("VOSTREL_TRADE_ONLY_SECONDS"); alone > 0) {
            // VOSTREL_TRADE_CLIENTS: fewer clients than the comparison's, e.g. one for the
            // cost of a call without others running.
            const int clients = qEnvironmentVariableIntValue("VOSTREL_TRADE_CLIENTS");
            if (clients > 0 && clients < Clients)
                desks.resize(size_t(clients));
            std::printf("trading mix alone for %d s\n", alone); // a mark for a reader of the server's CPU time
            std::fflush(stdout);
            QThread::sleep(2);
            const long long calls = trade(db, desks, alone);
            std::printf("trading mix alone: %lld calls, %.0f calls/s\n", calls, double(calls) / alone);
            return 0;
        }
        pgbenchTps(pgbench, conn, WarmupSeconds);
        // Neither side pays for writing out the other's set-up.
        PQclear(execOrThrow(admin, "CHECKPOINT"));

        // Two rounds in opposite order, so that neither side always runs on a warmer server.
        double ours = 0, theirs = 0;
        ours += double(trade(db, desks, Seconds)) / Seconds;
        theirs += pgbenchTps(pgbench, conn, Seconds);
        theirs += pgbenchTps(pgbench, conn, Seconds);
        ours += double(trade(db, desks, Seconds)) / Seconds;
        ours /= 2;
        theirs /= 2;

        std::printf("trading_vs_pgbench: %d clients each, %d s x 2 rounds, fsync=%s synchronous_commit=%s; "
                    "trading mix %.0f calls/s (PKG_ACCEPT, one transaction each); "
                    "pgbench TPC-B-like (scale %d, prepared, over %s) %.0f tps\n",
                    Clients, Seconds, qPrintable(show(admin, "fsync")), qPrintable(show(admin, "synchronous_commit")),
                    ours, PgbenchScale, overSocket ? "the Unix socket" : "TCP", theirs);
        std::printf("bench trading_vs_pgbench ratio %.3f target >=1.0\n", ours / theirs);

        // The same mix without the session checks: the terminal sends no credential and, in
        // this throwaway database only, the one function that checks it is a no-op that
        // names no trader (the packages then skip the comparison). Rounds alternate again.
        PGresult* def = execOrThrow(admin, "SELECT pg_get_functiondef('internal.caller()'::regprocedure)");
        const std::string checking = PQgetvalue(def, 0, 0);
        PQclear(def);
        const char* const noCheck =
            "CREATE OR REPLACE FUNCTION internal.caller() RETURNS internal.trader_session "
            "LANGUAGE sql SET search_path = pg_catalog AS 'SELECT NULL::internal.trader_session'";
        double on = 0, off = 0;
        for (int round = 0; round < 2; ++round) {
            for (const bool checks : {round == 0, round != 0}) {
                PQclear(execOrThrow(admin, checks ? checking.c_str() : noCheck));
                (checks ? on : off) += double(trade(db, desks, Seconds, checks)) / Seconds;
            }
        }
        PQclear(execOrThrow(admin, checking.c_str()));
        std::printf("session_check_overhead: trading mix %.0f calls/s with the session credential checked "
                    "(sent pipelined with every call), %.0f calls/s without\n",
                    on / 2, off / 2);
        std::printf("bench session_check_overhead ratio %.3f target <=1.15\n", off / on);
        PQclear(execOrThrow(admin, "DROP DATABASE IF EXISTS bench_pgbench"));
        PQclear(execOrThrow(admin, "DROP ROLE IF EXISTS bench_pgbench"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench trading_vs_pgbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
