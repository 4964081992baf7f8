// The login and session package of the exchange, called as the terminal calls it: CALL as
// the terminal role, inputs sent as untyped text, numbers as the terminal formats them.
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <vector>

using testlib::Conn;
using testlib::TestDb;

namespace {

// Outputs of one CALL by lower-case name, or the server's error.
struct CallResult
{
    // True for any statement the server completed. A refused login still completes, with p_errcode
    // set, so ok and p_errcode have to be checked separately.
    bool ok = false;
    // Set only when the statement failed. The session tests tell VS401 from VS403 by it.
    QString sqlState;
    QString error;
    // First row of the result, with SQL NULL kept as an invalid QVariant. It stays empty after an
    // error or when no row came back.
    QVariantMap out;
    QString text(const char* name) const { return out.value(QString::fromLatin1(name)).toString(); }
    // NULL and a missing output both read as 0, so comparing with 0 does not tell them from a
    // returned zero.
    int number(const char* name) const { return out.value(QString::fromLatin1(name)).toInt(); }
    // A name that is not in the result counts as NULL too, since value() then gives an invalid
    // QVariant. The lookup is case-sensitive, and PostgreSQL folds unquoted names to lower case,
    // hence the lower-case names in the tests.
    bool isNull(const char* name) const { return out.value(QString::fromLatin1(name)).isNull(); }
};

// Copies all it needs into Qt types and leaves r to the caller, who must PQclear it afterwards.
// Both call() and the parallel test, which fetches its results by itself, rely on this.
CallResult readResult(PGresult* r)
{
    CallResult res;
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // libpq gives a null pointer for a field the error does not have, as when the connection
        // broke before the server answered. The strings are then null and sqlState matches no
        // expected code.
        res.sqlState = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        res.error = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
        return res;
    }
    res.ok = true;
    // The row count belongs in the condition because a CALL without output arguments returns no
    // row to read. NULL has to be asked for with PQgetisnull, since PQgetvalue returns an empty
    // string for it.
    for (int c = 0; c < PQnfields(r) && PQntuples(r) > 0; ++c)
        res.out.insert(QString::fromUtf8(PQfname(r, c)),
                       PQgetisnull(r, 0, c) ? QVariant() : QVariant(QString::fromUtf8(PQgetvalue(r, 0, c))));
    return res;
}

// Inputs as untyped text parameters (type OID 0); a null QString is SQL NULL.
std::vector<const char*> bindValues(const QList<QByteArray>& storage, const QStringList& params)
{
    // These pointers lead into the byte arrays of storage, which must stay alive and unchanged
    // until the query has been sent. storage and params run in step: entry i of one is the UTF-8
    // form of entry i of the other. An empty but non-null QString goes out as an empty string, not
    // as NULL.
    std::vector<const char*> values;
    for (int i = 0; i < params.size(); ++i)
        values.push_back(params[i].isNull() ? nullptr : storage[i].constData());
    return values;
}

// Sends one statement and waits for its answer. Outside an explicit BEGIN each call is its own
// transaction, which LOGIN needs because it commits inside.
CallResult call(PGconn* conn, const char* sql, const QStringList& params)
{
    QList<QByteArray> storage;
    for (const QString& p : params)
        storage << p.toUtf8();
    const std::vector<const char*> values = bindValues(storage, params);
    // Without type OIDs the server infers each type from the procedure's signature, as for a
    // quoted literal, so "5.0" can arrive where a number is declared. Null lengths and formats
    // mean zero-terminated text, and the last 0 asks for text results.
    PGresult* r = PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    CallResult res = readResult(r);
    PQclear(r);
    return res;
}

// PostgreSQL wants an argument in CALL for each output parameter as well; the NULLs hold those
// places and the values come back as columns of one row.
const char* const Login = "CALL PKG_AVTOR.LOGIN($1, $2, NULL, NULL, NULL, NULL)";
const char* const AppVer = "CALL PKG_AVTOR.APP_VER($1, NULL, NULL)";
// No NULL placeholder here: the serial sent as $2 comes back through the same call as
// p_token_serial_number, or as NULL when it is refused.
const char* const TokenSn = "CALL PKG_AVTOR.TOKEN_SN($1, $2)";
const char* const SessionKey = "CALL PKG_AVTOR.SESSION_KEY($1, NULL, NULL, NULL, NULL)";
const char* const GoIn = "CALL PKG_AVTOR.GOIN($1, NULL)";
const char* const GoOut = "CALL PKG_AVTOR.GOOUT($1)";
const char* const AboutUser = "CALL PKG_AVTOR.ABOUT_USER($1, NULL, NULL, NULL, NULL, NULL, NULL)";

// The tests that change a password set it back with the literal 'demo123' inside their SQL, so a
// change here has to be made there too.
const QString DemoPassword = QStringLiteral("demo123");

} // namespace

// Qt Test runs the private slots in the order of declaration, calls init() before each one and
// before each data row, and takes the rows from the slot with the same name plus _data. The
// helpers above the slots are plain private methods, so they are not run as tests. The tests share
// one database and rewrite its configuration and audit log, so two runs against the same database
// would disturb each other.
class TstPkgAvtor : public QObject
{
    Q_OBJECT

private:
    // One connection serves all the tests. The credential presented on it stays in force from call
    // to call, so init() has to clear it.
    Conn terminal;

    // The login is matched exactly as stored. For a user who typed VOLGA2 the caller must
    // therefore pass volga2.
    int userId(const QString& login)
    {
        return TestDb::instance()
            .scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = $1"), {login})
            .toInt();
    }

    // Outcomes in the order of the attempts, so index 4 is the fifth one. The audit keeps the name
    // as it was typed: an attempt as VOLGA2 is found under VOLGA2 and not under volga2.
    QStringList auditOutcomes(const QString& login)
    {
        QStringList outcomes;
        const auto rows = TestDb::instance().rows(
            QStringLiteral(
                "SELECT outcome FROM internal.audit_log WHERE action = 'PKG_AVTOR.LOGIN' AND login = $1 ORDER BY id"),
            {login});
        for (const QVariantList& row : rows)
            outcomes << row.value(0).toString();
        return outcomes;
    }

private slots:
    void initTestCase() { terminal.reset(TestDb::instance().connectAsTerminal()); }

    // Every test starts from the demo traders as installed: no lock, nobody blocked, the
    // configured minimum version, the day open today.
    void init()
    {
        // Passwords, token settings and session_ttl_seconds are not set in this method; a test
        // that changes one of them restores it before it ends.
        TestDb& t = TestDb::instance();
        t.resetTrading();
        // Failures counted in one test would otherwise add up with those of the next and lock a
        // user too early, as the count stops at five.
        t.exec(QStringLiteral("DELETE FROM internal.login_failure"));
        t.exec(QStringLiteral("DELETE FROM internal.login_budget"));
        t.exec(QStringLiteral("UPDATE mon_var_user SET us_blocked = 0"));
        t.exec(QStringLiteral("UPDATE internal.exchange_config SET min_app_version = 5"));
        // Several tests compare the whole list of outcomes or count the rows of an action over all
        // traders, which works only from an empty log.
        t.exec(QStringLiteral("DELETE FROM internal.audit_log"));
        t.exec(QStringLiteral("DELETE FROM internal.trader_session"));
        // The session rows are gone by now, but the connection would still carry the credential of
        // the test before. An empty one puts it back to presenting none.
        TestDb::presentCredential(terminal.get(), QByteArray());
    }

    void loginAccepts_data()
    {
        // The name typed and the login stored are separate columns because the audit is searched
        // by the first and the user code by the second. They differ only in the last row.
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("tokenVer");
        QTest::newRow("trader") << "aurora1"
                                << "aurora1" << 0;
        QTest::newRow("regulator") << "cb1"
                                   << "cb1" << 0;
        QTest::newRow("token user") << "sever2"
                                    << "sever2" << 1;
        QTest::newRow("user name in another case") << "VOLGA2"
                                                   << "volga2" << 0;
    }

    void loginAccepts()
    {
        QFETCH(QString, username);
        QFETCH(QString, login);
        QFETCH(int, tokenVer);
        const CallResult r = call(terminal.get(), Login, {username, DemoPassword});
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.number("p_errcode"), 0);
        QCOMPARE(r.number("p_usercode"), userId(login));
        QCOMPARE(r.number("p_token_ver"), tokenVer);
        QCOMPARE(auditOutcomes(username), QStringList{"ok"});
    }

    // An unknown user and a wrong password look the same to whoever tries; each attempt is
    // recorded for the operators with its real reason.
    void loginRefusesUnknownUserAndWrongPasswordAlike()
    {
        const CallResult unknown = call(terminal.get(), Login, {"nobody", DemoPassword});
        const CallResult wrong = call(terminal.get(), Login, {"aurora1", "demo124"});
        // QString() is null, so the password goes out as SQL NULL. It has to be refused and
        // recorded as bad_password like a wrong one, not end in a server error.
        const CallResult empty = call(terminal.get(), Login, {"aurora1", QString()});
        for (const CallResult* r : {&unknown, &wrong, &empty}) {
            QVERIFY2(r->ok, qPrintable(r->error));
            QVERIFY(r->number("p_errcode") != 0);
            QCOMPARE(r->number("p_usercode"), 0);
            QCOMPARE(r->text("p_errmess"), unknown.text("p_errmess"));
        }
        QVERIFY(unknown.text("p_errmess").contains(QStringLiteral("Неверное имя пользователя или пароль")));
        QCOMPARE(auditOutcomes("nobody"), QStringList{"unknown_user"});
        // Two failures stay below the limit of five, so neither outcome carries the _locked
        // suffix.
        QCOMPARE(auditOutcomes("aurora1"), (QStringList{"bad_password", "bad_password"}));
    }

    // Five failures in a row lock the user name for the calling account: the correct password
    // is then refused like a wrong one until the lock runs out. The failures are committed
    // although every call "succeeded".
    void loginLocksAfterFiveFailures()
    {
        // Attempts one to four are recorded as bad_password and the fifth, which sets the lock, as
        // bad_password_locked. The sixth, with the correct password, is recorded as locked.
        for (int i = 0; i < 5; ++i)
            QVERIFY(call(terminal.get(), Login, {"volga1", "wrong"}).number("p_errcode") != 0);
        const CallResult locked = call(terminal.get(), Login, {"volga1", DemoPassword});
        // A plain wrong password of another user gives the answer to compare with: code and
        // message of the locked user must match it, or the lock could be seen from outside.
        const CallResult wrong = call(terminal.get(), Login, {"volga2", "wrong"});
        QCOMPARE(locked.number("p_errcode"), wrong.number("p_errcode"));
        QCOMPARE(locked.text("p_errmess"), wrong.text("p_errmess"));
        QCOMPARE(locked.number("p_usercode"), 0);
        QCOMPARE(auditOutcomes("volga1").last(), QStringLiteral("locked"));
        QCOMPARE(auditOutcomes("volga1").at(4), QStringLiteral("bad_password_locked"));

        // Other users are not affected.
        QCOMPARE(call(terminal.get(), Login, {"volga2", DemoPassword}).number("p_errcode"), 0);

        // The end of the lock is moved into the past instead of waited for. The row itself stays,
        // so the login that follows shows that an expired lock is enough to be let in.
        TestDb::instance().exec(QStringLiteral(
            "UPDATE internal.login_failure SET locked_until = now() - interval '1 second' WHERE login_key = 'volga1'"));
        QCOMPARE(call(terminal.get(), Login, {"volga1", DemoPassword}).number("p_errcode"), 0);
    }

    // Unknown names are counted and locked like known ones, case and blanks folded.
    void loginThrottlesUnknownNames()
    {
        // Five spellings, one login_key: each adds to the count of 'ghost' and the fifth sets the
        // lock. The plain spelling comes last so that the audit lookup by 'ghost' ends with the
        // locking attempt.
        for (const char* name : {"GHOST", " ghost", "Ghost ", "gHoSt", "ghost"})
            QVERIFY(call(terminal.get(), Login, {name, "wrong"}).number("p_errcode") != 0);
        QCOMPARE(TestDb::instance()
                     .scalar(QStringLiteral(
                         "SELECT locked_until > now() FROM internal.login_failure WHERE login_key = 'ghost'"))
                     .toBool(),
                 true);
        QCOMPARE(auditOutcomes("ghost").last(), QStringLiteral("unknown_user_locked"));
    }

    // LOGIN commits its bookkeeping before it answers: inside a transaction block it refuses
    // to run at all, so a caller cannot roll an attempt back and learn its verdict.
    void loginCannotBeRolledBack()
    {
        // A procedure that commits cannot do so inside an explicit transaction block, so the
        // server must answer with an error and no outputs.
        QVERIFY(PQresultStatus(PQexec(terminal.get(), "BEGIN")) == PGRES_COMMAND_OK);
        const CallResult inBlock = call(terminal.get(), Login, {"aurora2", DemoPassword});
        QVERIFY(!inBlock.ok);
        QVERIFY(inBlock.out.isEmpty());
        // After the error the block is aborted, and the server would refuse each further command
        // until it is ended.
        PQclear(PQexec(terminal.get(), "ROLLBACK"));
        // The verdict of an attempt of one's own open transaction is not given either.
        QVERIFY(PQresultStatus(PQexec(terminal.get(), "BEGIN")) == PGRES_COMMAND_OK);
        // The attempt and its verdict can also be asked for as two functions, which do run inside
        // a block. The attempt succeeds and returns a handle t, but the verdict for that handle
        // must fail while the attempt is uncommitted.
        const CallResult attempt = call(terminal.get(), "SELECT pkg_avtor.login_attempt($1, $2) AS t",
                                        {"aurora2", DemoPassword});
        QVERIFY2(attempt.ok, qPrintable(attempt.error));
        const CallResult verdict = call(terminal.get(), "SELECT * FROM pkg_avtor.login_verdict($1)",
                                        {attempt.text("t")});
        QVERIFY(!verdict.ok);
        PQclear(PQexec(terminal.get(), "ROLLBACK"));
        QCOMPARE(call(terminal.get(), Login, {"aurora2", DemoPassword}).number("p_errcode"), 0);
    }

    // Only failures in a row count: a success in between starts the count again.
    void loginSuccessResetsFailureCount()
    {
        // Four failures are one short of the lock. Eight happen in this test in all; without the
        // reset, the first of the second group would be the fifth and the last login would be
        // refused.
        for (int i = 0; i < 4; ++i)
            call(terminal.get(), Login, {"aurora2", "wrong"});
        QCOMPARE(call(terminal.get(), Login, {"aurora2", DemoPassword}).number("p_errcode"), 0);
        for (int i = 0; i < 4; ++i)
            call(terminal.get(), Login, {"aurora2", "wrong"});
        QCOMPARE(call(terminal.get(), Login, {"aurora2", DemoPassword}).number("p_errcode"), 0);
    }

    // Guesses sent in parallel on separate connections cannot slip past the counter:
    // exactly five are checked, the rest meet the lock.
    void loginCountsParallelGuesses()
    {
        // Of the 12 guesses, 4 are recorded as bad_password, 1 as bad_password_locked and 7 as
        // locked. Fewer than five connections could not reach the lock.
        const int n = 12;
        std::vector<Conn> conns;
        for (int i = 0; i < n; ++i)
            conns.emplace_back(TestDb::instance().connectAsTerminal());
        const QByteArray user = "sever1", pass = "wrong";
        const char* values[2] = {user.constData(), pass.constData()};
        // PQsendQueryParams returns without waiting for the answer, so all the guesses are under
        // way before the first result is read. With call() they would run one after another and
        // the test would show nothing about parallel logins.
        for (Conn& c : conns)
            QVERIFY(PQsendQueryParams(c.get(), Login, 2, nullptr, values, nullptr, nullptr, 0) == 1);
        for (Conn& c : conns) {
            // A connection is done with its command only when PQgetResult returns null, so it is
            // read to the end.
            while (PGresult* r = PQgetResult(c.get())) {
                const CallResult res = readResult(r);
                QVERIFY2(res.ok, qPrintable(res.error));
                QVERIFY(res.number("p_errcode") != 0);
                PQclear(r);
            }
        }
        // Which connection comes first is open, so the outcomes are counted by kind and not
        // compared in order.
        const QStringList outcomes = auditOutcomes("sever1");
        QCOMPARE(outcomes.size(), n);
        QCOMPARE(outcomes.count("bad_password"), 4);
        QCOMPARE(outcomes.count("bad_password_locked"), 1);
        QCOMPARE(outcomes.count("locked"), n - 5);
    }

    // A blocked user gets the answer of a wrong password; the reason is in the audit only.
    void loginRefusesBlockedUser()
    {
        TestDb::instance().exec(QStringLiteral("SELECT admin.set_blocked('aurora1', true)"));
        const CallResult right = call(terminal.get(), Login, {"aurora1", DemoPassword});
        const CallResult wrong = call(terminal.get(), Login, {"aurora1", "wrong"});
        QCOMPARE(right.number("p_errcode"), 1);
        QCOMPARE(right.number("p_usercode"), 0);
        QCOMPARE(right.text("p_errmess"), wrong.text("p_errmess"));
        // Even for a blocked user the audit tells the two apart: the correct password is recorded
        // as blocked, the wrong one as bad_password.
        QCOMPARE(auditOutcomes("aurora1"), (QStringList{"blocked", "bad_password"}));

        TestDb::instance().exec(QStringLiteral("SELECT admin.set_blocked('aurora1', false)"));
        QCOMPARE(call(terminal.get(), Login, {"aurora1", DemoPassword}).number("p_errcode"), 0);
    }

    // Operators set passwords through the admin functions; the hash is bcrypt, the old
    // password stops working.
    void adminSetsPassword()
    {
        TestDb& t = TestDb::instance();
        t.exec(QStringLiteral("SELECT admin.set_password('volga2', 'n3wPass')"));
        // The prefix $2a$ marks a bcrypt hash. Inside the quoted pattern the dollar signs are
        // plain characters, so only the $1 at the end is a parameter.
        QVERIFY(t.scalar(QStringLiteral("SELECT password_hash LIKE '$2a$%' FROM internal.user_secret WHERE us_id = $1"),
                         {userId("volga2")})
                    .toBool());
        QVERIFY(call(terminal.get(), Login, {"volga2", DemoPassword}).number("p_errcode") != 0);
        QCOMPARE(call(terminal.get(), Login, {"volga2", "n3wPass"}).number("p_errcode"), 0);
        // A password the terminal could not send (it trims blanks, takes 10 characters) is refused.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 t.exec(QStringLiteral("SELECT admin.set_password('volga2', ' pad ded')")));
        // Eleven characters, one more than the limit of ten.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 t.exec(QStringLiteral("SELECT admin.set_password('volga2', '12345678901')")));
        // init() does not restore passwords, and other tests log in as volga2 with the demo
        // password.
        t.exec(QStringLiteral("SELECT admin.set_password('volga2', 'demo123')"));
    }

    // A lock after failed logins is lifted by the operator's unlock and by a new password,
    // for the user name from every account.
    void adminLiftsLock_data()
    {
        QTest::addColumn<QString>("lift");
        QTest::addColumn<QString>("password");
        // Both rows write the name with a blank and in another case, so the admin functions have
        // to fold it to the same key 'volga1' that the failures were counted under.
        QTest::newRow("unlock") << "SELECT admin.unlock(' VOLGA1')" << DemoPassword;
        QTest::newRow("new password") << "SELECT admin.set_password('Volga1 ', 'n3wPass')"
                                      << "n3wPass";
    }

    void adminLiftsLock()
    {
        QFETCH(QString, lift);
        QFETCH(QString, password);
        TestDb& t = TestDb::instance();
        for (int i = 0; i < 5; ++i)
            QVERIFY(call(terminal.get(), Login, {"volga1", "wrong"}).number("p_errcode") != 0);
        // In the unlock row this is the correct password, held back by the lock. In the other row
        // it is not the user's password yet; the statement in lift makes it so.
        QVERIFY(call(terminal.get(), Login, {"volga1", password}).number("p_errcode") != 0);
        t.exec(lift);
        // The row must be gone, not just its lock: a count left at five would leave the user
        // without the usual number of tries.
        QCOMPARE(
            t.scalar(QStringLiteral("SELECT count(*) FROM internal.login_failure WHERE login_key = 'volga1'")).toInt(),
            0);
        QCOMPARE(call(terminal.get(), Login, {"volga1", password}).number("p_errcode"), 0);
        t.exec(QStringLiteral("SELECT admin.set_password('volga1', 'demo123')"));
    }

    // Whether a trader must present the token, and its serial: a required token needs one.
    void adminSetsToken()
    {
        TestDb& t = TestDb::instance();
        // Flag and serial in one string, "0 -" for no token and "1 AB12-cd34" for a required one.
        // The coalesce is needed because joining text with NULL gives NULL.
        const QString tokenOf = QStringLiteral("SELECT u.us_token || ' ' || coalesce(s.token_serial, '-') "
                                               "FROM mon_var_user u JOIN internal.user_secret s USING (us_id) "
                                               "WHERE u.us_login = 'aurora2'");
        QCOMPARE(t.scalar(tokenOf).toString(), QStringLiteral("0 -"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, t.exec(QStringLiteral("SELECT admin.set_token('aurora2', true)")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 t.exec(QStringLiteral("SELECT admin.set_token('aurora2', true, '')")));
        // The two refused calls must leave the row as it was, with neither the flag set nor an
        // empty serial stored.
        QCOMPARE(t.scalar(tokenOf).toString(), QStringLiteral("0 -"));
        t.exec(QStringLiteral("SELECT admin.set_token('aurora2', true, 'AB12-cd34')"));
        QCOMPARE(t.scalar(tokenOf).toString(), QStringLiteral("1 AB12-cd34"));
        t.exec(QStringLiteral("SELECT admin.set_token('aurora2', false)"));
        // Switching the token off also removes the serial, so switching it on again needs a new
        // one.
        QCOMPARE(t.scalar(tokenOf).toString(), QStringLiteral("0 -"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 t.exec(QStringLiteral("SELECT admin.create_trader('tok1', 'Ф', 'И', 'О', 101, "
                                                       "'demo123', true, NULL)")));
        // The refusal comes out of create_trader as an error, so its whole statement is undone and
        // no half-made user may remain.
        QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM mon_var_user WHERE us_login = 'tok1'")).toInt(), 0);
    }

    void appVer_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("current") << 5 << "5" << true;
        // The terminal may send a whole number with a fraction part. "5.0" must count as 5, while
        // "4.9" further down must not be rounded up to it.
        QTest::newRow("current as float") << 5 << "5.0" << true;
        QTest::newRow("newer") << 5 << "6" << true;
        QTest::newRow("older") << 5 << "4" << false;
        QTest::newRow("just below") << 5 << "4.9" << false;
        QTest::newRow("raised minimum") << 6 << "5" << false;
        // A missing version goes out as NULL. Comparing NULL with the minimum is neither true nor
        // false in SQL, so this case has to end in a refusal too.
        QTest::newRow("none") << 5 << QString() << false;
    }

    void appVer()
    {
        QFETCH(int, minimum);
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        TestDb::instance().exec(QStringLiteral("UPDATE internal.exchange_config SET min_app_version = $1"), {minimum});
        const CallResult r = call(terminal.get(), AppVer, {version});
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.number("p_errcode") == 0, accepted);
        // A message is expected on acceptance as well; a refusal must also name the version
        // needed, for example 6 in the "raised minimum" row.
        QVERIFY(!r.text("p_errmess").isEmpty());
        if (!accepted)
            QVERIFY(r.text("p_errmess").contains(QString::number(minimum)));
    }

    // The token check: the terminal sends the serial it read, the exchange gives it back only
    // when it is the registered one, exactly (case and blanks count), and never hands out the
    // registered serial. A token user's login opens a session only after the check.
    void tokenSerial_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("registered") << "1A2B-3C4D-5E6F-7081" << true;
        QTest::newRow("lower case") << "1a2b-3c4d-5e6f-7081" << false;
        // Blanks are folded for user names but not for serials, so one at the end is enough for a
        // refusal.
        QTest::newRow("blank at the end") << "1A2B-3C4D-5E6F-7081 " << false;
        QTest::newRow("default serial") << "0000-0000-0000-0000" << false;
        QTest::newRow("none") << QString() << false;
    }

    void tokenSerial()
    {
        QFETCH(QString, sent);
        QFETCH(bool, accepted);
        const QString sever2 = QString::number(userId("sever2"));
        // The key has to be on the connection before LOGIN, because the session is opened for the
        // login made with it. The sessionKey test shows that a login without one gets no session.
        TestDb::presentCredential(terminal.get(), "0123456789abcdef0123456789abcdef");
        QCOMPARE(call(terminal.get(), Login, {"sever2", DemoPassword}).number("p_errcode"), 0);
        // Before the token check there is no session for this login.
        QCOMPARE(call(terminal.get(), SessionKey, {sever2}).number("p_errcode"), 1);
        // The user code is sent with ".0" here and without it to SESSION_KEY; both forms must name
        // the same trader.
        const CallResult token = call(terminal.get(), TokenSn, {sever2 + ".0", sent});
        QVERIFY2(token.ok, qPrintable(token.error));
        if (accepted)
            QCOMPARE(token.text("p_token_serial_number"), sent);
        else
            QVERIFY(token.isNull("p_token_serial_number"));
        // The same request that was refused before the token check. It succeeds now only if the
        // serial was accepted, and a refusal must leave the key NULL.
        const CallResult opened = call(terminal.get(), SessionKey, {sever2});
        QCOMPARE(opened.number("p_errcode"), accepted ? 0 : 1);
        QCOMPARE(opened.isNull("p_session_key"), !accepted);
    }

    // A login without its key of the terminal, or another trader's code, opens no session;
    // a credential is 256 random bits, kept only as its hash, handed out once.
    void sessionKey()
    {
        const QString aurora1 = QString::number(userId("aurora1"));
        QCOMPARE(call(terminal.get(), Login, {"aurora1", DemoPassword}).number("p_errcode"), 0);
        // init() left the connection without a credential, so this login, though successful, has
        // nothing to tie a session to.
        QCOMPARE(call(terminal.get(), SessionKey, {aurora1}).number("p_errcode"), 1);

        TestDb::presentCredential(terminal.get(), "00112233445566778899aabbccddeeff");
        QCOMPARE(call(terminal.get(), Login, {"aurora1", DemoPassword}).number("p_errcode"), 0);
        // The login on this connection was made by aurora1, so the code of aurora2 is refused. The
        // refusal does not use the login up: aurora1 gets the session in the next call.
        QCOMPARE(call(terminal.get(), SessionKey, {QString::number(userId("aurora2"))}).number("p_errcode"), 1);
        const CallResult opened = call(terminal.get(), SessionKey, {aurora1});
        QCOMPARE(opened.number("p_errcode"), 0);
        QCOMPARE(opened.number("p_regulator"), 0);
        const QString credential = opened.text("p_session_key");
        // 64 hexadecimal digits of 4 bits each make the 256 bits.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(credential).hasMatch(),
                 qPrintable(credential));
        // A second request for the same login must fail, since the credential is not given out
        // again.
        QCOMPARE(call(terminal.get(), SessionKey, {aurora1}).number("p_errcode"), 1);
        // The stored hash is taken over the credential's text, its 64 characters as UTF-8, and not
        // over the 32 bytes they spell out.
        QCOMPARE(
            TestDb::instance()
                .scalar(
                    QStringLiteral(
                        "SELECT count(*) FROM internal.trader_session WHERE key_hash = sha256(convert_to($1, 'UTF8')) "
                        "AND state = 'open' AND us_id = $2 AND bank = 101"),
                    {credential, userId("aurora1")})
                .toInt(),
            1);
        // Casting the row to text puts all its columns into one string, so the credential would be
        // found in whichever column it had been stored.
        QCOMPARE(
            TestDb::instance()
                .scalar(QStringLiteral("SELECT count(*) FROM internal.trader_session s WHERE strpos(s::text, $1) > 0"),
                        {credential})
                .toInt(),
            0);
        // One opening is recorded although aurora1 logged in twice and a session was asked for
        // four times: the refused requests leave no SESSION.OPEN row.
        QCOMPARE(
            TestDb::instance()
                .scalar(QStringLiteral(
                            "SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.OPEN' AND us_id = $1"),
                        {userId("aurora1")})
                .toInt(),
            1);
        // A regulator's trader is told so.
        TestDb::presentCredential(terminal.get(), "ffeeddccbbaa99887766554433221100");
        QCOMPARE(call(terminal.get(), Login, {"cb1", DemoPassword}).number("p_errcode"), 0);
        QCOMPARE(call(terminal.get(), SessionKey, {QString::number(userId("cb1"))}).number("p_regulator"), 1);
    }

    // GOIN opens a session on the server's operational day, GOOUT closes it and ends the
    // credential at once.
    void sessionOpensAndCloses()
    {
        TestDb& t = TestDb::instance();
        // A fixed past day, so that se_day can match only if GOIN takes it from su_system and not
        // from the clock.
        t.exec(QStringLiteral("UPDATE su_system SET vs_day = DATE '2024-03-05'"));
        const int user = userId("aurora2");
        t.openTraderSession(terminal.get(), QStringLiteral("aurora2"));
        const CallResult in = call(terminal.get(), GoIn, {QString::number(user) + ".0"});
        QVERIFY2(in.ok, qPrintable(in.error));
        const int session = in.number("p_session_id");
        QVERIFY(session > 0);
        // The date is compared inside the SQL and comes back as a boolean, which keeps date
        // formats out of the test. If there is no such row, value(0) gives an empty list and the
        // comparison fails.
        const QVariantList row =
            t.rows(QStringLiteral(
                       "SELECT se_user, se_day = DATE '2024-03-05', se_active, se_in IS NOT NULL, se_out IS NULL "
                       "FROM mon_var_session WHERE se_id = $1"),
                   {session})
                .value(0);
        QCOMPARE(row, (QVariantList{user, true, 1, true, true}));

        QVERIFY(call(terminal.get(), GoOut, {QString::number(session)}).ok);
        QCOMPARE(t.scalar(QStringLiteral("SELECT se_active FROM mon_var_session WHERE se_id = $1"), {session}).toInt(),
                 0);
        QVERIFY(t.scalar(QStringLiteral("SELECT se_out IS NOT NULL FROM mon_var_session WHERE se_id = $1"), {session})
                    .toBool());
        // The credential ended with it.
        QCOMPARE(call(terminal.get(), GoOut, {QString::number(session)}).sqlState, QStringLiteral("VS401"));
        QCOMPARE(call(terminal.get(), AboutUser, {QString::number(user)}).sqlState, QStringLiteral("VS401"));

        // Closing a closed or unknown session changes nothing; two sessions of one trader are two rows.
        t.openTraderSession(terminal.get(), QStringLiteral("aurora2"));
        QVERIFY(call(terminal.get(), GoOut, {"0"}).ok);
        // Each step starts from a newly opened session, because the first half showed that GOOUT
        // ends the credential it was called with.
        t.openTraderSession(terminal.get(), QStringLiteral("aurora2"));
        QVERIFY(call(terminal.get(), GoOut, {QString::number(session)}).ok);
        t.openTraderSession(terminal.get(), QStringLiteral("aurora2"));
        QVERIFY(call(terminal.get(), GoIn, {QString::number(user)}).number("p_session_id") != session);
    }

    // Calls without a session, with an unknown one, or naming another trader are refused,
    // each with its own code.
    void callsNeedTheCallersSession_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("credential"); // "own", "none", "forged"
        QTest::addColumn<QString>("trader");
        QTest::addColumn<QString>("state");
        // VS401 stands for a call without a valid session, even if it names the right trader;
        // VS403 for a valid session used for somebody else, of the same bank or another.
        QTest::newRow("GOIN without a session") << GoIn << "none"
                                                << "aurora1"
                                                << "VS401";
        QTest::newRow("GOIN with a forged one") << GoIn << "forged"
                                                << "aurora1"
                                                << "VS401";
        QTest::newRow("GOIN for another trader") << GoIn << "own"
                                                 << "aurora2"
                                                 << "VS403";
        QTest::newRow("GOIN for another bank's trader") << GoIn << "own"
                                                        << "volga1"
                                                        << "VS403";
        QTest::newRow("ABOUT_USER without a session") << AboutUser << "none"
                                                      << "aurora1"
                                                      << "VS401";
        QTest::newRow("ABOUT_USER of another trader") << AboutUser << "own"
                                                      << "aurora2"
                                                      << "VS403";
    }

    void callsNeedTheCallersSession()
    {
        QFETCH(QString, sql);
        QFETCH(QString, credential);
        QFETCH(QString, trader);
        QFETCH(QString, state);
        // The session is opened for all the rows, also those that then drop or replace the
        // credential. A live session of aurora1 thus exists each time, and the refusal depends on
        // what the connection presents.
        TestDb::instance().openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        if (credential == QLatin1String("none"))
            TestDb::presentCredential(terminal.get(), QByteArray());
        else if (credential == QLatin1String("forged"))
            TestDb::presentCredential(terminal.get(), QByteArray(64, 'a'));
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the call.
        const CallResult r = call(terminal.get(), sql.toUtf8().constData(), {QString::number(userId(trader))});
        QVERIFY(!r.ok);
        QCOMPARE(r.sqlState, state);
        QVERIFY(!r.error.isEmpty());
    }

    // A session unused for longer than the configured time expires: its calls are refused and
    // its trader no longer shows as logged in. An operator can end a trader's sessions.
    void sessionsExpireAndEnd()
    {
        TestDb& t = TestDb::instance();
        const int aurora1 = userId("aurora1");
        t.openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        const int session = call(terminal.get(), GoIn, {QString::number(aurora1)}).number("p_session_id");
        QVERIFY(call(terminal.get(), AboutUser, {QString::number(aurora1)}).ok);
        // 121 seconds is one more than the 120 that the end of this test sets as the configured
        // time. Moving last_used back saves waiting.
        t.exec(
            QStringLiteral("UPDATE internal.trader_session SET last_used = clock_timestamp() - interval '121 seconds' "
                           "WHERE us_id = $1"),
            {aurora1});
        QCOMPARE(call(terminal.get(), AboutUser, {QString::number(aurora1)}).sqlState, QStringLiteral("VS401"));
        // Another terminal's status refresh sweeps it away, once the last sweep is a second old.
        t.exec(QStringLiteral("UPDATE internal.session_sweep SET last_sweep = clock_timestamp()"));
        // The sweep was marked as done just now, so this terminal's status call must not sweep
        // again. The expired session therefore still shows se_active = 1, although its own calls
        // are already refused.
        Conn early(t.connectAsTerminal());
        t.openTraderSession(early.get(), QStringLiteral("volga1"));
        QVERIFY(call(early.get(), AboutUser, {QString::number(userId("volga1"))}).ok);
        QCOMPARE(t.scalar(QStringLiteral("SELECT se_active FROM mon_var_session WHERE se_id = $1"), {session}).toInt(),
                 1);
        // Exactly one second back: by the time of the next status call the sweep is old enough to
        // run again.
        t.exec(
            QStringLiteral("UPDATE internal.session_sweep SET last_sweep = clock_timestamp() - interval '1 second'"));
        Conn other(t.connectAsTerminal());
        t.openTraderSession(other.get(), QStringLiteral("volga1"));
        QVERIFY(call(other.get(), AboutUser, {QString::number(userId("volga1"))}).ok);
        QCOMPARE(t.scalar(QStringLiteral("SELECT se_active FROM mon_var_session WHERE se_id = $1"), {session}).toInt(),
                 0);
        QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.EXPIRE' "
                                         "AND us_id = $1"),
                          {aurora1})
                     .toInt(),
                 1);

        // The configured time counts.
        t.exec(QStringLiteral("UPDATE internal.exchange_config SET session_ttl_seconds = 600"));
        t.openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        // 300 idle seconds would be too long under 120 but fit into 600. The condition on state
        // leaves the trader's expired session alone and ages only the new one.
        t.exec(
            QStringLiteral("UPDATE internal.trader_session SET last_used = clock_timestamp() - interval '300 seconds' "
                           "WHERE us_id = $1 AND state = 'open'"),
            {aurora1});
        QVERIFY(call(terminal.get(), AboutUser, {QString::number(aurora1)}).ok);
        t.exec(QStringLiteral("UPDATE internal.exchange_config SET session_ttl_seconds = 120"));

        // The result is the number of sessions ended. It is 1 because the session that expired
        // earlier is no longer counted.
        QCOMPARE(t.scalar(QStringLiteral("SELECT admin.end_sessions('aurora1')")).toInt(), 1);
        QCOMPARE(call(terminal.get(), AboutUser, {QString::number(aurora1)}).sqlState, QStringLiteral("VS401"));
    }

    // A terminal that reconnects presents the same credential on the new connection: no
    // second login, and the resumption is audited.
    void sessionSurvivesReconnection()
    {
        TestDb& t = TestDb::instance();
        const QByteArray credential = t.openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        // Ten seconds of idling, well within the session's lifetime, so the new connection finds
        // it still valid.
        t.exec(
            QStringLiteral("UPDATE internal.trader_session SET last_used = clock_timestamp() - interval '10 seconds'"));
        Conn again(t.connectAsTerminal());
        TestDb::presentCredential(again.get(), credential);
        const CallResult r = call(again.get(), AboutUser, {QString::number(userId("aurora1"))});
        QVERIFY2(r.ok, qPrintable(r.error));
        // Counted over all traders, which holds because init() emptied the audit log and only one
        // session is in use here.
        QCOMPARE(
            t.scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.RESUME'")).toInt(),
            1);
        // Behind a pooler the server process changes from call to call while the terminal's
        // connection id stays: only a new connection id is a resumption, audited at once.
        const auto resumptions = [&t] {
            return t.scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.RESUME'"))
                .toInt();
        };
        // The last argument of set_config, false, makes the setting last for the connection and
        // not just for this statement, so the CALL that follows still sees it. The value is bound
        // as a parameter, so the odd strings further down arrive as plain text.
        const auto presentLink = [](PGconn* c, const char* link) {
            const char* values[] = {link};
            PQclear(PQexecParams(c, "SELECT set_config('vostrel.link', $1, false)", 1, nullptr, values, nullptr,
                                 nullptr, 0));
        };
        // This connection had no id so far. Its first one counts as a new link and brings the
        // count to 2.
        presentLink(again.get(), "a1");
        QVERIFY(call(again.get(), AboutUser, {QString::number(userId("aurora1"))}).ok);
        QCOMPARE(resumptions(), 2);
        // A second server connection with the same credential and the same id a1, as behind a
        // pooler. The count stays at 2 until the id changes to b2.
        Conn pooled(t.connectAsTerminal());
        TestDb::presentCredential(pooled.get(), credential);
        presentLink(pooled.get(), "a1");
        t.exec(
            QStringLiteral("UPDATE internal.trader_session SET last_used = clock_timestamp() - interval '10 seconds'"));
        QVERIFY(call(pooled.get(), AboutUser, {QString::number(userId("aurora1"))}).ok);
        QCOMPARE(resumptions(), 2);
        presentLink(pooled.get(), "b2");
        QVERIFY(call(pooled.get(), AboutUser, {QString::number(userId("aurora1"))}).ok);
        QCOMPARE(resumptions(), 3);
        // The newest record must name the connection id that caused it.
        QCOMPARE(t.scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action = 'SESSION.RESUME' "
                                         "ORDER BY id DESC LIMIT 1"))
                     .toString()
                     .endsWith(QLatin1String(", connection b2")),
                 true);
        // What is not a connection id counts as none: upper-case digits, a letter of several
        // bytes, more than 64 digits, anything else.
        for (const char* notALink : {"B2", "b2\xd0\xb4", "'); DROP TABLE x; --"}) {
            presentLink(pooled.get(), notALink);
            QVERIFY(call(pooled.get(), AboutUser, {QString::number(userId("aurora1"))}).ok);
        }
        // 65 characters, one over the limit; the letter c is a valid digit, so the length alone
        // rules it out.
        presentLink(pooled.get(), QByteArray(65, 'c').constData());
        QVERIFY(call(pooled.get(), AboutUser, {QString::number(userId("aurora1"))}).ok);
        QCOMPARE(resumptions(), 3);

        // From another participant's account it is worthless.
        QString error;
        // aurora1 belongs to participant 101, so 102 is a foreign account. The answer has to be
        // VS401, the same as for an unknown credential, and not VS403.
        Conn foreign(t.connectAsParticipant(102, &error));
        QVERIFY2(foreign, qPrintable(error));
        TestDb::presentCredential(foreign.get(), credential);
        QCOMPARE(call(foreign.get(), AboutUser, {QString::number(userId("aurora1"))}).sqlState,
                 QStringLiteral("VS401"));
    }

    void aboutUser_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stateName");
        QTest::newRow("open") << 2 << "Открыт";
        QTest::newRow("closed") << 1 << "Закрыт";
        // With no name for the state, the number itself is shown as text.
        QTest::newRow("state without a name") << 9 << "9";
    }

    void aboutUser()
    {
        QFETCH(int, state);
        QFETCH(QString, stateName);
        // Day and state are set before the session is opened, and a fixed day gives a fixed text
        // to compare: 2024-03-05 is shown as 05.03.2024.
        TestDb::instance().exec(QStringLiteral("UPDATE su_system SET vs_day = DATE '2024-03-05', vs_state = $1"),
                                {state});
        TestDb::instance().openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        const CallResult r = call(terminal.get(), AboutUser, {QString::number(userId("aurora1")) + ".0"});
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.number("p_client_code"), 101);
        QCOMPARE(r.text("p_client_name"), QStringLiteral("Аврора Банк"));
        QCOMPARE(r.text("p_user_name"), QStringLiteral("Иванов Сергей Николаевич"));
        QCOMPARE(r.text("p_day"), QStringLiteral("05.03.2024"));
        // The time comes from a running clock, so only its form is checked: hours 00 to 23,
        // minutes and seconds 00 to 59, two digits each.
        QVERIFY2(QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$"))
                     .match(r.text("p_time"))
                     .hasMatch(),
                 qPrintable(r.text("p_time")));
        QCOMPARE(r.text("p_state"), stateName);
    }

    void goinRefusesUnknownUser()
    {
        // A valid session is opened first; without one the call would end in VS401, and the
        // message about the unregistered user would not be reached.
        TestDb::instance().openTraderSession(terminal.get(), QStringLiteral("aurora1"));
        const CallResult r = call(terminal.get(), GoIn, {"999999"});
        QVERIFY(!r.ok);
        QVERIFY(r.error.contains(QStringLiteral("не зарегистрирован")));
    }

    void aboutUserRefusesUnknownUser() { QVERIFY(!call(terminal.get(), AboutUser, {"999999"}).ok); }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TstPkgAvtor)
#include "tst_pkg_avtor.moc"
