// The database layer against a real server: binds, calls, types, NULLs, connection state.
#include "db/DbError.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QtTest>
#include <libpq-fe.h>

using testlib::TestDb;

// Runs the database layer against a live server and checks what comes back: values, types, errors,
// signals and connection state. One session is opened in initTestCase and shared by the slots that
// follow, which Qt Test runs in the order they are declared. A slot that changes the session's
// settings or loses its connection must therefore leave it usable for the next. Slots that need
// their own connection parameters build a separate local session instead. TestDb works beside the
// session: it creates objects, reads the catalogue and ends server processes from outside.
class TstDb : public QObject
{
    Q_OBJECT

private:
    db::Session session;

private slots:
    void initTestCase()
    {
        // The procedure is created through TestDb, so the account under test needs only the
        // EXECUTE grant below. Its OUT and INOUT parameters cover a changed value, a computed
        // number, a computed text and a NULL.
        TestDb& t = TestDb::instance();
        t.exec(QStringLiteral(
            "CREATE OR REPLACE PROCEDURE public.t_echo(p_num numeric, p_text text, INOUT p_io text, "
            "OUT p_twice numeric, OUT p_upper text, OUT p_nothing text) LANGUAGE plpgsql AS $$ "
            "BEGIN p_twice := p_num * 2; p_upper := upper(p_text); p_io := p_io || '!'; p_nothing := NULL; END $$"));
        t.exec(QStringLiteral("GRANT EXECUTE ON PROCEDURE public.t_echo(numeric, text, text) TO ")
               + QString::fromUtf8(qgetenv("VOSTREL_DB_ACCOUNT")));
        // SSL mode and connect string go in before connect(), because libpq takes its parameters
        // when the connection is opened. If the check below fails, Qt Test skips the remaining
        // slots, as they have no session to work with.
        session.setSslMode(QStringLiteral("disable"));
        session.setConnectString(t.terminalConnectString());
        session.connect();
        QVERIFY(session.isConnected());
    }

    void selectTypesNullsAndNames()
    {
        db::Statement q(&session);
        // :P_N occurs twice but is set once, so one value must fill both places: 21 + 21 = 42. The
        // bigint is beyond 32 bits and would be cut by a conversion through int.
        q.setSql(
            QStringLiteral("select :P_N::int + :P_N::int as Twice, 12345678901::bigint big, 1234.5::numeric amount, "
                           "'Текст'::text txt, date '2026-12-16' d, timestamp '2026-12-16 09:05:07' ts, "
                           "NULL::numeric empty, :P_T as echoed"));
        // Set in lower case while the SQL says :P_N; parameter names match whatever their case, as
        // the column names read below do.
        q.setParam(QStringLiteral("p_n"), 21);
        // An invalid QVariant is bound as NULL, which the echoed column returns.
        q.setParam(QStringLiteral("P_T"), QVariant());
        q.open();
        QVERIFY(q.isActive());
        QCOMPARE(q.rowCount(), 1);
        QCOMPARE(q.currentRow(), 0);
        QCOMPARE(q.field(QStringLiteral("TWICE")).toLongLong(), 42LL);
        QCOMPARE(q.field(QStringLiteral("Big")).toLongLong(), 12345678901LL);
        // A numeric arrives as a double, not as text. 1234.5 has an exact binary form, so the
        // value loses nothing on the way.
        QCOMPARE(q.field(QStringLiteral("amount")).typeId(), int(QMetaType::Double));
        QCOMPARE(q.field(QStringLiteral("amount")).toDouble(), 1234.5);
        QCOMPARE(q.field(QStringLiteral("TXT")).toString(), QStringLiteral("Текст"));
        QCOMPARE(q.field(QStringLiteral("d")).toDate(), QDate(2026, 12, 16));
        QCOMPARE(q.field(QStringLiteral("ts")).toDateTime(), QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7)));
        QVERIFY(q.field(QStringLiteral("EMPTY")).isNull());
        QVERIFY(q.field(QStringLiteral("echoed")).isNull());
        QCOMPARE(q.columnKind(q.columnIndex(QStringLiteral("D"))), db::FieldKind::Date);
        // An unknown column name throws. Returning a null value would make a misspelt name look
        // like a NULL field.
        QVERIFY_THROWS_EXCEPTION(db::DbError, q.field(QStringLiteral("NO_SUCH_FIELD")));
        q.close();
        QVERIFY(!q.isActive());
        // Closing drops the rows as well as the active state, so the count returns to 0.
        QCOMPARE(q.rowCount(), 0);
    }

    void bindValuesAreNeverSql()
    {
        db::Statement q(&session);
        q.setSql(QStringLiteral("select :P_T as t"));
        // The quote and bracket would end a literal if the value were pasted into the SQL text.
        // Sent as a bind, it must return character for character.
        const QString hostile = QStringLiteral("x'); drop table su_reklama; --");
        q.setParam(QStringLiteral("P_T"), hostile);
        q.open();
        QCOMPARE(q.field(QStringLiteral("t")).toString(), hostile);
        // to_regclass gives NULL for a table that does not exist, so this checks that the table is
        // still there. It asks through TestDb, independently of the statement under test.
        QVERIFY(TestDb::instance().scalar(QStringLiteral("select to_regclass('su_reklama') is not null")).toBool());
    }

    void callBlockReturnsOutputsByName()
    {
        db::Statement call(&session);
        // The call is written as a begin/end block given line by line, with every argument a named
        // placeholder. The outputs are then read back by those names, not by position.
        call.setSql(QStringList{QStringLiteral("begin"),
                                QStringLiteral("t_echo(:P_NUM, :P_TEXT, :P_IO, :P_TWICE, :P_UPPER, :P_NOTHING);"),
                                QStringLiteral("end;")});
        call.declareParam(QStringLiteral("P_NUM"), db::ParamType::Float);
        // InOut both sends and receives: "io" goes in and "io!" replaces it under the same name.
        // P_TEXT is not declared at all; setting its value is enough for an input.
        call.declareParam(QStringLiteral("P_IO"), db::ParamType::Text, db::ParamDir::InOut);
        call.declareParam(QStringLiteral("P_TWICE"), db::ParamType::Integer, db::ParamDir::Out);
        call.declareParam(QStringLiteral("P_UPPER"), db::ParamType::Text, db::ParamDir::Out);
        call.declareParam(QStringLiteral("P_NOTHING"), db::ParamType::Text, db::ParamDir::Out);
        call.setParam(QStringLiteral("P_NUM"), 10.25);
        call.setParam(QStringLiteral("P_TEXT"), QStringLiteral("abc"));
        call.setParam(QStringLiteral("P_IO"), QStringLiteral("io"));
        call.setParam(QStringLiteral("P_TWICE"), 999); // a stale output is never sent
        call.execute();
        QCOMPARE(call.param(QStringLiteral("P_TWICE")).toLongLong(), 21LL); // 20.5 rounds to an integer
        QCOMPARE(call.param(QStringLiteral("p_upper")).toString(), QStringLiteral("ABC"));
        QCOMPARE(call.param(QStringLiteral("P_IO")).toString(), QStringLiteral("io!"));
        QVERIFY(call.param(QStringLiteral("P_NOTHING")).isNull());
    }

    void serverErrorCarriesItsText()
    {
        db::Statement q(&session);
        q.setSql(QStringLiteral("select 1/0"));
        // A plain try block is used because the exception's contents matter here, not only its
        // type.
        try {
            q.open();
            QFAIL("division by zero was not reported");
        } catch (const db::DbError& e) {
            // Either the text or the SQLSTATE is accepted: the server may translate its messages,
            // while the code 22012 stays the same in any language.
            QVERIFY2(e.message().contains(QStringLiteral("division by zero")) || e.sqlState() == QLatin1String("22012"),
                     qPrintable(e.message()));
        }
        QVERIFY(!q.isActive());
        // An SQL error leaves the connection standing. Only the statement ends up closed, unlike
        // the lost connection tested further down.
        QVERIFY(session.isConnected());
    }

    void connectRefused_data()
    {
        QTest::addColumn<QString>("connectString");
        TestDb& t = TestDb::instance();
        const QString account = QString::fromUtf8(qgetenv("VOSTREL_DB_ACCOUNT"));
        const QString password = QString::fromUtf8(qgetenv("VOSTREL_DB_PASSWORD"));
        // The connect string reads account/password@host:port:database. Each row spoils one part
        // and keeps the others, so a refusal can come from that part alone.
        QTest::newRow("wrong port") << account + "/" + password + "@127.0.0.1:1:" + t.name();
        // One extra character makes the password wrong. The row needs a server that asks for
        // passwords on local connections; under trust authentication the connection would succeed.
        QTest::newRow("wrong password") << account + "/" + password + "x@127.0.0.1:" + t.port() + ":" + t.name();
        QTest::newRow("unknown account") << "nobody/" + password + "@127.0.0.1:" + t.port() + ":" + t.name();
        QTest::newRow("unknown database") << account + "/" + password + "@127.0.0.1:" + t.port() + ":no_such_db";
    }

    void connectRefused()
    {
        QFETCH(QString, connectString);
        db::Session other;
        other.setSslMode(QStringLiteral("disable"));
        other.setConnectString(connectString);
        QVERIFY_THROWS_EXCEPTION(db::DbError, other.connect());
        QVERIFY(!other.isConnected());
        // A failed connect leaves no libpq handle behind, so code testing the raw handle sees the
        // same state as isConnected().
        QVERIFY(!other.rawHandle());
    }

    // Several members: a refused one is passed over, the session lands on the one that
    // accepts writes and tells which it reached; the log names it too.
    void severalHostsReachTheWritableOne()
    {
        TestDb& t = TestDb::instance();
        const QString account = QString::fromUtf8(qgetenv("VOSTREL_DB_ACCOUNT"));
        const QString password = QString::fromUtf8(qgetenv("VOSTREL_DB_PASSWORD"));
        db::Session other;
        other.setSslMode(QStringLiteral("disable"));
        // Hosts and ports are comma lists paired by position: the first member is port 1, which
        // refuses, and the second is the test server. Reaching the second proves that the list is
        // walked.
        other.setConnectString(account + "/" + password + "@127.0.0.1,127.0.0.1:1," + t.port() + ":" + t.name());
        other.connect();
        QVERIFY(other.isConnected());
        // PQport tells the port of the connection actually made, not the list that was asked for.
        QCOMPARE(QString::fromUtf8(PQport(other.rawHandle())), t.port());
        // PQconninfo returns an allocated array ended by an entry with a null keyword. The value
        // is copied into a QString before the array is freed.
        PQconninfoOption* info = PQconninfo(other.rawHandle());
        QString attrs;
        for (PQconninfoOption* o = info; o && o->keyword; ++o)
            if (qstrcmp(o->keyword, "target_session_attrs") == 0 && o->val)
                attrs = QString::fromUtf8(o->val);
        PQconninfoFree(info);
        // With read-write, libpq passes over a member whose sessions are read-only, even if it
        // accepts the connection.
        QCOMPARE(attrs, QStringLiteral("read-write"));
        db::Statement q(&other);
        q.setSql(QStringLiteral("select pg_is_in_recovery() as standby"));
        q.open();
        // pg_is_in_recovery() is true on a standby, so false confirms that a primary was reached.
        QCOMPARE(q.field(QStringLiteral("STANDBY")).toBool(), false);
    }

    // A pooler in front of the exchange (PgBouncer 1.18) refuses the startup parameter
    // "options": the session sends none and still gets the date and interval styles the
    // conversions rely on, even when the server (here: the client environment's startup
    // datestyle) would give others.
    void noStartupOptionsAndTheStylesHold_data()
    {
        // libpq reads PGDATESTYLE from the environment and sends it as a startup setting, which
        // lets the client imitate a server with another default. In German style the date below
        // would come as 17.12.2026, which an ISO conversion cannot read.
        QTest::addColumn<QByteArray>("startupDateStyle"); // PGDATESTYLE; empty: unset
        QTest::newRow("server default") << QByteArray();
        QTest::newRow("server gives SQL, MDY") << QByteArray("SQL, MDY");
        QTest::newRow("server gives German") << QByteArray("German");
    }

    void noStartupOptionsAndTheStylesHold()
    {
        QFETCH(QByteArray, startupDateStyle);
        // The environment belongs to the whole process, so both variables are saved first and put
        // back after the connect.
        const QByteArray saved = qgetenv("PGDATESTYLE");
        const QByteArray savedOptions = qgetenv("PGOPTIONS");
        // libpq takes PGOPTIONS as the default for "options". Left set, it would appear in the
        // connection info although the session had not asked for it.
        qunsetenv("PGOPTIONS");
        if (startupDateStyle.isEmpty())
            qunsetenv("PGDATESTYLE");
        else
            qputenv("PGDATESTYLE", startupDateStyle);
        db::Session other;
        other.setSslMode(QStringLiteral("disable"));
        other.setConnectString(TestDb::instance().terminalConnectString());
        other.connect();
        // Restored straight after connect(), before the first check: a failing QCOMPARE returns
        // from the slot and would leave the changed style to later connections.
        qputenv("PGDATESTYLE", saved);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. Only the null case is unset again.
        if (saved.isNull())
            qunsetenv("PGDATESTYLE");
        if (!savedOptions.isNull())
            qputenv("PGOPTIONS", savedOptions);
        PQconninfoOption* info = PQconninfo(other.rawHandle());
        QString options;
        for (PQconninfoOption* o = info; o && o->keyword; ++o)
            if (qstrcmp(o->keyword, "options") == 0 && o->val)
                options = QString::fromUtf8(o->val);
        PQconninfoFree(info);
        QCOMPARE(options, QString());
        db::Statement q(&other);
        q.setSql(QStringLiteral("select current_setting('datestyle') as ds, current_setting('intervalstyle') as iv, "
                                "date '2026-12-17' as d, timestamp '2026-12-17 10:20:30' as ts"));
        q.open();
        // All three rows expect the same styles, so the session must set them itself after
        // connecting, whatever the startup value was.
        QCOMPARE(q.field(QStringLiteral("DS")).toString(), QStringLiteral("ISO, DMY"));
        QCOMPARE(q.field(QStringLiteral("IV")).toString(), QStringLiteral("postgres"));
        QCOMPARE(q.field(QStringLiteral("D")).toDate(), QDate(2026, 12, 17));
        QCOMPARE(q.field(QStringLiteral("TS")).toDateTime(), QDateTime(QDate(2026, 12, 17), QTime(10, 20, 30)));
    }

    void lostConnectionIsReportedAndRecovered()
    {
        db::Statement q(&session);
        q.setSql(QStringLiteral("select 1 as one"));
        q.open();
        QVERIFY(session.isConnected());
        // At least one server process must have been ended, otherwise the next open() would
        // succeed and prove nothing.
        QVERIFY(TestDb::instance().terminateTerminalBackends() >= 1);
        // The connected test is local: it cannot know yet. The next statement fails and the
        // session then reports itself disconnected.
        QVERIFY_THROWS_EXCEPTION(db::DbError, q.open());
        QVERIFY(!session.isConnected());
        // A statement on a disconnected session connects it first.
        q.open();
        // The failed open() is not repeated by itself; the error goes to the caller, and it is the
        // next call that reconnects.
        QVERIFY(session.isConnected());
        QCOMPARE(q.field(QStringLiteral("ONE")).toInt(), 1);
    }

    void currentRowFollowsAndSignals()
    {
        db::Statement q(&session);
        q.setSql(QStringLiteral("select g from generate_series(1, 5) g order by g"));
        QSignalSpy active(&q, &db::Statement::activeChanged);
        q.open();
        QCOMPARE(active.count(), 1);
        // Rows count from 0, so row 3 of the series 1 to 5 holds the value 4.
        q.setCurrentRow(3);
        QCOMPARE(q.field(QStringLiteral("G")).toInt(), 4);
        q.setCurrentRow(99); // out of range: ignored
        QCOMPARE(q.currentRow(), 3);
        q.open(); // a refresh starts at the first row again
        QCOMPARE(q.currentRow(), 0);
        // The first open gives one signal and the refresh two, inactive and then active: 1 + 2 =
        // 3. Moving the current row gives none.
        QCOMPARE(active.count(), 3);
    }

    // Per-transaction settings travel with every statement in its own transaction (one
    // pipelined round trip) and end with it; they survive a reconnection.
    void transactionSettingsTravelWithEachStatement()
    {
        db::Statement q(&session);
        // The second argument of current_setting makes an unknown setting NULL instead of an
        // error, so the query also runs when nothing was sent.
        q.setSql(QStringLiteral("select current_setting('vostrel.session', true) s, "
                                "current_setting('vostrel.request', true) r"));
        session.setTransactionSetting("vostrel.session", "credential-1");
        session.setTransactionSetting("vostrel.request", "42");
        q.open();
        QCOMPARE(q.field(QStringLiteral("S")).toString(), QStringLiteral("credential-1"));
        QCOMPARE(q.field(QStringLiteral("R")).toString(), QStringLiteral("42"));
        // Nothing is left on the connection for a statement that does not carry them.
        PGresult* raw = PQexec(session.connection(), "select coalesce(current_setting('vostrel.session', true), '')");
        QCOMPARE(QByteArray(PQgetvalue(raw, 0, 0)), QByteArray());
        PQclear(raw);

        QVERIFY(TestDb::instance().terminateTerminalBackends() >= 1);
        QVERIFY_THROWS_EXCEPTION(db::DbError, q.open());
        // An empty value withdraws this setting alone. After the reconnection the other one must
        // still arrive, which shows that the session keeps them on the client side.
        session.setTransactionSetting("vostrel.request", QByteArray());
        q.open();
        QCOMPARE(q.field(QStringLiteral("S")).toString(), QStringLiteral("credential-1"));
        QCOMPARE(q.field(QStringLiteral("R")).toString(), QString());

        // A failing statement fails with its own error, and the session stays usable.
        db::Statement bad(&session);
        bad.setSql(QStringLiteral("select 1/0"));
        try {
            bad.open();
            QFAIL("division by zero succeeded");
        } catch (const db::DbError& e) {
            // The settings and the statement share one pipeline, where a failure also aborts what
            // follows it. The code must be the division's own, not that of an aborted neighbour.
            QCOMPARE(e.sqlState(), QStringLiteral("22012"));
        }
        q.open();
        QCOMPARE(q.field(QStringLiteral("S")).toString(), QStringLiteral("credential-1"));
        // The session is shared, so settings left here would travel with the statements of later
        // slots.
        session.clearTransactionSettings();
    }

    // Several SELECTs opened together go in one transaction, each with its own binds, and
    // end as opening them one after another would: those before a failure open with their
    // rows, the failing one closed with its own error, those after it as they were. The
    // names they are prepared under work on a server process that lost them (a pooler's).
    void openAllRunsInOneTransaction()
    {
        session.setTransactionSetting("vostrel.session", "credential-2");
        const auto select = [this](const QString& sql) { return new db::Statement(&session, sql, this); };
        // pg_current_xact_id() returns the id of the running transaction. Equal ids in the first
        // two statements show that they ran in the same one.
        db::Statement* first = select(QStringLiteral(
            "select pg_current_xact_id()::text x, current_setting('vostrel.session', true) s, :P_A::int a"));
        db::Statement* second = select(
            QStringLiteral("select pg_current_xact_id()::text x, g from generate_series(1, :P_N::int) g order by g"));
        db::Statement* third = select(QStringLiteral("select :P_T::text t"));
        const auto openWith = [&](int a, int n, const QString& t) {
            first->setParam(QStringLiteral("P_A"), a);
            second->setParam(QStringLiteral("P_N"), n);
            third->setParam(QStringLiteral("P_T"), t);
            db::Statement::openAll({first, second, third});
        };
        // The rows reach their statements once the call is over: a slot may use the session.
        bool busyWhenShown = false;
        // Only the change to active counts, since that is when a slot would read the rows. The
        // flag keeps a true value from any round until it is checked after the loop.
        connect(second, &db::Statement::activeChanged, second,
                [&](bool active) { busyWhenShown = busyWhenShown || (active && session.isBusy()); });
        // Round 0 runs the statements for the first time, round 1 repeats them with new binds, and
        // round 2 repeats them after their names are gone. The binds differ each time, so rows
        // left from an earlier round would be noticed.
        for (int round = 0; round < 3; ++round) {
            if (round == 2)
                PQclear(PQexec(session.connection(), "DEALLOCATE ALL"));
            openWith(7 + round, 3 + round, QStringLiteral("third"));
            QCOMPARE(first->field(QStringLiteral("A")).toInt(), 7 + round);
            QCOMPARE(first->field(QStringLiteral("S")).toString(), QStringLiteral("credential-2"));
            QCOMPARE(second->rowCount(), 3 + round);
            // The last row holds the bound count itself: in round 2 the bind is 5, and row 4,
            // column 1 is 5.
            QCOMPARE(second->value(2 + round, 1).toInt(), 3 + round);
            QCOMPARE(second->field(QStringLiteral("X")), first->field(QStringLiteral("X")));
            QCOMPARE(third->field(QStringLiteral("T")).toString(), QStringLiteral("third"));
        }
        // Losing the names in round 2 must not have moved the session to another form.
        QCOMPARE(session.statementForm(), db::NamedStatements::Form::Optimistic);
        QVERIFY(!busyWhenShown);

        // The second fails: the first has its new rows, the third its old ones.
        try {
            first->setParam(QStringLiteral("P_A"), 11);
            // The text "x" cannot become an int, so the server raises 22P02 while the statements
            // before and after it are valid.
            second->setParam(QStringLiteral("P_N"), QStringLiteral("x"));
            third->setParam(QStringLiteral("P_T"), QStringLiteral("not read"));
            db::Statement::openAll({first, second, third});
            QFAIL("a bad bind succeeded");
        } catch (const db::DbError& e) {
            QCOMPARE(e.sqlState(), QStringLiteral("22P02"));
        }
        QCOMPARE(first->field(QStringLiteral("A")).toInt(), 11);
        QVERIFY(!second->isActive());
        // The third still shows the row from the last good round, although its parameter already
        // holds "not read". A new bind alone does not touch the rows.
        QCOMPARE(third->field(QStringLiteral("T")).toString(), QStringLiteral("third"));
        openWith(1, 1, QStringLiteral("again")); // the session stays usable
        QCOMPARE(third->field(QStringLiteral("T")).toString(), QStringLiteral("again"));
        session.clearTransactionSettings();
        // The following slot gets a new connection, whose server process holds none of the names
        // prepared here.
        session.close();
        session.connect();
    }

    // The exchange's refusal of a session credential is announced once per statement that
    // meets it, with the server's text.
    void sessionEndedIsSignalled()
    {
        QSignalSpy ended(&session, &db::Session::sessionEnded);
        db::Statement q(&session);
        q.setSql(QStringLiteral("select 1"));
        q.open();
        // An ordinary successful statement must not raise the signal, so the count of 1 below
        // belongs to the refused call alone.
        QCOMPARE(ended.count(), 0);
        session.setTransactionSetting("vostrel.session", QByteArray(64, 'a'));
        db::Statement call(&session);
        call.setSql(QStringLiteral("begin\nPKG_AVTOR.GOIN(:P_USERCODE, :P_SESSION_ID);\nend;"));
        call.declareParam(QStringLiteral("P_USERCODE"), db::ParamType::Integer, db::ParamDir::In);
        call.declareParam(QStringLiteral("P_SESSION_ID"), db::ParamType::Integer, db::ParamDir::Out);
        call.setParam(QStringLiteral("P_USERCODE"), 3);
        // The refusal reaches the caller as an exception as well as through the signal; handling
        // one does not replace the other.
        QVERIFY_THROWS_EXCEPTION(db::DbError, call.execute());
        QCOMPARE(ended.count(), 1);
        // The signal's first argument carries the server's message, here the Russian request to
        // log in again.
        QVERIFY(ended.first().first().toString().contains(QStringLiteral("Войдите в систему заново")));
        session.clearTransactionSettings();
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// below is needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstDb)
#include "tst_db.moc"
