// The exchange's trading rules (PKG_ACCEPT) against a real server: every refusal and success,
// a full trade, withdrawal, the audit trail, and many terminals racing on the same bids.
#include "db/Session.h"
#include "db/Statement.h"
#include "testlib/TestDb.h"
#include "testlib/Trading.h"

#include <libpq-fe.h>

#include <QtTest>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using testlib::TestDb;

namespace {

// A call ends in one of two ways. Either the package answered, so code and message are set and
// sqlState is empty, or the database raised an error, so sqlState and error are set and code keeps
// its -1. Callers test sqlState first, because the code means nothing after a database error.
struct CallResult
{
    // Stays -1 after a database error, a value that matches neither success (0) nor a refusal code
    // the tests expect.
    int code = -1;
    QString message;
    QString sqlState; // set when the call failed with a database error
    QString error;
};

// One package call the way the terminal makes it: inputs as untyped text, outputs as NULL.
// "NULL" as an argument sends SQL NULL.
CallResult callPackage(PGconn* conn, const QString& proc, const QStringList& args)
{
    // Three arguments to GO_DEAL give "CALL PKG_ACCEPT.GO_DEAL($1, $2, $3, NULL, NULL)"; the two
    // NULLs stand in the places of the output parameters, whose values come back as a result row.
    QString sql = QStringLiteral("CALL PKG_ACCEPT.") + proc + QLatin1Char('(');
    for (int i = 0; i < args.size(); ++i)
        sql += QLatin1Char('$') + QString::number(i + 1) + QStringLiteral(", ");
    sql += QStringLiteral("NULL, NULL)");
    // values holds raw pointers into the byte arrays kept by storage, so storage has to outlive
    // PQexecParams. Reserving up front keeps the vector from reallocating while those pointers are
    // being collected.
    std::vector<QByteArray> storage;
    std::vector<const char*> values;
    storage.reserve(args.size());
    for (const QString& a : args) {
        storage.push_back(a.toUtf8());
        // libpq takes a null pointer in the value list as SQL NULL. An empty string would go out
        // as empty text instead, which is a different input to the package.
        values.push_back(a == QLatin1String("NULL") ? nullptr : storage.back().constData());
    }
    const QByteArray text = sql.toUtf8();
    // With no parameter types given the server infers them from the procedure's signature, so text
    // such as "3.5" or "NaN" reaches the package's own checks. The final 0 asks for results as
    // text, which the reading below depends on.
    PGresult* r = PQexecParams(conn, text.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    CallResult out;
    // A CALL with output parameters returns exactly one row, with columns named after the
    // parameters. Another status or row count goes to the error branch.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        out.code = QByteArray(PQgetvalue(r, 0, PQfnumber(r, "p_errcode"))).toInt();
        out.message = QString::fromUtf8(PQgetvalue(r, 0, PQfnumber(r, "p_errmess")));
    } else {
        // The state field is null when the error did not come from the server, for example after a
        // lost connection. The question marks keep sqlState non-empty, so that such a failure
        // cannot pass for an answer from the package.
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        out.sqlState = QString::fromLatin1(state ? state : "?????");
        out.error = QString::fromUtf8(PQresultErrorMessage(r));
    }
    // The strings in out are copies, so the result can be released before they are used.
    PQclear(r);
    return out;
}

// Text for failure messages, with the branch chosen by the same sqlState test that the callers use
// to tell a refusal from a database error.
QString describe(const CallResult& r)
{
    return r.sqlState.isEmpty() ? QStringLiteral("code %1: %2").arg(r.code).arg(r.message)
                                : QStringLiteral("error %1: %2").arg(r.sqlState, r.error);
}

// The bid id a success message names first ("... № 123 ...").
int firstNumber(const QString& message)
{
    // Only the first match counts: in the answer to a new offer the number taken is the offer's
    // own, not that of the preliminary bid named after it. Without a match the result is 0, which
    // the callers that check for a positive id report as a failure.
    static const QRegularExpression number(QStringLiteral("№ (\\d+)"));
    const QRegularExpressionMatch m = number.match(message);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// One hash over the full text of the four trading tables, so comparing two hashes shows whether a
// call changed anything in them. Ordering by id makes the result independent of the physical row
// order, which an update can change. An empty table aggregates to NULL, which concat_ws skips.
const QString Snapshot = QStringLiteral(
    "SELECT md5(concat_ws('|', (SELECT string_agg(r::text, ',' ORDER BY re_id) FROM su_reklama r), "
    "(SELECT string_agg(t::text, ',' ORDER BY ta_id) FROM su_taklif t), "
    "(SELECT string_agg(b::text, ',' ORDER BY bi_id) FROM su_bitim b), "
    "(SELECT string_agg(i::text, ',' ORDER BY in_id) FROM su_info i)))");

// The traders whose ids and credentials initTestCase collects. sever2 belongs here although init
// does not call GOIN for it: the case of a trader who never logged in needs its id and credential
// too.
const QStringList Logins = {QStringLiteral("aurora1"), QStringLiteral("aurora2"), QStringLiteral("volga1"),
                            QStringLiteral("volga2"),  QStringLiteral("sever1"),  QStringLiteral("sever2"),
                            QStringLiteral("cb1")};

} // namespace

// Rule tests that share one connection and one set of named bids. initTestCase collects trader ids
// and credentials once; init then rebuilds the market before each test function and each data row.
// Tests write names such as "{P}" or "{volga1}", which call() turns into the current ids before it
// presents the acting trader's credential and runs the package. A test may therefore change
// settings, rates or blocks freely, as long as init restores them.
class TstPkgAccept : public QObject
{
    Q_OBJECT

private:
    // Opened in initTestCase and closed in cleanupTestCase. It serves one thread only: a libpq
    // connection must not be used by two threads at once, which is why the race test opens one per
    // worker.
    PGconn* terminal = nullptr;
    // The login entries are set once, while the bid entries are overwritten by init before each
    // test and data row. An id copied out of here is good only until the next init.
    std::map<QString, int> ids; // traders by login and fixture bids by name

    std::map<int, QByteArray> credentials; // each trader's session credential, by user code

    TestDb& db() { return TestDb::instance(); }

    // A package call on conn presenting the session credential of the trader it names (the
    // first input of GO_DEAL, the second of the others); an unknown trader code goes with
    // aurora1's session.
    CallResult callAsTrader(PGconn* conn, const QString& proc, const QStringList& args) const
    {
        // NEW_ZAY takes the instrument first and SNYAT_ZAY and PUBLIC_ZAY the bid, so the trader
        // comes second there. Text that is no whole number, such as "3.5", converts to 0, finds no
        // credential and falls back to aurora1's.
        const int trader = args.value(proc == QLatin1String("GO_DEAL") ? 0 : 1).toInt();
        const auto it = credentials.find(trader);
        // The credential belongs to the connection, so it has to be presented anew before a call
        // that may name a different trader than the last one. The maps are only read here, with
        // find and at, which lets the race test's workers call this method at the same time.
        TestDb::presentCredential(conn, it != credentials.end() ? it->second
                                                                : credentials.at(ids.at(QStringLiteral("aurora1"))));
        return callPackage(conn, proc, args);
    }

    // at() throws for a login that was not loaded, where operator[] would quietly add it with the
    // id 0.
    int user(const QString& login) { return ids.at(login); }

    // Starts a trader's session through PKG_AVTOR.GOIN on the shared connection, presenting that
    // trader's credential first. The credential must already be in the map, so this works only
    // after initTestCase.
    void goin(const QString& login)
    {
        PGconn* c = terminal;
        TestDb::presentCredential(c, credentials.at(user(login)));
        const QByteArray id = QByteArray::number(user(login));
        const char* values[] = {id.constData()};
        PGresult* r = PQexecParams(c, "CALL PKG_AVTOR.GOIN($1, NULL)", 1, nullptr, values, nullptr, nullptr, 0);
        // A failed comparison leaves this helper only, not the init that called it; the test is
        // still marked as failed.
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        PQclear(r);
    }

    // A bid put straight into the table, for states the rules would take many calls to reach.
    int preliminary(const QString& login, int bs, int tool, double kol, double ostat, double kurs, int sost, int pub,
                    int dayOffset = 0)
    {
        // Bank and trader code are looked up from the login, so an unknown login selects no row
        // and inserts nothing. The amounts must suit the state, since the table checks them: state
        // 1 needs ostat equal to kol, state 2 less than that but not zero, state 3 zero. A
        // dayOffset of -1 makes a bid of the day before the current trading day.
        return db()
            .scalar(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, "
                                   "re_ostat, re_kurs, re_sost, re_pub) "
                                   "SELECT (SELECT vs_day FROM su_system LIMIT 1) + $1::int, us_bank, us_id, "
                                   "$2, $3, $4, $5, $6, $7, $8 FROM mon_var_user WHERE us_login = $9 RETURNING re_id"),
                    {dayOffset, bs, tool, kol, ostat, kurs, sost, pub, login})
            .toInt();
    }

    // The same for a firm offer, which is tied to a preliminary bid through ta_reklama. Nothing
    // here compares the two, so a test can attach an offer whose day or state would not come about
    // through the package.
    int firm(const QString& login, int reklama, int bs, int tool, double kol, double ostat, double kurs, int sost,
             int pub, int dayOffset = 0)
    {
        return db()
            .scalar(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, "
                                   "ta_ostat, ta_kurs, ta_sost, ta_pub, ta_reklama) "
                                   "SELECT (SELECT vs_day FROM su_system LIMIT 1) + $1::int, us_bank, us_id, "
                                   "$2, $3, $4, $5, $6, $7, $8, $9 FROM mon_var_user WHERE us_login = $10 "
                                   "RETURNING ta_id"),
                    {dayOffset, bs, tool, kol, ostat, kurs, sost, pub, reklama, login})
            .toInt();
    }

    // "{P}", "{aurora1}" and the like replaced by the ids of this run.
    QString resolve(QString text) const
    {
        // The closing brace is part of the pattern, so replacing "{O}" leaves "{OF}" and "{O2}"
        // alone. A name that is not in the map stays in the text as it is.
        for (const auto& [name, id] : ids)
            text.replace(QLatin1Char('{') + name + QLatin1Char('}'), QString::number(id));
        return text;
    }

    // Replaces the names first and picks the credential second: callAsTrader needs the trader's
    // number, which "{aurora1}" does not yet give.
    CallResult call(const QString& proc, const QStringList& args)
    {
        QStringList resolved;
        for (const QString& a : args)
            resolved << resolve(a);
        return callAsTrader(terminal, proc, resolved);
    }

    // Gives an empty list unless exactly one row was found, so a comparison with the expected
    // values fails for an absent row and for a duplicate alike.
    QVariantList row(const QString& sql, const QVariantList& params)
    {
        const QList<QVariantList> rows = db().rows(sql, params);
        return rows.size() == 1 ? rows.first() : QVariantList();
    }

private slots:
    void initTestCase()
    {
        // The order matters: the ids come from the trader table first, because the credentials
        // below are stored under them.
        terminal = db().connectAsTerminal();
        for (const QString& login : Logins)
            ids[login] =
                db().scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = $1"), {login}).toInt();
        // Every trader logged in once; the calls present the acting trader's credential.
        db().exec(QStringLiteral("UPDATE internal.exchange_config SET session_ttl_seconds = 3600"));
        // The sessions are opened one after another on the same connection. Which credential it is
        // left with does not matter, since callAsTrader and goin present the right one before
        // their calls.
        for (const QString& login : Logins)
            credentials[ids[login]] = db().openTraderSession(terminal, login);
    }

    void cleanupTestCase() { PQfinish(terminal); }

    // Every test starts from the same market: the day open, sessions of most traders, volga2
    // blocked, cb1 logged out again, and a set of bids in every state.
    void init()
    {
        // Comes first, so that the bids inserted at the end are the only ones. The statements
        // after it undo what single tests and data rows change: blocks, rate bands, reference
        // rates, commission and limits.
        db().resetTrading();
        // Also lifts volga2's block from the previous round, so that volga2 logs in below as an
        // ordinary trader and is blocked only afterwards.
        db().exec(QStringLiteral("UPDATE mon_var_user SET us_blocked = 0"));
        // A band of 10 % with no operator's reference. As there are no deals yet either, the band
        // has nothing to measure from and refuses nothing until a test supplies a reference.
        db().exec(QStringLiteral("UPDATE su_tool SET to_kurs_band = 10, to_ref_kurs = NULL"));
        db().exec(QStringLiteral("UPDATE internal.exchange_config SET commission_rate = 0.001, "
                                 "max_bid_amount = 100000000000, max_bid_rate = 1000000"));
        // sever2 is left out on purpose: it is the trader without a session in the test data,
        // refused with code 3.
        for (const char* login : {"aurora1", "aurora2", "volga1", "volga2", "sever1", "cb1"})
            goin(QString::fromLatin1(login));
        // cb1's session row stays but is marked as ended, which makes "logged out" a different
        // starting point from sever2's "never logged in". Both are refused with code 3.
        db().exec(QStringLiteral("UPDATE mon_var_session SET se_active = 0, se_out = se_in WHERE se_user = $1"),
                  {user(QStringLiteral("cb1"))});
        // Must follow the GOIN calls. volga2 then has a session and is blocked, so the expected
        // refusal is 2 for the block and not 3 for the session.
        db().exec(QStringLiteral("UPDATE mon_var_user SET us_blocked = 1 WHERE us_login = 'volga2'"));

        const QString a = QStringLiteral("aurora1"), v = QStringLiteral("volga1");
        // Bids of bank 101, apart from P2 all selling instrument 1: P is open with 1,000,000 left,
        // H hidden, W withdrawn, F filled with nothing left, and Y dated one day back. P2 buys
        // instrument 2. Apart from P2, each differs from P in the one trait that its refusal is
        // about, besides the amount.
        ids["P"] = preliminary(a, 1, 1, 1000000, 1000000, 12500, 1, 1);
        ids["P2"] = preliminary(a, 0, 2, 500000, 500000, 13500, 1, 1);
        ids["H"] = preliminary(a, 1, 1, 200000, 200000, 12500, 1, 0);
        ids["W"] = preliminary(a, 1, 1, 200000, 200000, 12500, 4, 1);
        ids["F"] = preliminary(a, 1, 1, 200000, 0, 12500, 3, 1);
        ids["Y"] = preliminary(a, 1, 1, 200000, 200000, 12500, 1, 1, -1);
        // Offers of bank 102, on the side opposite to their bid, so the preliminary ids have to
        // exist already. OY is yesterday's offer on today's bid P: accepting it is refused for the
        // offer's own day (41), not for the bid's (21). O2 hangs on P2, for the case of an offer
        // that belongs to another bid.
        ids["O"] = firm(v, ids["P"], 0, 1, 300000, 300000, 12490, 1, 1);
        ids["O2"] = firm(v, ids["P2"], 1, 2, 100000, 100000, 13400, 1, 1);
        ids["OH"] = firm(v, ids["P"], 0, 1, 100000, 100000, 12490, 1, 0);
        ids["OW"] = firm(v, ids["P"], 0, 1, 100000, 100000, 12490, 4, 1);
        ids["OF"] = firm(v, ids["P"], 0, 1, 100000, 0, 12490, 3, 1);
        ids["OY"] = firm(v, ids["P"], 0, 1, 100000, 100000, 12490, 1, 1, -1);
    }

    void rules_data()
    {
        // Qt Test runs this function once, before init has made the bids for the first row. That
        // is why the rows hold placeholders such as "{P}" and leave it to rules() to resolve them
        // against the ids of its own round.
        QTest::addColumn<QString>("proc");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("prep"); // superuser statements ("; " between) run before the call
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");

        // Adds one row. The expected text is read as UTF-8 because it holds Russian; the procedure
        // name and the preparation are read as Latin-1, so they have to stay plain ASCII.
        auto add = [](const char* name, const char* proc, const QStringList& args, int code, const char* says,
                      const char* prep = "") {
            QTest::newRow(name) << QString::fromLatin1(proc) << args << QString::fromLatin1(prep) << code
                                << QString::fromUtf8(says);
        };
        // Lists NEW_ZAY's inputs in the procedure's order. The instrument goes first in the call
        // but last in the lambda, so that it can default to 1. A preliminary bid has pred "1" and
        // reklama "0"; a firm offer has pred "0" and the id of the bid it answers.
        const auto bid = [](const char* trader, const char* pred, const char* bs, const char* amount, const char* rate,
                            const char* reklama, const char* tool = "1") {
            return QStringList{QString::fromLatin1(tool),   QString::fromLatin1(trader), QString::fromLatin1(pred),
                               QString::fromLatin1(bs),     QString::fromLatin1(amount), QString::fromLatin1(rate),
                               QString::fromLatin1(reklama)};
        };
        // A valid offer, 300,000 of P's 1,000,000 on the buying side. Rows that reuse it change
        // the market through their preparation, so that the changed state alone decides the
        // answer.
        const QStringList offer = bid("{volga1}", "0", "0", "300000", "12490", "{P}");
        // Moves the trading day on while it stays open. The bids from init become yesterday's, and
        // the refusal is 21 for the bid's day, not 4 for a closed market.
        const char* dayMovedOn = "UPDATE su_system SET vs_day = vs_day + 1";

        // Who may call, and when.
        add("unknown trader", "NEW_ZAY", bid("99999", "1", "1", "1000", "12500", "0"), 1, "99999");
        // No credential matches "3.5", so the call goes out with aurora1's session, and the
        // refusal still has to be about the trader code, repeating it as it was sent.
        add("trader code not whole", "NEW_ZAY", bid("3.5", "1", "1", "1000", "12500", "0"), 1, "3.5");
        add("blocked trader", "NEW_ZAY", bid("{volga2}", "1", "1", "1000", "12500", "0"), 2, "заблокирован");
        add("trader never logged in", "NEW_ZAY", bid("{sever2}", "1", "1", "1000", "12500", "0"), 3, "сеанса");
        add("trader logged out", "SNYAT_ZAY", {"{P}", "{cb1}", "1"}, 3, "сеанса");
        add("day closed", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "12500", "0"), 4, "не открыт",
            "UPDATE su_system SET vs_state = 1");
        add("day suspended", "GO_DEAL", {"{aurora1}", "{P}", "{O}"}, 4, "не открыт",
            "UPDATE su_system SET vs_state = 3");
        add("unknown trader accepts", "GO_DEAL", {"77777", "{P}", "{O}"}, 1, "77777");
        add("blocked trader publishes", "PUBLIC_ZAY", {"{P}", "{volga2}", "1"}, 2, "заблокирован");

        // New preliminary bids.
        add("preliminary bid", "NEW_ZAY", bid("{aurora1}", "1", "1", "1500000.5", "12500.25", "0"), 0,
            "Предварительная заявка №");
        // This NEW_ZAY value tells a preliminary bid (1) from a firm offer (0), and the refusal
        // repeats the wrong value.
        add("bid type neither 1 nor 0", "NEW_ZAY", bid("{aurora1}", "2", "1", "1000", "12500", "0"), 10, "2");
        add("unknown instrument", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "12500", "0", "99"), 11, "99");
        // A fractional code counts as an unknown instrument and is not rounded to 1 or 2, both of
        // which are in use.
        add("instrument code not whole", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "12500", "0", "1.5"), 11, "1.5");
        add("instrument closed", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "12500", "0", "5"), 12, "GBP/UZS");
        add("side neither 1 nor 0", "NEW_ZAY", bid("{aurora1}", "1", "2", "1000", "12500", "0"), 13, "2");
        // callPackage sends this "NULL" as SQL NULL. The message then has no value to repeat and
        // says that none was given.
        add("side missing", "NEW_ZAY", bid("{aurora1}", "1", "NULL", "1000", "12500", "0"), 13, "не указано");
        add("amount zero", "NEW_ZAY", bid("{aurora1}", "1", "1", "0", "12500", "0"), 14, "Сумма");
        add("amount negative", "NEW_ZAY", bid("{aurora1}", "1", "1", "-5", "12500", "0"), 14, "-5");
        // A positive amount that rounds to 0.00 gets the same code as zero.
        add("amount below a cent", "NEW_ZAY", bid("{aurora1}", "1", "1", "0.004", "12500", "0"), 14, "0.004");
        add("amount not a number", "NEW_ZAY", bid("{aurora1}", "1", "1", "NaN", "12500", "0"), 14, "NaN");
        add("amount absurd", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000000000000", "12500", "0"), 15,
            "100\u00A0000\u00A0000\u00A0000,00");
        // Infinity counts as too large (15), while NaN above counts as not a valid amount (14).
        add("amount infinite", "NEW_ZAY", bid("{aurora1}", "1", "1", "Infinity", "12500", "0"), 15, "Infinity");
        add("rate zero", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "0", "0"), 16, "Курс");
        add("rate negative", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "-1", "0"), 16, "-1");
        // 5,000,000 exceeds max_bid_rate, and this refusal (17) is separate from the band's (18):
        // no reference rate exists here.
        add("rate absurd", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "5000000", "0"), 17,
            "5\u00A0000\u00A0000,00 превышает допустимый курс 1\u00A0000\u00A0000,00");
        add("amount limit from the settings", "NEW_ZAY", bid("{aurora1}", "1", "1", "2000", "12500", "0"), 15,
            "2\u00A0000,00 превышает допустимую сумму 1\u00A0000,00",
            "UPDATE internal.exchange_config SET max_bid_amount = 1000");

        // The instrument's rate band around its reference: the last deal's rate, or the
        // operator's reference where one is set.
        const char* lastDeal = "INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, "
                               "bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis) "
                               "SELECT vs_day, 1, 101, 102, {aurora1}, {volga1}, {P}, {O}, 1000, 12650.5, 12650500, "
                               "0, 0 FROM su_system";
        // The band around 12,650.50 runs from 11,385.45 to 13,915.55. The rate 126,505 lies below
        // the general limit of 1,000,000, so only the band can refuse it.
        add("rate ten times the last deal's", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "126505", "0"), 18,
            "Курс заявки 126\u00A0505,00 отличается от опорного курса 12\u00A0650,50 по инструменту USD/UZS "
            "более чем на 10 %",
            lastDeal);
        // 10 % of 12,650 is 1,265, which gives the band from 11,385 to 13,915 that this row and
        // the following edge cases use.
        add("rate a tenth of the reference", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "1265", "0"), 18,
            "допустимы курсы от 11\u00A0385,00 до 13\u00A0915,00", "UPDATE su_tool SET to_ref_kurs = 12650");
        // The edges belong to the band: 13,915 is exactly 12,650 plus 10 % and is accepted, while
        // 13,915.01 further down is refused.
        add("rate on the band's upper edge", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "13915", "0"), 0,
            "Предварительная заявка №", "UPDATE su_tool SET to_ref_kurs = 12650");
        add("rate on the band's lower edge", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "11385", "0"), 0,
            "Предварительная заявка №", "UPDATE su_tool SET to_ref_kurs = 12650");
        add("rate a cent above the band", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "13915.01", "0"), 18,
            "13\u00A0915,01", "UPDATE su_tool SET to_ref_kurs = 12650");
        // 2.5 % of 12,650 is 316.25, so the band ends at 12,966.25. The rate 13,000 falls outside
        // it but would pass with the usual 10 %.
        add("narrower band", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "13000", "0"), 18, "более чем на 2,5 %",
            "UPDATE su_tool SET to_ref_kurs = 12650, to_kurs_band = 2.5");
        // The two references disagree so that the answer shows which one was used. 12,650 fits the
        // last deal's 12,650.50 but not the operator's 1,265, and the refusal names the latter.
        // The preparation is two statements, which rules() splits at "; ".
        add("the operator's reference before the last deal's", "NEW_ZAY",
            bid("{aurora1}", "1", "1", "1000", "12650", "0"), 18, "опорного курса 1\u00A0265,00",
            "UPDATE su_tool SET to_ref_kurs = 1265; INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, "
            "bi_strayder, bi_btrayder, bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis) "
            "SELECT vs_day, 1, 101, 102, {aurora1}, {volga1}, {P}, {O}, 1000, 12650.5, 12650500, 0, 0 FROM su_system");
        // The prepared deal is in instrument 1 and the bid is for instrument 2, which has no
        // reference of its own and so accepts the same rate that was refused above.
        add("another instrument's deal is no reference", "NEW_ZAY",
            bid("{aurora1}", "1", "1", "1000", "126505", "0", "2"), 0, "Предварительная заявка №", lastDeal);
        // The rate is ten times the reference and still passes: a NULL band switches the check off
        // for the instrument.
        add("no band", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "126505", "0"), 0, "Предварительная заявка №",
            "UPDATE su_tool SET to_ref_kurs = 12650, to_kurs_band = NULL");
        add("no reference yet", "NEW_ZAY", bid("{aurora1}", "1", "1", "1000", "126505", "0"), 0,
            "Предварительная заявка №");
        // The band holds for offers as well as for preliminary bids: around 12,500 it ends at
        // 13,750.
        add("offer ten times the reference", "NEW_ZAY", bid("{volga1}", "0", "0", "300000", "124900", "{P}"), 18,
            "124\u00A0900,00", "UPDATE su_tool SET to_ref_kurs = 12500");

        // Firm offers.
        add("offer", "NEW_ZAY", offer, 0, "на предварительную заявку № {P}");
        // Equal to what is left of P, so still allowed; one cent more is refused with 28 in a
        // later row.
        add("offer of the whole remainder", "NEW_ZAY", bid("{volga1}", "0", "0", "1000000", "12490", "{P}"), 0,
            "Твёрдая заявка №");
        add("offer on a partly filled bid", "NEW_ZAY", offer, 0, "№ {P}",
            "UPDATE su_reklama SET re_ostat = 400000, re_sost = 2 WHERE re_id = {P}");
        // Refusals in the twenties concern the preliminary bid and those in the forties the firm
        // offer. For several endings the reason is the same: 0 unknown, 1 another day, 2
        // withdrawn, 3 filled, 4 hidden, 9 another participant's.
        add("offer on unknown bid", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "99999"), 20, "99999");
        // The offer's id is looked up among the preliminary bids and has to be unknown there. This
        // relies on no preliminary bid having the same number as the offer.
        add("offer on a firm bid's id", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{O}"), 20, "{O}");
        add("offer on yesterday's bid", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{Y}"), 21, "{Y}");
        add("offer after the day moved on", "NEW_ZAY", offer, 21, "№ {P}", dayMovedOn);
        add("offer on withdrawn bid", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{W}"), 22, "{W}");
        add("offer on filled bid", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{F}"), 23, "{F}");
        add("offer on hidden bid", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{H}"), 24, "{H}");
        // aurora2 did not enter P, but its bank did: the rule goes by participant and not by
        // trader.
        add("offer on own participant's bid", "NEW_ZAY", bid("{aurora2}", "0", "0", "1000", "12490", "{P}"), 25, "{P}");
        add("offer for another instrument", "NEW_ZAY", bid("{volga1}", "0", "0", "1000", "12490", "{P}", "2"), 26,
            "{P}");
        add("offer on the same side", "NEW_ZAY", bid("{volga1}", "0", "1", "1000", "12490", "{P}"), 27, "{P}");
        add("offer above the remainder", "NEW_ZAY", bid("{volga1}", "0", "0", "1000000.01", "12490", "{P}"), 28,
            "1\u00A0000\u00A0000,01 превышает остаток предварительной заявки № {P} (1\u00A0000\u00A0000,00)");
        // The same 300,000 that passes with 400,000 left is too much once only 250,000 remain, so
        // the check uses the remainder and not the amount first entered.
        add("offer above a partly filled remainder", "NEW_ZAY", offer, 28, "(250\u00A0000,00)",
            "UPDATE su_reklama SET re_ostat = 250000, re_sost = 2 WHERE re_id = {P}");

        // Withdrawal.
        add("withdraw preliminary", "SNYAT_ZAY", {"{P}", "{aurora2}", "1"}, 0, "№ {P} снята");
        add("withdraw firm", "SNYAT_ZAY", {"{O}", "{volga1}", "0"}, 0, "№ {O} снята");
        add("withdraw partly filled", "SNYAT_ZAY", {"{P}", "{aurora1}", "1"}, 0, "№ {P} снята",
            "UPDATE su_reklama SET re_ostat = 400000, re_sost = 2 WHERE re_id = {P}");
        // The order here is bid, trader, type. The trailing type says whether the id is a
        // preliminary bid's (1) or a firm offer's (0), which the next rows use to look up an id in
        // the wrong table.
        add("withdraw: type neither 1 nor 0", "SNYAT_ZAY", {"{P}", "{aurora1}", "5"}, 10, "5");
        add("withdraw unknown preliminary", "SNYAT_ZAY", {"99999", "{aurora1}", "1"}, 20, "99999");
        add("withdraw firm id as preliminary", "SNYAT_ZAY", {"{O}", "{volga1}", "1"}, 20, "{O}");
        add("withdraw preliminary id as firm", "SNYAT_ZAY", {"{P}", "{aurora1}", "0"}, 40, "{P}");
        // volga1 belongs to another bank. aurora2, a colleague of the bid's author, may withdraw
        // the same bid.
        add("withdraw another's preliminary", "SNYAT_ZAY", {"{P}", "{volga1}", "1"}, 29, "{P}");
        add("withdraw another's firm", "SNYAT_ZAY", {"{O}", "{aurora1}", "0"}, 49, "{O}");
        add("withdraw yesterday's preliminary", "SNYAT_ZAY", {"{Y}", "{aurora1}", "1"}, 21, "{Y}");
        add("withdraw after the day moved on", "SNYAT_ZAY", {"{P}", "{aurora1}", "1"}, 21, "{P}", dayMovedOn);
        add("withdraw yesterday's firm", "SNYAT_ZAY", {"{OY}", "{volga1}", "0"}, 41, "{OY}");
        add("withdraw withdrawn preliminary", "SNYAT_ZAY", {"{W}", "{aurora1}", "1"}, 22, "{W}");
        add("withdraw filled preliminary", "SNYAT_ZAY", {"{F}", "{aurora1}", "1"}, 23, "{F}");
        add("withdraw withdrawn firm", "SNYAT_ZAY", {"{OW}", "{volga1}", "0"}, 42, "{OW}");
        add("withdraw filled firm", "SNYAT_ZAY", {"{OF}", "{volga1}", "0"}, 43, "{OF}");

        // Publication.
        add("hide preliminary", "PUBLIC_ZAY", {"{P}", "{aurora1}", "1"}, 0, "№ {P} скрыта");
        // The call carries no wanted state: the package reverses the present one. P was visible
        // and becomes hidden, H was hidden and becomes published.
        add("publish hidden preliminary", "PUBLIC_ZAY", {"{H}", "{aurora2}", "1"}, 0, "№ {H} опубликована");
        add("hide firm", "PUBLIC_ZAY", {"{O}", "{volga1}", "0"}, 0, "№ {O} скрыта");
        add("publish hidden firm", "PUBLIC_ZAY", {"{OH}", "{volga1}", "0"}, 0, "№ {OH} опубликована");
        add("publish: type neither 1 nor 0", "PUBLIC_ZAY", {"{P}", "{aurora1}", "NULL"}, 10, "не указано");
        add("publish unknown preliminary", "PUBLIC_ZAY", {"99999", "{aurora1}", "1"}, 20, "99999");
        add("publish unknown firm", "PUBLIC_ZAY", {"99999", "{volga1}", "0"}, 40, "99999");
        add("publish another's preliminary", "PUBLIC_ZAY", {"{P}", "{sever1}", "1"}, 29, "{P}");
        add("publish another's firm", "PUBLIC_ZAY", {"{O}", "{sever1}", "0"}, 49, "{O}");
        add("publish yesterday's preliminary", "PUBLIC_ZAY", {"{Y}", "{aurora1}", "1"}, 21, "{Y}");
        add("publish yesterday's firm", "PUBLIC_ZAY", {"{OY}", "{volga1}", "0"}, 41, "{OY}");
        add("publish withdrawn preliminary", "PUBLIC_ZAY", {"{W}", "{aurora1}", "1"}, 22, "{W}");
        add("publish filled preliminary", "PUBLIC_ZAY", {"{F}", "{aurora1}", "1"}, 23, "{F}");
        add("publish withdrawn firm", "PUBLIC_ZAY", {"{OW}", "{volga1}", "0"}, 42, "{OW}");
        add("publish filled firm", "PUBLIC_ZAY", {"{OF}", "{volga1}", "0"}, 43, "{OF}");

        // Acceptance.
        add("accept", "GO_DEAL", {"{aurora2}", "{P}", "{O}"}, 0, "Сделка №");
        // 300,000 at 12,490 makes 3,747,000,000; the commission at init's rate of 0.001 is
        // 3,747,000; and 1,000,000 less 300,000 leaves 700,000.
        add("accept: numbers as the grids show them", "GO_DEAL", {"{aurora2}", "{P}", "{O}"}, 0,
            "объём 300\u00A0000,00, курс 12\u00A0490,00, сумма 3\u00A0747\u00A0000\u00A0000,00, "
            "комиссия 3\u00A0747\u00A0000,00. Остаток предварительной заявки № {P}: 700\u00A0000,00.");
        add("accept unknown preliminary", "GO_DEAL", {"{aurora1}", "99999", "{O}"}, 20, "99999");
        add("accept on another's preliminary", "GO_DEAL", {"{volga1}", "{P}", "{O}"}, 29, "{P}");
        add("accept on yesterday's preliminary", "GO_DEAL", {"{aurora1}", "{Y}", "{O}"}, 21, "{Y}");
        add("accept after the day moved on", "GO_DEAL", {"{aurora1}", "{P}", "{O}"}, 21, "{P}", dayMovedOn);
        add("accept on withdrawn preliminary", "GO_DEAL", {"{aurora1}", "{W}", "{O}"}, 22, "{W}");
        add("accept on filled preliminary", "GO_DEAL", {"{aurora1}", "{F}", "{O}"}, 23, "{F}");
        add("accept unknown offer", "GO_DEAL", {"{aurora1}", "{P}", "99999"}, 40, "99999");
        // O2 is open and visible but answers P2, so the refusal comes from the pair not belonging
        // together.
        add("accept offer on another bid", "GO_DEAL", {"{aurora1}", "{P}", "{O2}"}, 45, "{O2}");
        add("accept yesterday's offer", "GO_DEAL", {"{aurora1}", "{P}", "{OY}"}, 41, "{OY}");
        add("accept withdrawn offer", "GO_DEAL", {"{aurora1}", "{P}", "{OW}"}, 42, "{OW}");
        add("accept filled offer", "GO_DEAL", {"{aurora1}", "{P}", "{OF}"}, 43, "{OF}");
        add("accept hidden offer", "GO_DEAL", {"{aurora1}", "{P}", "{OH}"}, 44, "{OH}");
    }

    // Each rule: the code and a message naming what it is about; a refusal changes no bid,
    // deal or information row; a success changes them; either way the call is audited.
    void rules()
    {
        // Runs one row in a fixed order: preparation, snapshot, the single call, snapshot again,
        // audit trail. init has just rebuilt the market, so rows do not depend on each other.
        QFETCH(QString, proc);
        QFETCH(QStringList, args);
        QFETCH(QString, prep);
        QFETCH(int, code);
        QFETCH(QString, says);

        // Placeholders are resolved before splitting, and the statements run one at a time. A
        // preparation must not contain "; " inside a statement or a literal, or it would be cut
        // there.
        if (!prep.isEmpty())
            for (const QString& statement : resolve(prep).split(QStringLiteral("; ")))
                db().exec(statement);
        // Taken after the preparation, so that only the effect of the call shows up as a
        // difference.
        const QString before = db().scalar(Snapshot).toString();
        // The highest audit id so far marks where this call's entries begin; coalesce gives 0 for
        // an empty log.
        const qlonglong lastAudit =
            db().scalar(QStringLiteral("SELECT coalesce(max(id), 0) FROM internal.audit_log")).toLongLong();

        const CallResult r = call(proc, args);
        // A broken rule has to come back as a code with a message. A database error here is a
        // failure even in rows that expect a refusal.
        QVERIFY2(r.sqlState.isEmpty(), qPrintable(describe(r)));
        QVERIFY2(r.code == code, qPrintable(describe(r)));
        QVERIFY2(r.message.contains(resolve(says)), qPrintable(describe(r)));
        QVERIFY(!r.message.trimmed().isEmpty());

        const QString after = db().scalar(Snapshot).toString();
        if (code == 0)
            QVERIFY(after != before);
        else
            QCOMPARE(after, before);

        const QList<QVariantList> audit = db().rows(
            QStringLiteral("SELECT action, us_id, outcome, detail FROM internal.audit_log WHERE id > $1"), {lastAudit});
        // Exactly one entry per call, refused or not. Checking the size first also protects the
        // indexing below.
        QCOMPARE(audit.size(), 1);
        QCOMPARE(audit[0][0].toString(), QStringLiteral("PKG_ACCEPT.") + proc);
        QCOMPARE(audit[0][2].toString(), code == 0 ? QStringLiteral("ok") : QString::number(code));
        // The inputs as sent, then the message given.
        const QString detail = audit[0][3].toString();
        // The trail holds the inputs as they were sent, not as the package understood them: "3.5"
        // has to appear as "=3.5", and SQL NULL as the words for "not given".
        for (const QString& a : args)
            QVERIFY2(detail.contains(QLatin1Char('=')
                                     + (a == QLatin1String("NULL") ? QStringLiteral("(не указано)") : resolve(a))),
                     qPrintable(detail));
        // Ties the trail to the answer: the entry closes with the very text the trader was shown.
        QVERIFY2(detail.endsWith(QStringLiteral(": ") + r.message), qPrintable(detail));
    }

    // The terminal's own call block, then a trade to the end: partial fill, complete fill,
    // the remaining offer cancelled, and every row as it should be.
    void fullTrade()
    {
        // Double the rate init sets, so that the commissions below come out right only if the
        // current setting is read.
        db().exec(QStringLiteral("UPDATE internal.exchange_config SET commission_rate = 0.002"));
        // Uses the terminal's own session and statement classes with a separate login, while the
        // offers and acceptances further down go through call() on the shared connection.
        db::Session session;
        session.setSslMode(QStringLiteral("disable"));
        session.setConnectString(db().terminalConnectString());
        session.connect();
        db().logIn(&session, QStringLiteral("aurora1"));
        db::Statement newZay(&session);
        newZay.setSql(QStringList{QStringLiteral("begin"),
                                  QStringLiteral("PKG_ACCEPT.NEW_ZAY(:P_TOOL, :P_TREYDER, :P_PRED, :P_BS, :P_OBYOM, "
                                                 ":P_KURS, :P_REKLAMA, :P_ERRCODE, :P_ERRMESS);"),
                                  QStringLiteral("end;")});
        // Ids and flags are declared as floats along with the amounts, so whole numbers arrive at
        // the package in that form and must be accepted.
        for (const char* name : {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"})
            newZay.declareParam(QString::fromLatin1(name), db::ParamType::Float);
        newZay.declareParam(QStringLiteral("P_ERRCODE"), db::ParamType::Float, db::ParamDir::Out);
        newZay.declareParam(QStringLiteral("P_ERRMESS"), db::ParamType::Text, db::ParamDir::Out);
        const QVariantList inputs = {1.0, double(user("aurora1")), 1.0, 1.0, 1000000.5, 12500.25, 0.0};
        const QStringList names = {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"};
        for (int i = 0; i < names.size(); ++i)
            newZay.setParam(names[i], inputs[i]);
        newZay.execute();
        QCOMPARE(newZay.param(QStringLiteral("P_ERRCODE")).toInt(), 0);
        const QString posted = newZay.param(QStringLiteral("P_ERRMESS")).toString();
        const int p = firstNumber(posted);
        QVERIFY2(p > 0, qPrintable(posted));

        // Day and time differ from run to run, so the query returns whether the day is the trading
        // day and whether a time was set, both of which can be compared with fixed values.
        const QString reklamaRow = QStringLiteral(
            "SELECT re_day = (SELECT vs_day FROM su_system LIMIT 1), re_time IS NOT NULL, re_bank, re_trayder, "
            "re_bs, re_cvi, re_kol, re_ostat, re_kurs, re_sost, re_pub FROM su_reklama WHERE re_id = $1");
        // A new preliminary bid has all of its amount left, is in state 1 and is published at
        // once.
        QCOMPARE(row(reklamaRow, {p}),
                 (QVariantList{true, true, 101, user("aurora1"), 1, 1, 1000000.5, 1000000.5, 12500.25, 1, 1}));

        // Together the three offers come to 1,300,000, more than the bid's 1,000,000.50. Each is
        // accepted because an offer is compared with the remainder by itself and reserves nothing
        // of it.
        const CallResult o1 = call("NEW_ZAY", {"1", "{volga1}", "0", "0", "400000", "12480", QString::number(p)});
        const CallResult o2 = call("NEW_ZAY", {"1", "{sever1}", "0", "0", "800000", "12470", QString::number(p)});
        const CallResult o3 = call("NEW_ZAY", {"1", "{volga1}", "0", "0", "100000", "12460", QString::number(p)});
        QVERIFY2(o1.code == 0 && o2.code == 0 && o3.code == 0, qPrintable(describe(o1) + describe(o2) + describe(o3)));
        const int f1 = firstNumber(o1.message), f2 = firstNumber(o2.message), f3 = firstNumber(o3.message);
        const QString taklifRow = QStringLiteral(
            "SELECT ta_day = (SELECT vs_day FROM su_system LIMIT 1), ta_time IS NOT NULL, ta_bank, ta_trayder, "
            "ta_bs, ta_cvi, ta_kol, ta_ostat, ta_kurs, ta_sost, ta_pub, ta_reklama FROM su_taklif WHERE ta_id = $1");
        QCOMPARE(row(taklifRow, {f1}),
                 (QVariantList{true, true, 102, user("volga1"), 0, 1, 400000.0, 400000.0, 12480.0, 1, 1, p}));

        // Another trader of the same bank accepts: a partial fill of the preliminary bid.
        const CallResult d1 = call("GO_DEAL", {"{aurora2}", QString::number(p), QString::number(f1)});
        QVERIFY2(d1.code == 0, qPrintable(describe(d1)));
        const int deal1 = firstNumber(d1.message);
        // 1,000,000.50 less the 400,000 just traded. The odd half unit shows that fractions
        // survive the subtraction.
        QVERIFY(d1.message.contains(QStringLiteral("Остаток предварительной заявки № %1: 600\u00A0000,50.").arg(p)));
        const QString bitimRow = QStringLiteral(
            "SELECT bi_day = (SELECT vs_day FROM su_system LIMIT 1), bi_time IS NOT NULL, bi_cvi, bi_sbank, bi_bbank, "
            "bi_strayder, bi_btrayder, bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis "
            "FROM su_bitim WHERE bi_id = $1");
        // The deal takes the offer's rate, 12,480, and not the bid's 12,500.25. 400,000 × 12,480 =
        // 4,992,000,000, and 0.002 of that, 9,984,000, is charged to both sides. The seller's
        // trader is aurora2, who accepted, while the bid itself stays under aurora1.
        QCOMPARE(row(bitimRow, {deal1}), (QVariantList{true, true, 1, 101, 102, user("aurora2"), user("volga1"), p, f1,
                                                       400000.0, 12480.0, 4992000000.0, 9984000.0, 9984000.0}));
        const QString infoRows = QStringLiteral(
            "SELECT in_day = (SELECT vs_day FROM su_system LIMIT 1), in_time IS NOT NULL, in_tool, in_obyom, "
            "in_kurs, in_pub FROM su_info WHERE in_bitim = $1");
        QCOMPARE(row(infoRows, {deal1}), (QVariantList{true, true, 1, 400000.0, 12480.0, 1}));
        // The bid moves to state 2 with 600,000.50 left. The offer, used up, moves to state 3 with
        // nothing left.
        QCOMPARE(row(reklamaRow, {p}),
                 (QVariantList{true, true, 101, user("aurora1"), 1, 1, 1000000.5, 600000.5, 12500.25, 2, 1}));
        QCOMPARE(row(taklifRow, {f1}),
                 (QVariantList{true, true, 102, user("volga1"), 0, 1, 400000.0, 0.0, 12480.0, 3, 1, p}));

        // The larger offer takes the rest: the preliminary bid is filled, the offer partly,
        // and the offer still open on the bid is cancelled.
        const CallResult d2 = call("GO_DEAL", {"{aurora1}", QString::number(p), QString::number(f2)});
        QVERIFY2(d2.code == 0, qPrintable(describe(d2)));
        const int deal2 = firstNumber(d2.message);
        QVERIFY2(deal2 > deal1, qPrintable(d2.message));
        // The volume is the smaller of the two remainders, 600,000.50 against 800,000. At 12,470
        // that makes 7,482,006,235, and 0.002 of it is 14,964,012.47.
        QCOMPARE(row(bitimRow, {deal2}), (QVariantList{true, true, 1, 101, 103, user("aurora1"), user("sever1"), p, f2,
                                                       600000.5, 12470.0, 7482006235.0, 14964012.47, 14964012.47}));
        QCOMPARE(row(infoRows, {deal2}), (QVariantList{true, true, 1, 600000.5, 12470.0, 1}));
        QCOMPARE(row(reklamaRow, {p}),
                 (QVariantList{true, true, 101, user("aurora1"), 1, 1, 1000000.5, 0.0, 12500.25, 3, 1}));
        // The accepted offer is only partly used: 800,000 less 600,000.50 leaves 199,999.50 in
        // state 2. The untouched offer below ends in state 4 and keeps its 100,000.
        QCOMPARE(row(taklifRow, {f2}),
                 (QVariantList{true, true, 103, user("sever1"), 0, 1, 800000.0, 199999.5, 12470.0, 2, 1, p}));
        QCOMPARE(row(taklifRow, {f3}),
                 (QVariantList{true, true, 102, user("volga1"), 0, 1, 100000.0, 100000.0, 12460.0, 4, 1, p}));
        QCOMPARE(
            db().scalar(QStringLiteral("SELECT count(*) FROM su_bitim WHERE $1 IN (bi_szay, bi_bzay)"), {p}).toInt(),
            2);

        // Nothing more on a filled bid.
        QCOMPARE(call("GO_DEAL", {"{aurora1}", QString::number(p), QString::number(f2)}).code, 23);
        // Even an offer of 1 is refused with 23 and not with 28: that the bid is filled is
        // reported before the amount is compared with the remainder.
        QCOMPARE(call("NEW_ZAY", {"1", "{sever1}", "0", "0", "1", "12470", QString::number(p)}).code, 23);
        QCOMPARE(call("SNYAT_ZAY", {QString::number(p), "{aurora1}", "1"}).code, 23);
    }

    // A buying preliminary bid: the offer's participant sells, and the seller's bid is the offer.
    void buyingPreliminaryBid()
    {
        // Side "0" buys. The roles in the deal are swapped compared with fullTrade: the
        // preliminary bid's owner, volga1, accepts and is the buyer.
        const CallResult pre = call("NEW_ZAY", {"2", "{volga1}", "1", "0", "250000", "13600", "0"});
        QVERIFY2(pre.code == 0, qPrintable(describe(pre)));
        const int p = firstNumber(pre.message);
        const CallResult off = call("NEW_ZAY",
                                    {"2", "{aurora1}", "0", "1", "250000", "13590.1234", QString::number(p)});
        QVERIFY2(off.code == 0, qPrintable(describe(off)));
        const int f = firstNumber(off.message);
        const CallResult deal = call("GO_DEAL", {"{volga1}", QString::number(p), QString::number(f)});
        QVERIFY2(deal.code == 0, qPrintable(describe(deal)));
        // f stands in the seller's place and p in the buyer's, so the places go by side and not by
        // kind of bid. 250,000 × 13,590.1234 = 3,397,530,850, which needs all four decimals of the
        // rate.
        QCOMPARE(
            row(QStringLiteral("SELECT bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, bi_szay, bi_bzay, "
                               "bi_kol, bi_kurs, bi_bitimnarxi FROM su_bitim WHERE bi_id = $1"),
                {firstNumber(deal.message)}),
            (QVariantList{2, 101, 102, user("aurora1"), user("volga1"), f, p, 250000.0, 13590.1234, 3397530850.0}));
        QCOMPARE(row(QStringLiteral("SELECT re_sost, re_ostat FROM su_reklama WHERE re_id = $1"), {p}),
                 (QVariantList{3, 0.0}));
        QCOMPARE(row(QStringLiteral("SELECT ta_sost, ta_ostat FROM su_taklif WHERE ta_id = $1"), {f}),
                 (QVariantList{3, 0.0}));
    }

    // Withdrawing a partly filled preliminary bid cancels every offer still open on it,
    // hidden ones included, and leaves the filled and withdrawn ones alone.
    void withdrawalCancelsOpenOffers()
    {
        const int p = ids["P"];
        // Uses up O and leaves P partly filled with 700,000, so the withdrawal meets filled,
        // withdrawn and open offers at once.
        const CallResult taken = call("GO_DEAL", {"{aurora1}", "{P}", "{O}"});
        QVERIFY2(taken.code == 0, qPrintable(describe(taken)));
        const CallResult open2 = call("NEW_ZAY", {"1", "{sever1}", "0", "0", "200000", "12480", "{P}"});
        QVERIFY2(open2.code == 0, qPrintable(describe(open2)));
        const int o2 = firstNumber(open2.message);

        // Sorted by id, so that the same index means the same offer in the lists before and after.
        const QString states = QStringLiteral("SELECT ta_id, ta_sost, ta_ostat FROM su_taklif WHERE ta_reklama = $1 "
                                              "ORDER BY ta_id");
        const QList<QVariantList> before = db().rows(states, {p});

        const CallResult w = call("SNYAT_ZAY", {"{P}", "{aurora1}", "1"});
        QVERIFY2(w.code == 0, qPrintable(describe(w)));
        // The three are OH (hidden), OY (yesterday's) and the new offer from sever1. O and OF are
        // filled and OW was already withdrawn, so they are not counted.
        QVERIFY2(w.message.contains(QStringLiteral("отменено твёрдых заявок на неё: 3")), qPrintable(w.message));
        // State 4 with the 700,000 kept: a withdrawal records what was left and does not set it to
        // zero.
        QCOMPARE(row(QStringLiteral("SELECT re_sost, re_ostat FROM su_reklama WHERE re_id = $1"), {p}),
                 (QVariantList{4, 700000.0}));

        const QList<QVariantList> after = db().rows(states, {p});
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            const int id = after[i][0].toInt();
            // States 1 and 2 count as open and have to become 4; an offer in state 3 or 4 has to
            // keep its state.
            const bool wasOpen = before[i][1].toInt() == 1 || before[i][1].toInt() == 2;
            // Open today's offers (O is filled now, OY is yesterday's but still open) are cancelled.
            const int expected = wasOpen ? 4 : before[i][1].toInt();
            QVERIFY2(after[i][1].toInt() == expected, qPrintable(QStringLiteral("offer %1").arg(id)));
            QCOMPARE(after[i][2], before[i][2]); // remaining amounts stay as they were
        }
        QCOMPARE(row(QStringLiteral("SELECT ta_sost, ta_ostat FROM su_taklif WHERE ta_id = $1"), {ids["O"]}),
                 (QVariantList{3, 0.0}));

        // Nothing is accepted or offered on it any more.
        QCOMPARE(call("GO_DEAL", {"{aurora1}", "{P}", QString::number(o2)}).code, 22);
        QCOMPARE(call("NEW_ZAY", {"1", "{sever1}", "0", "0", "1000", "12480", "{P}"}).code, 22);
        // An offer cancelled along with its bid is refused like one that its owner withdrew.
        QCOMPARE(call("SNYAT_ZAY", {QString::number(o2), "{sever1}", "0"}).code, 42);
    }

    // Two terminals, each with its own database session and its trader's credential, trade
    // with each other through the terminal's call blocks: a bid, an offer on it, acceptance.
    // Neither can act with the other's trader code.
    void twoTerminalsTrade()
    {
        // The statements are built with the session's address, so a Terminal has to stay where it
        // is and is passed by reference. Members are destroyed in reverse order, which removes the
        // statements before the session they use.
        struct Terminal
        {
            db::Session session;
            std::unique_ptr<db::Statement> newZay, goDeal;
        };
        // Connects and logs in before the statements are made. From then on this session carries
        // one trader's credential, whatever trader code the parameters name.
        auto open = [this](Terminal& t, const QString& login) {
            t.session.setSslMode(QStringLiteral("disable"));
            t.session.setConnectString(db().terminalConnectString());
            t.session.connect();
            db().logIn(&t.session, login);
            t.newZay = std::make_unique<db::Statement>(&t.session);
            t.newZay->setSql(
                QStringList{QStringLiteral("begin"),
                            QStringLiteral("PKG_ACCEPT.NEW_ZAY(:P_TOOL, :P_TREYDER, :P_PRED, :P_BS, :P_OBYOM, "
                                           ":P_KURS, :P_REKLAMA, :P_ERRCODE, :P_ERRMESS);"),
                            QStringLiteral("end;")});
            for (const char* name : {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"})
                t.newZay->declareParam(QString::fromLatin1(name), db::ParamType::Float);
            t.goDeal = std::make_unique<db::Statement>(&t.session);
            t.goDeal->setSql(QStringList{
                QStringLiteral("begin"),
                QStringLiteral("PKG_ACCEPT.GO_DEAL(:P_REK_TREYDER, :P_REKLAMA, :P_ZAY, :P_ERRCODE, :P_ERRMESS);"),
                QStringLiteral("end;")});
            for (const char* name : {"P_REK_TREYDER", "P_REKLAMA", "P_ZAY"})
                t.goDeal->declareParam(QString::fromLatin1(name), db::ParamType::Float);
            for (db::Statement* s : {t.newZay.get(), t.goDeal.get()}) {
                s->declareParam(QStringLiteral("P_ERRCODE"), db::ParamType::Float, db::ParamDir::Out);
                s->declareParam(QStringLiteral("P_ERRMESS"), db::ParamType::Text, db::ParamDir::Out);
            }
        };
        // The inputs must follow the order of names. The statement is reused, so each call sets
        // the full list again; code and message are read before the next execute.
        auto post = [](Terminal& t, const QVariantList& inputs) {
            const QStringList names = {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"};
            for (int i = 0; i < names.size(); ++i)
                t.newZay->setParam(names[i], inputs[i]);
            t.newZay->execute();
            return std::pair{t.newZay->param(QStringLiteral("P_ERRCODE")).toInt(),
                             t.newZay->param(QStringLiteral("P_ERRMESS")).toString()};
        };
        Terminal aurora, volga;
        open(aurora, QStringLiteral("aurora1"));
        open(volga, QStringLiteral("volga1"));
        const double a = user(QStringLiteral("aurora1")), v = user(QStringLiteral("volga1"));

        auto [code, message] = post(aurora, {2.0, a, 1.0, 1.0, 400000.0, 13000.0, 0.0});
        QCOMPARE(code, 0);
        const int bid = firstNumber(message);
        // Volga's terminal cannot answer in Aurora's name, nor post as Aurora.
        QCOMPARE(post(volga, {2.0, a, 0.0, 0.0, 400000.0, 12990.0, double(bid)}).first, 5);
        // The same offer as the refused one except for the trader code, which now fits the
        // session. std::tie puts the answer into the code and message declared above.
        std::tie(code, message) = post(volga, {2.0, v, 0.0, 0.0, 400000.0, 12990.0, double(bid)});
        QCOMPARE(code, 0);
        const int offer = firstNumber(message);

        // The offer exists and the named trader could accept it. The refusal with 5 can only come
        // from the session being volga1's.
        volga.goDeal->setParam(QStringLiteral("P_REK_TREYDER"), a);
        volga.goDeal->setParam(QStringLiteral("P_REKLAMA"), bid);
        volga.goDeal->setParam(QStringLiteral("P_ZAY"), offer);
        volga.goDeal->execute();
        QCOMPARE(volga.goDeal->param(QStringLiteral("P_ERRCODE")).toInt(), 5);

        // The same three inputs that were just refused now succeed from Aurora's own session,
        // which also shows that the refused call left the bid and the offer open.
        aurora.goDeal->setParam(QStringLiteral("P_REK_TREYDER"), a);
        aurora.goDeal->setParam(QStringLiteral("P_REKLAMA"), bid);
        aurora.goDeal->setParam(QStringLiteral("P_ZAY"), offer);
        aurora.goDeal->execute();
        QCOMPARE(aurora.goDeal->param(QStringLiteral("P_ERRCODE")).toInt(), 0);
        QCOMPARE(
            row(QStringLiteral("SELECT bi_sbank, bi_bbank, bi_strayder, bi_btrayder, bi_kol::float8, bi_kurs::float8 "
                               "FROM su_bitim WHERE bi_szay = $1"),
                {bid}),
            (QVariantList{101, 102, int(a), int(v), 400000.0, 12990.0}));
    }

    // The audit trail is the operators': the terminal role cannot read it.
    void auditHiddenFromTerminal()
    {
        PGresult* r = PQexec(terminal, "SELECT count(*) FROM internal.audit_log");
        QCOMPARE(PQresultStatus(r), PGRES_FATAL_ERROR);
        // 42501 is PostgreSQL's insufficient_privilege: the query failed for want of rights, not
        // because the table does not exist.
        QCOMPARE(QByteArray(PQresultErrorField(r, PG_DIAG_SQLSTATE)), QByteArray("42501"));
        PQclear(r);
    }

    // The tables keep their rules whoever writes them, even the owner past the packages: a
    // breach is refused as a CHECK constraint's would be (23514, naming the rule) and
    // changes nothing. A bid entered without its remaining amount starts with all of it.
    void tablesKeepTheirRules_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("rule"); // empty: the statement is accepted
        // The placeholder takes side, instrument, amount, remainder, rate, state and publication,
        // in that order. The offer template below uses the same seven.
        const QString bid = QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, "
                                           "re_kol, re_ostat, re_kurs, re_sost, re_pub) VALUES (current_date, 101, "
                                           "1, %1)");
        const QString offer = QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, "
                                             "ta_kol, ta_ostat, ta_kurs, ta_sost, ta_pub, ta_reklama) VALUES "
                                             "(current_date, 102, 1, %1, 1)");
        // Here the placeholder takes the seller's bid, the buyer's bid, volume, rate, sum and the
        // two commissions.
        const QString deal = QStringLiteral("INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, "
                                            "bi_btrayder, bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, "
                                            "bi_skomis, bi_bkomis) VALUES (current_date, 1, 101, 102, 1, 2, %1)");
        const QString rk = QStringLiteral("su_reklama_state_ck");
        const QString tk = QStringLiteral("su_taklif_state_ck");
        // The remainder is sent as NULL and must be stored as 100, the amount entered.
        QTest::newRow("bid, remaining left out") << bid.arg(QStringLiteral("0, 1, 100, NULL, 12, 1, 1")) << QString();
        QTest::newRow("bid, nothing to trade") << bid.arg(QStringLiteral("0, 1, 0, 0, 12, 1, 1")) << rk;
        QTest::newRow("bid, rate not positive") << bid.arg(QStringLiteral("0, 1, 100, 100, 0, 1, 1")) << rk;
        QTest::newRow("bid, more left than entered") << bid.arg(QStringLiteral("0, 1, 100, 101, 12, 1, 1")) << rk;
        QTest::newRow("bid, side 2") << bid.arg(QStringLiteral("2, 1, 100, 100, 12, 1, 1")) << rk;
        QTest::newRow("bid, state 5") << bid.arg(QStringLiteral("0, 1, 100, 100, 12, 5, 1")) << rk;
        // State 1 requires the remainder to equal the amount. The next two rows test state 2,
        // which needs less than the amount, and state 3, which needs zero.
        QTest::newRow("bid, active yet partly filled") << bid.arg(QStringLiteral("0, 1, 100, 40, 12, 1, 1")) << rk;
        QTest::newRow("bid, partly filled with all left") << bid.arg(QStringLiteral("0, 1, 100, 100, 12, 2, 1")) << rk;
        QTest::newRow("bid, filled with some left") << bid.arg(QStringLiteral("0, 1, 100, 1, 12, 3, 1")) << rk;
        // State 4 may keep part of the amount, since a partly filled bid can be withdrawn.
        QTest::newRow("bid, withdrawn partly filled")
            << bid.arg(QStringLiteral("0, 1, 100, 40, 12, 4, 0")) << QString();
        QTest::newRow("offer, publication 2") << offer.arg(QStringLiteral("1, 1, 50, 50, 12, 1, 2")) << tk;
        QTest::newRow("offer, filled with nothing left")
            << offer.arg(QStringLiteral("1, 1, 50, 0, 12, 3, 1")) << QString();
        // Acts on the open offer that the test inserts: all 70 are left, which contradicts state
        // 2. This covers updates, where the other rows insert.
        QTest::newRow("offer made partly filled with all left")
            << QStringLiteral("UPDATE su_taklif SET ta_sost = 2 WHERE ta_sost = 1") << tk;
        // 10 × 2 is 20, not 5. The next two rows have the right sum, so that only the negative
        // commission or the repeated bid can be at fault.
        QTest::newRow("deal, sum not volume times rate")
            << deal.arg(QStringLiteral("1, 2, 10, 20, 5, 0, 0")) << QStringLiteral("su_bitim_sum_ck");
        QTest::newRow("deal, negative commission")
            << deal.arg(QStringLiteral("1, 2, 10, 2, 20, -1, 0")) << QStringLiteral("su_bitim_sum_ck");
        QTest::newRow("deal, one bid on both sides")
            << deal.arg(QStringLiteral("1, 1, 10, 2, 20, 0, 0")) << QStringLiteral("su_bitim_sum_ck");
        QTest::newRow("deal information, no volume") << QStringLiteral(
            "INSERT INTO su_info (in_day, in_tool, in_obyom, in_kurs) VALUES (current_date, 1, 0, 12)")
                                                     << QStringLiteral("su_info_amount_ck");
    }

    void tablesKeepTheirRules()
    {
        QFETCH(QString, statement);
        QFETCH(QString, rule);
        // Removes init's bids, so that the checks after an accepted statement look only at what
        // this test wrote.
        db().exec(QStringLiteral("TRUNCATE su_reklama, su_taklif, su_bitim, su_info"));
        // An open offer for the update case.
        db().exec(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, "
                                 "ta_kurs, ta_reklama) VALUES (current_date, 103, 1, 1, 1, 70, 12, 1)"));
        // The row counts of the four tables plus the number of offers not in state 1. The last
        // term is there for the UPDATE case, which adds no row but would change an offer's state.
        const QString count = QStringLiteral("SELECT (SELECT count(*) FROM su_reklama) + (SELECT count(*) FROM "
                                             "su_taklif) + (SELECT count(*) FROM su_bitim) + (SELECT count(*) "
                                             "FROM su_info) + (SELECT count(*) FROM su_taklif WHERE ta_sost <> 1)");
        const qlonglong before = db().scalar(count).toLongLong();
        // Runs on a connection of its own through libpq, because the test needs the error's state
        // and constraint name and not just the fact that it failed. Being a superuser must not get
        // round the rules.
        PGconn* c = db().connectAsSuperuser();
        PGresult* r = PQexec(c, statement.toUtf8().constData());
        // A field that is not set comes back as a null pointer and becomes an empty array, so an
        // empty state means success. The copies are made before PQclear frees the result.
        const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const QByteArray name = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
        const QString error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(c);
        if (rule.isEmpty()) {
            QVERIFY2(state.isEmpty(), qPrintable(error));
            QCOMPARE(db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama WHERE re_ostat IS NULL")).toInt(), 0);
            // A bid in state 1 must have its whole amount left. coalesce gives true when the row's
            // statement wrote no bid and the table is empty.
            QCOMPARE(
                db().scalar(QStringLiteral(
                                "SELECT coalesce(bool_and(re_ostat = re_kol OR re_sost <> 1), true) FROM su_reklama"))
                    .toBool(),
                true);
            return;
        }
        QCOMPARE(state, QByteArray("23514"));
        QCOMPARE(QString::fromUtf8(name), rule);
        QCOMPARE(db().scalar(count).toLongLong(), before);
    }

    // Many terminals race offers, acceptances, withdrawals, publications and new bids on
    // the same few bids. Afterwards the books balance, and no call failed: no deadlock, no
    // serialization failure, no constraint violation.
    void concurrentTradingKeepsInvariants()
    {
        // 16 threads with 120 calls make 1,920 calls, which the totals at the end have to account
        // for.
        constexpr int Threads = 16;
        constexpr int OpsPerThread = 120;
        // Built before the threads start, so they only read it. volga2 is left out because init
        // blocks it, and its calls would all be refused for that reason.
        const std::vector<std::pair<int, QVector<int>>> banks = {
            {101, {user("aurora1"), user("aurora2")}},
            {102, {user("volga1")}},
            {103, {user("sever1")}},
        };
        // Empties the tables so that the deals found afterwards are those of the race alone and
        // can be compared with the threads' own count.
        db().exec(QStringLiteral("TRUNCATE su_reklama, su_taklif, su_bitim, su_info"));
        const qlonglong auditFrom =
            db().scalar(QStringLiteral("SELECT coalesce(max(id), 0) FROM internal.audit_log")).toLongLong();

        // Workers only collect failures, and the main thread checks them after joining: a test
        // macro in a worker would merely return from that worker's function.
        std::mutex failuresLock;
        QStringList failures;
        std::atomic<int> ok{0}, refused{0}, deals{0};

        // Each worker has its own connection and its own generator. The fixed seeds repeat the
        // generators' numbers, but not the run: the bids are drawn by the server's random(), and
        // the threads interleave differently each time.
        auto worker = [&](int index) {
            PGconn* c = db().connectAsTerminal();
            std::mt19937 rng(1000 + index);
            auto pick = [&](int n) { return int(rng() % unsigned(n)); };
            // Picks one of the bank's traders at random, so colleagues act on each other's bids
            // too. A bank that is not listed gives 0.
            auto traderOf = [&](int bank) {
                for (const auto& [b, traders] : banks)
                    if (b == bank)
                        return traders[pick(int(traders.size()))];
                return 0;
            };
            // Returns the columns of a single row as text. No row and a failed query both give an
            // empty list, which the loop takes as "nothing open".
            auto one = [&](const char* sql) {
                PGresult* r = PQexec(c, sql);
                QStringList out;
                if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
                    for (int i = 0; i < PQnfields(r); ++i)
                        out << QString::fromUtf8(PQgetvalue(r, 0, i));
                PQclear(r);
                return out;
            };
            for (int op = 0; op < OpsPerThread; ++op) {
                // What the board would show: an open preliminary bid and an open offer.
                const QStringList pre = one("SELECT re_id, re_bank, re_bs, re_cvi FROM su_reklama "
                                            "WHERE re_sost IN (1, 2) ORDER BY random() LIMIT 1");
                // These reads end before the package is called, so another thread may fill,
                // withdraw or hide the bid in between. That gap is what makes the calls compete.
                const QStringList off = one("SELECT t.ta_id, t.ta_bank, t.ta_reklama, r.re_bank FROM su_taklif t "
                                            "JOIN su_reklama r ON r.re_id = t.ta_reklama "
                                            "WHERE t.ta_sost IN (1, 2) ORDER BY random() LIMIT 1");
                // Of 100 values, 12 post a bid, 38 make an offer, 30 accept one, 8 withdraw an
                // offer, 4 withdraw a preliminary bid, 4 publish or hide a preliminary bid and 4
                // an offer. Without an open offer, 50 to 91 all withdraw the preliminary bid and
                // 92 to 99 change its publication. Without an open preliminary bid, a new one is
                // posted whatever the value.
                const int dice = pick(100);
                CallResult r;
                // Amounts run from 50,000 to 400,000 and rates from 12,400 to 12,599. The rates
                // lie so close together that the 10 % band around any of them contains the rest,
                // so the race is not spent on band refusals.
                const QString amount = QString::number(50000 * (1 + pick(8)));
                const QString rate = QString::number(12400 + pick(200));
                if (pre.isEmpty() || dice < 12) {
                    const auto& [bank, traders] = banks[pick(int(banks.size()))];
                    r = callAsTrader(c, "NEW_ZAY",
                                     {"1", QString::number(traders[0]), "1", QString::number(pick(2)),
                                      QString::number(200000 * (1 + pick(5))), rate, "0"});
                } else if (dice < 50) {
                    // Mostly from another bank; sometimes from the owner's own, which is refused.
                    int bank = banks[pick(int(banks.size()))].first;
                    // Takes the side opposite to the bid's (1 - re_bs) and its instrument. The
                    // amount can exceed what is left of the bid, which is one source of refusals.
                    r = callAsTrader(c, "NEW_ZAY",
                                     {pre[3], QString::number(traderOf(bank)), "0", QString::number(1 - pre[2].toInt()),
                                      amount, rate, pre[0]});
                } else if (dice < 80 && !off.isEmpty()) {
                    // off[3] is the bank that owns the preliminary bid, since only its traders may
                    // accept. Withdrawing or hiding the offer goes by off[1], the offer's own
                    // bank.
                    r = callAsTrader(c, "GO_DEAL", {QString::number(traderOf(off[3].toInt())), off[2], off[0]});
                    if (r.code == 0)
                        ++deals;
                } else if (dice < 88 && !off.isEmpty()) {
                    r = callAsTrader(c, "SNYAT_ZAY", {off[0], QString::number(traderOf(off[1].toInt())), "0"});
                } else if (dice < 92) {
                    r = callAsTrader(c, "SNYAT_ZAY", {pre[0], QString::number(traderOf(pre[1].toInt())), "1"});
                } else if (dice < 96 || off.isEmpty()) {
                    r = callAsTrader(c, "PUBLIC_ZAY", {pre[0], QString::number(traderOf(pre[1].toInt())), "1"});
                } else {
                    r = callAsTrader(c, "PUBLIC_ZAY", {off[0], QString::number(traderOf(off[1].toInt())), "0"});
                }
                // Tested before the code: after a database error the code is -1 and would
                // otherwise be counted as a refusal. Deadlocks and constraint violations end up
                // here.
                if (!r.sqlState.isEmpty()) {
                    std::lock_guard<std::mutex> guard(failuresLock);
                    failures << describe(r);
                } else if (r.code == 0) {
                    ++ok;
                } else {
                    ++refused;
                }
            }
            PQfinish(c);
        };

        // The workers capture locals of this method by reference, so they have to be joined before
        // it returns. No test macro may stand between start and join: a failed one would return
        // early and destroy running threads, which ends the program.
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i)
            threads.emplace_back(worker, i);
        for (std::thread& t : threads)
            t.join();

        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 5).join(QLatin1Char('\n'))));
        // Each call that did not fail was counted once, as done or as refused; a worker that
        // stopped early would leave the sum short.
        QCOMPARE(ok + refused, Threads * OpsPerThread);
        // The race did happen: deals, refusals and withdrawals all took place.
        QVERIFY2(deals > 20, qPrintable(QString::number(deals)));
        QVERIFY(refused > 0);

        const auto count = [&](const char* sql) { return db().scalar(QString::fromLatin1(sql)).toInt(); };
        // Each rule brings a query that counts its violations, and none may be found. Its text
        // names the rule if the check fails.
        for (const testlib::TradingInvariant& rule : testlib::TradingInvariants())
            QVERIFY2(count(rule.violations) == 0, rule.what);
        // Every deal: the offer's rate, one preliminary bid and one of its offers,
        // the seller and buyer as the sides say, and its information row.
        QCOMPARE(count("SELECT count(*) FROM su_bitim b "
                       "JOIN su_reklama r ON r.re_id IN (b.bi_szay, b.bi_bzay) "
                       "JOIN su_taklif t ON t.ta_id IN (b.bi_szay, b.bi_bzay) AND t.ta_reklama = r.re_id "
                       "WHERE b.bi_kurs = t.ta_kurs AND b.bi_cvi = r.re_cvi "
                       "AND b.bi_szay = CASE WHEN r.re_bs = 1 THEN r.re_id ELSE t.ta_id END "
                       "AND b.bi_sbank = CASE WHEN r.re_bs = 1 THEN r.re_bank ELSE t.ta_bank END "
                       "AND b.bi_bbank = CASE WHEN r.re_bs = 1 THEN t.ta_bank ELSE r.re_bank END"),
                 deals.load());
        // The query above counts the deals that fit their bids and this one counts all deals. Both
        // have to equal the number of successful GO_DEAL calls, so no deal is left outside the
        // match.
        QCOMPARE(count("SELECT count(*) FROM su_bitim"), deals.load());
        QCOMPARE(count("SELECT count(*) FROM su_info i JOIN su_bitim b ON b.bi_id = i.in_bitim "
                       "WHERE i.in_obyom = b.bi_kol AND i.in_kurs = b.bi_kurs AND i.in_pub = 1"),
                 deals.load());
        // No deal on a bid after it was withdrawn. Calls on the same bid wait for each other's
        // row locks, so the audit trail holds them in the order they took effect.
        const QString audit = QStringLiteral("(SELECT id, action, "
                                             "substring(detail from 'P_ZAY=(\\d+)')::int AS zay, "
                                             "substring(detail from 'P_PRED=(\\d+)')::int AS pred, "
                                             "substring(detail from 'P_REKLAMA=(\\d+)')::int AS rek "
                                             "FROM internal.audit_log WHERE id > %1 AND outcome = 'ok')")
                                  .arg(auditFrom);
        // Successful acceptances in the trail have to equal those the threads counted, so the
        // order check below works on a complete list.
        QCOMPARE(
            db().scalar(QStringLiteral("SELECT count(*) FROM %1 d WHERE d.action = 'PKG_ACCEPT.GO_DEAL'").arg(audit))
                .toInt(),
            deals.load());
        const int withdrawals =
            db().scalar(QStringLiteral("SELECT count(*) FROM %1 w WHERE w.action = 'PKG_ACCEPT.SNYAT_ZAY'").arg(audit))
                .toInt();
        // Without a single withdrawal the check below would find nothing to compare and pass
        // without proving anything.
        QVERIFY(withdrawals > 0);
        qInfo("%d calls: %d done (%d deals, %d withdrawals), %d refused", Threads * OpsPerThread, ok.load(),
              deals.load(), withdrawals, refused.load());
        // Pairs each deal with withdrawals that have a lower audit id and name one of its bids.
        // P_PRED says what the withdrawn id is: 1 matches it with the deal's preliminary bid, 0
        // with its offer. Withdrawal of offer 7 at id 50 and a deal on offer 7 at id 60 would be
        // counted; the reverse order would not.
        QCOMPARE(db().scalar(QStringLiteral("SELECT count(*) FROM %1 d JOIN %1 w ON w.id < d.id "
                                            "AND w.action = 'PKG_ACCEPT.SNYAT_ZAY' "
                                            "AND ((w.pred = 1 AND w.zay = d.rek) OR (w.pred = 0 AND w.zay = d.zay)) "
                                            "WHERE d.action = 'PKG_ACCEPT.GO_DEAL'")
                                 .arg(audit))
                     .toInt(),
                 0);
        // Withdrawn bids that had deals: the deals came first (checked above); and every offer on a
        // withdrawn preliminary bid is closed.
        QCOMPARE(count("SELECT count(*) FROM su_taklif t JOIN su_reklama r ON r.re_id = t.ta_reklama "
                       "WHERE r.re_sost IN (3, 4) AND t.ta_sost = 1"),
                 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which has to be compiled here because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TstPkgAccept)
#include "tst_pkg_accept.moc"
