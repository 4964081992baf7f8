// Translation of the terminal's statement texts for the server, without a server: binds to
// $n, call blocks to CALL, blocks split into their statements; literals, quoted names,
// comments and casts never touched.
#include "db/SqlText.h"

#include <QtTest>

// Table-driven checks of db::TranslateSql, which turns one text into a list of statements, each
// with its server text, its bind names and a flag for calls. The rows of the _data slot feed
// translatesOneStatement, where a text must give exactly one statement. splitsBlocks takes the
// texts that give several statements or none.
class TstSqlText : public QObject
{
    Q_OBJECT

private slots:
    void translatesOneStatement_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("binds");
        QTest::addColumn<bool>("isCall");
        // The third bind reuses $1, so three places need only two values, listed in order of first
        // appearance and in capitals.
        QTest::newRow("repeated name keeps one number")
            << "select :P_DAY a, :p_bank b where x = :P_DAY"
            << "select $1 a, $2 b where x = $1" << QStringList{"P_DAY", "P_BANK"} << false;
        QTest::newRow("names match whatever their case") << "select :p_day, :P_Day"
                                                         << "select $1, $1" << QStringList{"P_DAY"} << false;
        // The line break ends the comment, so :P_YES is the first real bind and gets $1.
        QTest::newRow("casts, literals and comments untouched")
            << "select ':P_NOT'::text, \"a:b\" -- :P_NO\n, :P_YES"
            << "select ':P_NOT'::text, \"a:b\" -- :P_NO\n, $1" << QStringList{"P_YES"} << false;
        // Digits, underscore and dollar belong to a bind name, so the whole of :A1_$ is replaced.
        QTest::newRow("block comment and doubled quote untouched")
            << "select 'it''s :P_NOT' /* :P_NO */ from t where a = :A1_$"
            << "select 'it''s :P_NOT' /* :P_NO */ from t where a = $1" << QStringList{"A1_$"} << false;
        QTest::newRow("bind right after a cast") << "select x::numeric(:P_N) from t"
                                                 << "select x::numeric($1) from t" << QStringList{"P_N"} << false;
        QTest::newRow("colon after a name is no bind") << "select a:b, :c"
                                                       << "select a:b, $1" << QStringList{"C"} << false;
        // A name has to begin with a letter; :1 stays as it is and uses up no number, which leaves
        // $1 for :x.
        QTest::newRow("colon before a digit is no bind") << "select :1, :x"
                                                         << "select :1, $1" << QStringList{"X"} << false;
        // With no closing quote the rest counts as literal, so :B is neither replaced nor listed.
        QTest::newRow("unterminated literal runs to the end") << "select :A, 'open :B"
                                                              << "select $1, 'open :B" << QStringList{"A"} << false;
        // The wrapper and the statement's own semicolon are both dropped.
        QTest::newRow("call block") << "begin\nPKG_AVTOR.GOOUT(:P_SESSION_ID);\nend;"
                                    << "CALL PKG_AVTOR.GOOUT($1)" << QStringList{"P_SESSION_ID"} << true;
        QTest::newRow("call block in capitals, no final semicolon")
            << "BEGIN PKG_ACCEPT.NEW_ZAY(:P_A, :P_B, :P_A); END"
            << "CALL PKG_ACCEPT.NEW_ZAY($1, $2, $1)" << QStringList{"P_A", "P_B"} << true;
        // CALL needs parentheses even with no arguments, so they are added.
        QTest::newRow("call without arguments") << "begin\n  PKG.PROC;\nend;"
                                                << "CALL PKG.PROC()" << QStringList{} << true;
        QTest::newRow("select inside a block is no call") << "begin select :P_X from dual; end;"
                                                          << "select $1 from dual" << QStringList{"P_X"} << false;
        // Dropping COMMIT leaves a single statement, trimmed of the spaces and line breaks around
        // it.
        QTest::newRow("block with commit")
            << "begin\n update SU_SYSTEM set VS_DAY=TO_DATE(:P_DAY, 'dd.mm.yyyy') where VS_STATE=2;\n COMMIT;\nend;"
            << "update SU_SYSTEM set VS_DAY=TO_DATE($1, 'dd.mm.yyyy') where VS_STATE=2" << QStringList{"P_DAY"}
            << false;
        QTest::newRow("semicolon in a literal does not split")
            << "begin update t set a = 'x;y' where b = :P_B; end;"
            << "update t set a = 'x;y' where b = $1" << QStringList{"P_B"} << false;
    }

    void translatesOneStatement()
    {
        QFETCH(QString, sql);
        QFETCH(QString, server);
        QFETCH(QStringList, binds);
        QFETCH(bool, isCall);
        const QList<db::ServerStatement> out = db::TranslateSql(sql);
        // A failed QCOMPARE leaves the function, so first() below is not reached on an empty list.
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().text, server);
        QCOMPARE(out.first().binds, binds);
        QCOMPARE(out.first().isCall, isCall);
    }

    // A block of several statements gives each one with its own numbering; COMMIT and NULL
    // statements disappear, and a block of nothing else gives nothing to run.
    void splitsBlocks()
    {
        const QList<db::ServerStatement> out = db::TranslateSql(QStringLiteral(
            "begin\n  update a set x = :P_X where d = :P_DAY;\n  null;\n  PKG.P(:P_DAY);\n  commit;\nend;"));
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].text, QStringLiteral("update a set x = $1 where d = $2"));
        // P_DAY is $2 in this statement but $1 in the call, because numbering starts again for
        // each statement and each carries its own bind list.
        QCOMPARE(out[0].binds, (QStringList{"P_X", "P_DAY"}));
        QVERIFY(!out[0].isCall);
        QCOMPARE(out[1].text, QStringLiteral("CALL PKG.P($1)"));
        QCOMPARE(out[1].binds, QStringList{"P_DAY"});
        QVERIFY(out[1].isCall);

        QVERIFY(db::TranslateSql(QStringLiteral("begin null; commit; end;")).isEmpty());
    }
};

// A main without a GUI application is enough, since only strings are handled.
QTEST_GUILESS_MAIN(TstSqlText)
#include "tst_sqltext.moc"
