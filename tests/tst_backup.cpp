// Point-in-time restore of the local exchange as an operator runs it (script/db backup and
// script/db restore --to TIME) on a throwaway exchange with demo data of its own: a backup,
// deals concluded by logged-in traders through the terminal's own calls, a recorded time,
// more deals after it; the restore to that time brings back exactly the deals committed
// before it, and the exchange takes logins and deals again. Times no backup reaches are
// refused with the exchange left running as it was.
#include "testlib/Programs.h"
#include "testlib/TestDb.h"
#include "testlib/TraderSession.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using testlib::Act;
using testlib::FirstNumber;
using testlib::ProgramRun;
using testlib::TestDb;
using testlib::Trader;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

// A deal as the calls that made it told it: its number, amount and rate.
struct Deal
{
    qlonglong id = 0;
    double amount = 0;
    double rate = 0;
    bool operator==(const Deal&) const = default;
};

QString Describe(const QList<Deal>& deals)
{
    QStringList out;
    for (const Deal& d : deals)
        out << QStringLiteral("%1: %2 @ %3").arg(d.id).arg(d.amount, 0, 'f', 2).arg(d.rate, 0, 'f', 4);
    return out.join(QStringLiteral("; "));
}

} // namespace

class TstBackup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir; // the exchange's cluster, password file and backup repository
    int port = 0;
    QString beforeBackup; // a time before the first backup, as the server's clock told it

    ProgramRun Script(const QStringList& args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VOSTREL_LOCAL_DIR"), dir.path());
        env.insert(QStringLiteral("VOSTREL_LOCAL_PORT"), QString::number(port));
        return testlib::RunProgram(
            QStringLiteral("bash"),
            QStringList{qEnvironmentVariable("VOSTREL_SOURCE_DIR") + QStringLiteral("/script/db")} + args, env, 240000);
    }

    static Trader LogIn(const QString& login) { return testlib::LogInTrader(Db(), login); }

    // A preliminary bid of the seller, a firm offer of the buyer on it and its acceptance.
    static Deal Trade(Trader& seller, Trader& buyer, double amount, double rate)
    {
        const qlonglong bid = FirstNumber(Act(seller, server::NewZayCall(), {1, seller.code, 1, 1, amount, rate, 0}));
        const qlonglong offer = FirstNumber(Act(buyer, server::NewZayCall(), {1, buyer.code, 0, 0, amount, rate, bid}));
        const qlonglong deal = FirstNumber(Act(seller, server::GoDealCall(), {seller.code, bid, offer}));
        if (bid == 0 || offer == 0 || deal == 0)
            throw std::runtime_error("a call named no bid, offer or deal");
        return {deal, amount, rate};
    }

    static QList<Deal> StoredDeals()
    {
        QList<Deal> out;
        for (const QVariantList& r :
             Db().rows(QStringLiteral("SELECT bi_id, bi_kol, bi_kurs FROM su_bitim ORDER BY bi_id")))
            out << Deal{r.value(0).toLongLong(), r.value(1).toDouble(), r.value(2).toDouble()};
        return out;
    }

    static QString ServerNow() { return Db().scalar(QStringLiteral("SELECT clock_timestamp()::text")).toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        port = testlib::FreeTcpPort();
        const ProgramRun created = Script({QStringLiteral("create")});
        QVERIFY2(created.code == 0, qPrintable(created.err));
        // The suite's helpers work on a copy of this exchange's database, in this cluster. The
        // copy is made before the backup: the backup, not the WAL, carries it.
        QFile password(dir.filePath(QStringLiteral("terminal_password")));
        QVERIFY(password.open(QIODevice::ReadOnly));
        qputenv("VOSTREL_TEST_SOCKET_DIR", dir.filePath(QStringLiteral("run")).toUtf8());
        qputenv("VOSTREL_TEST_PORT", QByteArray::number(port));
        qputenv("VOSTREL_TEST_SUPERUSER", "postgres");
        qputenv("VOSTREL_TEST_TEMPLATE", "vostrel");
        qputenv("VOSTREL_DB_ACCOUNT", "vostrel_terminal");
        qputenv("VOSTREL_DB_PASSWORD", password.readAll().trimmed());
        Db().resetTrading();

        beforeBackup = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz+00"));
        const ProgramRun backup = Script({QStringLiteral("backup")});
        QVERIFY2(backup.code == 0, qPrintable(backup.err));
        QVERIFY2(backup.out.contains(QStringLiteral("full backup")), qPrintable(backup.out));
        // The first backup restarted the server to turn archiving on.
        Db().reconnect();
    }

    void cleanupTestCase() { Script({QStringLiteral("stop")}); }

    // Each refused before anything is stopped: the server keeps running (same start time)
    // with its deals.
    void restoreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("before the first backup") << QStringList{QStringLiteral("--to"), beforeBackup}
                                                 << QStringLiteral("before the end of the oldest backup");
        QTest::newRow("in the future") << QStringList{QStringLiteral("--to"), QStringLiteral("2099-01-01 00:00:00+00")}
                                       << QStringLiteral("in the future");
        QTest::newRow("not a time") << QStringList{QStringLiteral("--to"), QStringLiteral("вчера вечером")}
                                    << QStringLiteral("not a time");
        QTest::newRow("no time") << QStringList{QStringLiteral("--to")} << QStringLiteral("no time given");
        QTest::newRow("no --to") << QStringList{} << QStringLiteral("no time given");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--at"), QStringLiteral("2026-01-01")}
                                        << QStringLiteral("usage");
    }

    void restoreRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        Trader seller = LogIn(QStringLiteral("aurora1"));
        Trader buyer = LogIn(QStringLiteral("volga1"));
        Trade(seller, buyer, 1000, 12500);
        const QList<Deal> deals = StoredDeals();
        const QString started = Db().scalar(QStringLiteral("SELECT pg_postmaster_start_time()::text")).toString();

        const ProgramRun restore = Script(QStringList{QStringLiteral("restore")} + args);
        QVERIFY2(restore.code != 0, qPrintable(restore.out));
        QVERIFY2(restore.err.contains(reason), qPrintable(restore.err));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT pg_postmaster_start_time()::text")).toString(), started);
        QCOMPARE(StoredDeals(), deals);
    }

    void restoreToTime()
    {
        Db().resetTrading();
        Trader aurora = LogIn(QStringLiteral("aurora1"));
        Trader volga = LogIn(QStringLiteral("volga1"));
        // Before the time: deals in both directions, amounts with hundredths, rates with
        // ten-thousandths, all of which must come back exactly.
        QList<Deal> before;
        before << Trade(aurora, volga, 1000000.50, 12500.25) << Trade(volga, aurora, 250000, 13590.1234)
               << Trade(aurora, volga, 7.01, 12480);
        const QString time = ServerNow();
        QList<Deal> after;
        after << Trade(volga, aurora, 333333.33, 12555.5) << Trade(aurora, volga, 42, 12600);
        const qlonglong bidAfter = FirstNumber(
            Act(aurora, server::NewZayCall(), {1, aurora.code, 1, 1, 5000, 12700, 0}));
        QCOMPARE(StoredDeals(), before + after);

        const ProgramRun restore = Script({QStringLiteral("restore"), QStringLiteral("--to"), time});
        QVERIFY2(restore.code == 0, qPrintable(restore.err));
        Db().reconnect();

        const QList<Deal> restored = StoredDeals();
        QVERIFY2(restored == before, qPrintable(QStringLiteral("restored %1, committed before %2 were %3")
                                                    .arg(Describe(restored), time, Describe(before))));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama WHERE re_id = $1"), {bidAfter}).toInt(),
                 0);

        // The exchange trades on: traders who were not logged in before log in afresh, and a
        // deal of theirs follows the restored ones.
        Trader aurora2 = LogIn(QStringLiteral("aurora2"));
        Trader sever = LogIn(QStringLiteral("sever1"));
        const Deal next = Trade(aurora2, sever, 900, 12510);
        QVERIFY2(next.id > before.last().id, qPrintable(Describe({next})));
        QCOMPARE(StoredDeals(), before + QList<Deal>{next});
    }
};

QTEST_GUILESS_MAIN(TstBackup)
#include "tst_backup.moc"
