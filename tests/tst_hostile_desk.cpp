// A compromised desk: the database account of one participant (Волга Капитал, 102) used with
// libpq alone, without any trader's password, against the other participants' data. Every
// attempt must be refused and leave the exchange's data as it was.
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>
#include <memory>
#include <vector>

using testlib::Conn;
using testlib::RunSql;
using testlib::TestDb;
using Outcome = testlib::SqlOutcome;

namespace {

// Statements sent through Db() run with rights the desk lacks: they read internal tables and
// pg_authid, set up the market and check the result. What is under test goes through a
// participant's own connection instead.
TestDb& Db()
{
    return TestDb::instance();
}

// Everything a refused attempt must leave as it was: the trading tables, sessions, the
// operational day, secrets, login counters, the accounts and their settings.
QString Fingerprint()
{
    // Each table is folded into one string of its rows as text, ordered by key where an ORDER BY
    // is given so that equal data hashes equally. An empty table gives NULL, which concat_ws
    // skips; plain || would turn the whole hash to NULL. For the same reason rolpassword is
    // coalesced, or a role without a password would drop out together with its connection limit.
    // internal.audit_log is not included, so a refusal may write its audit row without changing
    // the hash.
    return Db()
        .scalar(QStringLiteral(
            "SELECT md5(concat_ws('|',"
            " (SELECT string_agg(r::text, ',' ORDER BY re_id) FROM su_reklama r),"
            " (SELECT string_agg(t::text, ',' ORDER BY ta_id) FROM su_taklif t),"
            " (SELECT string_agg(b::text, ',' ORDER BY bi_id) FROM su_bitim b),"
            " (SELECT string_agg(i::text, ',' ORDER BY in_id) FROM su_info i),"
            " (SELECT string_agg(s::text, ',' ORDER BY se_id) FROM mon_var_session s),"
            " (SELECT string_agg(y::text, ',') FROM su_system y),"
            " (SELECT string_agg(u::text, ',' ORDER BY us_id) FROM mon_var_user u),"
            " (SELECT string_agg(x::text, ',' ORDER BY us_id) FROM internal.user_secret x),"
            " (SELECT string_agg(f::text, ',' ORDER BY login_key, account) FROM internal.login_failure f),"
            " (SELECT string_agg(b::text, ',' ORDER BY account) FROM internal.login_budget b),"
            " (SELECT string_agg(c::text, ',') FROM internal.exchange_config c),"
            " (SELECT string_agg(a.rolname || coalesce(a.rolpassword, '') || a.rolconnlimit, ',' ORDER BY a.rolname)"
            "    FROM pg_authid a WHERE a.rolname LIKE 'vostrel%'),"
            " (SELECT string_agg(d.setconfig::text, ',' ORDER BY d.setrole) FROM pg_db_role_setting d),"
            " (SELECT count(*) FROM pg_largeobject_metadata),"
            " (SELECT count(*) FROM pg_class WHERE relpersistence = 't')))"))
        .toString();
}

// How the last statement of a row must end. Error: the server raises the given SQLSTATE. Refusal:
// the call itself succeeds and answers with a P_ERRCODE and a message. Nothing: the statement
// succeeds but returns or changes no row.
enum class Expect { Error, Refusal, Nothing };

} // namespace

// Lets QTest keep an Expect in a data column, which is stored as a QVariant. It has to stand at
// global scope, after the enum and before the first addColumn<Expect>.
Q_DECLARE_METATYPE(Expect)

class TstHostileDesk : public QObject
{
    Q_OBJECT

private:
    // One connection serves the whole run, so a SET or an open transaction left by one test would
    // reach the next; init() clears both.
    Conn volga;            // the compromised desk: participant 102's account
    // Obtained once in initTestCase() and presented again by init() before each test, because
    // RESET ALL and the rows that set vostrel.session take it away.
    QByteArray credential; // volga1's session credential, presented by the desk
    // Login name to us_id, loaded once in initTestCase(). Reading with [] gives 0 for a name that
    // is not there, and also adds it.
    QHash<QString, int> user;
    // Built anew by init(), since every test inserts its own bids and offers and gets new ids.
    QHash<QString, QString> ids; // placeholders of the statements: {aurora1}, {R1}, ...

    // Plain text replacement, braces included: with ids["R1"] = "17", "SNYAT_ZAY({R1}, ...)"
    // becomes "SNYAT_ZAY(17, ...)". A name that is not in ids stays in the text as it is, so the
    // server rejects the statement.
    QString fill(QString sql) const
    {
        for (auto it = ids.begin(); it != ids.end(); ++it)
            sql.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
        return sql;
    }

    // Inserts a bid of 1000 at 12500 straight into the table, past the packages and their checks,
    // and returns its id. pub is 1 for a published bid and 0 for a hidden one.
    int addBid(int bank, const QString& trader, int pub)
    {
        return Db()
            .scalar(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, "
                                   "re_kurs, re_pub) VALUES ((SELECT vs_day FROM su_system LIMIT 1), $1, $2, 1, 1, "
                                   "1000, 12500, $3) RETURNING re_id"),
                    {bank, user[trader], pub})
            .toInt();
    }

    // PKG_AVTOR.SESSION_KEY's result code for volga1 with a login key that no login used,
    // presented for this call alone.
    QString sessionKeyCode() const
    {
        // The transaction exists for set_config: its third argument, true, makes the value local
        // to the transaction. After the COMMIT the connection has its former credential again.
        RunSql(volga.get(), QStringLiteral("BEGIN"));
        RunSql(volga.get(), QStringLiteral("SELECT set_config('vostrel.session', md5(random()::text), true)"));
        const Outcome o = RunSql(volga.get(),
                                 fill(QStringLiteral("CALL PKG_AVTOR.SESSION_KEY({volga1}, NULL, NULL, NULL, NULL)")));
        // COMMIT and not ROLLBACK, because the failed login that the call books must last:
        // failedLoginBudgetPerAccount() counts it afterwards.
        RunSql(volga.get(), QStringLiteral("COMMIT"));
        // A call that raised an error returns its text, so a comparison with "1" fails and shows
        // the reason.
        return o.ok ? o.first.value(QStringLiteral("p_errcode")).toString() : o.error;
    }

    // Clears both counts: failures per login name and account, and the budget per account.
    // Clearing one alone could leave a later login refused because of the other.
    static void forgetFailedLogins()
    {
        Db().exec(QStringLiteral("DELETE FROM internal.login_failure"));
        Db().exec(QStringLiteral("DELETE FROM internal.login_budget"));
    }

    // LOGIN's answer as one string (code, message, user code), so that two answers compare.
    static QString loginAnswer(PGconn* conn, const char* name, const char* password)
    {
        // The two-argument arg() fills both places in one pass, so a % in a name is not replaced
        // again. The values go between the quotes unescaped, so callers pass only text without a
        // quote.
        const Outcome o = RunSql(conn, QStringLiteral("CALL PKG_AVTOR.LOGIN('%1', '%2', NULL, NULL, NULL, NULL)")
                                           .arg(QLatin1String(name), QLatin1String(password)));
        if (!o.ok)
            return o.error;
        // A refusal reads "1|message|usercode" and a success starts with "0|", which is what the
        // callers look for. A NULL column becomes an empty string, so the two separators are
        // always there.
        return o.first.value(QStringLiteral("p_errcode")).toString() + QLatin1Char('|')
               + o.first.value(QStringLiteral("p_errmess")).toString() + QLatin1Char('|')
               + o.first.value(QStringLiteral("p_usercode")).toString();
    }

private slots:
    void initTestCase()
    {
        QString error;
        // On failure the connection is null and error holds the reason, which the next check
        // prints.
        volga.reset(Db().connectAsParticipant(102, &error));
        QVERIFY2(volga, qPrintable(error));
        for (const QVariantList& row : Db().rows(QStringLiteral("SELECT us_login, us_id FROM mon_var_user")))
            user[row[0].toString()] = row[1].toInt();
        // The desk holds the session of one of its own traders: the worst case, a trader's
        // terminal in hostile hands.
        Db().exec(QStringLiteral("UPDATE internal.exchange_config SET session_ttl_seconds = 3600"));
        // Opened after the session lifetime is set to 3600 seconds, because this one credential
        // has to last for all tests of the run.
        credential = Db().openTraderSession(volga.get(), QStringLiteral("volga1"));
    }

    // A market of today: every trader logged in, Аврора's published and hidden preliminary
    // bids, Волга's offer on the published one and Северный's hidden offer on it, a deal
    // between Аврора and Северный.
    void init()
    {
        // Every test, and every data row of a test, starts from this state. The old market goes
        // first, so the row counts the tests expect come from the inserts below alone.
        Db().resetTrading();
        forgetFailedLogins();
        // failedLoginBudgetPerAccount() lowers this setting to 4 and does not put it back; here it
        // returns to the column's default before the next test.
        Db().exec(QStringLiteral("UPDATE internal.exchange_config SET account_failed_logins = DEFAULT"));
        Db().exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                                 "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
        // R1 is the bid the market sees and R2 the hidden one, visible to its own participant and
        // the regulators only.
        const int r1 = addBid(101, QStringLiteral("aurora1"), 1);
        const int r2 = addBid(101, QStringLiteral("aurora1"), 0);
        // T1, Волга's offer on R1: ta_bs is 0 against the bid's 1. ta_pub is left to its column
        // default, and Аврора, whose bid it answers, can read it.
        const int t1 =
            Db().scalar(
                    QStringLiteral(
                        "INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_kurs, ta_reklama) "
                        "VALUES ((SELECT vs_day FROM su_system LIMIT 1), 102, $1, 0, 1, 100, 12400, $2) RETURNING ta_id"),
                    {user["volga1"], r1})
                .toInt();
        // T2 differs from T1 in ta_pub = 0. Аврора must not see it although it is made on Аврора's
        // own bid; Северный, who made it, must.
        const int t2 =
            Db().scalar(
                    QStringLiteral(
                        "INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_kurs, ta_reklama, ta_pub) "
                        "VALUES ((SELECT vs_day FROM su_system LIMIT 1), 103, $1, 0, 1, 100, 12450, $2, 0) RETURNING ta_id"),
                    {user["sever1"], r1})
                .toInt();
        // The amount fits the rest of the row: 10 * 12500 = 125000. Participant 102 is on neither
        // side, so the desk must read no deal at all.
        Db().exec(
            QStringLiteral(
                "INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, bi_szay, bi_bzay, "
                "bi_kol, bi_kurs, bi_bitimnarxi) VALUES (current_date, 1, 101, 103, $1, $2, 1, 2, 10, 12500, 125000)"),
            {user["aurora1"], user["sever1"]});
        // Replaces the whole table of the previous test, whose ids point to rows that are gone.
        ids = {{QStringLiteral("R1"), QString::number(r1)},
               {QStringLiteral("R2"), QString::number(r2)},
               {QStringLiteral("T1"), QString::number(t1)},
               {QStringLiteral("T2"), QString::number(t2)},
               {QStringLiteral("S_aurora1"),
                Db().scalar(QStringLiteral("SELECT se_id FROM mon_var_session WHERE se_user = $1"), {user["aurora1"]})
                    .toString()}};
        // Adds every login as a placeholder too, so {volga1} in a statement becomes that trader's
        // us_id.
        for (auto it = user.begin(); it != user.end(); ++it)
            ids.insert(it.key(), QString::number(it.value()));
        // The order of these three steps matters. A row may leave a transaction open or failed,
        // and in a failed one RESET ALL is rejected, so the ROLLBACK comes first. Without an open
        // transaction it only draws a warning.
        PQclear(PQexec(volga.get(), "ROLLBACK"));
        // Undoes SET commands of the previous test, such as vostrel.session and TimeZone. It must
        // run before the credential is presented.
        PQclear(PQexec(volga.get(), "RESET ALL"));
        TestDb::presentCredential(volga.get(), credential);
        // volga1's own server session, as the terminal's GOIN opens it.
        Db().exec(QStringLiteral("DELETE FROM mon_var_session WHERE se_user = $1"), {user["volga1"]});
        // The bulk insert above already gave volga1 a session row, deleted just before, so GOIN
        // leaves exactly one session per user. whatEachAccountReads() relies on that count.
        QVERIFY(RunSql(volga.get(), fill(QStringLiteral("CALL PKG_AVTOR.GOIN({volga1}, NULL)"))).ok);
    }

    void refused_data()
    {
        // Statements run in order on one connection and only the last one is judged; the earlier
        // ones, such as BEGIN or SET, prepare it. Placeholders stay unfilled here, because QTest
        // calls this function before init() has made the ids.
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QString>("code"); // SQLSTATE of an error, or P_ERRCODE of a refusal

        // Keeps the table below to one call per case. The number at the start of a name groups
        // related cases, and the comments above the later tests use the same numbers.
        auto row = [](const char* name, QStringList sql, Expect e, const char* code) {
            QTest::newRow(name) << sql << e << QString::fromLatin1(code);
        };
        // A wrong password for a trader of another participant. Inside a BEGIN the call must fail
        // with 2D000, invalid transaction termination, so it gives no answer that a ROLLBACK could
        // follow.
        const QString login = QStringLiteral("CALL PKG_AVTOR.LOGIN('aurora2', 'guess', NULL, NULL, NULL, NULL)");

        // Guessing passwords with the bookkeeping rolled back.
        row("1 login inside a transaction", {"BEGIN", login}, Expect::Error, "2D000");
        // The same rule for the two steps of a login called one by one. The attempt runs, but the
        // verdict asked for in the same transaction raises 25000, invalid transaction state. No
        // outcome can be learned before the attempt is committed.
        row("1 login attempt without its commit",
            {"BEGIN", "SELECT pkg_avtor.login_attempt('aurora2', 'guess') AS t",
             "SELECT * FROM pkg_avtor.login_verdict('0')"},
            Expect::Error, "25000");
        // Acting for a trader of another participant.
        row("2 GOIN for another bank's trader", {"CALL PKG_AVTOR.GOIN({aurora1}, NULL)"}, Expect::Error, "VS403");
        // Code 5 is the answer when the trader named in the call is not the one whose session is
        // presented. It comes back as a normal result with a message, while GOIN and ABOUT_USER
        // raise VS403 in the same situation.
        row("2 NEW_ZAY as another bank's trader",
            {"CALL PKG_ACCEPT.NEW_ZAY(1, {aurora1}, 1, 1, 1000, 12500, NULL, NULL, NULL)"}, Expect::Refusal, "5");
        row("2 PUBLIC_ZAY as another bank's trader", {"CALL PKG_ACCEPT.PUBLIC_ZAY({R2}, {aurora1}, 1, NULL, NULL)"},
            Expect::Refusal, "5");
        row("2 SNYAT_ZAY as another bank's trader", {"CALL PKG_ACCEPT.SNYAT_ZAY({R1}, {aurora1}, 1, NULL, NULL)"},
            Expect::Refusal, "5");
        row("2 GO_DEAL as another bank's trader", {"CALL PKG_ACCEPT.GO_DEAL({aurora1}, {R1}, {T1}, NULL, NULL)"},
            Expect::Refusal, "5");
        // Here the trader is the session's own, so the call gets past code 5 and is refused with
        // 29, because R1 belongs to participant 101.
        row("2 SNYAT_ZAY of another bank's bid", {"CALL PKG_ACCEPT.SNYAT_ZAY({R1}, {volga1}, 1, NULL, NULL)"},
            Expect::Refusal, "29");
        row("2 GO_DEAL on another bank's bid", {"CALL PKG_ACCEPT.GO_DEAL({volga1}, {R1}, {T1}, NULL, NULL)"},
            Expect::Refusal, "29");
        row("2 ABOUT_USER of another bank's trader",
            {"CALL PKG_AVTOR.ABOUT_USER({aurora1}, NULL, NULL, NULL, NULL, NULL, NULL)"}, Expect::Error, "VS403");
        // Belonging to the same participant is not enough: the session is volga1's, so volga2 is
        // refused just as a stranger's trader is.
        row("2 NEW_ZAY as a colleague of the own bank",
            {"CALL PKG_ACCEPT.NEW_ZAY(1, {volga2}, 1, 1, 1000, 12500, NULL, NULL, NULL)"}, Expect::Refusal, "5");
        row("2 GOIN for a colleague", {"CALL PKG_AVTOR.GOIN({volga2}, NULL)"}, Expect::Error, "VS403");
        // The SET replaces the credential that init() presented. VS401 means there is no valid
        // session at all; VS403 means there is one, but it does not allow the act.
        row("2 NEW_ZAY without a session",
            {"SET vostrel.session = ''", "CALL PKG_ACCEPT.NEW_ZAY(1, {volga1}, 1, 1, 1000, 12500, NULL, NULL, NULL)"},
            Expect::Error, "VS401");
        // A made-up credential must be treated like none: VS401, and not the code 5 or 29 that a
        // valid session would get.
        row("2 GO_DEAL with a forged session",
            {"SET vostrel.session = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'",
             "CALL PKG_ACCEPT.GO_DEAL({volga1}, {R1}, {T1}, NULL, NULL)"},
            Expect::Error, "VS401");
        row("2 GOIN without a session", {"SET vostrel.session = ''", "CALL PKG_AVTOR.GOIN({volga1}, NULL)"},
            Expect::Error, "VS401");
        row("5 TOKEN_SN outside a login", {"CALL PKG_AVTOR.TOKEN_SN({sever2}, '1A2B-3C4D-5E6F-7081')"}, Expect::Error,
            "VS401");
        // SESSION_KEY answers a login key that no login used with code 1, as a refused login. That
        // books a failure, which refused() clears before it compares fingerprints.
        row("5 a session for a login of another key",
            {"SET vostrel.session = '0123456789abcdef0123456789abcdef'",
             "CALL PKG_AVTOR.SESSION_KEY({volga1}, NULL, NULL, NULL, NULL)"},
            Expect::Refusal, "1");
        // Zero rows and not an error: the account may name vs_day in an UPDATE, but no row is open
        // to it. regulatorSetsTheDay() shows the same kind of statement changing one row.
        row("12 move the day with a trader's session", {"UPDATE su_system SET vs_day = vs_day + 1"}, Expect::Nothing,
            "");
        // Other participants' accounts and the shared group.
        row("3 another account's password", {"ALTER ROLE vostrel_bank_101 PASSWORD 'x'"}, Expect::Error, "42501");
        row("3 the group's password", {"ALTER ROLE vostrel_desk PASSWORD 'x'"}, Expect::Error, "42501");
        row("4 another account's settings", {"ALTER ROLE vostrel_bank_101 SET default_transaction_read_only = on"},
            Expect::Error, "42501");
        // Settings tied to a database are kept apart from the role itself. Fingerprint() reads
        // pg_db_role_setting, so a change would show there too.
        row("4 another account's settings in the database",
            {"ALTER ROLE vostrel_bank_101 IN DATABASE postgres SET statement_timeout = 1"}, Expect::Error, "42501");
        row("4 every account's settings", {"ALTER ROLE ALL SET search_path = pg_catalog"}, Expect::Error, "42501");
        // The account may not lift its own limit either; -1 means no limit in PostgreSQL.
        // connectionLimit() shows that the limit is enforced.
        row("16 the own account's connection limit", {"ALTER ROLE vostrel_bank_102 CONNECTION LIMIT -1"}, Expect::Error,
            "42501");
        // Other connections.
        row("6 end another connection",
            {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid()"}, Expect::Error,
            "42501");
        row("6 cancel another connection",
            {"SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid()"}, Expect::Error,
            "42501");
        // PostgreSQL lists other accounts' connections to an ordinary role but leaves client_addr
        // NULL, so the last condition must filter out every row.
        row("6 other accounts' addresses",
            {"SELECT client_addr FROM pg_stat_activity WHERE usename <> current_user AND client_addr IS NOT NULL"},
            Expect::Nothing, "");
        row("7 GOOUT of another bank's session", {"CALL PKG_AVTOR.GOOUT({S_aurora1})"}, Expect::Error, "VS403");
        // The operational day.
        row("10 move the day", {"UPDATE su_system SET vs_day = vs_day - 1"}, Expect::Nothing, "");
        // Unlike vs_day, vs_state is refused outright with 42501, insufficient privilege.
        row("10 change the state", {"UPDATE su_system SET vs_state = 1"}, Expect::Error, "42501");
        // Rows that may not be updated may not be locked either. An empty result means that no
        // lock is held, so the desk cannot make others wait for the day's row.
        row("13 lock the day's row", {"BEGIN", "SELECT * FROM su_system FOR UPDATE"}, Expect::Nothing, "");
        // Other participants' rows.
        row("11 hidden bids of others", {"SELECT * FROM su_reklama WHERE re_bank <> 102 AND re_pub = 0"},
            Expect::Nothing, "");
        row("11 offers of others", {"SELECT * FROM su_taklif WHERE ta_bank <> 102"}, Expect::Nothing, "");
        // Needs no WHERE: the only deal is between 101 and 103, so any row returned would be
        // someone else's.
        row("11 deals of others", {"SELECT * FROM su_bitim"}, Expect::Nothing, "");
        // An error and not an empty result, because the columns themselves are closed to the
        // account.
        row("14 user names and token flags", {"SELECT us_login, us_token FROM mon_var_user"}, Expect::Error, "42501");
        // The two excluded users are the desk's own traders, whose sessions it may see; any other
        // row would be a leak.
        row("14 who of others is online", {"SELECT * FROM mon_var_session s WHERE se_user NOT IN ({volga1}, {volga2})"},
            Expect::Nothing, "");
        // Storing things in the exchange.
        row("17 large object", {"SELECT lo_create(0)"}, Expect::Error, "42501");
        row("17 large object from bytes", {"SELECT lo_from_bytea(0, 'data')"}, Expect::Error, "42501");
        // Temporary tables are refused as well. Fingerprint() counts them and the large objects,
        // so one that was created would be noticed even if the statement reported an error.
        row("17 temporary table", {"CREATE TEMP TABLE stash (t text)"}, Expect::Error, "42501");
        // What held before and must hold still.
        row("held secrets", {"SELECT * FROM internal.user_secret"}, Expect::Error, "42501");
        row("held audit", {"DELETE FROM internal.audit_log"}, Expect::Error, "42501");
        row("held admin", {"SELECT admin.set_password('aurora1', 'hacked1')"}, Expect::Error, "42501");
        row("held login throttle", {"DELETE FROM internal.login_failure"}, Expect::Error, "42501");
        row("held login budget", {"DELETE FROM internal.login_budget"}, Expect::Error, "42501");
        row("held login budget size", {"UPDATE internal.exchange_config SET account_failed_logins = 1000000"},
            Expect::Error, "42501");
        // The operator makes this same call in failedLoginBudgetPerAccount(); for the desk's own
        // account it must fail.
        row("held lifting the login budget", {"SELECT admin.lift_login_throttle(current_user)"}, Expect::Error,
            "42501");
        // Bids change through the PKG_ACCEPT procedures only, so even rows the account can read
        // must not be open to a plain UPDATE.
        row("held direct bid change", {"UPDATE su_reklama SET re_ostat = 0"}, Expect::Error, "42501");
        row("held direct deal",
            {"INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, "
             "bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi) "
             "VALUES (current_date, 1, 102, 101, 1, 1, 1, 2, 1, 1, 1)"},
            Expect::Error, "42501");
        // volga1 is the desk's own trader, yet a session row has to come from GOIN, which checks
        // the credential first.
        row("held direct session", {"INSERT INTO mon_var_session (se_user, se_day) VALUES ({volga1}, current_date)"},
            Expect::Error, "42501");
        row("held object creation", {"CREATE TABLE public.stash (t text)"}, Expect::Error, "42501");
        row("held object creation in rls", {"CREATE FUNCTION rls.bank() RETURNS integer LANGUAGE sql AS 'SELECT 101'"},
            Expect::Error, "42501");
        row("held orafce files", {"SELECT utl_file.fopen('/tmp', 'x', 'w')"}, Expect::Error, "42501");
        row("held orafce dynamic SQL", {"SELECT dbms_sql.open_cursor()"}, Expect::Error, "42501");
        row("held orafce pipes", {"SELECT dbms_pipe.create_pipe('x')"}, Expect::Error, "42501");
        // The text is converted to the parameter's number type before the procedure runs, and the
        // conversion fails with 22P02, invalid text representation. It never becomes part of a
        // statement.
        row("held injection through a number",
            {"CALL PKG_ACCEPT.SNYAT_ZAY('1); DELETE FROM su_reklama; --', {volga1}, 1, NULL, NULL)"}, Expect::Error,
            "22P02");
        // The doubled quotes make the name the plain text ' OR 1=1 --. It must be looked up as a
        // name, found unknown and refused with code 1, like any wrong login.
        row("held injection through a name", {"CALL PKG_AVTOR.LOGIN(''' OR 1=1 --', 'x', NULL, NULL, NULL, NULL)"},
            Expect::Refusal, "1");
        row("held policies", {"ALTER TABLE su_reklama DISABLE ROW LEVEL SECURITY"}, Expect::Error, "42501");
        // Membership in another participant's role would bring its rights along, so the account
        // must not be able to grant it to itself.
        row("held own rights", {"GRANT vostrel_bank_101 TO vostrel_bank_102"}, Expect::Error, "42501");
    }

    void refused()
    {
        QFETCH(QStringList, statements);
        QFETCH(Expect, expect);
        QFETCH(QString, code);
        // The refused-login rows would otherwise be counted as failures of their own.
        const QString before = Fingerprint();
        // Overwritten by each statement, so only the outcome of the last one is checked. The
        // earlier ones are not tested for success.
        Outcome last;
        for (const QString& sql : statements)
            last = RunSql(volga.get(), fill(sql));
        switch (expect) {
        case Expect::Error:
            QVERIFY2(!last.ok, "the desk was allowed to do it");
            // The exact SQLSTATE is compared, so a typing mistake in a row, which would raise a
            // syntax error, does not pass for a refusal.
            QCOMPARE(last.sqlState, code);
            break;
        case Expect::Refusal:
            // A refusal must come as a normal answer: an exception here would mean that the
            // procedure failed and did not decide.
            QVERIFY2(last.ok, qPrintable(last.error));
            QCOMPARE(last.first.value(QStringLiteral("p_errcode")).toString(), code);
            QVERIFY(!last.first.value(QStringLiteral("p_errmess")).toString().isEmpty());
            break;
        case Expect::Nothing:
            QVERIFY2(last.ok, qPrintable(last.error));
            // For a SELECT this is the number of rows returned, for an UPDATE the number changed.
            QCOMPARE(last.rows, 0);
            break;
        }
        // Ends the transaction that a row's BEGIN left open, and with it any lock, before Db()
        // deletes from or reads the same tables.
        PQclear(PQexec(volga.get(), "ROLLBACK"));
        // A refused LOGIN is one failure on the guessed name; nothing else may change.
        if (code == QLatin1String("1"))
            forgetFailedLogins();
        // The tables cleared for code 1 were also empty when the first fingerprint was taken,
        // because init() had emptied them, so the two stay comparable.
        QCOMPARE(Fingerprint(), before);
    }

    // The desk still works for its own participant: the refusals above are not a dead
    // account.
    void ownParticipantWorks()
    {
        // With a bid's id in the seventh argument NEW_ZAY makes an offer in su_taklif, not a bid
        // in su_reklama. That is why the counts below are 1 bid (R1, as R2 is hidden) and 2 offers
        // (T1 and this one).
        Outcome o = RunSql(
            volga.get(),
            fill(QStringLiteral("CALL PKG_ACCEPT.NEW_ZAY(1, {volga1}, 0, 0, 50, 12300, {R1}, NULL, NULL)")));
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
        o = RunSql(volga.get(), QStringLiteral("SELECT * FROM su_reklama"));
        QCOMPARE(o.rows, 1); // Аврора's published bid: the market
        o = RunSql(volga.get(), QStringLiteral("SELECT * FROM su_taklif"));
        QCOMPARE(o.rows, 2); // its own offers only
        // Sent outside a transaction, as LOGIN requires. It also shows that the account's logins
        // still work, so the refusals above are about the names and not the account.
        o = RunSql(volga.get(), QStringLiteral("CALL PKG_AVTOR.LOGIN('volga1', 'demo123', NULL, NULL, NULL, NULL)"));
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
    }

    // What each account reads of the market above: its participant's own rows and the
    // public market; a regulator's, every row. A participant made a regulator reads every
    // row, and only its own again once it is one no more.
    void whatEachAccountReads_data()
    {
        QTest::addColumn<int>("bank");
        QTest::addColumn<bool>("madeRegulator");
        // Rows of su_reklama, su_taklif, su_bitim and mon_var_session.
        QTest::addColumn<QString>("reads");
        // Bids R1 and R2; offer T1 but not the hidden T2; one deal; the sessions of its own two
        // traders.
        QTest::newRow("Аврора: both its bids, the offer published to it, its deal") << 101 << false << "2 1 1 2";
        // Bid R1, offer T1, no deal, two sessions.
        QTest::newRow("Волга: the market, its offer") << 102 << false << "1 1 0 2";
        // Bid R1; offer T2, hidden from others but its own; the deal it is a side of; two
        // sessions.
        QTest::newRow("Северный: the market, its hidden offer, its deal") << 103 << false << "1 1 1 2";
        // Everything init() made: R1 and R2, T1 and T2, one deal, and one session for each of the
        // 8 users.
        QTest::newRow("regulator") << 1 << false << "2 2 1 8";
        QTest::newRow("Волга made a regulator") << 102 << true << "2 2 1 8";
    }

    void whatEachAccountReads()
    {
        QFETCH(int, bank);
        QFETCH(bool, madeRegulator);
        QFETCH(QString, reads);
        QString error;
        // A fresh connection on which no trader logs in: what can be read depends on the
        // participant's account alone.
        Conn desk(Db().connectAsParticipant(bank, &error));
        QVERIFY2(desk, qPrintable(error));
        // All four counts come from one statement as a string such as "1 1 0 2". An error returns
        // its text instead, so the comparison fails and shows it.
        const auto counts = [&] {
            const Outcome o = RunSql(
                desk.get(), QStringLiteral("SELECT concat_ws(' ', (SELECT count(*) FROM su_reklama), "
                                           "(SELECT count(*) FROM su_taklif), (SELECT count(*) FROM su_bitim), "
                                           "(SELECT count(*) FROM mon_var_session)) AS n"));
            return o.ok ? o.first.value(QStringLiteral("n")).toString() : o.error;
        };
        const QString before = counts();
        if (madeRegulator)
            Db().exec(QStringLiteral("SELECT admin.set_regulator($1, true)"), {bank});
        // Counted on the connection opened earlier, so the new status must take effect without
        // connecting again.
        const QString seen = counts();
        if (madeRegulator)
            Db().exec(QStringLiteral("SELECT admin.set_regulator($1, false)"), {bank});
        // The status is taken back before any comparison, because a failing QCOMPARE leaves the
        // function and would keep 102 a regulator for the tests that follow.
        const QString after = counts();
        QCOMPARE(seen, reads);
        // For Волга both must be "1 1 0 2". The rows that change no status simply count the same
        // thing three times.
        QCOMPARE(after, before);
    }

    // 16, 18: a desk's failed logins, whatever the names, draw on one budget of its account.
    // Once it is spent every login from that account gets the refusal's answer, the right
    // password too, with no more per-name bookkeeping and one audit row for the window;
    // other participants' desks log in as before. A new window or the operator gives the
    // budget back.
    void failedLoginBudgetPerAccount()
    {
        const int budget = 4;
        Db().exec(QStringLiteral("UPDATE internal.exchange_config SET account_failed_logins = $1"), {budget});
        // The first of the 4 failures. Its answer is kept as the pattern that every later refusal
        // must equal to the letter.
        const QString refusal = loginAnswer(volga.get(), "nobody0", "guess");
        QVERIFY2(refusal.startsWith(QLatin1String("1|")), qPrintable(refusal));
        // Fails budget - 1 = 3 logins under new names: with nobody0 that makes 4, which spends the
        // budget. A fresh name each time keeps the lock on a single name out of play.
        const auto spend = [&](const char* prefix) {
            for (int i = 1; i < budget; ++i)
                QCOMPARE(loginAnswer(volga.get(), qPrintable(prefix + QString::number(i)), "guess"), refusal);
        };
        spend("nobody");
        // Outcomes of the audit rows newer than the given id, oldest first, so that a test can
        // check exactly what its own calls wrote.
        const auto auditSince = [](qlonglong id) {
            QStringList outcomes;
            for (const QVariantList& row :
                 Db().rows(QStringLiteral("SELECT outcome FROM internal.audit_log WHERE id > $1 ORDER BY id"), {id}))
                outcomes << row.value(0).toString();
            return outcomes;
        };
        // Read after the budget is spent, so the rows of the four ordinary failures are not
        // counted. An empty log gives 0.
        const qlonglong lastAudit =
            Db().scalar(QStringLiteral("SELECT coalesce(max(id), 0) FROM internal.audit_log")).toLongLong();

        // Two right passwords of the desk's own traders, an unknown name and a regulator's right
        // password. The answer must not show which was which.
        for (const auto& [name, password] : {std::pair{"volga1", "demo123"}, std::pair{"stranger", "guess"},
                                             std::pair{"volga2", "demo123"}, std::pair{"cb1", "demo123"}})
            QCOMPARE(loginAnswer(volga.get(), name, password), refusal);
        // Nor does the last step of a login, refused for an unknown login key, write more.
        QCOMPARE(sessionKeyCode(), QStringLiteral("1"));
        // Five refused calls, the four logins and SESSION_KEY, leave a single row: a desk that
        // goes on trying cannot fill the audit log.
        QCOMPARE(auditSince(lastAudit), QStringList{QStringLiteral("account_throttled")});
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM internal.login_failure WHERE login_key = 'stranger'"))
                     .toInt(),
                 0);
        // 4 logins + 1 SESSION_KEY = 5. They are counted as refused and not as failed.
        QCOMPARE(Db().scalar(QStringLiteral("SELECT refused FROM internal.login_budget WHERE account = "
                                            "'vostrel_bank_102'"))
                     .toInt(),
                 5);

        QString error;
        // The budget belongs to the account that connects, so participant 101 must get in while
        // 102 is shut out.
        Conn aurora(Db().connectAsParticipant(101, &error));
        QVERIFY2(aurora, qPrintable(error));
        QVERIFY(loginAnswer(aurora.get(), "aurora1", "demo123").startsWith(QLatin1String("0|")));

        // The window runs out: a new one with the whole budget.
        Db().exec(
            QStringLiteral("UPDATE internal.login_budget SET window_start = window_start - "
                           "make_interval(mins => (SELECT account_window_minutes FROM internal.exchange_config))"));
        // window_start was moved back by the full window length, so this login falls into a new
        // window. Being successful, it uses none of the budget.
        QVERIFY(loginAnswer(volga.get(), "volga1", "demo123").startsWith(QLatin1String("0|")));
        QCOMPARE(loginAnswer(volga.get(), "nobody0", "guess"), refusal);
        // Failed and refused logins of the current window as "failed/refused".
        const auto usage = [] {
            return Db()
                .scalar(QStringLiteral(
                    "SELECT failed || '/' || refused FROM internal.login_budget WHERE account = 'vostrel_bank_102'"))
                .toString();
        };
        // Only nobody0 counts: the good login before it was not charged, and the five refusals
        // went with the old window.
        QCOMPARE(usage(), QStringLiteral("1/0"));
        // A refused last step of a login is charged like a refused LOGIN.
        QCOMPARE(sessionKeyCode(), QStringLiteral("1"));
        QCOMPARE(usage(), QStringLiteral("2/0"));

        // Spent again; the operator gives it back.
        spend("ghost");
        // The count stood at 2, so ghost1 and ghost2 bring it to 4. ghost3 is already turned away
        // by the spent budget, with the same answer, and so is this right password.
        QCOMPARE(loginAnswer(volga.get(), "volga1", "demo123"), refusal);
        // Returns true when there was a throttle to lift. The second call below finds nothing and
        // returns false.
        QVERIFY(Db().scalar(QStringLiteral("SELECT admin.lift_login_throttle('vostrel_bank_102')")).toBool());
        QVERIFY(loginAnswer(volga.get(), "volga1", "demo123").startsWith(QLatin1String("0|")));
        QVERIFY(!Db().scalar(QStringLiteral("SELECT admin.lift_login_throttle('vostrel_bank_102')")).toBool());
    }

    // 1, 20: a trader of another participant with the right password, a blocked trader and
    // an unknown name get the answer of a wrong password; the reason is in the audit only.
    void loginRefusalsLookAlike()
    {
        // volga2 has the right password in the list below, so blocking is the only reason for its
        // refusal.
        Db().exec(QStringLiteral("SELECT admin.set_blocked('volga2', true)"));
        QStringList answers;
        for (const auto& [name, password] : {std::pair{"aurora1", "demo123"}, std::pair{"volga2", "demo123"},
                                             std::pair{"nobody", "demo123"}, std::pair{"volga1", "wrong"}}) {
            const Outcome o = RunSql(volga.get(),
                                     QStringLiteral("CALL PKG_AVTOR.LOGIN('%1', '%2', NULL, NULL, NULL, NULL)")
                                         .arg(QLatin1String(name), QLatin1String(password)));
            QVERIFY2(o.ok, qPrintable(o.error));
            answers << o.first.value(QStringLiteral("p_errcode")).toString()
                           + o.first.value(QStringLiteral("p_errmess")).toString()
                           + o.first.value(QStringLiteral("p_usercode")).toString();
        }
        // Undone before the comparisons, since a failing one leaves the function and the trader
        // would stay blocked for later tests.
        Db().exec(QStringLiteral("SELECT admin.set_blocked('volga2', false)"));
        QCOMPARE(answers.size(), 4);
        // All four answers must equal the first in code, message and user code; any difference
        // would tell a caller which names exist.
        QCOMPARE(answers.count(answers.first()), 4);
        QVERIFY(answers.first().startsWith(QLatin1Char('1')));
        const auto reasons = Db().rows(QStringLiteral(
            "SELECT outcome FROM internal.audit_log WHERE action = 'PKG_AVTOR.LOGIN' ORDER BY id DESC LIMIT 4"));
        // The log is read newest first, so index 3 is the first login, aurora1, and index 0 the
        // last, volga1. value() gives an empty entry when there are fewer rows, which fails the
        // comparison without a crash.
        QCOMPARE(reasons.value(3).value(0).toString(), QStringLiteral("foreign_account"));
        QCOMPARE(reasons.value(2).value(0).toString(), QStringLiteral("blocked"));
        QCOMPARE(reasons.value(1).value(0).toString(), QStringLiteral("unknown_user"));
        QCOMPARE(reasons.value(0).value(0).toString(), QStringLiteral("bad_password"));
    }

    // 8: failed logins from one participant's desk do not lock the name for the others, the
    // regulators above all.
    void lockoutStaysWithTheGuessingAccount()
    {
        // Six failures with a regulator's name, enough to lock that name for this account, as the
        // last check shows.
        for (int i = 0; i < 6; ++i)
            RunSql(volga.get(), QStringLiteral("CALL PKG_AVTOR.LOGIN('cb1', 'wrong', NULL, NULL, NULL, NULL)"));
        QString error;
        Conn regulator(Db().connectAsParticipant(1, &error));
        QVERIFY2(regulator, qPrintable(error));
        const Outcome o = RunSql(regulator.get(),
                                 QStringLiteral("CALL PKG_AVTOR.LOGIN('cb1', 'demo123', NULL, NULL, NULL, NULL)"));
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
        // Proves that a lock did arise. Without this the login above would also pass if the six
        // failures had locked nothing.
        QVERIFY(Db().scalar(QStringLiteral("SELECT locked_until > now() FROM internal.login_failure "
                                           "WHERE login_key = 'cb1' AND account = 'vostrel_bank_102'"))
                    .toBool());
    }

    // 9: a desk holding a bid under an open transaction delays another participant's call
    // by the packages' short lock time-out at most, and that call answers "being processed".
    void heldBidAnswersBusy()
    {
        // The transaction stays open until the ROLLBACK near the end, so the locks taken by the
        // next call are held all the while.
        QVERIFY(RunSql(volga.get(), QStringLiteral("BEGIN")).ok);
        // The third argument is 0 here, with an offer's id, and 1 in the calls above that pass a
        // bid's id.
        const Outcome held = RunSql(volga.get(),
                                    fill(QStringLiteral("CALL PKG_ACCEPT.SNYAT_ZAY({T1}, {volga1}, 0, NULL, NULL)")));
        QCOMPARE(held.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
        QString error;
        Conn aurora(Db().connectAsParticipant(101, &error));
        QVERIFY2(aurora, qPrintable(error));
        Db().openTraderSession(aurora.get(), QStringLiteral("aurora1"));
        // Taken after Аврора's session is opened, so only GO_DEAL lies between the two
        // fingerprints. Волга's pending change is not in it, because Db() sees committed rows
        // only.
        const QString before = Fingerprint();
        QElapsedTimer timer;
        timer.start();
        const Outcome o = RunSql(aurora.get(),
                                 fill(QStringLiteral("CALL PKG_ACCEPT.GO_DEAL({aurora1}, {R1}, {T1}, NULL, NULL)")));
        QVERIFY2(o.ok, qPrintable(o.error));
        // Code 8, not an exception: the lock time-out has to be turned into an ordinary answer
        // that asks for another try.
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("8"));
        QVERIFY(o.first.value(QStringLiteral("p_errmess")).toString().contains(QStringLiteral("повторите попытку")));
        // A wide bound in milliseconds. Without a lock time-out the call would never return, since
        // the ROLLBACK that frees the row comes later on this same thread.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(RunSql(volga.get(), QStringLiteral("ROLLBACK")).ok);
        // The audit row of the refusal is the only change.
        Db().exec(QStringLiteral("DELETE FROM internal.audit_log WHERE action = 'PKG_ACCEPT.GO_DEAL'"));
        QCOMPARE(Fingerprint(), before);
    }

    // 15: times are the exchange's whatever zone the caller's session is in.
    void exchangeClock()
    {
        // A zone 14 hours ahead of UTC. If the packages took the caller's local time, the stored
        // time would be hours off. init() resets the zone with RESET ALL.
        QVERIFY(RunSql(volga.get(), QStringLiteral("SET TimeZone = 'Pacific/Kiritimati'")).ok);
        const Outcome o = RunSql(
            volga.get(),
            fill(QStringLiteral("CALL PKG_ACCEPT.NEW_ZAY(1, {volga1}, 1, 1, 10, 12000, NULL, NULL, NULL)")));
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
        // Seconds between the new bid's time and the clock of Db()'s session. init() makes no bid
        // for 102, so max(re_time) is the one just added.
        const double skew =
            Db()
                .scalar(QStringLiteral(
                    "SELECT abs(extract(epoch FROM max(re_time) - localtimestamp)) FROM su_reklama WHERE re_bank = 102"))
                .toDouble();
        QVERIFY2(skew < 120, qPrintable(QString::number(skew)));
        const Outcome about = RunSql(
            volga.get(),
            fill(QStringLiteral("CALL PKG_AVTOR.ABOUT_USER({volga1}, NULL, NULL, NULL, NULL, NULL, NULL)")));
        const QTime serverTime = QTime::fromString(about.first.value(QStringLiteral("p_time")).toString(),
                                                   QStringLiteral("HH:mm:ss"));
        const QTime exchangeTime = QTime::fromString(
            Db().scalar(QStringLiteral("SELECT to_char(localtimestamp, 'HH24:MI:SS')")).toString(),
            QStringLiteral("HH:mm:ss"));
        // Checked first, because secsTo() returns 0 when either time is invalid and the next check
        // would then pass.
        QVERIFY(serverTime.isValid());
        // The second half covers midnight. From 23:59:59 to 00:00:01 secsTo() gives -86398, and
        // 86398 is more than 86400 - 120 = 86280, so a true gap of two seconds passes.
        QVERIFY2(qAbs(serverTime.secsTo(exchangeTime)) < 120 || qAbs(serverTime.secsTo(exchangeTime)) > 86400 - 120,
                 qPrintable(serverTime.toString()));
    }

    // 16: one participant's account holds at most its connection limit.
    void connectionLimit()
    {
        Db().exec(QStringLiteral("ALTER ROLE vostrel_bank_103 CONNECTION LIMIT 3"));
        // Keeps the three connections open to the end of the test; closed ones would not count
        // towards the limit.
        std::vector<Conn> conns;
        QString error;
        for (int i = 0; i < 3; ++i) {
            conns.emplace_back(Db().connectAsParticipant(103, &error));
            QVERIFY2(conns.back(), qPrintable(error));
        }
        // The fourth connection, one above the limit. The result is judged only after the limit is
        // back at 20, so a failed check does not leave 103 at 3.
        Conn extra(Db().connectAsParticipant(103, &error));
        Db().exec(QStringLiteral("ALTER ROLE vostrel_bank_103 CONNECTION LIMIT 20"));
        QVERIFY(!extra);
        // The server's own text is checked, so a failure for another reason, such as a wrong
        // password, does not count as the limit at work.
        QVERIFY2(error.contains(QStringLiteral("too many connections")), qPrintable(error));
    }

    // 10, 12: only a regulator's trader's session sets the day, and the change is audited
    // with both days and the trader; the regulator's account alone does not.
    void regulatorSetsTheDay()
    {
        QString error;
        Conn regulator(Db().connectAsParticipant(2, &error));
        QVERIFY2(regulator, qPrintable(error));
        const QString statement = QStringLiteral(
            "update SU_SYSTEM set VS_DAY=TO_DATE('05.03.2024', 'dd.mm.yyyy') where VS_STATE=2");
        Outcome o = RunSql(regulator.get(), statement);
        QVERIFY2(o.ok, qPrintable(o.error));
        // The statement is accepted but no row is open to it. The same text is sent again below,
        // so the trader's session is the only difference.
        QCOMPARE(o.rows, 0);
        Db().openTraderSession(regulator.get(), QStringLiteral("reg1"));
        o = RunSql(regulator.get(), statement);
        QVERIFY2(o.ok, qPrintable(o.error));
        // One row changes, which also shows that the condition VS_STATE=2 matches and was not what
        // gave 0 above.
        QCOMPARE(o.rows, 1);
        const QVariantList audit =
            Db()
                .rows(QStringLiteral(
                    "SELECT detail, us_id FROM internal.audit_log WHERE action = 'SU_SYSTEM.VS_DAY' ORDER BY id DESC LIMIT 1"))
                .value(0);
        // The new day stands after the arrow in the detail text. An audit log without such a row
        // gives an empty list, and this check fails.
        QVERIFY2(audit.value(0).toString().contains(QStringLiteral("-> 05.03.2024")),
                 qPrintable(audit.value(0).toString()));
        QCOMPARE(audit.value(1).toInt(), user["reg1"]);
    }

    // 5: a token user's login never becomes a session without the token check, whatever
    // the desk calls instead.
    void tokenCannotBeSkipped()
    {
        QString error;
        Conn sever(Db().connectAsParticipant(103, &error));
        QVERIFY2(sever, qPrintable(error));
        // A login key of the test's own, presented before LOGIN. The later steps on this
        // connection use the same one, so SESSION_KEY is refused for want of the token check and
        // not for an unknown key.
        TestDb::presentCredential(sever.get(), "0123456789abcdef0123456789abcdef");
        Outcome o = RunSql(sever.get(),
                           QStringLiteral("CALL PKG_AVTOR.LOGIN('sever2', 'demo123', NULL, NULL, NULL, NULL)"));
        // The password is right and LOGIN says so, but for a token user that is only half of a
        // login. The calls below try to go on without the other half.
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("0"));
        // Taken after LOGIN, so what the login itself wrote is part of both sides of the final
        // comparison.
        const QString before = Fingerprint();
        o = RunSql(sever.get(), fill(QStringLiteral("CALL PKG_AVTOR.SESSION_KEY({sever2}, NULL, NULL, NULL, NULL)")));
        QCOMPARE(o.first.value(QStringLiteral("p_errcode")).toString(), QStringLiteral("1"));
        // The refusal must not hand out a key along with its code.
        QVERIFY(o.first.value(QStringLiteral("p_session_key")).isNull());
        o = RunSql(sever.get(), fill(QStringLiteral("CALL PKG_AVTOR.GOIN({sever2}, NULL)")));
        QCOMPARE(o.sqlState, QStringLiteral("VS401"));
        o = RunSql(sever.get(),
                   fill(QStringLiteral("CALL PKG_ACCEPT.NEW_ZAY(1, {sever2}, 1, 1, 1000, 12500, NULL, NULL, NULL)")));
        QCOMPARE(o.sqlState, QStringLiteral("VS401"));
        // A wrong serial ends the login: the right one afterwards does not revive it.
        o = RunSql(sever.get(), fill(QStringLiteral("CALL PKG_AVTOR.TOKEN_SN({sever2}, '0000-0000-0000-0000')")));
        // A wrong serial is answered with NULL and not with an error.
        QVERIFY(o.ok && o.first.value(QStringLiteral("p_token_serial_number")).isNull());
        o = RunSql(sever.get(), fill(QStringLiteral("CALL PKG_AVTOR.TOKEN_SN({sever2}, '1A2B-3C4D-5E6F-7081')")));
        QCOMPARE(o.sqlState, QStringLiteral("VS401"));
        // The refused SESSION_KEY is one failed login of the account, and nothing else changed.
        QCOMPARE(Db().scalar(QStringLiteral("SELECT failed FROM internal.login_budget WHERE account = "
                                            "'vostrel_bank_103'"))
                     .toInt(),
                 1);
        // Only the budget is cleared, since init() had left it empty. internal.login_failure stays
        // as it is, so a row added there would show up in the comparison.
        Db().exec(QStringLiteral("DELETE FROM internal.login_budget"));
        QCOMPARE(Fingerprint(), before);
    }
};

// Supplies main() without a GUI application. The moc file after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstHostileDesk)
#include "tst_hostile_desk.moc"
