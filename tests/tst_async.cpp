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
#include "shell/U_Main.h"
#include "testlib/FaultProxy.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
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

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Stops a process of the exchange (SIGSTOP), as an exchange that stopped answering, and lets
// it go on (SIGCONT) at resume() or, whatever way the test ends, with this object.
class StoppedProcess
{
public:
    explicit StoppedProcess(int pid) : m_pid(pid), m_stopped(pid > 0 && ::kill(pid, SIGSTOP) == 0) {}
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return m_stopped; }
    void resume()
    {
        if (m_stopped)
            ::kill(m_pid, SIGCONT);
        m_stopped = false;
    }

private:
    int m_pid;
    bool m_stopped;
};

// The whole seconds an overlay's time label shows ("3 с"), -1 when it shows something else.
int SecondsShown()
{
    auto* label = qobject_cast<QLabel*>(testlib::FindWidget(QStringLiteral("lbBusyTime")));
    if (!label || !label->text().endsWith(QStringLiteral(" с")))
        return -1;
    bool ok = false;
    const int seconds = label->text().chopped(2).toInt(&ok);
    return ok ? seconds : -1;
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

    // An exchange that refuses the connection (nothing listens on its port) is told in
    // Russian, with the driver's own reason on the second line for support.
    void refusedConnectionToldInRussian()
    {
        auto board = openBoard();
        // A loopback port held bound but not listening: every connection to it is refused.
        const int held = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(held >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
        QString connect = Db().terminalConnectString();
        connect.replace(QStringLiteral(":%1:").arg(Db().port()), QStringLiteral(":%1:").arg(ntohs(address.sin_port)));
        FrmDM->Sess->close();
        FrmDM->Sess->setConnectString(connect);

        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btRefresh->click(); });
        ::close(held);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, int(QMessageBox::Critical));
        const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Нет связи с биржей. ")), qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QString::number(ntohs(address.sin_port))), qPrintable(lines[1])); // the driver's
        QVERIFY(!FrmDM->Sess->isConnected());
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
        QVERIFY2(lines[0].startsWith(QStringLiteral("Нет связи с биржей. ")), qPrintable(lines[0]));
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
        // Once the exchange has acted, the network comes back for the outcome question, on
        // the new connection: the one that lost the answer stays lost (its later answers,
        // the live market's follow-up, would otherwise arrive as if they were the call's).
        QTimer heal;
        connect(&heal, &QTimer::timeout, this, [&] {
            if (Db().scalar(check, {own}).toBool())
                proxy->setNewMode(FaultProxy::Mode::Pass);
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
                proxy->setNewMode(FaultProxy::Mode::Pass);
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

    // Statements go prepared, once per connection, under names made of their text. Behind a
    // pooler in transaction mode a name can be missing on the server process that runs the
    // next call, or already there (another terminal prepared the same text): the server
    // refuses before anything runs, the session sends the call again, a bid action still
    // acts once, and from then on the connection runs statements by name, preparing them on
    // the server process that lacks one.
    void namedStatementsBehindAPooler_data()
    {
        QTest::addColumn<bool>("taken"); // else missing
        QTest::newRow("name missing on the server") << false;
        QTest::newRow("name already on the server") << true;
    }

    void namedStatementsBehindAPooler()
    {
        QFETCH(bool, taken);
        // Name, text and how often it was planned to run, of what the connection holds.
        const auto prepared = [] {
            QList<QStringList> held;
            PGresult* r = PQexec(FrmDM->Sess->rawHandle(),
                                 "SELECT name, statement, generic_plans + custom_plans FROM pg_prepared_statements "
                                 "WHERE name LIKE 'vostrel\\_%' ORDER BY name");
            for (int i = 0; i < PQntuples(r); ++i)
                held.append({QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                             QString::fromUtf8(PQgetvalue(r, i, 2))});
            PQclear(r);
            return held;
        };
        const auto bids = [] { return Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(); };
        const auto newZayHeld = [](const QList<QStringList>& held) {
            return std::count_if(held.begin(), held.end(),
                                 [](const QStringList& h) { return h.value(1).contains(QLatin1String("NEW_ZAY")); });
        };
        QObject owner;
        db::Statement* call = newZay(&owner);
        for (int i = 0; i < 2; ++i) {
            call->execute();
            QVERIFY(server::ReadResultPair(*call).done());
        }
        const QList<QStringList> held = prepared();
        for (const QStringList& h : held)
            QCOMPARE(h.value(0).toUtf8(), db::StatementName(h.value(1).toUtf8()));
        QCOMPARE(newZayHeld(held), 1); // the second call ran what the first prepared
        QCOMPARE(bids(), 2);
        QCOMPARE(FrmDM->Sess->statementForm(), db::NamedStatements::Form::Prepared);

        if (taken) {
            FrmDM->Sess->close();
            FrmDM->Sess->connect();
            for (const QStringList& h : held)
                PQclear(PQprepare(FrmDM->Sess->rawHandle(), h.value(0).toUtf8().constData(),
                                  h.value(1).toUtf8().constData(), 0, nullptr));
            QCOMPARE(prepared().size(), held.size());
        } else {
            PQclear(PQexec(FrmDM->Sess->rawHandle(), "DEALLOCATE ALL"));
        }
        for (int expected = 3; expected <= 4; ++expected) {
            call->execute();
            const server::ResultPair result = server::ReadResultPair(*call);
            QVERIFY2(result.done(), qPrintable(result.message));
            QCOMPARE(bids(), expected);
            QCOMPARE(FrmDM->Sess->statementForm(), db::NamedStatements::Form::Optimistic);
        }
        // The server process holds the statements again and ran them by name.
        const QList<QStringList> after = prepared();
        QCOMPARE(newZayHeld(after), 1);
        const auto settings = std::find_if(after.begin(), after.end(), [](const QStringList& h) {
            return h.value(1).startsWith(QLatin1String("SELECT set_config("));
        });
        QVERIFY(settings != after.end());
        QVERIFY2(settings->value(2).toInt() >= 1, qPrintable(settings->join(QLatin1Char(' '))));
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
        // Every form the uuid type reads is an id (braces, upper case, a hyphen after any
        // four digits, or none); anything else is refused before the action runs.
        const struct
        {
            const char* id;
            bool read;
        } forms[] = {
            {"{0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a03}", true},
            {"0B6F7A3E1C1E4F439B1A8F0E3C1D2A04", true},
            {"0b6f-7a3e-1c1e-4f43-9b1a-8f0e-3c1d-2a05", true},
            {"0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a0", false},
            {"{0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a06", false},
            {" 0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a07", false},
            {"0b6f7a3e--1c1e-4f43-9b1a-8f0e3c1d2a08", false},
            {"0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2a0g", false},
            // 32 bytes, one of them a character of two: not 32 digits.
            {"0b6f7a3e1c1e4f439b1a8f0e3c1d2a\xd0\xb4", false},
        };
        int acted = 1;
        for (const auto& form : forms) {
            const QString code = call(form.id, newZay).value(0);
            QVERIFY2(code == (form.read ? QStringLiteral("0") : QStringLiteral("error")), form.id);
            acted += form.read ? 1 : 0;
        }
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), acted);
        PQfinish(conn);
    }

    // While an action under a request id has not committed, the same id from another
    // connection of the account waits for it, whether sent again as the action or asked
    // about: neither answers before the commit, both then answer its result, and the bid is
    // entered once. An action that rolls back leaves the id free for the next one.
    void requestIdHeldWhileItsActionRuns()
    {
        const int before = Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt();
        const QByteArray trader = QByteArray::number(aurora1);
        const QByteArray newZay = "CALL pkg_accept.new_zay(1, " + trader + ", 1, 1, 1000000, 12500, NULL, NULL, NULL)";
        const QByteArray outcome = "CALL pkg_accept.request_outcome(NULL, NULL)";
        auto connect = [] {
            PGconn* c = Db().connectAsTerminal();
            Db().openTraderSession(c, QStringLiteral("aurora1"));
            return c;
        };
        auto withId = [](const char* id, const QByteArray& call) {
            return "BEGIN; SELECT set_config('vostrel.request_id', '" + QByteArray(id) + "', true); " + call + ";";
        };
        // The result pair of the call in a simple query's results (the CALL's row), once
        // every result has come; an error's text when one failed.
        auto pairOf = [](PGconn* c) {
            QStringList pair;
            while (PGresult* r = PQgetResult(c)) {
                if (PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 2)
                    pair = {QString::fromUtf8(PQgetvalue(r, 0, 0)), QString::fromUtf8(PQgetvalue(r, 0, 1))};
                else if (PQresultStatus(r) == PGRES_FATAL_ERROR)
                    pair = {QStringLiteral("error"), QString::fromUtf8(PQresultErrorMessage(r))};
                PQclear(r);
            }
            return pair;
        };
        auto stillWaits = [](PGconn* c) {
            QTest::qWait(300);
            PQconsumeInput(c);
            return PQisBusy(c) == 1;
        };
        PGconn* acting = connect();
        PGconn* again = connect();
        PGconn* asking = connect();
        const char* id = "0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2b01";
        QVERIFY(PQsendQuery(acting, withId(id, newZay).constData()));
        const QStringList first = pairOf(acting);
        QCOMPARE(first.value(0), QStringLiteral("0"));
        QVERIFY(PQsendQuery(again, (withId(id, newZay) + " COMMIT").constData()));
        QVERIFY(PQsendQuery(asking, (withId(id, outcome) + " COMMIT").constData()));
        QVERIFY2(stillWaits(again), "the same id acted or answered while its action ran");
        QVERIFY2(stillWaits(asking), "the outcome was told while the action ran");
        PQclear(PQexec(acting, "COMMIT"));
        QCOMPARE(pairOf(again), first);
        QCOMPARE(pairOf(asking), first);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), before + 1);

        const char* undone = "0b6f7a3e-1c1e-4f43-9b1a-8f0e3c1d2b02";
        QVERIFY(PQsendQuery(acting, withId(undone, newZay).constData()));
        QCOMPARE(pairOf(acting).value(0), QStringLiteral("0"));
        QVERIFY(PQsendQuery(again, (withId(undone, newZay) + " COMMIT").constData()));
        QVERIFY(stillWaits(again));
        PQclear(PQexec(acting, "ROLLBACK"));
        QCOMPARE(pairOf(again).value(0), QStringLiteral("0"));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), before + 2);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM internal.bid_request WHERE id IN ('%1', '%2')")
                                 .arg(QLatin1String(id), QLatin1String(undone)))
                     .toInt(),
                 2);
        for (PGconn* c : {acting, again, asking})
            PQfinish(c);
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

    // The exchange's process stops answering while the dealer withdraws a bid (its server
    // process is stopped for a few seconds): the board keeps painting, the overlay tells the
    // wait and its time, and the dealer is told the true outcome. Resumed, the exchange acts
    // and answers. Cancelled with "Отменить" (pressed with the mouse while the windows take no
    // other input), the terminal asks on a new connection and is told that nothing was done;
    // the stopped process, once resumed, does not act on the request afterwards either.
    void stoppedExchangeShowsTheTrueOutcome_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("withdrawn");
        QTest::newRow("resumed") << false << true;
        QTest::newRow("cancelled") << true << false;
    }

    void stoppedExchangeShowsTheTrueOutcome()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, withdrawn);
        const int own = reklama("aurora1", 1);
        auto board = openBoard();
        QVERIFY(QTest::qWaitForWindowExposed(board.get()));
        QCOMPARE(board->SE_MYZAY->rowCount(), 1);
        const QString isWithdrawn = QStringLiteral("SELECT re_sost = 4 FROM su_reklama WHERE re_id = $1");
        const QString audits = QStringLiteral(
            "SELECT count(*) FROM internal.audit_log WHERE action LIKE 'PKG_ACCEPT.%'");
        const int auditsBefore = Db().scalar(audits).toInt();

        PaintCounter painted(board.get());
        QTimer repaint; // as the windows' own changes would ask for painting
        connect(&repaint, &QTimer::timeout, board.get(), [&] { board->update(); });
        repaint.start(100);

        const int backend = PQbackendPID(FrmDM->Sess->rawHandle());
        StoppedProcess exchange(backend);
        QVERIFY(exchange.stopped());
        QElapsedTimer clock;
        int paintsAtOneSecond = -1, paintsAtResume = -1;
        int shownEarly = -1, shownLate = -1;
        qint64 earlyAt = 0, lateAt = 0;
        QString waitingText;
        QTimer::singleShot(1500, this, [&] {
            paintsAtOneSecond = painted.paints;
            earlyAt = clock.elapsed();
            shownEarly = SecondsShown();
            if (auto* text = qobject_cast<QLabel*>(testlib::FindWidget(QStringLiteral("lbBusyText"))))
                waitingText = text->text();
        });
        QTimer::singleShot(3700, this, [&] {
            paintsAtResume = painted.paints;
            lateAt = clock.elapsed();
            shownLate = SecondsShown();
            if (!cancel) {
                exchange.resume();
                return;
            }
            auto* button = qobject_cast<QPushButton*>(testlib::FindWidget(QStringLiteral("btBusyCancel")));
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
        });
        clock.start();
        const QList<BoxSeen> boxes = CollectBoxes([&] { QTest::mouseClick(board->btSnyat, Qt::LeftButton); });
        exchange.resume();
        repaint.stop();

        QCOMPARE(waitingText, QStringLiteral("Ожидание ответа биржи…"));
        QVERIFY2(paintsAtResume - paintsAtOneSecond >= 5,
                 qPrintable(QStringLiteral("%1 -> %2").arg(paintsAtOneSecond).arg(paintsAtResume)));
        // The time waited, in whole seconds since the press, going on.
        QVERIFY2(shownEarly >= 0 && qAbs(shownEarly - earlyAt / 1000) <= 1,
                 qPrintable(QStringLiteral("%1 at %2 ms").arg(shownEarly).arg(earlyAt)));
        QVERIFY2(shownLate > shownEarly && qAbs(shownLate - lateAt / 1000) <= 1,
                 qPrintable(QStringLiteral("%1 at %2 ms").arg(shownLate).arg(lateAt)));

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, Caption::SystemInfo);
        if (withdrawn) {
            const QString audit = Db().scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action LIKE "
                                                             "'PKG_ACCEPT.%' ORDER BY id DESC LIMIT 1"))
                                      .toString();
            QVERIFY2(audit.endsWith(boxes[0].text), qPrintable(boxes[0].text + " / " + audit));
        } else {
            QCOMPARE(boxes[0].text, Db().scalar(QStringLiteral("SELECT internal.request_not_done()")).toString());
            // The stopped process, resumed, reads the request it was sent and ends.
            QVERIFY(Eventually(
                [&] {
                    return !Db().scalar(QStringLiteral("SELECT count(*) > 0 FROM pg_stat_activity WHERE pid = $1"),
                                        {backend})
                                .toBool();
                },
                10000));
        }
        QCOMPARE(Db().scalar(isWithdrawn, {own}).toBool(), withdrawn);
        QCOMPARE(Db().scalar(audits).toInt(), auditsBefore + (withdrawn ? 1 : 0));
        QVERIFY(FrmDM->Sess->isConnected());
        QVERIFY(!FrmDM->Sess->isBusy());
    }

    // No second handler starts while one waits: a mouse click on another window's button is
    // swallowed, and a press that comes without input (an accessibility tool's press, a queued
    // click) reaches the button but runs nothing, now or later.
    void noHandlerStartsWhileOneWaits()
    {
        auto board = openBoard();
        auto other = openBoard();
        other->move(board->x() + 40, board->y() + 40);
        reklama("aurora1", 1); // appears at the next refresh
        const int rowsBefore = other->SE_MYZAY->rowCount();
        QCOMPARE(board->SE_MYZAY->rowCount(), rowsBefore);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("another call is in flight")));

        int pressed = 0;
        connect(other->btRefresh, &QPushButton::clicked, this, [&] { ++pressed; });
        bool accessible = false;
        proxy->setMode(FaultProxy::Mode::Stall);
        QTimer::singleShot(300, this, [&] {
            QTest::mouseClick(other->btRefresh, Qt::LeftButton);
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(other->btRefresh);
            if (button && button->actionInterface()) {
                accessible = true;
                button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            QMetaObject::invokeMethod(other->btRefresh, "click", Qt::QueuedConnection);
        });
        QTimer::singleShot(1500, this, [&] { proxy->setMode(FaultProxy::Mode::Pass); });
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btRefresh->click(); });

        QVERIFY(accessible);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(pressed, 2); // the two presses without input; the mouse click was swallowed
        QCOMPARE(board->SE_MYZAY->rowCount(), rowsBefore + 1);
        QTest::qWait(300);
        QCOMPARE(other->SE_MYZAY->rowCount(), rowsBefore); // never refreshed
    }

    // The main window's timers tick on while a call waits and skip their work: the status
    // refresh while a statement waits for its answer, the connection watch while the session,
    // having lost a bid action's answer, connects again to ask for its outcome. Neither starts
    // a second call or connect (the session would refuse it with a warning).
    void timersSkipTheirTickWhileACallWaits()
    {
        SessionContext.Regulator = false;
        auto main = std::make_unique<TFrmMain>();
        main->show();
        auto* showInfo = main->findChild<QTimer*>(QStringLiteral("tr_ShowInfo"));
        auto* watch = main->findChild<QTimer*>(QStringLiteral("tr_TestConnection"));
        QVERIFY(showInfo && watch);
        QVERIFY(Eventually([&] { return showInfo && showInfo->isActive(); }, 3000));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("another call is in flight|status refresh failed")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connect refused")));
        int infoTicksBusy = 0, watchTicksDown = 0;
        connect(showInfo, &QTimer::timeout, this, [&] { infoTicksBusy += FrmDM->Sess->isBusy() ? 1 : 0; });
        connect(watch, &QTimer::timeout, this,
                [&] { watchTicksDown += FrmDM->Sess->isBusy() && !FrmDM->Sess->isConnected() ? 1 : 0; });

        // A statement that waits 2.5 s for its answer.
        QObject owner;
        db::Statement* probe = NewStatement(&owner, "SE_PROBE", QStringLiteral("SELECT 1"));
        proxy->setMode(FaultProxy::Mode::Stall);
        QTimer::singleShot(2500, this, [&] { proxy->setMode(FaultProxy::Mode::Pass); });
        probe->open();
        QCOMPARE(probe->rowCount(), 1);
        QVERIFY2(infoTicksBusy >= 2, qPrintable(QString::number(infoTicksBusy)));

        // A new bid whose answer is lost; the new connection for the outcome question gets
        // no answer either until the network comes back 2.5 s later.
        FrmDM->Sess->setCallTimeout(1500);
        db::Statement* call = newZay(&owner);
        proxy->setMode(FaultProxy::Mode::DropAnswers);
        QObject outcome;
        connect(FrmDM->Sess, &db::Session::outcomeCheckStarted, &outcome, [&] {
            proxy->setMode(FaultProxy::Mode::Stall);
            QTimer::singleShot(2500, &outcome, [&] { proxy->setMode(FaultProxy::Mode::Pass); });
        });
        call->execute();
        QVERIFY(server::ReadResultPair(*call).done());
        QVERIFY2(watchTicksDown >= 1, qPrintable(QString::number(watchTicksDown)));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM su_reklama")).toInt(), 1);
    }

    // Request ids do not pile up: a new operational day removes those older than an hour
    // (a terminal asks for an outcome only within minutes), whoever changes the day, and the
    // operator removes older ones at will, never those younger than an hour.
    void requestIdsRemoved_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("login");    // a regulator's desk, else the superuser
        QTest::addColumn<QStringList>("kept"); // of ids recorded 2 days, 3 hours, 10 minutes ago
        QTest::addColumn<bool>("refused");
        const QStringList all{"2 days", "3 hours", "10 minutes"};
        QTest::newRow("next day by the operator") << "SELECT admin.open_day(current_date + 1)"
                                                  << "" << QStringList{"10 minutes"} << false;
        QTest::newRow("next day by a regulator") << "UPDATE su_system SET vs_day = vs_day + 1 WHERE vs_state = 2"
                                                 << "reg1" << QStringList{"10 minutes"} << false;
        QTest::newRow("same day closed") << "SELECT admin.close_day()"
                                         << "" << all << false;
        QTest::newRow("same day set again") << "UPDATE su_system SET vs_day = vs_day"
                                            << "" << all << false;
        QTest::newRow("operator, default of a day") << "SELECT admin.purge_requests()"
                                                    << "" << QStringList{"3 hours", "10 minutes"} << false;
        QTest::newRow("operator, two hours") << "SELECT admin.purge_requests('2 hours')"
                                             << "" << QStringList{"10 minutes"} << false;
        QTest::newRow("operator, too young") << "SELECT admin.purge_requests('5 minutes')"
                                             << "" << all << true;
        QTest::newRow("operator, no age") << "SELECT admin.purge_requests(NULL)"
                                          << "" << all << true;
    }

    void requestIdsRemoved()
    {
        QFETCH(QString, statement);
        QFETCH(QString, login);
        QFETCH(QStringList, kept);
        QFETCH(bool, refused);
        Db().exec(QStringLiteral("TRUNCATE internal.bid_request"));
        Db().exec(QStringLiteral("INSERT INTO internal.bid_request (account, id, action, at, errcode, errmess) "
                                 "SELECT 'vostrel_terminal', gen_random_uuid(), age, now() - age::interval, 0, 'ok' "
                                 "FROM unnest(ARRAY['2 days', '3 hours', '10 minutes']) age"));
        bool failed = false;
        if (login.isEmpty()) {
            try {
                Db().exec(statement);
            } catch (const std::exception&) {
                failed = true;
            }
        } else {
            testlib::Conn desk(Db().connectAsTerminal());
            Db().openTraderSession(desk.get(), login);
            const testlib::SqlOutcome outcome = testlib::RunSql(desk.get(), statement);
            QVERIFY2(outcome.ok, qPrintable(outcome.error));
            QCOMPARE(outcome.rows, 1);
        }
        QCOMPARE(failed, refused);
        QStringList left;
        for (const QVariantList& row : Db().rows(QStringLiteral("SELECT action FROM internal.bid_request ORDER BY at")))
            left << row.value(0).toString();
        QCOMPARE(left, kept);
    }

    void cleanupTestCase()
    {
        FrmDM->Sess->close();
        proxy.reset();
    }
};

QTEST_MAIN(TstAsync)
#include "tst_async.moc"
