// The exchange's monitoring as an operator sets it up: the account and function of
// exchange/ha/monitoring.sql, and Debian's prometheus-postgres-exporter started with the
// queries of exchange/ha/postgres_exporter_queries.yaml against the suite's database. Its
// /metrics, scraped on loopback, must carry the exchange's own figures with the values that
// the trading arranged here makes; the monitoring account reads nothing else of the exchange.
#include "db/Session.h"
#include "testlib/Programs.h"
#include "testlib/TestDb.h"
#include "testlib/TraderSession.h"

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <map>
#include <vector>

using testlib::Act;
using testlib::FirstNumber;
using testlib::TestDb;
using testlib::Trader;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

QString SourceDir()
{
    return qEnvironmentVariable("VOSTREL_SOURCE_DIR");
}

// Sample values of an exposition text by metric name, labels left out (one sample each).
std::map<QString, double> Samples(const QString& text)
{
    static const QRegularExpression sample(QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[^}]*\\})? (\\S+)$"),
                                           QRegularExpression::MultilineOption);
    std::map<QString, double> out;
    for (const QRegularExpressionMatch& m : sample.globalMatch(text))
        out[m.captured(1)] = m.captured(3).toDouble();
    return out;
}

} // namespace

class TstMonitoring : public QObject
{
    Q_OBJECT

private:
    QProcess exporter;
    int exporterPort = 0;
    QString monitorPassword;
    std::vector<Trader> traders; // logged in until the suite ends

    QVariantMap Health()
    {
        const QVariantList r = Db().rows(QStringLiteral("SELECT * FROM monitoring.exchange_health()")).value(0);
        const QStringList names = {
            "active_sessions",       "bids_today", "offers_today", "deals_today", "failed_logins_last_hour",
            "audit_rows_last_minute"};
        QVariantMap out;
        for (int i = 0; i < names.size(); ++i)
            out.insert(names[i], r.value(i));
        return out;
    }

    // A libpq connection as the monitoring account, the way the exporter connects.
    testlib::Conn ConnectAsMonitor()
    {
        const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=vostrel_monitor password=%3 "
                                               "sslmode=disable")
                                    .arg(Db().port(), Db().name(), monitorPassword)
                                    .toUtf8();
        return testlib::Conn(PQconnectdb(info.constData()));
    }

private slots:
    void initTestCase()
    {
        const QStringList superuser = {QStringLiteral("-X"), QStringLiteral("-q"),
                                       QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                       QStringLiteral("-h"), qEnvironmentVariable("VOSTREL_TEST_SOCKET_DIR"),
                                       QStringLiteral("-p"), Db().port(),
                                       QStringLiteral("-U"), qEnvironmentVariable("VOSTREL_TEST_SUPERUSER"),
                                       QStringLiteral("-d"), Db().name()};
        // Run twice, as an operator may: the file is idempotent.
        for (int i = 0; i < 2; ++i) {
            const testlib::ProgramRun applied = testlib::RunProgram(
                QStringLiteral("psql"), QStringList(superuser) << QStringLiteral(
                                            "-f") << SourceDir() + QStringLiteral("/exchange/ha/monitoring.sql"));
            QVERIFY2(applied.code == 0, qPrintable(applied.err));
        }
        monitorPassword = QString::number(QRandomGenerator::system()->generate64(), 16);
        Db().exec(QStringLiteral("ALTER ROLE vostrel_monitor PASSWORD '%1'").arg(monitorPassword));

        exporterPort = testlib::FreeTcpPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DATA_SOURCE_NAME"),
                   QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=vostrel_monitor password=%3 sslmode=disable")
                       .arg(Db().port(), Db().name(), monitorPassword));
        exporter.setProcessEnvironment(env);
        exporter.setProcessChannelMode(QProcess::ForwardedChannels);
        exporter.start(
            QStringLiteral("/usr/bin/prometheus-postgres-exporter"),
            {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(exporterPort),
             QStringLiteral("--extend.query-path=%1/exchange/ha/postgres_exporter_queries.yaml").arg(SourceDir()),
             QStringLiteral("--log.level=warn")});
        QVERIFY2(exporter.waitForStarted(10000), "prometheus-postgres-exporter did not start (script/deps ha)");
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && exporter.state() == QProcess::Running
               && testlib::HttpGet(exporterPort, QStringLiteral("/")).isEmpty())
            QThread::msleep(200);
        QVERIFY2(!testlib::HttpGet(exporterPort, QStringLiteral("/")).isEmpty(),
                 "the exporter does not answer on its port");
    }

    void cleanupTestCase()
    {
        traders.clear();
        exporter.terminate();
        if (!exporter.waitForFinished(10000))
            exporter.kill();
        exporter.waitForFinished();
    }

    // Trading of a day whose operational date is not the calendar's (the day not yet moved
    // on after midnight): the figures follow the operational day.
    void exchangeFigures()
    {
        Db().resetTrading();
        Db().exec(QStringLiteral("UPDATE su_system SET vs_day = current_date - 1"));
        const QVariantMap before = Health();
        const qlonglong lastAudit =
            Db().scalar(QStringLiteral("SELECT coalesce(max(id), 0) FROM internal.audit_log")).toLongLong();

        traders.push_back(testlib::LogInTrader(Db(), QStringLiteral("volga1")));
        traders.push_back(testlib::LogInTrader(Db(), QStringLiteral("aurora1")));
        Trader& volga = traders[0];
        Trader& aurora = traders[1];
        const qlonglong bid = FirstNumber(Act(aurora, server::NewZayCall(), {1, aurora.code, 1, 1, 1000000, 12500, 0}));
        Act(aurora, server::NewZayCall(), {2, aurora.code, 1, 0, 500000, 13600, 0});
        const qlonglong offer = FirstNumber(
            Act(volga, server::NewZayCall(), {1, volga.code, 0, 0, 400000, 12490, bid}));
        Act(aurora, server::GoDealCall(), {aurora.code, bid, offer});
        // A bid of an earlier day, which counts for none of today's figures.
        Db().exec(
            QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_ostat, "
                           "re_kurs, re_sost, re_pub) SELECT vs_day - 1, us_bank, us_id, 1, 1, 10, 10, 12000, 1, 1 "
                           "FROM su_system, mon_var_user WHERE us_login = 'aurora1'"));
        // Refused logins: a wrong password and an unknown login.
        {
            testlib::Conn terminal(Db().connectAsTerminal());
            for (const char* login : {"sever2", "sever2", "no_such_trader"}) {
                const QString sql = QStringLiteral(
                                        "CALL PKG_AVTOR.LOGIN('%1', 'wrong-password', NULL, NULL, NULL, NULL)")
                                        .arg(QLatin1String(login));
                QVERIFY(testlib::RunSql(terminal.get(), sql).ok);
            }
        }
        const qlonglong written = Db().scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE id > $1"),
                                              {lastAudit})
                                      .toLongLong();

        const QString text = testlib::HttpGet(exporterPort, QStringLiteral("/metrics"));
        QVERIFY2(!text.isEmpty(), "no answer from /metrics");
        const std::map<QString, double> m = Samples(text);
        auto value = [&m, &text](const char* name) {
            const auto it = m.find(QString::fromLatin1(name));
            if (it == m.end())
                throw std::runtime_error(std::string("no metric ") + name + " in:\n" + text.left(3000).toStdString());
            return it->second;
        };
        QCOMPARE(value("pg_up"), 1.0);
        QCOMPARE(value("pg_exporter_last_scrape_error"), 0.0);
        QCOMPARE(value("vostrel_exchange_active_sessions"), before["active_sessions"].toDouble() + 2);
        QCOMPARE(value("vostrel_exchange_bids_today"), before["bids_today"].toDouble() + 2);
        QCOMPARE(value("vostrel_exchange_offers_today"), before["offers_today"].toDouble() + 1);
        QCOMPARE(value("vostrel_exchange_deals_today"), before["deals_today"].toDouble() + 1);
        QCOMPARE(value("vostrel_exchange_failed_logins_last_hour"), before["failed_logins_last_hour"].toDouble() + 3);
        const double audit = value("vostrel_exchange_audit_rows_last_minute");
        QVERIFY2(written >= 9 && audit >= double(written), qPrintable(QStringLiteral("audit rows: %1 in the metric, "
                                                                                     "%2 written by the test")
                                                                          .arg(audit)
                                                                          .arg(written)));
    }

    // The monitoring account reads the health figures and the server's statistics, nothing
    // of the exchange's tables.
    void monitorRights_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("sqlState"); // "" = allowed
        QTest::newRow("health figures") << "SELECT * FROM monitoring.exchange_health()"
                                        << "";
        QTest::newRow("server statistics") << "SELECT count(*) FROM pg_stat_activity"
                                           << "";
        QTest::newRow("replication") << "SELECT count(*) FROM pg_stat_replication"
                                     << "";
        QTest::newRow("deals") << "SELECT count(*) FROM public.su_bitim"
                               << "42501";
        QTest::newRow("traders") << "SELECT count(*) FROM public.mon_var_user"
                                 << "42501";
        QTest::newRow("audit trail") << "SELECT count(*) FROM internal.audit_log"
                                     << "42501";
        QTest::newRow("a trading call") << "CALL PKG_ACCEPT.SNYAT_ZAY(1, 1, 1, NULL, NULL)"
                                        << "42501";
        QTest::newRow("a change") << "UPDATE public.su_system SET vs_state = 3"
                                  << "42501";
    }

    void monitorRights()
    {
        QFETCH(QString, sql);
        QFETCH(QString, sqlState);
        testlib::Conn monitor = ConnectAsMonitor();
        QVERIFY2(PQstatus(monitor.get()) == CONNECTION_OK, PQerrorMessage(monitor.get()));
        const testlib::SqlOutcome o = testlib::RunSql(monitor.get(), sql);
        QVERIFY2(o.ok == sqlState.isEmpty(), qPrintable(o.sqlState + QLatin1Char(' ') + o.error));
        QCOMPARE(o.sqlState, sqlState);
    }
};

QTEST_GUILESS_MAIN(TstMonitoring)
#include "tst_monitoring.moc"
