// The database layer without a database: what a statement hands to the session, how a
// connect string splits, and that a statement never reaches a deleted session.
#include "db/DbError.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "platform/SocketWait.h"
#include "session/U_DM.h"

#include <QDate>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(db::ParamType)
Q_DECLARE_METATYPE(db::ParamDir)

namespace {

// A request value as a QVariant: invalid for NULL, the bytes otherwise.
QVariant sent(const std::optional<QByteArray>& value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

class TstDbUnit : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        delete FrmDM;
        FrmDM = nullptr;
    }

    // Inputs travel as their text; outputs are sent as NULL whatever they hold, so a value
    // left from an earlier call never reaches the server.
    void requestSendsInputsNeverOutputs_data()
    {
        QTest::addColumn<db::ParamType>("type");
        QTest::addColumn<db::ParamDir>("dir");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        using db::ParamDir;
        using db::ParamType;
        QTest::newRow("integer input") << ParamType::Integer << ParamDir::In << QVariant(42)
                                       << QVariant(QByteArray("42"));
        QTest::newRow("float input") << ParamType::Float << ParamDir::In << QVariant(10.25)
                                     << QVariant(QByteArray("10.25"));
        QTest::newRow("date input") << ParamType::Date << ParamDir::In << QVariant(QDate(2026, 12, 16))
                                    << QVariant(QByteArray("2026-12-16"));
        QTest::newRow("text input") << ParamType::Text << ParamDir::In << QVariant(QStringLiteral("Курс"))
                                    << QVariant(QStringLiteral("Курс").toUtf8());
        QTest::newRow("empty text is not NULL")
            << ParamType::Text << ParamDir::In << QVariant(QString("")) << QVariant(QByteArray(""));
        QTest::newRow("null input") << ParamType::Integer << ParamDir::In << QVariant() << QVariant();
        QTest::newRow("in-out sends its value")
            << ParamType::Text << ParamDir::InOut << QVariant(QStringLiteral("io")) << QVariant(QByteArray("io"));
        QTest::newRow("output with a stale number")
            << ParamType::Integer << ParamDir::Out << QVariant(999) << QVariant();
        QTest::newRow("output with a stale text")
            << ParamType::Text << ParamDir::Out << QVariant(QStringLiteral("old")) << QVariant();
    }

    void requestSendsInputsNeverOutputs()
    {
        QFETCH(db::ParamType, type);
        QFETCH(db::ParamDir, dir);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        db::Statement call(nullptr, QStringLiteral("begin\nPKG_T.PROC(:P_IN_FRONT, :P_X);\nend;"));
        call.declareParam(QStringLiteral("P_X"), type, dir);
        call.setParam(QStringLiteral("P_IN_FRONT"), 7);
        call.setParam(QStringLiteral("p_x"), value);
        const db::Request request = call.request();
        QCOMPARE(request.text, QByteArray("CALL PKG_T.PROC($1, $2)"));
        QCOMPARE(int(request.values.size()), 2);
        QCOMPARE(sent(request.values[0]), QVariant(QByteArray("7")));
        QCOMPARE(sent(request.values[1]), expected);
    }

    // A name used twice is one $n with one value; the text is translated once per setSql.
    void requestNumbersEachNameOnce()
    {
        db::Statement q(nullptr, QStringLiteral("select :P_A + :p_a, :P_B, ':P_C' as literal"));
        q.setParam(QStringLiteral("P_A"), 1);
        q.setParam(QStringLiteral("P_B"), QStringLiteral("b"));
        QCOMPARE(q.paramNames(), (QStringList{QStringLiteral("P_A"), QStringLiteral("P_B")}));
        db::Request request = q.request();
        QCOMPARE(request.text, QByteArray("select $1 + $1, $2, ':P_C' as literal"));
        QCOMPARE(int(request.values.size()), 2);
        QCOMPARE(sent(request.values[0]), QVariant(QByteArray("1")));
        QCOMPARE(sent(request.values[1]), QVariant(QByteArray("b")));

        q.setSql(QStringLiteral("select :P_B"));
        request = q.request();
        QCOMPARE(request.text, QByteArray("select $1"));
        QCOMPARE(sent(request.values.at(0)), QVariant(QByteArray("b")));
    }

    // account/password@host:port:service. The account ends at the first "/", the password at
    // the last "@", so a password may hold either; the address splits at its last two colons.
    void connectStringSplits_data()
    {
        QTest::addColumn<QString>("connectString");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("database");
        QTest::newRow("plain") << "vostrel/secret@db.example:5432:exchange"
                               << "vostrel"
                               << "db.example"
                               << "5432"
                               << "exchange";
        QTest::newRow("password with @") << "vostrel/p@ss@10.0.0.7:5433:exchange"
                                         << "vostrel"
                                         << "10.0.0.7"
                                         << "5433"
                                         << "exchange";
        QTest::newRow("password ending in @") << "vostrel/pass@@host:1:db"
                                              << "vostrel"
                                              << "host"
                                              << "1"
                                              << "db";
        QTest::newRow("password with / and @") << "acc/a/b@c@host:5432:db"
                                               << "acc"
                                               << "host"
                                               << "5432"
                                               << "db";
        QTest::newRow("host with colons") << "acc/pw@::1:5432:db"
                                          << "acc"
                                          << "::1"
                                          << "5432"
                                          << "db";
        QTest::newRow("empty port and service") << "acc/pw@host::"
                                                << "acc"
                                                << "host"
                                                << ""
                                                << "";
        QTest::newRow("host only") << "acc/pw@host"
                                   << "acc"
                                   << "host"
                                   << ""
                                   << "";
    }

    void connectStringSplits()
    {
        QFETCH(QString, connectString);
        QFETCH(QString, account);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, database);
        db::Session session;
        session.setConnectString(connectString);
        QCOMPARE(session.account(), account);
        QCOMPARE(session.host(), host);
        QCOMPARE(session.port(), port);
        QCOMPARE(session.database(), database);
    }

    // Before any connection attempt there is no session: statements are made, named and
    // owned as usual, and refuse to run with a database error.
    void statementsWithoutADataModule()
    {
        QObject owner;
        db::Statement* select = NewStatement(&owner, "SE_INFO", QStringLiteral("select 1"));
        db::Statement* call = NewCallBlock(&owner, "PL_GOIN",
                                           QStringLiteral("PKG_AVTOR.GOIN(:P_USERCODE, :P_SESSION_ID);"));
        QCOMPARE(owner.findChild<db::Statement*>(QStringLiteral("SE_INFO")), select);
        QCOMPARE(owner.findChild<db::Statement*>(QStringLiteral("PL_GOIN")), call);
        QCOMPARE(call->serverSql(), QStringLiteral("CALL PKG_AVTOR.GOIN($1, $2)"));
        QVERIFY(!select->session());
        QVERIFY_THROWS_EXCEPTION(db::DbError, select->open());
        QVERIFY_THROWS_EXCEPTION(db::DbError, call->execute());
        QVERIFY(!select->isActive());
    }

    // The connection dialog replaces the data module on every attempt: statements bound to
    // the replaced one lose their session instead of pointing at a deleted one, and new
    // statements bind to the new session.
    void replacedDataModuleLeavesNoDanglingSession()
    {
        QObject owner;
        FrmDM = new TFrmDM;
        QCOMPARE(CurrentSession(), FrmDM->Sess);
        db::Statement* before = NewStatement(&owner, "SE_BEFORE", QStringLiteral("select 1"));
        QCOMPARE(before->session(), FrmDM->Sess);

        delete FrmDM;
        FrmDM = new TFrmDM;
        QVERIFY(!before->session());
        try {
            before->open();
            QFAIL("a statement ran without its session");
        } catch (const db::DbError& e) {
            QCOMPARE(e.message(), QStringLiteral("Нет сеанса связи с сервером БД"));
        }

        db::Statement* after = NewStatement(&owner, "SE_AFTER", QStringLiteral("select 1"));
        QCOMPARE(after->session(), FrmDM->Sess);
        QVERIFY(!FrmDM->Sess->isConnected());
    }

    // The operating system gives up on a silent server within the bound of silence of a
    // call: on Linux after idle + count * interval of unanswered keepalives, or when sent
    // data stays unacknowledged for the bound; on Windows after idle + ten probes (its fixed
    // count), without a user time-out, whose settings libpq does not take there.
    void deadLinkWithinTheBound_data()
    {
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<bool>("windows");
        for (const int bound : {11000, 15000, 30000, 60000, 600000})
            for (const bool windows : {false, true})
                QTest::addRow("%d ms %s", bound, windows ? "windows" : "linux") << bound << windows;
    }

    void deadLinkWithinTheBound()
    {
        QFETCH(int, boundMs);
        QFETCH(bool, windows);
        QMap<QByteArray, int> p;
        for (const auto& [key, value] : db::DeadLinkParams(boundMs, windows)) {
            QVERIFY2(!p.contains(key), key.constData());
            bool ok = false;
            p[key] = value.toInt(&ok);
            QVERIFY2(ok, key.constData());
        }
        QCOMPARE(p.value("keepalives"), 1);
        QVERIFY(p.value("keepalives_idle") >= 1);
        QVERIFY(p.value("keepalives_interval") >= 1);
        const int probes = windows ? 10 : p.value("keepalives_count");
        QVERIFY(probes >= 1);
        const int detectedS = p.value("keepalives_idle") + probes * p.value("keepalives_interval");
        QVERIFY2(detectedS * 1000 <= boundMs, qPrintable(QString::number(detectedS)));
        QCOMPARE(p.contains("tcp_user_timeout"), !windows);
        QCOMPARE(p.contains("keepalives_count"), !windows);
        if (!windows)
            QCOMPARE(p.value("tcp_user_timeout"), boundMs);
    }

    // The session's connection takes the settings of its own bound (the default while the
    // bound is switched off).
    void connectionFollowsTheBound_data()
    {
        QTest::addColumn<int>("callTimeoutMs");
        QTest::addColumn<int>("boundMs");
        QTest::newRow("default") << db::Session::DefaultCallTimeoutMs << db::Session::DefaultCallTimeoutMs;
        QTest::newRow("a minute") << 60000 << 60000;
        QTest::newRow("waits for ever") << 0 << db::Session::DefaultCallTimeoutMs;
    }

    void connectionFollowsTheBound()
    {
        QFETCH(int, callTimeoutMs);
        QFETCH(int, boundMs);
        db::Session session;
        session.setConnectString(QStringLiteral("acc/pw@host:5432:db"));
        session.setCallTimeout(callTimeoutMs);
        const db::Session::ConnectParams params = session.connectParams();
#ifdef Q_OS_WIN
        const bool windows = true;
#else
        const bool windows = false;
#endif
        for (const auto& setting : db::DeadLinkParams(boundMs, windows))
            QVERIFY2(params.contains(setting), setting.first.constData());
    }

#ifdef Q_OS_UNIX
    // The quick socket wait: false when nothing came within the time, true as soon as the
    // socket can be read, and true for a socket whose peer has gone (the read then tells).
    void socketWait()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QVERIFY(!platform::WaitForSocket(pair[0], false, 0));
        QVERIFY(!platform::WaitForSocket(pair[0], false, 30));
        QVERIFY(platform::WaitForSocket(pair[0], true, 0));
        QCOMPARE(::write(pair[1], "x", 1), ssize_t(1));
        QVERIFY(platform::WaitForSocket(pair[0], false, 1000));
        char byte = 0;
        QCOMPARE(::read(pair[0], &byte, 1), ssize_t(1));
        QVERIFY(!platform::WaitForSocket(pair[0], false, 0));
        ::close(pair[1]);
        QVERIFY(platform::WaitForSocket(pair[0], false, 1000));
        ::close(pair[0]);
    }
#endif
};

QTEST_GUILESS_MAIN(TstDbUnit)
#include "tst_db_unit.moc"
