// The database layer without a database: what a statement hands to the session, how a
// connect string splits, and that a statement never reaches a deleted session.
#include "db/DbError.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "session/U_DM.h"

#include <QDate>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TstDbUnit)
#include "tst_db_unit.moc"
