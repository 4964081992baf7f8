// What the terminal's database role may and may not do on the exchange: it reads what the
// windows read, sets the operational day, executes the package procedures, and nothing else.
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QtTest>

using testlib::RunSql;
using testlib::TestDb;
using Outcome = testlib::SqlOutcome;

namespace {

const char* const InsufficientPrivilege = "42501";

} // namespace

class TstExchangeRoles : public QObject
{
    Q_OBJECT

private:
    PGconn* terminal = nullptr;

private slots:
    void initTestCase() { terminal = TestDb::instance().connectAsTerminal(); }

    void cleanupTestCase() { PQfinish(terminal); }

    void init()
    {
        TestDb::instance().resetTrading();
        // One bid, deal and information row so that refused changes would have had a target.
        TestDb::instance().exec(
            QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_kurs) "
                           "VALUES (current_date, 101, 3, 1, 1, 1000, 12500)"));
        TestDb::instance().exec(QStringLiteral(
            "INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, bi_szay, bi_bzay, "
            "bi_kol, bi_kurs, bi_bitimnarxi) VALUES (current_date, 1, 101, 102, 3, 5, 1, 2, 10, 12500, 125000)"));
    }

    void reads_data()
    {
        QTest::addColumn<QString>("table");
        for (const char* t :
             {"su_tool", "su_zayvid", "su_zaysost", "su_zaypub", "su_sysstate", "mon_con_ordertype", "mon_var_bank",
              "mon_var_user", "su_system", "mon_var_session", "su_reklama", "su_taklif", "su_bitim", "su_info"})
            QTest::newRow(t) << QString::fromLatin1(t);
    }

    // Names as the terminal writes them (upper case, no schema) resolve for the terminal role.
    void reads()
    {
        QFETCH(QString, table);
        // Of the traders' table, only names and participants are the terminal's.
        const QString columns = table == QLatin1String("mon_var_user")
                                    ? QStringLiteral("US_ID, US_FAM, US_ISM, US_SHAR, US_BANK")
                                    : QStringLiteral("*");
        const Outcome o = RunSql(terminal, QStringLiteral("SELECT %1 FROM %2").arg(columns, table.toUpper()));
        QVERIFY2(o.ok, qPrintable(o.error));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("insert a bid")
            << "INSERT INTO SU_REKLAMA (RE_DAY, RE_BANK, RE_TRAYDER, RE_BS, RE_CVI, RE_KOL, RE_OSTAT, RE_KURS) "
               "VALUES (current_date, 101, 3, 1, 1, 5, 5, 1)";
        QTest::newRow("change a bid") << "UPDATE SU_REKLAMA SET RE_OSTAT = 0";
        QTest::newRow("insert a firm bid")
            << "INSERT INTO SU_TAKLIF (TA_DAY, TA_BANK, TA_TRAYDER, TA_BS, TA_CVI, TA_KOL, TA_OSTAT, TA_KURS, TA_REKLAMA) "
               "VALUES (current_date, 102, 5, 0, 1, 5, 5, 1, 1)";
        QTest::newRow("delete a deal") << "DELETE FROM SU_BITIM";
        QTest::newRow("publish information")
            << "INSERT INTO SU_INFO (IN_DAY, IN_TOOL, IN_OBYOM, IN_KURS) VALUES (current_date, 1, 1, 1)";
        QTest::newRow("open a session by hand")
            << "INSERT INTO MON_VAR_SESSION (SE_USER, SE_DAY) VALUES (3, current_date)";
        QTest::newRow("unblock a user") << "UPDATE MON_VAR_USER SET US_BLOCKED = 0";
        QTest::newRow("change the system state") << "UPDATE SU_SYSTEM SET VS_STATE = 2";
        QTest::newRow("add a participant") << "INSERT INTO MON_VAR_BANK VALUES (999, 'x')";
        QTest::newRow("read password hashes") << "SELECT password_hash FROM internal.user_secret";
        QTest::newRow("read the audit trail") << "SELECT * FROM internal.audit_log";
        QTest::newRow("read the configuration") << "SELECT * FROM internal.exchange_config";
        QTest::newRow("administration") << "SELECT admin.open_day(current_date)";
        QTest::newRow("create a table") << "CREATE TABLE public.t_mine (i int)";
        QTest::newRow("orafce file access") << "SELECT * FROM utl_file.utl_file_dir";
        QTest::newRow("read user names") << "SELECT US_LOGIN FROM MON_VAR_USER";
        QTest::newRow("read token flags") << "SELECT US_TOKEN, US_BLOCKED FROM MON_VAR_USER";
        QTest::newRow("temporary table") << "CREATE TEMP TABLE t_mine (i int)";
        QTest::newRow("large object") << "SELECT lo_create(0)";
        QTest::newRow("large object from bytes") << "SELECT lo_from_bytea(0, 'x')";
        QTest::newRow("end another connection") << "SELECT pg_terminate_backend(pg_backend_pid() + 1)";
        QTest::newRow("cancel another connection") << "SELECT pg_cancel_backend(pg_backend_pid() + 1)";
    }

    void refused()
    {
        QFETCH(QString, sql);
        const Outcome o = RunSql(terminal, sql);
        QVERIFY2(!o.ok, "the terminal role was allowed to do it");
        QCOMPARE(o.sqlState, QString::fromLatin1(InsufficientPrivilege));
    }

    // The day-opening dialog's own statement is allowed to a regulator's trader's session and
    // changes the open day.
    void setsTheOperationalDay()
    {
        TestDb::instance().openTraderSession(terminal, QStringLiteral("cb1"));
        const Outcome o = RunSql(
            terminal,
            QStringLiteral("update SU_SYSTEM set VS_DAY=TO_DATE('05.03.2024', 'dd.mm.yyyy') where VS_STATE=2"));
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(
            TestDb::instance().scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system")).toString(),
            QStringLiteral("05.03.2024"));
    }

    void executesPackages()
    {
        Outcome o = RunSql(terminal, QStringLiteral("CALL PKG_AVTOR.APP_VER(5, NULL, NULL)"));
        QVERIFY2(o.ok, qPrintable(o.error));
        o = RunSql(terminal, QStringLiteral("SELECT DECODE(1, 0, 'П', 1, 'З')"));
        QVERIFY2(o.ok, qPrintable(o.error));
    }

    // Every package routine runs as the owner with a fixed search_path, and nothing else
    // of the owner's is executable by the terminal role. Only internal helpers go without a
    // path of their own: the small SQL ones that the planner inlines into the packages'
    // statements, and the PL/pgSQL ones of the bid actions' path. They run as their caller,
    // which is always a routine of the owner's that pins the path, and the desks cannot call
    // them. Trigger functions run for any writer of their tables: they keep theirs, unless
    // no desk may write any of those tables (only the packages and the operator do).
    void packagesRunAsOwnerWithFixedPath()
    {
        const auto rows = TestDb::instance().rows(
            QStringLiteral("SELECT n.nspname || '.' || p.proname, p.prosecdef, p.proowner::regrole::text, "
                           "       coalesce(array_to_string(p.proconfig, ','), ''), "
                           "       has_function_privilege($1, p.oid, 'EXECUTE'), l.lanname, "
                           "       p.prorettype = 'trigger'::regtype, "
                           "       EXISTS (SELECT FROM pg_trigger t WHERE t.tgfoid = p.oid) "
                           "       AND NOT EXISTS (SELECT FROM pg_trigger t WHERE t.tgfoid = p.oid "
                           "                       AND has_table_privilege($1, t.tgrelid, "
                           "                                               'INSERT, UPDATE, DELETE, TRUNCATE')) "
                           "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                           "JOIN pg_language l ON l.oid = p.prolang "
                           "WHERE n.nspname IN ('pkg_avtor', 'pkg_accept', 'admin', 'internal')"),
            {QString::fromUtf8(qgetenv("VOSTREL_DB_ACCOUNT"))});
        QVERIFY(rows.size() >= 6);
        for (const QVariantList& r : rows) {
            const QString name = r[0].toString();
            QCOMPARE(r[2].toString(), QStringLiteral("vostrel_owner"));
            const bool package = name.startsWith(QStringLiteral("pkg_"));
            QVERIFY2(r[4].toBool() == package, qPrintable(name));
            // LOGIN commits its bookkeeping itself, which a procedure running as its owner may
            // not: it runs as the caller and only calls the owner's routines of its package.
            if (name == QLatin1String("pkg_avtor.login"))
                continue;
            if (r[3].toString().isEmpty() && name.startsWith(QLatin1String("internal.")) && !r[1].toBool()
                && (!r[6].toBool() || r[7].toBool()))
                continue;
            QVERIFY2(r[3].toString().startsWith(QStringLiteral("search_path=")), qPrintable(name));
            if (package)
                QVERIFY2(r[1].toBool(), qPrintable(name + " must run as its owner"));
        }
    }

    void terminalRoleHasNoPowers()
    {
        const QVariantList r =
            TestDb::instance()
                .rows(
                    QStringLiteral(
                        "SELECT rolsuper, rolcreatedb, rolcreaterole, rolbypassrls, rolcanlogin FROM pg_roles WHERE rolname = $1"),
                    {QString::fromUtf8(qgetenv("VOSTREL_DB_ACCOUNT"))})
                .value(0);
        QCOMPARE(r, (QVariantList{false, false, false, false, true}));
        QCOMPARE(TestDb::instance()
                     .scalar(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = 'vostrel_owner'"))
                     .toBool(),
                 false);
    }
};

QTEST_GUILESS_MAIN(TstExchangeRoles)
#include "tst_exchange_roles.moc"
