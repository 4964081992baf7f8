// How the status refresh holds up as terminals are added: 50 and then 2,000 simulated
// terminals (bench/LoadTerminals.h) trade through PgBouncer in transaction mode, configured
// from the operators' template, in front of the benchmark's exchange. Each group logs in,
// warms up and is measured for the same time; the status call's p99 with 2,000 divided by
// its p99 with 50 is the figure. Also told: the board refresh, bid actions, errors and the
// CPU of the database server, the pooler and the load generator.
//
// Limits the run needs are raised for the run only: the file limit of this process and of the
// pooler, the accounts' connection limits and, when the pools need it, the server's
// max_connections (back at its next start).
//
// VOSTREL_LOAD_TERMINALS and VOSTREL_LOAD_SECONDS change the larger group and the measured
// time, VOSTREL_LOAD_POOL_SIZE the pooler's server connections per account and
// VOSTREL_LOAD_THREADS the load generator's threads, for a try; the figure is taken with the
// defaults. VOSTREL_LOAD_TRACE names a file for every measured status call (writeTrace).
#include "LoadTerminals.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SmallGroup = 50;
constexpr int DefaultLargeGroup = 2000;
constexpr int DefaultMeasureSeconds = 60;
constexpr int DefaultThreads = 4;
constexpr int LoginBoundSeconds = 120;
constexpr int StopBoundSeconds = 20;
// The market: participants (banks) with this many dealers' terminals each, numbered from
// 101 (the demo's three banks, then more made for the run). A participant's board shows its
// own bids, so its size follows the participant's dealers, not the whole market's.
constexpr int DefaultDealersPerBank = 20;
constexpr int FirstBank = 101;
// Server connections the benchmark's pooler keeps per participant's account: its 20
// dealers seldom have more than a call or two in flight at once, and fewer server processes
// serve the same calls faster (exchange/ha/README.md, "Pool sizes").
constexpr int DefaultPoolPerAccount = 2;
constexpr int ReservePerAccount = 1;

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// VOSTREL_LOAD_POOL_SIZE replaces the pool per account for a try.
int poolPerAccount()
{
    return envInt("VOSTREL_LOAD_POOL_SIZE", DefaultPoolPerAccount);
}

// The file limit of this process up to its hard limit: a socket per simulated terminal.
void raiseFileLimit(int needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t(needed))
        throw std::runtime_error("the file limit (" + std::to_string(limit.rlim_cur) + ") is below "
                                 + std::to_string(needed) + " for this many terminals");
}

// CPU seconds used so far by a process (utime + stime from /proc).
double processCpu(long pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state(3) ppid(4) ... utime(14) stime(15), counted from 3 here.
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long parentOf(long pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLong();
}

// CPU seconds of the database server: the postmaster and every process it started.
double serverCpu(long postmaster)
{
    double total = processCpu(postmaster);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const long pid = entry.toLong(&number);
        if (number && parentOf(pid) == postmaster)
            total += processCpu(pid);
    }
    return total;
}

double ownCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Huge pages taken on the machine (the server's shared memory, script/lib.sh
// reserve_huge_pages): in use or promised to a mapping, in MB.
long hugePagesTakenMb()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    long total = 0, free = 0, reserved = 0, sizeKb = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() < 2)
            continue;
        if (w[0] == "HugePages_Total:")
            total = w[1].toLong();
        else if (w[0] == "HugePages_Free:")
            free = w[1].toLong();
        else if (w[0] == "HugePages_Rsvd:")
            reserved = w[1].toLong();
        else if (w[0] == "Hugepagesize:")
            sizeKb = w[1].toLong();
    }
    return (total - free + reserved) * sizeKb / 1024;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// The benchmark's PgBouncer (bench/pooler.sh), stopped when this goes.
class Pooler
{
public:
    Pooler(const QString& serverPort, const QString& dbname, int clients, const std::vector<int>& banks)
        : m_dir(QDir::tempPath() + QStringLiteral("/vostrel-bench-pooler-%1").arg(QCoreApplication::applicationPid()))
    {
        qputenv("VOSTREL_POOL_SIZE", QByteArray::number(poolPerAccount()));
        qputenv("VOSTREL_RESERVE_POOL_SIZE", QByteArray::number(ReservePerAccount));
        QStringList args{script(), QStringLiteral("up"), m_dir, serverPort, dbname, QString::number(clients)};
        for (int bank : banks)
            args << QStringLiteral("vostrel_bank_%1").arg(bank);
        const QString out = run(args).trimmed();
        m_port = out.section(QLatin1Char('\n'), -1).trimmed();
        if (m_port.toInt() <= 0)
            throw std::runtime_error("the pooler gave no port: " + out.toStdString());
    }
    ~Pooler() { run({script(), QStringLiteral("down"), m_dir}, false); }
    QString port() const { return m_port; }
    // Whether the pooler runs on a core of its own (bench/pooler.sh).
    bool ownCore() const { return QFile::exists(m_dir + QStringLiteral("/own-core")); }
    long pid() const
    {
        QFile f(m_dir + QStringLiteral("/pgbouncer.pid"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLong() : 0;
    }

private:
    static QString script()
    {
        return qEnvironmentVariable("VOSTREL_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/bench/pooler.sh");
    }
    static QString run(const QStringList& args, bool check = true)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("bash"), args);
        const bool finished = p.waitForFinished(300000);
        if (check && (!finished || p.exitCode() != 0))
            throw std::runtime_error("bench/pooler.sh " + args.value(1).toStdString() + " failed");
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString m_dir;
    QString m_port;
};

// How late a thread that sleeps a millisecond at a time wakes up, over the measured time:
// what any process on this machine waits for a CPU (or for the machine itself) beyond what it
// asked for. A status call's tail can be no shorter than these delays, whatever the exchange
// does; the report gives them beside the calls' figures.
class WakeProbe
{
public:
    WakeProbe()
        : m_thread([this] {
              using namespace std::chrono;
              while (!m_stop) {
                  const auto before = steady_clock::now();
                  std::this_thread::sleep_for(milliseconds(1));
                  const double late = duration<double, std::milli>(steady_clock::now() - before).count() - 1;
                  m_late.push_back(std::max(0.0, late));
              }
          })
    {}
    ~WakeProbe() { stop(); }
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    // Ends the probe; the delays it saw, in milliseconds.
    const std::vector<double>& stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_late;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<double> m_late;
    std::thread m_thread;
};

// One group of terminals: logged in, warmed up, measured.
struct Phase
{
    int terminals = 0;
    loadgen::Figures figures;
    double seconds = 0;
    double serverCores = 0, poolerCores = 0, generatorCores = 0;
    int serverConnections = 0;
    int bidsOfTheDay = 0;
    long hugePagesMb = 0;
    std::vector<double> wakeDelays; // WakeProbe's, over the measured time
};

// The market each group starts from: the day open, a few published preliminary bids of
// every bank for the first offers to answer.
void resetMarket(testlib::TestDb& db)
{
    db.resetTrading();
    db.exec(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_ostat, "
                           "re_kurs, re_sost, re_pub) "
                           "SELECT current_date, u.us_bank, u.us_id, g % 2, 1, 1000000 * g, 1000000 * g, "
                           "12600 + g, 1, 1 FROM generate_series(1, 20) g "
                           "JOIN LATERAL (SELECT us_id, us_bank FROM mon_var_user WHERE us_bank = 101 + g % 3 "
                           "ORDER BY us_id LIMIT 1) u ON true"));
}

Phase runPhase(testlib::TestDb& db, const loadgen::Target& target, const std::vector<loadgen::Trader>& traders,
               int warmupSeconds, int measureSeconds, long postmaster, long pooler)
{
    Phase phase;
    phase.terminals = int(traders.size());
    resetMarket(db);
    loadgen::Fleet fleet(target, traders, envInt("VOSTREL_LOAD_THREADS", DefaultThreads));
    const auto loginStart = std::chrono::steady_clock::now();
    const int running = fleet.start(LoginBoundSeconds);
    std::fprintf(stderr, "%d of %zu terminals logged in in %.1f s\n", running, traders.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - loginStart).count());
    if (running < phase.terminals) {
        fleet.stop(StopBoundSeconds);
        throw std::runtime_error("only " + std::to_string(running) + " of " + std::to_string(phase.terminals)
                                 + " terminals logged in: " + fleet.figures().firstError);
    }
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));

    const double server0 = serverCpu(postmaster), pooler0 = processCpu(pooler), own0 = ownCpu();
    const auto start = std::chrono::steady_clock::now();
    fleet.setMeasuring(true);
    {
        WakeProbe probe;
        std::this_thread::sleep_for(std::chrono::seconds(measureSeconds));
        phase.wakeDelays = probe.stop();
    }
    fleet.setMeasuring(false);
    phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phase.serverCores = (serverCpu(postmaster) - server0) / phase.seconds;
    phase.hugePagesMb = hugePagesTakenMb();
    phase.poolerCores = (processCpu(pooler) - pooler0) / phase.seconds;
    phase.generatorCores = (ownCpu() - own0) / phase.seconds;
    phase.serverConnections = db.scalar(QStringLiteral(
                                            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                            "AND usename LIKE 'vostrel_bank_%'"))
                                  .toInt();
    phase.bidsOfTheDay = db.scalar(QStringLiteral("SELECT (SELECT count(*) FROM su_reklama) + "
                                                  "(SELECT count(*) FROM su_taklif)"))
                             .toInt();
    fleet.stop(StopBoundSeconds);
    phase.figures = fleet.figures();
    return phase;
}

void report(const Phase& p)
{
    using loadgen::Percentile;
    const loadgen::Figures& f = p.figures;
    std::printf("  %5d terminals: status %lld calls (%.0f/s), p50 %.2f ms, p99 %.2f ms, %lld ticks skipped; "
                "board %lld refreshes, p50 %.1f ms, p99 %.1f ms; bid actions %lld (%lld refused), p99 %.1f ms; "
                "errors %lld; CPU cores: server %.2f, pooler %.2f, generator %.2f; "
                "server connections %d; bids of the day at the end %d\n",
                p.terminals, f.statusCalls, double(f.statusCalls) / p.seconds, Percentile(f.status, 50),
                Percentile(f.status, 99), f.skippedTicks, f.boardRefreshes, Percentile(f.board, 50),
                Percentile(f.board, 99), f.actionCalls, f.refusals, Percentile(f.actions, 99), f.errors, p.serverCores,
                p.poolerCores, p.generatorCores, p.serverConnections, p.bidsOfTheDay);
    const auto over = [&p](double ms) {
        return std::count_if(p.wakeDelays.begin(), p.wakeDelays.end(), [ms](double late) { return late > ms; });
    };
    std::printf("         the machine meanwhile: a thread sleeping 1 ms at a time woke late by p99 %.2f ms, "
                "max %.1f ms; %td of %zu wake-ups over 5 ms, %td over 10 ms\n",
                Percentile(p.wakeDelays, 99),
                p.wakeDelays.empty() ? 0.0 : *std::max_element(p.wakeDelays.begin(), p.wakeDelays.end()), over(5),
                p.wakeDelays.size(), over(10));
    // Whether the slowest calls are spread over the minute or come together (a stall of the
    // whole machine slows every call in flight at once): the 100 ms windows they started in.
    const double p99 = Percentile(f.status, 99);
    std::set<long long> windows;
    long long slow = 0;
    for (size_t i = 0; i < f.status.size() && i < f.statusStarts.size(); ++i) {
        if (f.status[i] > p99) {
            ++slow;
            windows.insert(static_cast<long long>(f.statusStarts[i].first * 10));
        }
    }
    std::printf("         the %lld status calls slower than the p99 started in %zu of the %.0f 100 ms windows\n", slow,
                windows.size(), p.seconds * 10);
    if (!f.firstError.empty())
        std::printf("    first error: %s\n", f.firstError.c_str());
}

// VOSTREL_LOAD_TRACE=FILE: every measured status call of every group to FILE, one per line:
// the group's terminals, the call's start (ms from the group's first), its time (ms) and the
// caller's participant; for a closer look at the tail.
void writeTrace(const std::vector<const Phase*>& phases)
{
    const QByteArray path = qgetenv("VOSTREL_LOAD_TRACE");
    if (path.isEmpty())
        return;
    FILE* out = std::fopen(path.constData(), "w");
    if (!out)
        throw std::runtime_error("cannot write " + path.toStdString());
    for (const Phase* p : phases) {
        const loadgen::Figures& f = p->figures;
        const auto earliest = std::min_element(f.statusStarts.begin(), f.statusStarts.end());
        const double first = earliest == f.statusStarts.end() ? 0 : earliest->first;
        for (size_t i = 0; i < f.status.size() && i < f.statusStarts.size(); ++i)
            std::fprintf(out, "%d %.1f %.2f %d\n", p->terminals, (f.statusStarts[i].first - first) * 1000, f.status[i],
                         f.statusStarts[i].second);
    }
    std::fclose(out);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int large = envInt("VOSTREL_LOAD_TERMINALS", DefaultLargeGroup);
    const int measureSeconds = envInt("VOSTREL_LOAD_SECONDS", DefaultMeasureSeconds);
    std::vector<std::pair<QByteArray, int>> limits; // accounts' connection limits to put back
    testlib::TestDb* database = nullptr;
    bool raisedMaxConnections = false;
    auto restoreLimits = [&] {
        for (const auto& [role, limit] : limits)
            database->exec(
                QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT %2").arg(QString::fromLatin1(role)).arg(limit));
        // Back at the server's next start.
        if (raisedMaxConnections)
            database->exec(QStringLiteral("ALTER SYSTEM RESET max_connections"));
    };
    try {
        raiseFileLimit(large + 64);
        testlib::TestDb& db = testlib::TestDb::instance();
        database = &db;
        const QString loadBefore = loadAverage();

        // The participants: the demo's three banks and as many more as the dealers need, each
        // with its own database account; the dealers of a participant are consecutive, so the
        // small group is the first participants' dealers. Cheap password hashes, since logins
        // are not what is measured.
        const int dealersPerBank = envInt("VOSTREL_LOAD_DEALERS_PER_BANK", DefaultDealersPerBank);
        std::vector<int> banks;
        for (int b = 0; b < (large + dealersPerBank - 1) / dealersPerBank; ++b)
            banks.push_back(FirstBank + b);
        // Connections an account may hold: as many as the pooler keeps for it, and a few more.
        const int perAccount = poolPerAccount() + ReservePerAccount + 5;
        db.exec(QStringLiteral("SELECT admin.create_participant(b, format('Нагрузка %s', b), $1) "
                               "FROM generate_series($2::int, $3::int) b "
                               "WHERE NOT EXISTS (SELECT FROM mon_var_bank WHERE ba_id = b)"),
                {perAccount, FirstBank, banks.back()});
        db.exec(QStringLiteral("UPDATE internal.exchange_config SET bcrypt_cost = 4"));
        db.exec(QStringLiteral("SELECT admin.create_trader(format('ld%s_%s', $2::int + g / $3::int, g), 'Нагрузка', "
                               "'Трейдер', g::text, $2::int + g / $3::int, 'demo123', false, NULL) "
                               "FROM generate_series(0, $1 - 1) g"),
                {large, FirstBank, dealersPerBank});
        db.exec(QStringLiteral("UPDATE internal.exchange_config SET bcrypt_cost = DEFAULT"));
        std::vector<loadgen::Trader> traders;
        for (int g = 0; g < large; ++g) {
            const int bank = FirstBank + g / dealersPerBank;
            traders.push_back({QStringLiteral("ld%1_%2").arg(bank).arg(g).toUtf8(), "demo123", bank});
        }

        // Each participant's account sets its password here, and may hold as many server
        // connections as the pooler keeps for it.
        loadgen::Target target;
        for (int bank : banks) {
            QString error;
            PGconn* c = db.connectAsParticipant(bank, &error);
            if (!c)
                throw std::runtime_error("account of bank " + std::to_string(bank) + ": " + error.toStdString());
            PQfinish(c);
            target.accountPasswords[bank] = testlib::TestDb::participantPassword().toUtf8();
            const QByteArray role = "vostrel_bank_" + QByteArray::number(bank);
            const int limit = db.scalar(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = $1"),
                                        {QString::fromLatin1(role)})
                                  .toInt();
            if (limit >= 0 && limit < perAccount) {
                limits.emplace_back(role, limit);
                db.exec(
                    QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT %2").arg(QString::fromLatin1(role)).arg(perAccount));
            }
        }
        // The server must take every pool at once, beside the benchmark's own connections.
        const int needed = (poolPerAccount() + ReservePerAccount) * int(banks.size()) + 20;
        if (db.scalar(QStringLiteral("SHOW max_connections")).toInt() < needed) {
            db.exec(QStringLiteral("ALTER SYSTEM SET max_connections = %1").arg(needed));
            db.restartServer();
            raisedMaxConnections = true;
        }
        const long postmaster = parentOf(db.scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong());
        Pooler pooler(db.port(), db.name(), large, banks);
        target.host = "127.0.0.1";
        target.port = pooler.port().toUtf8();
        target.dbname = db.name().toUtf8();

        const Phase small = runPhase(db, target, {traders.begin(), traders.begin() + std::min(SmallGroup, large)}, 10,
                                     measureSeconds, postmaster, pooler.pid());
        const Phase big = runPhase(db, target, traders, 20, measureSeconds, postmaster, pooler.pid());

        std::printf("status_p99_growth: simulated terminals through PgBouncer (transaction mode, the operators' "
                    "template, %d+%d server connections per participant's account, %s), %d dealers' terminals "
                    "per participant, each: status call every 1 s, board refresh (five statements) every 5-10 s, "
                    "a bid action about every 30 s; %d s measured per group after a warm-up; load average %s "
                    "before, %s after; the server's shared memory in huge pages: %ld MB\n",
                    poolPerAccount(), ReservePerAccount,
                    pooler.ownCore() ? "on a core of its own" : "sharing the cores with the server", dealersPerBank,
                    measureSeconds, qPrintable(loadBefore), qPrintable(loadAverage()), big.hugePagesMb);
        report(small);
        report(big);
        writeTrace({&small, &big});
        const double p99Small = loadgen::Percentile(small.figures.status, 99);
        const double p99Big = loadgen::Percentile(big.figures.status, 99);
        if (p99Small <= 0 || big.figures.status.empty())
            throw std::runtime_error("no status calls measured");
        std::printf("bench status_p99_growth ratio %.2f target <=3\n", p99Big / p99Small);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench status_p99_growth: %s\n", e.what());
        try {
            restoreLimits();
        } catch (...) {
        }
        return 1;
    }
    restoreLimits();
    return 0;
}
