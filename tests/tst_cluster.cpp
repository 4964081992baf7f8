// The exchange as a highly available cluster (script/test-cluster starts one: etcd, Patroni,
// three PostgreSQL members with TLS, a PgBouncer in front). Sixteen trading terminals and a
// logged-in main window go on through the death of the primary (kill -9 of its postmaster),
// once through the members' multi-host string and once through the pooler: every deal a
// terminal was told of is on the new primary, every deal there was told to a terminal, none
// twice, and the books balance. The times from the kill to the first trading call done and to
// the main window's next status tick are measured and reported.
#include "app/Settings.h"
#include "db/DbError.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "server/ServerCall.h"
#include "server/TerminalCalls.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_Connection.h"
#include "session/U_DM.h"
#include "shell/U_Main.h"
#include "testlib/TestDb.h"
#include "testlib/Trading.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int Terminals = 16;
// Trading before the kill, and the bound for everything after it.
constexpr int TradeBeforeKillMs = 4000;
constexpr int AfterKillBoundMs = 90000;
// Each terminal must have had this many bid actions done after the kill.
constexpr int ActionsAfterKill = 3;

QString Env(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        throw std::runtime_error(std::string(name) + " is not set: run this suite through script/test-cluster");
    return value;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The address the connection dialog shows for a HOSTS list: its first member.
ServerAddress FirstOf(const QString& hosts)
{
    return ConnectionAddresses(QString(), QString(), hosts).value(1);
}

// The terminal's connect string for a HOSTS list, as the connection dialog makes it.
QString ConnectString(const QString& hosts)
{
    QStringList names, ports;
    for (const ServerAddress& a : ConnectionAddresses(QString(), QString(), hosts).mid(1)) {
        names << a.host;
        ports << a.port;
    }
    return Env("VOSTREL_DB_ACCOUNT") + QLatin1Char('/') + Env("VOSTREL_DB_PASSWORD") + QLatin1Char('@')
           + names.join(QLatin1Char(',')) + QLatin1Char(':') + ports.join(QLatin1Char(',')) + QLatin1Char(':')
           + Env("VOSTREL_DB_NAME");
}

// The superuser on whichever member accepts writes now, over TLS verified like the terminal;
// tries for up to boundMs.
testlib::Conn Superuser(int boundMs = 60000)
{
    QStringList names, ports;
    for (const ServerAddress& a : ConnectionAddresses(QString(), QString(), Env("VOSTREL_CLUSTER_MEMBERS")).mid(1)) {
        names << a.host;
        ports << a.port;
    }
    const QByteArray host = names.join(QLatin1Char(',')).toUtf8(), port = ports.join(QLatin1Char(',')).toUtf8(),
                     password = Env("VOSTREL_CLUSTER_SUPERUSER_PASSWORD").toUtf8(),
                     db = Env("VOSTREL_DB_NAME").toUtf8(), ca = Env("VOSTREL_DB_SSLROOTCERT").toUtf8();
    const char* keys[] = {"host",
                          "port",
                          "user",
                          "password",
                          "dbname",
                          "sslmode",
                          "sslrootcert",
                          "target_session_attrs",
                          "connect_timeout",
                          nullptr};
    const char* values[] = {host.constData(),
                            port.constData(),
                            "postgres",
                            password.constData(),
                            db.constData(),
                            "verify-full",
                            ca.constData(),
                            "read-write",
                            "3",
                            nullptr};
    QElapsedTimer clock;
    clock.start();
    std::string error;
    do {
        testlib::Conn conn(PQconnectdbParams(keys, values, 0));
        if (PQstatus(conn.get()) == CONNECTION_OK)
            return conn;
        error = PQerrorMessage(conn.get());
        QThread::msleep(500);
    } while (clock.elapsed() < boundMs);
    throw std::runtime_error("no primary to connect to: " + error);
}

// One value of a superuser query on the primary.
QString Scalar(PGconn* conn, const QString& sql)
{
    const testlib::SqlOutcome r = testlib::RunSql(conn, sql);
    if (!r.ok)
        throw std::runtime_error(("superuser query failed: " + r.error + "\n" + sql).toStdString());
    return r.first.isEmpty() ? QString() : r.first.first().toString();
}

// script/cluster with the given arguments (the cluster of script/test-cluster); its output.
QString Cluster(const QStringList& arguments, int boundMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("bash"), QStringList{Env("VOSTREL_CLUSTER_SCRIPT")} + arguments);
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished(5000);
        throw std::runtime_error("script/cluster " + arguments.join(QLatin1Char(' ')).toStdString() + " took too long");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("script/cluster " + arguments.join(QLatin1Char(' ')).toStdString() + " failed");
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The bid number a success message names first ("... № 123 ...").
int FirstNumber(const QString& message)
{
    static const QRegularExpression number(QStringLiteral("№ (\\d+)"));
    const QRegularExpressionMatch m = number.match(message);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

struct Trader
{
    QString login;
    int user = 0;
    int bank = 0;
};

// What the run's terminals share: when the primary was killed, and when to stop.
struct Control
{
    std::atomic<qint64> killedAtMs{0};
    std::atomic<bool> stop{false};
    std::atomic<int> loggedIn{0};
};

// What one trading terminal was told.
struct Seen
{
    struct Deal
    {
        int id, bid, offer;
        bool afterKill;
    };
    std::vector<Deal> deals;
    std::vector<int> bids;   // preliminary bids posted
    std::vector<int> offers; // offers posted
    int done = 0, refused = 0;
    std::atomic<int> doneAfterKill{0};
    qint64 firstDoneAfterKillMs = 0;  // when the first action started after the kill was done
    int unknown = 0;                  // actions whose outcome the terminal could not learn
    int asked = 0;                    // actions whose answer was lost and whose outcome was asked
    std::set<QString> portsAfterKill; // the server ports that answered actions after the kill
    QStringList failures;             // errors that are no part of a failover
    QString loginError;
    QString firstRefusal;
};

// One trading terminal: its own session through the HOSTS list, a trader logged in with the
// terminal's own calls and the trading session opened, then bid actions of that trader chosen from what the board shows,
// until told to stop. A connection lost is the failover's doing: the session reconnects by
// itself and asks for the outcome of an action whose answer was lost.
void Trade(const QString& hosts, const Trader& trader, int seed, Control& control, Seen& seen)
{
    db::Session session;
    QObject::connect(&session, &db::Session::outcomeCheckStarted, [&seen] { ++seen.asked; });
    auto call = [&session](const server::CallSpec& spec) {
        auto statement = std::make_unique<db::Statement>(&session);
        server::PrepareCall(statement.get(), spec);
        return statement;
    };
    try {
        session.setSslMode(Env("VOSTREL_DB_SSLMODE"));
        session.setSslRootCert(Env("VOSTREL_DB_SSLROOTCERT"));
        session.setConnectString(ConnectString(hosts));
        session.connect();
        auto login = call(server::LoginCall());
        session.setTransactionSetting(SessionCredentialSetting, NewLoginKey());
        login->setParam(QStringLiteral("P_USERNAME"), trader.login);
        login->setParam(QStringLiteral("P_PASSWORD"), QStringLiteral("demo123"));
        login->execute();
        if (!server::ReadResultPair(*login).done())
            throw std::runtime_error(server::ReadResultPair(*login).message.toStdString());
        auto key = call(server::SessionKeyCall());
        key->setParam(QStringLiteral("P_USERCODE"), trader.user);
        key->execute();
        if (!server::ReadResultPair(*key).done())
            throw std::runtime_error(server::ReadResultPair(*key).message.toStdString());
        session.setTransactionSetting(SessionCredentialSetting,
                                      key->param(QStringLiteral("P_SESSION_KEY")).toString().toLatin1());
        // The trading session, as the main window registers it when it opens.
        auto goin = call(server::GoinCall());
        goin->setParam(QStringLiteral("P_USERCODE"), trader.user);
        goin->execute();
    } catch (const std::exception& e) {
        seen.loginError = QString::fromUtf8(e.what());
        ++control.loggedIn;
        return;
    }
    ++control.loggedIn;

    auto newZay = call(server::NewZayCall());
    auto goDeal = call(server::GoDealCall());
    auto snyat = call(server::SnyatZayCall());
    auto publicZay = call(server::PublicZayCall());
    // What the board would show: an open preliminary bid of another participant, an open
    // offer on one of ours, and one of our own open preliminary bids.
    db::Statement otherBid(&session,
                           QStringLiteral("SELECT re_id, re_bs, re_cvi FROM su_reklama WHERE re_sost IN (1, 2) "
                                          "AND re_bank <> :BANK ORDER BY random() LIMIT 1"));
    db::Statement offerOnOurs(
        &session, QStringLiteral("SELECT t.ta_id, t.ta_reklama FROM su_taklif t JOIN su_reklama r "
                                 "ON r.re_id = t.ta_reklama WHERE t.ta_sost IN (1, 2) AND r.re_sost IN (1, 2) "
                                 "AND r.re_bank = :BANK ORDER BY random() LIMIT 1"));
    db::Statement ourBid(&session, QStringLiteral("SELECT re_id FROM su_reklama WHERE re_sost IN (1, 2) "
                                                  "AND re_bank = :BANK ORDER BY random() LIMIT 1"));
    for (db::Statement* s : {&otherBid, &offerOnOurs, &ourBid})
        s->setParam(QStringLiteral("BANK"), trader.bank);

    QRandomGenerator rng{quint32(seed)};
    QElapsedTimer clock;
    clock.start();
    const auto read = [](db::Statement& statement) {
        statement.open();
        QVariantList row;
        for (int c = 0; statement.rowCount() > 0 && c < statement.columnCount(); ++c)
            row << statement.value(0, c);
        statement.close();
        return row;
    };
    while (!control.stop && clock.elapsed() < AfterKillBoundMs + 60000) {
        QThread::msleep(20 + rng.bounded(60));
        QVariantList other, offer, own;
        try {
            other = read(otherBid);
            offer = read(offerOnOurs);
            own = read(ourBid);
        } catch (const db::DbError&) {
            // A read without an answer during the failover: the board tries again.
            continue;
        }
        const int dice = int(rng.bounded(100));
        db::Statement* action = newZay.get();
        QVariantList inputs;
        int bid = 0, offerId = 0;
        const int me = trader.user;
        if (dice < 15 || (other.isEmpty() && offer.isEmpty())) {
            inputs = {1, me, 1, int(rng.bounded(2)), 200000 * (1 + int(rng.bounded(5))), 12400 + int(rng.bounded(200)),
                      0};
        } else if ((dice < 55 && !other.isEmpty()) || offer.isEmpty()) {
            bid = other[0].toInt();
            inputs = {other[2].toInt(),
                      me,
                      0,
                      1 - other[1].toInt(),
                      50000 * (1 + int(rng.bounded(8))),
                      12400 + int(rng.bounded(200)),
                      bid};
        } else if (dice < 88) {
            action = goDeal.get();
            offerId = offer[0].toInt();
            bid = offer[1].toInt();
            inputs = {me, bid, offerId};
        } else if (own.isEmpty()) {
            continue;
        } else if (dice < 94) {
            // Our own preliminary bid withdrawn: the offers still open on it are cancelled.
            action = snyat.get();
            inputs = {own[0].toInt(), me, 1};
        } else {
            action = publicZay.get();
            inputs = {own[0].toInt(), me, 1};
        }
        const QStringList names = action->paramNames();
        for (int i = 0; i < inputs.size(); ++i)
            action->setParam(names[i], inputs[i]);
        const qint64 started = NowMs();
        const bool afterKill = control.killedAtMs != 0 && started >= control.killedAtMs;
        try {
            action->execute();
        } catch (const db::DbError& e) {
            if (e.message().contains(QStringLiteral("Результат действия неизвестен")))
                ++seen.unknown;
            else if (!e.connectionLost())
                seen.failures << e.message();
            continue; // never sent: the connection was down
        }
        const server::ResultPair result = server::ReadResultPair(*action);
        if (!result.done()) {
            if (seen.refused == 0)
                seen.firstRefusal = QStringLiteral("%1: %2").arg(result.code).arg(result.message);
            ++seen.refused;
            continue;
        }
        ++seen.done;
        if (afterKill) {
            if (seen.doneAfterKill++ == 0)
                seen.firstDoneAfterKillMs = NowMs();
            if (session.rawHandle())
                seen.portsAfterKill.insert(QString::fromLatin1(PQport(session.rawHandle())));
        }
        const int number = FirstNumber(result.message);
        if (action == goDeal.get())
            seen.deals.push_back({number, bid, offerId, afterKill});
        else if (action == newZay.get())
            (bid == 0 ? seen.bids : seen.offers).push_back(number);
    }
}

// A Postgres array literal of ints.
QString IntArray(const std::vector<int>& values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

class TstCluster : public QObject
{
    Q_OBJECT

private:
    std::optional<testlib::SavedFile> m_settingsFile;
    std::vector<Trader> m_traders;
    Trader m_windowTrader;

    // The real terminal: the connection dialog with HOSTS set, the login dialog, the main
    // window shown; null (and a failed check) when any step fails.
    std::unique_ptr<TFrmMain> openTerminal(const QString& hosts)
    {
        qputenv("VOSTREL_DB_HOSTS", hosts.toUtf8());
        const ServerAddress first = FirstOf(hosts);
        TfrmConnection connection;
        connection.show();
        connection.findChild<QLineEdit*>(QStringLiteral("edNetworkAdressOfDbServer"))->setText(first.host);
        connection.findChild<QLineEdit*>(QStringLiteral("edPortOSForExchangeDataWithServer"))->setText(first.port);
        const QList<testlib::BoxSeen> connectBoxes = testlib::CollectBoxes(
            [&] { connection.findChild<QPushButton*>(QStringLiteral("btConnect"))->click(); });
        if (!connectBoxes.isEmpty() || !connection.Connected) {
            qWarning("connection dialog: %s", qPrintable(connectBoxes.value(0).text));
            return nullptr;
        }
        TfrmAvtorizatsiya login;
        login.show();
        login.findChild<QLineEdit*>(QStringLiteral("edUserName"))->setText(m_windowTrader.login);
        login.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("demo123"));
        const QList<testlib::BoxSeen> loginBoxes = testlib::CollectBoxes(
            [&] { login.findChild<QPushButton*>(QStringLiteral("btLogIn"))->click(); });
        if (!loginBoxes.isEmpty() || !login.Authorized) {
            qWarning("login dialog: %s", qPrintable(loginBoxes.value(0).text));
            return nullptr;
        }
        auto window = std::make_unique<TFrmMain>();
        window->show();
        return window;
    }

private slots:
    void initTestCase()
    {
        m_settingsFile.emplace(SettingsFilePath());
        testlib::Conn admin = Superuser();
        for (const char* login : {"aurora1", "aurora2", "volga1", "sever1", "volga2"}) {
            const testlib::SqlOutcome r = testlib::RunSql(
                admin.get(), QStringLiteral("SELECT us_id, us_bank FROM mon_var_user WHERE us_login = '%1'")
                                 .arg(QLatin1String(login)));
            QVERIFY2(r.ok && r.rows == 1, login);
            m_traders.push_back({QString::fromLatin1(login), r.first.value(QStringLiteral("us_id")).toInt(),
                                 r.first.value(QStringLiteral("us_bank")).toInt()});
        }
        m_windowTrader = m_traders.back();
        m_traders.pop_back();
    }

    void cleanupTestCase()
    {
        m_settingsFile->restore();
        delete FrmDM;
        FrmDM = nullptr;
    }

    // Every way in is TLS with a verified certificate: a member and the pooler refuse a plain
    // connection, the terminal's verify-full refuses them under another authority, and a
    // connection through the pooler reaches the member over TLS too.
    void tlsRequired_data()
    {
        QTest::addColumn<QString>("hostsVariable");
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<bool>("otherAuthority");
        QTest::addColumn<bool>("accepted");
        for (const char* way : {"VOSTREL_CLUSTER_MEMBERS", "VOSTREL_CLUSTER_POOLER"}) {
            const QString name = QString::fromLatin1(way).section(QLatin1Char('_'), -1).toLower();
            QTest::addRow("%s plain", qPrintable(name)) << way << "disable" << false << false;
            QTest::addRow("%s other authority", qPrintable(name)) << way << "verify-full" << true << false;
            QTest::addRow("%s verified", qPrintable(name)) << way << "verify-full" << false << true;
        }
    }

    void tlsRequired()
    {
        QFETCH(QString, hostsVariable);
        QFETCH(QString, sslMode);
        QFETCH(bool, otherAuthority);
        QFETCH(bool, accepted);
        QString authority = Env("VOSTREL_DB_SSLROOTCERT");
        QTemporaryDir dir;
        if (otherAuthority) {
            authority = dir.filePath(QStringLiteral("other.crt"));
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                           QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=Other CA"),
                           QStringLiteral("-keyout"), dir.filePath(QStringLiteral("other.key")), QStringLiteral("-out"),
                           authority});
            QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        }
        const ServerAddress first = FirstOf(Env(hostsVariable.toLatin1().constData()));
        const QByteArray host = first.host.toUtf8(), port = first.port.toUtf8(),
                         user = Env("VOSTREL_DB_ACCOUNT").toUtf8(), password = Env("VOSTREL_DB_PASSWORD").toUtf8(),
                         db = Env("VOSTREL_DB_NAME").toUtf8(), mode = sslMode.toUtf8(), ca = authority.toUtf8();
        const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "sslrootcert", "connect_timeout",
                              nullptr};
        const char* values[] = {host.constData(), port.constData(), user.constData(), password.constData(),
                                db.constData(),   mode.constData(), ca.constData(),   "10",
                                nullptr};
        testlib::Conn conn(PQconnectdbParams(keys, values, 0));
        QVERIFY2((PQstatus(conn.get()) == CONNECTION_OK) == accepted, PQerrorMessage(conn.get()));
        if (accepted)
            QCOMPARE(Scalar(conn.get(), QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")),
                     QStringLiteral("t"));
    }

    void failover_data()
    {
        QTest::addColumn<QString>("hostsVariable");
        QTest::newRow("members") << QStringLiteral("VOSTREL_CLUSTER_MEMBERS");
        QTest::newRow("pooler") << QStringLiteral("VOSTREL_CLUSTER_POOLER");
    }

    void failover()
    {
        QFETCH(QString, hostsVariable);
        const QString hosts = Env(hostsVariable.toLatin1().constData());
        const bool direct = hostsVariable == QLatin1String("VOSTREL_CLUSTER_MEMBERS");
        // A complete cluster (the member killed by the previous row back as a replica).
        Cluster({QStringLiteral("ready"), QStringLiteral("180")}, 200000);
        {
            testlib::Conn admin = Superuser();
            for (const char* sql :
                 {"TRUNCATE su_reklama, su_taklif, su_bitim, su_info, mon_var_session RESTART IDENTITY",
                  "UPDATE su_system SET vs_day = current_date, vs_state = 2", "UPDATE mon_var_user SET us_blocked = 0",
                  "UPDATE su_tool SET to_kurs_band = 10, to_ref_kurs = NULL",
                  "UPDATE internal.exchange_config SET session_ttl_seconds = 3600, commission_rate = 0.001",
                  "UPDATE internal.exchange_config SET max_bid_amount = 100000000000, max_bid_rate = 1000000"}) {
                const testlib::SqlOutcome r = testlib::RunSql(admin.get(), QString::fromLatin1(sql));
                QVERIFY2(r.ok, qPrintable(r.error));
            }
        }

        std::unique_ptr<TFrmMain> window = openTerminal(hosts);
        QVERIFY(window);
        QLabel* clockPanel = window->findChild<QLabel*>(QStringLiteral("StatusBarPanel7"));
        QVERIFY(clockPanel);
        QTRY_VERIFY_WITH_TIMEOUT(!clockPanel->text().isEmpty(), 10000);

        Control control;
        std::vector<Seen> seen(Terminals);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < Terminals; ++i) {
            const Trader trader = m_traders[size_t(i) % m_traders.size()];
            threads.emplace_back(
                QThread::create([&, i, trader] { Trade(hosts, trader, 7919 * (i + 1), control, seen[size_t(i)]); }));
            threads.back()->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(control.loggedIn.load(), Terminals, 60000);
        for (const Seen& s : seen)
            QVERIFY2(s.loginError.isEmpty(), qPrintable(s.loginError));
        QTest::qWait(TradeBeforeKillMs);

        const QString killedPort = Scalar(Superuser().get(), QStringLiteral("SELECT inet_server_port()"));
        // The moment of the kill, as script/cluster prints it (seconds since the epoch).
        const QString killed =
            Cluster({QStringLiteral("kill-primary")}, 30000).trimmed().section(QLatin1Char('\n'), -1);
        const qint64 killedAtMs = qint64(killed.toDouble() * 1000);
        QVERIFY2(killedAtMs > 0, qPrintable(killed));
        control.killedAtMs = killedAtMs;

        // The terminal ticks again when its status line shows a time the exchange took after
        // the second of the kill; the trading terminals carry on.
        const QTime killSecond = QDateTime::fromMSecsSinceEpoch(killedAtMs, Qt::UTC).time();
        const QTime afterKill = QTime(killSecond.hour(), killSecond.minute(), killSecond.second()).addSecs(1);
        qint64 tickedAtMs = 0;
        QElapsedTimer clock;
        clock.start();
        auto allCarriedOn = [&] {
            for (const Seen& s : seen)
                if (s.doneAfterKill < ActionsAfterKill)
                    return false;
            return true;
        };
        while (clock.elapsed() < AfterKillBoundMs && !(tickedAtMs && allCarriedOn())) {
            QTest::qWait(20);
            const QTime shown = QTime::fromString(clockPanel->text(), QStringLiteral("HH:mm:ss"));
            if (!tickedAtMs && shown.isValid() && shown >= afterKill)
                tickedAtMs = NowMs();
        }
        control.stop = true;
        for (auto& thread : threads)
            QVERIFY2(thread->wait(QDeadlineTimer(120000)), "a trading terminal did not stop");

        qint64 firstDone = 0;
        int deals = 0, dealsAfterKill = 0, done = 0, refused = 0;
        std::set<int> dealIds;
        std::vector<int> ids, bids, offers, bidsOfDeals, offersOfDeals;
        for (size_t i = 0; i < seen.size(); ++i)
            qInfo("terminal %d (%s): %d actions done, %d after the kill, %d refused (first: %s), %d answers lost "
                  "and asked for, %d unknown, %d errors%s%s",
                  int(i), qPrintable(m_traders[i % m_traders.size()].login), seen[i].done, seen[i].doneAfterKill.load(),
                  seen[i].refused, qPrintable(seen[i].firstRefusal), seen[i].asked, seen[i].unknown,
                  int(seen[i].failures.size()), seen[i].failures.isEmpty() ? "" : ": ",
                  qPrintable(seen[i].failures.value(0)));
        for (const Seen& s : seen) {
            QVERIFY2(s.failures.isEmpty(), qPrintable(s.failures.join(QLatin1Char('\n'))));
            QCOMPARE(s.unknown, 0);
            QVERIFY2(s.doneAfterKill >= ActionsAfterKill,
                     qPrintable(QStringLiteral("a terminal had %1 actions done after the kill").arg(s.doneAfterKill)));
            if (direct)
                QVERIFY2(!s.portsAfterKill.count(killedPort),
                         "an action after the kill was answered by the dead primary");
            if (s.firstDoneAfterKillMs && (!firstDone || s.firstDoneAfterKillMs < firstDone))
                firstDone = s.firstDoneAfterKillMs;
            done += s.done;
            refused += s.refused;
            for (const Seen::Deal& d : s.deals) {
                QVERIFY2(dealIds.insert(d.id).second, qPrintable(QStringLiteral("deal %1 reported twice").arg(d.id)));
                ids.push_back(d.id);
                bidsOfDeals.push_back(d.bid);
                offersOfDeals.push_back(d.offer);
                ++deals;
                dealsAfterKill += d.afterKill ? 1 : 0;
            }
            bids.insert(bids.end(), s.bids.begin(), s.bids.end());
            offers.insert(offers.end(), s.offers.begin(), s.offers.end());
        }
        QVERIFY2(tickedAtMs > 0, "the main window's status line did not tick again after the kill");
        QVERIFY2(dealsAfterKill > 0, "no deal after the kill");

        // The books on the new primary.
        testlib::Conn admin = Superuser();
        QVERIFY2(Scalar(admin.get(), QStringLiteral("SELECT inet_server_port()")) != killedPort || !direct,
                 "the killed member is the primary again");
        const auto count = [&](const QString& sql) { return Scalar(admin.get(), sql).toInt(); };
        QCOMPARE(
            count(QStringLiteral("SELECT count(*) FROM unnest('%1'::int[], '%2'::int[], '%3'::int[]) s(id, bid, offr) "
                                 "WHERE NOT EXISTS (SELECT FROM su_bitim b WHERE b.bi_id = s.id "
                                 "AND s.bid IN (b.bi_szay, b.bi_bzay) AND s.offr IN (b.bi_szay, b.bi_bzay))")
                      .arg(IntArray(ids), IntArray(bidsOfDeals), IntArray(offersOfDeals))),
            0);
        // No deal that no terminal was told of: an answer lost in the failover was asked for.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM su_bitim")), deals);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM unnest('%1'::int[]) id "
                                      "WHERE NOT EXISTS (SELECT FROM su_reklama WHERE re_id = id)")
                           .arg(IntArray(bids))),
                 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM unnest('%1'::int[]) id "
                                      "WHERE NOT EXISTS (SELECT FROM su_taklif WHERE ta_id = id)")
                           .arg(IntArray(offers))),
                 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM su_reklama")), int(bids.size()));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM su_taklif")), int(offers.size()));
        for (const testlib::TradingInvariant& rule : testlib::TradingInvariants())
            QVERIFY2(count(QString::fromLatin1(rule.violations)) == 0, rule.what);

        qInfo("%s: first bid action done %.2f s after the kill; the main window's status ticked again after %.2f s; "
              "%d actions done (%d deals, %d after the kill), %d refused",
              qPrintable(QString::fromLatin1(QTest::currentDataTag())), (firstDone - killedAtMs) / 1000.0,
              (tickedAtMs - killedAtMs) / 1000.0, done, deals, dealsAfterKill, refused);
        window.reset();
        delete FrmDM;
        FrmDM = nullptr;
        qunsetenv("VOSTREL_DB_HOSTS");
    }
};

QTEST_MAIN(TstCluster)
#include "tst_cluster.moc"
