// Waiting for the exchange without freezing and without misreporting: the terminal's real
// session and board in front of a fault proxy on loopback that stalls, drops answers or cuts
// the connection on command.
#include "app/BusyWait.h"
#include "app/Messages.h"
#include "board/U_Tablo.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "server/ServerCall.h"
#include "session/U_DM.h"
#include "testlib/FaultProxy.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::FaultProxy;
using testlib::TestDb;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

// Runs `until` every 20 ms (handling events) for at most `ms`; true once it held.
template <class F>
bool Eventually(F until, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (until())
            return true;
        QTest::qWait(20);
    }
    return until();
}

} // namespace

class TstAsync : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FaultProxy> proxy;
    int aurora1 = 0;

    int user(const char* login)
    {
        return Db()
            .scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = $1"), {QString::fromLatin1(login)})
            .toInt();
    }
    int reklama(const char* login, int bs)
    {
        return Db()
            .scalar(
                QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_kurs) "
                               "SELECT (SELECT vs_day FROM su_system LIMIT 1), us_bank, us_id, $1, 1, 1000000, "
                               "12500 FROM mon_var_user WHERE us_login = $2 RETURNING re_id"),
                {bs, QString::fromLatin1(login)})
            .toInt();
    }
    int taklif(const char* login, int reklamaId, int bs)
    {
        return Db()
            .scalar(QStringLiteral(
                        "INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_ostat, "
                        "ta_kurs, ta_reklama) SELECT (SELECT vs_day FROM su_system LIMIT 1), us_bank, us_id, "
                        "$1, 1, 100000, 100000, 12490, $2 FROM mon_var_user WHERE us_login = $3 RETURNING ta_id"),
                    {bs, reklamaId, QString::fromLatin1(login)})
            .toInt();
    }

    // The session through the proxy, connected.
    void connectThroughProxy()
    {
        QString connect = Db().terminalConnectString();
        connect.replace(QStringLiteral(":%1:").arg(Db().port()), QStringLiteral(":%1:").arg(proxy->port()));
        FrmDM->Sess->setConnectString(connect);
        FrmDM->Sess->connect();
    }

    std::unique_ptr<TFrmTablo> openBoard()
    {
        auto board = std::make_unique<TFrmTablo>();
        board->resize(1200, 900);
        board->show();
        return board;
    }

    db::Statement* newZay(QObject* owner)
    {
        db::Statement* call = NewCallBlock(
            owner, "PL_NewZay",
            QStringLiteral("PKG_ACCEPT.NEW_ZAY(:P_TOOL, :P_TREYDER, :P_PRED, :P_BS, :P_OBYOM, "
                           ":P_KURS, :P_REKLAMA, :P_ERRCODE, :P_ERRMESS);"));
        for (const char* input : {"P_TOOL", "P_TREYDER", "P_PRED", "P_BS", "P_OBYOM", "P_KURS", "P_REKLAMA"})
            call->declareParam(QString::fromLatin1(input), db::ParamType::Float, db::ParamDir::In);
        server::DeclareResultPair(call);
        call->setExactlyOnce(true);
        call->setParam(QStringLiteral("P_TOOL"), 1);
        call->setParam(QStringLiteral("P_TREYDER"), aurora1);
        call->setParam(QStringLiteral("P_PRED"), 1);
        call->setParam(QStringLiteral("P_BS"), 1);
        call->setParam(QStringLiteral("P_OBYOM"), 1000000);
        call->setParam(QStringLiteral("P_KURS"), 12500);
        call->setParam(QStringLiteral("P_REKLAMA"), QVariant());
        return call;
    }

private slots:
    void initTestCase()
    {
        proxy = std::make_unique<FaultProxy>(Db().port().toInt());
        FrmDM = new TFrmDM(this);
        FrmDM->Sess->setSslMode(QStringLiteral("disable"));
        aurora1 = user("aurora1");
    }

    void init()
    {
        proxy->setMode(FaultProxy::Mode::Pass);
        FrmDM->Sess->setCallTimeout(15000);
        connectThroughProxy();
        Db().resetTrading();
        Db().exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                                 "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
        Db().logIn(FrmDM->Sess, QStringLiteral("aurora1")); // the credential every call presents
        SessionContext.UserCode = aurora1;
        SessionContext.ClientCode =
            Db().scalar(QStringLiteral("SELECT us_bank FROM mon_var_user WHERE us_id = $1"), {aurora1}).toInt();
        SessionContext.OperDay =
            Db().scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1")).toString();
    }

    // A stalled board refresh: windows keep painting and timers keep ticking, the overlay
    // shows the time waited, input to the board is swallowed (not run later), and "Отменить"
    // ends the wait with a message.
    void stalledRefreshShowsOverlayAndCancels()
    {
        auto board = openBoard();
        reklama("aurora1", 1); // appears at the next refresh
        const int rowsBefore = board->SE_MYZAY->rowCount();
        proxy->setMode(FaultProxy::Mode::Stall);

        int ticks = 0;
        bool busySeen = false, clickRan = false, overlaySeen = false;
        QString elapsedShown;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            busySeen = busySeen || FrmDM->Sess->isBusy();
        });
        ticker.start(50);
        QTimer::singleShot(300, this, [&] {
            // A click on the board's button while the refresh waits is not run, now or later.
            QTest::mouseClick(board->btSnyat, Qt::LeftButton);
        });
        connect(board->btSnyat, &QPushButton::clicked, this, [&] { clickRan = true; });
        QList<BoxSeen> boxes;
        QTimer::singleShot(2600, this, [&] {
            QWidget* overlay = testlib::FindWidget(QStringLiteral("BusyOverlay"));
            overlaySeen = overlay && overlay->isVisible();
            if (auto* time = testlib::FindWidget(QStringLiteral("lbBusyTime")))
                elapsedShown = static_cast<QLabel*>(time)->text();
            if (auto* cancel = qobject_cast<QPushButton*>(testlib::FindWidget(QStringLiteral("btBusyCancel"))))
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        QElapsedTimer clock;
        clock.start();
        boxes = CollectBoxes([&] { board->btRefresh->click(); });
        proxy->setMode(FaultProxy::Mode::Pass);

        QVERIFY(overlaySeen);
        QVERIFY2(elapsedShown == QStringLiteral("2 с"), qPrintable(elapsedShown));
        QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks))); // the GUI thread kept running
        QVERIFY(busySeen);
        QVERIFY(!clickRan);
        QVERIFY(clock.elapsed() < 2600 + db::Session::CancelGraceMs + 3000);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, int(QMessageBox::Critical));
        QVERIFY(!FrmDM->Sess->isBusy());
        QCOMPARE(board->SE_MYZAY->rowCount(), rowsBefore);
        QVERIFY(!testlib::FindWidget(QStringLiteral("BusyOverlay"))
                || !testlib::FindWidget(QStringLiteral("BusyOverlay"))->isVisible());
    }

    // A call longer than the bound of silence is abandoned: the connection is closed, the
    // message says the exchange did not answer, and the next call connects again.
    void silenceBeyondTheBoundEndsWithReconnection()
    {
        FrmDM->Sess->setCallTimeout(1500);
        auto board = openBoard();
        proxy->setMode(FaultProxy::Mode::Stall);
        QElapsedTimer clock;
        clock.start();
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btRefresh->click(); });
        const qint64 waited = clock.elapsed();
        QVERIFY2(waited >= 1400 && waited < 6000, qPrintable(QString::number(waited)));
        QCOMPARE(boxes.size(), 1);
        // The dealer's sentence, then the reason for support on the second line.
        const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Нет связи с сервером биржи. ")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Биржа не ответила за 1 с")), qPrintable(lines[1]));
        QVERIFY(!FrmDM->Sess->isConnected());

        proxy->setMode(FaultProxy::Mode::Pass);
        const int accepted = proxy->accepted();
        QVERIFY(CollectBoxes([&] { board->btRefresh->click(); }).isEmpty());
        QVERIFY(FrmDM->Sess->isConnected());
        QCOMPARE(proxy->accepted(), accepted + 1);
    }

    // An answer lost after the exchange acted: the terminal asks for the outcome and reports
    // the true result; exactly one bid or deal exists.
    void lostAnswerReportsTrueOutcome_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("check"); // true once the action happened, $1 = the bid
        QTest::newRow("withdraw") << "btSnyat"
                                  << "SELECT re_sost = 4 FROM su_reklama WHERE re_id = $1";
        QTest::newRow("hide") << "btPublic"
                              << "SELECT re_pub = 0 FROM su_reklama WHERE re_id = $1";
        QTest::newRow("accept") << "btAccept"
                                << "SELECT count(*) = 1 FROM su_bitim WHERE bi_bzay = $1 OR bi_szay = $1";
    }

    void lostAnswerReportsTrueOutcome()
    {
        QFETCH(QString, button);
        QFETCH(QString, check);
        FrmDM->Sess->setCallTimeout(1500);
        const int own = reklama("aurora1", 1);
        taklif("volga1", own, 0);
        auto board = openBoard();
        QCOMPARE(board->SE_MYZAY->rowCount(), 1);

        const QString audits = QStringLiteral(
            "SELECT count(*) FROM internal.audit_log WHERE action LIKE 'PKG_ACCEPT.%'");
        const int auditsBefore = Db().scalar(audits).toInt();
        proxy->setMode(FaultProxy::Mode::DropAnswers);
        // Once the exchange has acted, the network comes back for the outcome question.
        QTimer heal;
        connect(&heal, &QTimer::timeout, this, [&] {
            if (Db().scalar(check, {own}).toBool())
                proxy->setMode(FaultProxy::Mode::Pass);
        });
        heal.start(50);
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->findChild<QPushButton*>(button)->click(); });
        heal.stop();

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, Caption::SystemInfo);
        const QString audit = Db().scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action LIKE "
                                                         "'PKG_ACCEPT.%' ORDER BY id DESC LIMIT 1"))
                                  .toString();
        QVERIFY2(audit.endsWith(boxes[0].text), qPrintable(boxes[0].text + " / " + audit));
        QVERIFY(Db().scalar(check, {own}).toBool());
        QCOMPARE(Db().scalar(audits).toInt(), auditsBefore + 1); // acted once
        QVERIFY(FrmDM->Sess->isConnected());
    }

    // A new bid whose answer is lost: one bid, and the trader is told it was accepted.
    void lostAnswerOfNewBidMakesOneBid()
    {
        FrmDM->Sess->setCallTimeout(1500);
        QObject owner;
        db::Statement* call = newZay(&owner);
        proxy->setMode(FaultProxy::Mode::DropAnswers);
        QTimer heal;
        connect(&heal, &QTimer::timeout, this, [&] {
            if (Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt() > 0)
                proxy->setMode(FaultProxy::Mode::Pass);
        });
        heal.start(50);
        call->execute();
        heal.stop();
        const server::ResultPair result = server::ReadResultPair(*call);
        QVERIFY2(result.done(), qPrintable(result.message));
        QVERIFY2(result.message.contains(QStringLiteral("принята")), qPrintable(result.message));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), 1);
        const int id = Db().scalar(QStringLiteral("SELECT re_id FROM su_reklama")).toInt();
        QVERIFY(result.message.contains(QString::number(id)));
    }

    // The same request id twice acts once and answers the recorded result; an id asked for
    // before it ran is closed as not done and never acts afterwards; ids are per account.
    void duplicateRequestIdActsOnce()
    {
        PGconn* conn = Db().connectAsTerminal();
        Db().openTraderSession(conn, QStringLiteral("aurora1"));
        auto call = [&](const char* id, const char* statement) {
            const char* values[] = {id};
            PQclear(PQexec(conn, "BEGIN"));
            PQclear(PQexecParams(conn, "SELECT set_config('vostrel.request_id', $1, true)", 1, nullptr, values, nullptr,
                                 nullptr, 0));
            const QByteArray trader = QByteArray::number(aurora1);
            const char* args[] = {trader.constData()};
            PGresult* r = QByteArray(statement).contains("$1")
                              ? PQexecParams(conn, statement, 1, nullptr, args, nullptr, nullptr, 0)
                              : PQexec(conn, statement);
            const QStringList out{QString::fromUtf8(PQgetvalue(r, 0, 0)), QString::fromUtf8(PQgetvalue(r, 0, 1))};
            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            PQclear(PQexec(conn, "COMMIT"));
            return ok ? out : QStringList{QStringLiteral("error"), QString::fromUtf8(PQerrorMessage(conn))};
        };
        const char* newZay = "CALL pkg_accept.new_zay(1, $1, 1, 1, 1000000, 12500, NULL, NULL, NULL)";
        const char* first = "0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a01";
        const QStringList once = call(first, newZay);
        QCOMPARE(once.value(0), QStringLiteral("0"));
        QCOMPARE(call(first, newZay), once);
        QCOMPARE(call(first, "CALL pkg_accept.request_outcome(NULL, NULL)"), once);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), 1);

        const char* unseen = "0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a02";
        const QStringList notDone = call(unseen, "CALL pkg_accept.request_outcome(NULL, NULL)");
        QCOMPARE(notDone.value(0), QStringLiteral("6"));
        QCOMPARE(call(unseen, newZay), notDone);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), 1);

        QCOMPARE(call("not an id", newZay).value(0), QStringLiteral("error"));
        PQfinish(conn);
    }

    // Timers never start a second call while one waits: the status refresh and connection
    // watch skip their ticks, and a statement tried meanwhile is refused without reaching
    // the exchange.
    void noSecondCallWhileOneWaits()
    {
        QObject owner;
        db::Statement* probe = NewStatement(&owner, "SE_PROBE", QStringLiteral("SELECT 1"));
        db::Statement* slow = NewStatement(&owner, "SE_SLOW", QStringLiteral("SELECT pg_sleep(0.6)"));
        QString refused;
        QTimer::singleShot(200, this, [&] {
            try {
                probe->open();
            } catch (const db::DbError& e) {
                refused = e.message();
            }
        });
        slow->open();
        QVERIFY2(!refused.isEmpty(), "a second call started while one waited");
        probe->open();
        QCOMPARE(probe->rowCount(), 1);
    }

    void cleanupTestCase()
    {
        FrmDM->Sess->close();
        proxy.reset();
    }
};

QTEST_MAIN(TstAsync)
#include "tst_async.moc"
