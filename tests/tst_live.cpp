// The live market against the real exchange: the exchange's notifications (one per
// transaction, routing data only), and two terminals' worth of sessions in this process:
// bank 101's terminal (main window, board, listener) and bank 102's and 103's traders acting
// on connections of their own, as their terminals would.
#include "app/Settings.h"
#include "board/PaneSplitter.h"
#include "board/U_Tablo.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "live/BoardFollower.h"
#include "live/Listener.h"
#include "live/LiveMarket.h"
#include "live/LiveOptions.h"
#include "live/MarketChange.h"
#include "live/NoticePanel.h"
#include "live/NoticeSound.h"
#include "live/NoticeWatch.h"
#include "session/U_DM.h"
#include "shell/U_Main.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <sys/select.h>
#include <thread>

using testlib::Ids;
using testlib::TestDb;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

// A new connection on the participant's own database account.
PGconn* OwnAccount(int bank)
{
    QString error;
    PGconn* conn = Db().connectAsParticipant(bank, &error);
    if (!conn)
        qFatal("the account of participant %d was refused: %s", bank, qPrintable(error));
    return conn;
}

// A connection of another terminal's trader, logged in: package calls with the trader's
// session credential, on the demo's shared account or on the participant's own account.
class Trader
{
public:
    explicit Trader(const char* login, PGconn* conn = Db().connectAsTerminal()) : m_conn(conn)
    {
        m_credential = Db().openTraderSession(m_conn.get(), QString::fromLatin1(login));
    }

    // A package call with its inputs; returns P_ERRCODE and leaves the message in message().
    int call(const char* sql, const QVariantList& inputs)
    {
        const QVariantMap out = testlib::CallOn(m_conn.get(), QString::fromLatin1(sql), inputs);
        m_message = out.value(QStringLiteral("p_errmess")).toString();
        return out.value(QStringLiteral("p_errcode")).toInt();
    }
    QString message() const { return m_message; }

    // A preliminary bid; returns its id.
    int reklama(int trader, int bs, double kol = 1000000, double kurs = 12500)
    {
        check(call("CALL pkg_accept.new_zay(1, $1, 1, $2, $3, $4, 0, NULL, NULL)", {trader, bs, kol, kurs}));
        return lastId();
    }
    // A firm offer on a preliminary bid; returns its id.
    int offer(int trader, int reklamaId, int bs, double kol = 400000, double kurs = 12490)
    {
        check(
            call("CALL pkg_accept.new_zay(1, $1, 0, $2, $3, $4, $5, NULL, NULL)", {trader, bs, kol, kurs, reklamaId}));
        return lastId();
    }
    void accept(int trader, int reklamaId, int offerId)
    {
        check(call("CALL pkg_accept.go_deal($1, $2, $3, NULL, NULL)", {trader, reklamaId, offerId}));
    }
    void withdraw(int trader, int zay, bool preliminary)
    {
        check(call("CALL pkg_accept.snyat_zay($1, $2, $3, NULL, NULL)", {zay, trader, preliminary ? 1 : 0}));
    }
    // Hides a published bid or publishes a hidden one.
    void togglePublished(int trader, int zay, bool preliminary)
    {
        check(call("CALL pkg_accept.public_zay($1, $2, $3, NULL, NULL)", {zay, trader, preliminary ? 1 : 0}));
    }
    PGconn* conn() const { return m_conn.get(); }
    QByteArray credential() const { return m_credential; }

private:
    void check(int code)
    {
        if (code != 0)
            qFatal("refused: %s", qPrintable(m_message));
    }
    int lastId() const
    {
        static const QRegularExpression number(QStringLiteral("№ (\\d+)"));
        return number.match(m_message).captured(1).toInt();
    }

    testlib::Conn m_conn;
    QByteArray m_credential;
    QString m_message;
};

// A connection that listens as a terminal's listener does: subscribed with a trader's
// session credential (the public channel and the trader's participant's own), or, without a
// trader, on the public channel alone.
class Ear
{
public:
    explicit Ear(const char* login = nullptr, PGconn* conn = Db().connectAsTerminal()) : m_conn(conn)
    {
        if (login) {
            const QByteArray credential = Db().openTraderSession(conn, QString::fromLatin1(login));
            testlib::CallOn(conn, QString::fromLatin1(live::TraderSubscription), {credential});
        } else {
            testlib::CallOn(conn, QStringLiteral("LISTEN ") + QLatin1String(live::MarketChannel));
        }
    }
    PGconn* conn() const { return m_conn.get(); }

    // Every payload that arrives within ms milliseconds.
    QList<QByteArray> collect(int ms = 400)
    {
        QList<QByteArray> out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(PQsocket(conn()), &set);
            timeval tv{0, 20000};
            select(PQsocket(conn()) + 1, &set, nullptr, nullptr, &tv);
            PQconsumeInput(conn());
            while (PGnotify* n = PQnotifies(conn())) {
                out << QByteArray(n->extra);
                PQfreemem(n);
            }
        }
        return out;
    }

    // What the payloads that arrive say, one line each, sorted: the participant codes, then
    // "m" for the public market and "a" for everybody, e.g. "101,102 m".
    QStringList heard(int ms = 400)
    {
        QStringList out;
        for (const QByteArray& payload : collect(ms))
            out << Summary(payload);
        out.sort();
        return out;
    }

    static QString Summary(const QByteArray& payload)
    {
        const QJsonObject json = QJsonDocument::fromJson(payload).object();
        QStringList banks;
        for (const QJsonValue& v : json.value(QStringLiteral("b")).toArray())
            banks << QString::number(v.toInt());
        QStringList parts;
        if (!banks.isEmpty())
            parts << banks.join(QLatin1Char(','));
        if (json.value(QStringLiteral("m")).toBool())
            parts << QStringLiteral("m");
        if (json.value(QStringLiteral("a")).toBool())
            parts << QStringLiteral("a");
        return parts.join(QLatin1Char(' '));
    }

private:
    testlib::Conn m_conn;
};

QJsonObject Json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Events for a while, with nothing expected to happen.
void Idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QTest::qWait(20);
}

} // namespace

class TstLive : public QObject
{
    Q_OBJECT

private:
    std::map<QString, int> users;
    std::unique_ptr<TFrmMain> m_window;

    int user(const char* login) { return users.at(QString::fromLatin1(login)); }

    // The terminal's session logged in as aurora1 of bank 101, as after the login dialog.
    static void logIn()
    {
        SessionContext = TSessionContext();
        Db().logIn(FrmDM->Sess, QStringLiteral("aurora1"));
    }

    // Bank 101's terminal after its login as aurora1, with the live choices given.
    TFrmMain* openTerminal(bool autoUpdate, bool notices = false, bool sound = false)
    {
        live::LiveOptions options;
        options.autoUpdate = autoUpdate;
        options.notifyOffer = options.notifyDeal = options.notifyBid = notices;
        options.sound = sound;
        options.save();
        logIn();
        m_window = std::make_unique<TFrmMain>();
        m_window->resize(1400, 1100);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("main window not exposed");
        if (autoUpdate || notices)
            [&] { QTRY_VERIFY_WITH_TIMEOUT(live()->listener()->isListening(), 10000); }();
        return m_window.get();
    }

    live::LiveMarket* live() const { return m_window->liveMarket(); }

    TFrmTablo* board() const
    {
        QMdiSubWindow* sub = m_window->mdiArea()->subWindowList().value(0);
        return sub ? qobject_cast<TFrmTablo*>(sub->widget()) : nullptr;
    }

    live::BoardFollower* follower() const { return live()->followerOf(board()); }

private slots:
    void initTestCase()
    {
        Db().connectDataModule(this);
        for (const QVariantList& row : Db().rows(QStringLiteral("SELECT us_login, us_id FROM mon_var_user")))
            users[row[0].toString()] = row[1].toInt();
    }

    void init()
    {
        Db().exec(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT -1").arg(Db().name()));
        Db().resetTrading();
        Db().exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                                 "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
        QFile::remove(SettingsFilePath());
        if (!FrmDM->Sess->isConnected())
            FrmDM->Sess->connect();
    }

    void cleanup() { m_window.reset(); }

    // --- the exchange ---

    // A deal changes four tables in many statements: one notification per transaction and
    // channel, at commit. Each participant of the deal hears its own code on its channel,
    // everybody hears on the public channel that the public market changed (without codes),
    // a regulator hears both participants; nothing about amounts.
    void oneNotificationPerTransaction()
    {
        Trader volga("volga1"), aurora("aurora1");
        const int r = aurora.reklama(user("aurora1"), 1);
        const int t = volga.offer(user("volga1"), r, 0);
        const std::vector<std::pair<const char*, QStringList>> expected{
            {"aurora1", {QStringLiteral("101"), QStringLiteral("m")}},
            {"volga1", {QStringLiteral("102"), QStringLiteral("m")}},
            {"sever1", {QStringLiteral("m")}},
            {"cb1", {QStringLiteral("101,102 m"), QStringLiteral("m")}},
            {nullptr, {QStringLiteral("m")}},
        };
        std::vector<std::unique_ptr<Ear>> ears;
        for (const auto& [login, heard] : expected)
            ears.push_back(std::make_unique<Ear>(login));
        aurora.accept(user("aurora1"), r, t);
        for (size_t i = 0; i < ears.size(); ++i) {
            const QList<QByteArray> got = ears[i]->collect();
            QStringList heard;
            for (const QByteArray& payload : got) {
                heard << Ear::Summary(payload);
                QVERIFY2(!payload.contains("400000") && !payload.contains("12490"), payload.constData());
                QCOMPARE(Json(payload).value(QStringLiteral("k")).toArray().size(), 4); // R, T, B, I
            }
            heard.sort();
            QVERIFY2(heard == expected[i].second,
                     qPrintable(QStringLiteral("%1 heard: %2")
                                    .arg(QLatin1String(expected[i].first ? expected[i].first : "public"),
                                         heard.join(QStringLiteral(" | ")))));
        }
    }

    // Until a participant's terminal first subscribes, nobody listens and nothing is
    // announced, not even on the public channel, and a bid action leaves nothing to send:
    // the live market's row triggers are off. The first subscription switches them on and
    // starts the announcements.
    void nothingBeforeTheFirstSubscription()
    {
        testlib::Conn admin(Db().connectAsSuperuser());
        testlib::CallOn(admin.get(), QStringLiteral("DELETE FROM internal.live_channel"));
        testlib::CallOn(admin.get(), QStringLiteral("SELECT internal.live_arm()"));
        const QString enabled = QStringLiteral(
            "SELECT string_agg(tgname || '=' || tgenabled::text, ' ' ORDER BY tgname) FROM pg_trigger "
            "WHERE tgname ~ '^su_(reklama|taklif|bitim|info)_live(_flush)?$'");
        const QString off = QStringLiteral("su_bitim_live=D su_bitim_live_flush=D su_info_live=D su_info_live_flush=D "
                                           "su_reklama_live=D su_reklama_live_flush=D su_taklif_live=D "
                                           "su_taklif_live_flush=D");
        QCOMPARE(Db().scalar(enabled).toString(), off);
        Ear market;
        Trader aurora("aurora1");
        testlib::CallOn(aurora.conn(), QStringLiteral("SELECT set_config('vostrel.live_after', 'send', false)"));
        aurora.reklama(user("aurora1"), 1);
        testlib::CallOn(aurora.conn(), QStringLiteral("SELECT set_config('vostrel.live_after', '', false)"));
        aurora.reklama(user("aurora1"), 0);
        QCOMPARE(market.collect(200).size(), 0);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM internal.live_outbox")).toInt(), 0);

        Ear subscriber("sever1");
        QCOMPARE(Db().scalar(enabled).toString(), QString(off).replace(QLatin1String("=D"), QLatin1String("=O")));
        aurora.reklama(user("aurora1"), 1);
        QCOMPARE(market.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(subscriber.heard(), QStringList{QStringLiteral("m")});
    }

    // The terminal's session sends a bid action's follow-up announcement only while the
    // exchange announces. One that saw the exchange silent sends none with its next action;
    // when that action finds the exchange announcing again (a participant subscribed
    // meanwhile), its announcement still goes out at once, without any other terminal's call,
    // and the actions after it take the follow-up with them again.
    void followUpOnlyWhileTheExchangeAnnounces()
    {
        testlib::Conn admin(Db().connectAsSuperuser());
        testlib::CallOn(admin.get(), QStringLiteral("DELETE FROM internal.live_channel"));
        testlib::CallOn(admin.get(), QStringLiteral("SELECT internal.live_arm()"));
        db::Session session;
        session.setSslMode(QStringLiteral("disable"));
        session.setConnectString(Db().terminalConnectString());
        session.connect();
        session.setTransactionSetting("vostrel.session",
                                      Db().openTraderSession(session.connection(), QStringLiteral("aurora1")));
        const auto newBid = [&] {
            db::Request request;
            request.name = QStringLiteral("NEW_ZAY");
            request.text = "CALL pkg_accept.new_zay(1, $1, 1, 1, 1000000, 12500, NULL, NULL, NULL)";
            request.values = {QByteArray::number(user("aurora1"))};
            request.exactlyOnce = true;
            const db::PgResult result = session.execute(request);
            QCOMPARE(QByteArray(PQgetvalue(result.get(), 0, 0)), QByteArray("0"));
        };
        const auto announcements = [&] {
            return Db().scalar(QStringLiteral("SELECT count(*) FROM internal.live_outbox")).toInt();
        };
        Ear market;
        newBid(); // the exchange is silent: nothing is left, nothing heard
        QCOMPARE(announcements(), 0);
        QCOMPARE(market.collect(200).size(), 0);

        Ear subscriber("sever1");
        newBid(); // sent without a follow-up; the session sends the announcement itself
        QCOMPARE(subscriber.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(market.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(announcements(), 0);
        newBid(); // with the follow-up again
        QCOMPARE(subscriber.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(announcements(), 0);
    }

    // Nothing is announced before the commit, nothing for a rolled-back transaction, and
    // several statements of one transaction give one notification.
    void onlyAtCommit()
    {
        Ear listener;
        testlib::Conn admin(Db().connectAsSuperuser());
        auto exec = [&admin](const char* sql) { testlib::CallOn(admin.get(), QString::fromLatin1(sql)); };
        const char* insert = "INSERT INTO su_info (in_day, in_tool, in_obyom, in_kurs) VALUES (current_date, 1, 5, 6)";
        exec("BEGIN");
        exec(insert);
        exec(insert);
        QCOMPARE(listener.collect(200).size(), 0);
        exec("ROLLBACK");
        QCOMPARE(listener.collect(200).size(), 0);
        exec("BEGIN");
        exec(insert);
        exec("UPDATE su_info SET in_pub = 1");
        exec("COMMIT");
        QCOMPARE(listener.heard(), QStringList{QStringLiteral("m")});
    }

    // A bid action that says it will announce after its commit (as the terminal's do) leaves
    // its announcement waiting: nobody hears it until live_announce is called, once. The
    // follow-up finds it by the terminal's connection id, from whichever server process (as
    // behind a pooler); without one, by the server process. What a desk leaves unsent goes
    // out with the exchange's upkeep on any terminal's status call a second later.
    void announcedAfterCommit()
    {
        Ear listener("sever1");
        Trader aurora("aurora1");
        const QString link = QStringLiteral("1f2e3d4c5b6a79880123456789abcdef");
        const auto actLater = [&](const QString& as) {
            testlib::CallOn(aurora.conn(),
                            QStringLiteral("SELECT set_config('vostrel.live_after', 'send', false), "
                                           "set_config('vostrel.link', $1, false)"),
                            {as});
            aurora.reklama(user("aurora1"), 1);
            testlib::CallOn(aurora.conn(), QStringLiteral("SELECT set_config('vostrel.live_after', '', false), "
                                                          "set_config('vostrel.link', '', false)"));
        };
        const auto announce = [](PGconn* conn, const QVariant& link) {
            const QVariantMap out = link.isValid()
                                        ? testlib::CallOn(
                                            conn, QStringLiteral("CALL pkg_avtor.live_announce($1, NULL)"), {link})
                                        : testlib::CallOn(conn, QStringLiteral("CALL pkg_avtor.live_announce(NULL)"));
            return out.value(QStringLiteral("p_sent")).toInt();
        };
        // By the server process, for a terminal that names no connection.
        actLater(QString());
        QCOMPARE(listener.collect(200).size(), 0);
        QCOMPARE(announce(aurora.conn(), QVariant()), 1);
        QCOMPARE(listener.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(announce(aurora.conn(), QVariant()), 0);
        QCOMPARE(listener.collect(200).size(), 0);

        // By the connection id, from another server process; another id, or one not in the
        // terminal's form, finds nothing there.
        Trader volga("volga1");
        actLater(link);
        QCOMPARE(announce(volga.conn(), QStringLiteral("00ff")), 0);
        QCOMPARE(announce(volga.conn(), QString(link + QStringLiteral("'; --"))), 0);
        QCOMPARE(listener.collect(200).size(), 0);
        QCOMPARE(announce(volga.conn(), link), 1);
        QCOMPARE(listener.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(announce(volga.conn(), link), 0);

        // Left unsent: the status call that finds the upkeep due sends it, once it is a
        // second old.
        actLater(link);
        const QVariantList status{user("volga1"), QVariant(), QVariant(), QVariant(),
                                  QVariant(),     QVariant(), QVariant()};
        const char* const aboutUser = "CALL PKG_AVTOR.ABOUT_USER($1, $2, $3, $4, $5, $6, $7)";
        testlib::Conn admin(Db().connectAsSuperuser());
        const auto upkeepDue = [&admin] {
            testlib::CallOn(admin.get(), QStringLiteral("UPDATE internal.session_sweep SET last_sweep = '-infinity'"));
        };
        upkeepDue();
        testlib::CallOn(volga.conn(), QString::fromLatin1(aboutUser), status);
        QCOMPARE(listener.collect(200).size(), 0);
        testlib::CallOn(admin.get(), QStringLiteral("UPDATE internal.live_outbox SET at = at - interval '2 seconds'"));
        testlib::CallOn(volga.conn(), QString::fromLatin1(aboutUser), status);
        QCOMPARE(listener.collect(200).size(), 0); // the upkeep ran a moment ago
        upkeepDue();
        testlib::CallOn(volga.conn(), QString::fromLatin1(aboutUser), status);
        QCOMPARE(listener.heard(), QStringList{QStringLiteral("m")});
        QCOMPARE(announce(volga.conn(), link), 0);
    }

    // Routing, step by step: who hears what. A hidden bid concerns its own participant only;
    // an offer concerns its participant and, while published, the participant whose bid it
    // answers; a published preliminary bid's changes are public. A third participant hears
    // nothing of an offer between two others.
    void routing()
    {
        Trader aurora("aurora1"), volga("volga1");
        Ear auroraEar("aurora1"), volgaEar("volga1"), severEar("sever1");
        int r = 0;
        int offer = 0;
        const QStringList own101{QStringLiteral("101")}, own102{QStringLiteral("102")}, none;
        const QStringList publicOnly{QStringLiteral("m")}, own101AndPublic{QStringLiteral("101"), QStringLiteral("m")};
        struct Step
        {
            const char* what;
            std::function<void()> act;
            QStringList aurora, volga, sever;
        };
        const std::vector<Step> steps{
            {"101 posts a bid", [&] { r = aurora.reklama(user("aurora1"), 1); }, own101AndPublic, publicOnly,
             publicOnly},
            {"101 hides it (it leaves the public pane)", [&] { aurora.togglePublished(user("aurora1"), r, true); },
             own101AndPublic, publicOnly, publicOnly},
            {"101 publishes it again", [&] { aurora.togglePublished(user("aurora1"), r, true); }, own101AndPublic,
             publicOnly, publicOnly},
            {"102 offers on it", [&] { offer = volga.offer(user("volga1"), r, 0); }, own101, own102, none},
            {"102 hides the offer (published before)", [&] { volga.togglePublished(user("volga1"), offer, false); },
             own101, own102, none},
            {"102 withdraws the hidden offer", [&] { volga.withdraw(user("volga1"), offer, false); }, none, own102,
             none},
        };
        for (const Step& step : steps) {
            step.act();
            const QStringList a = auroraEar.heard(), v = volgaEar.heard(), c = severEar.heard(100);
            QVERIFY2(a == step.aurora && v == step.volga && c == step.sever,
                     qPrintable(QStringLiteral("%1: 101 heard [%2], 102 [%3], 103 [%4]")
                                    .arg(QLatin1String(step.what), a.join(QStringLiteral(" | ")),
                                         v.join(QStringLiteral(" | ")), c.join(QStringLiteral(" | ")))));
        }
    }

    // Bank 103's desk, on its own account, does what it can to learn of an offer from bank 101
    // to bank 102: it listens on the public channel and on its own, tries to read the
    // channels' names, to see other connections' statements, and to subscribe with another
    // participant's credential or none. It learns nothing.
    void otherDeskHearsNothingOfAnOffer()
    {
        Ear sever("sever1", OwnAccount(103));
        Ear volgaEar("volga1", OwnAccount(102));
        Trader volga("volga1", OwnAccount(102));
        Trader aurora("aurora1", OwnAccount(101));
        Ear auroraEar("aurora1", OwnAccount(101));
        const int bid = volga.reklama(user("volga1"), 1);
        QCOMPARE(sever.heard(), QStringList{QStringLiteral("m")}); // a public bid: public
        volgaEar.collect(100);
        auroraEar.collect(100);

        const QString subscribe =
            QString::fromLatin1(live::TraderSubscription).replace(QStringLiteral("$1"), QStringLiteral("'%1'"));
        const QString denied = QStringLiteral("42501"),
                      sessionEnded = QString::fromLatin1(db::Session::SessionEndedState);
        const struct
        {
            const char* what;
            QString sql;
            QString state;
        } attempts[] = {
            {"read the channels", QStringLiteral("SELECT channel FROM internal.live_channel"), denied},
            {"subscribe with 102's credential", subscribe.arg(QString::fromLatin1(volga.credential())), sessionEnded},
            {"subscribe without a credential", subscribe.arg(QString()), sessionEnded},
            {"subscribe with a made-up credential", subscribe.arg(QStringLiteral("0123456789abcdef0123456789abcdef")),
             sessionEnded},
        };
        for (const auto& attempt : attempts) {
            const testlib::SqlOutcome o = testlib::RunSql(sever.conn(), attempt.sql);
            QVERIFY2(!o.ok && o.sqlState == attempt.state,
                     qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(attempt.what), o.sqlState, o.error)));
        }
        // No other connection's statement shows a channel's name.
        const testlib::SqlOutcome seen = testlib::RunSql(
            sever.conn(), QStringLiteral("SELECT count(*) AS n FROM pg_stat_activity "
                                         "WHERE pid <> pg_backend_pid() AND query LIKE '%vostrel\\_p\\_%'"));
        QVERIFY(seen.ok);
        QCOMPARE(seen.first.value(QStringLiteral("n")).toInt(), 0);
        const testlib::SqlOutcome channels = testlib::RunSql(
            sever.conn(), QStringLiteral("SELECT count(*) AS n FROM pg_listening_channels()"));
        QCOMPARE(channels.first.value(QStringLiteral("n")).toInt(), 2); // the public one and its own

        const int offer = aurora.offer(user("aurora1"), bid, 0);
        QVERIFY(offer > 0);
        QCOMPARE(volgaEar.heard(), QStringList{QStringLiteral("102")}); // "bids to me"
        QCOMPARE(auroraEar.heard(), QStringList{QStringLiteral("101")});
        QCOMPARE(sever.collect(), QList<QByteArray>{});
        // What its connection listens on is neither 101's channel nor 102's.
        const QStringList others = Db().scalar(QStringLiteral("SELECT string_agg(channel, ' ') FROM "
                                                              "internal.live_channel WHERE bank IN (101, 102)"))
                                       .toString()
                                       .split(QLatin1Char(' '));
        QCOMPARE(others.size(), 2);
        for (const QString& channel : others) {
            const testlib::SqlOutcome o = testlib::RunSql(
                sever.conn(),
                QStringLiteral("SELECT count(*) AS n FROM pg_listening_channels() c WHERE c = '%1'").arg(channel));
            QCOMPARE(o.first.value(QStringLiteral("n")).toInt(), 0);
        }
    }

    // --- the terminal ---

    // Bank 102's offer reaches bank 101's board without a press; the current row of every
    // pane stays on its bid, the scroll position stays, and the new row is marked.
    void offerReachesBoardWithoutPress()
    {
        Trader volga("volga1");
        for (int i = 0; i < 60; ++i)
            volga.reklama(user("volga1"), i % 2, 1000 + i);
        Trader aurora("aurora1");
        const int own = aurora.reklama(user("aurora1"), 1);
        openTerminal(true);
        TFrmTablo* b = board();
        QVERIFY(b);
        QCOMPARE(b->SE_REKLAMA->rowCount(), 61);
        const int refreshes = follower()->refreshCount();

        // The dealer looks at a row far down the preliminary bids.
        QTreeView* view = b->cxGrid2->view();
        b->SE_REKLAMA->setCurrentRow(45);
        const qlonglong current = b->SE_REKLAMA->field(QStringLiteral("RE_ID")).toLongLong();
        const int scroll = view->verticalScrollBar()->value();
        QVERIFY(scroll > 0);

        const int offer = volga.offer(user("volga1"), own, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Ids(b->SE_MEZAY, "ZA_ID"), QList<qlonglong>{offer}, 5000);
        QCOMPARE(follower()->refreshCount(), refreshes + 1);
        QCOMPARE(b->SE_REKLAMA->field(QStringLiteral("RE_ID")).toLongLong(), current);
        QCOMPARE(b->cxGrid2->currentRow(), b->SE_REKLAMA->currentRow());
        QCOMPARE(view->verticalScrollBar()->value(), scroll);
        QCOMPARE(b->cxGrid4->highlightedRows(), QSet<int>{0});
        QVERIFY(b->cxGrid2->highlightedRows().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(b->cxGrid4->highlightedRows().isEmpty(), live::BoardFollower::HighlightMs + 3000);

        // A new public bid of another bank arrives in pane 2, the current row still on its bid.
        const int more = volga.reklama(user("volga1"), 0, 777);
        QTRY_VERIFY_WITH_TIMEOUT(Ids(b->SE_REKLAMA, "RE_ID").contains(more), 5000);
        QCOMPARE(b->SE_REKLAMA->field(QStringLiteral("RE_ID")).toLongLong(), current);
        const int moreRow = int(Ids(b->SE_REKLAMA, "RE_ID").indexOf(more));
        QCOMPARE(b->cxGrid2->highlightedRows(), QSet<int>{moreRow});
    }

    // 200 changes committed as fast as another terminal can: the board follows with far
    // fewer refreshes (one running, one pending) and ends up showing all of them.
    void burstGivesBoundedRefreshes()
    {
        openTerminal(true);
        TFrmTablo* b = board();
        const int before = follower()->refreshCount();
        std::atomic<bool> done = false;
        const int trader = user("volga1");
        QElapsedTimer clock;
        clock.start();
        std::thread burst([&] {
            Trader volga("volga1");
            for (int i = 0; i < 200; ++i)
                volga.reklama(trader, i % 2, 1000 + i);
            done = true;
        });
        QElapsedTimer guard;
        guard.start();
        while (!done && guard.elapsed() < 60000)
            QTest::qWait(5);
        const qint64 burstMs = clock.elapsed();
        burst.join();
        QVERIFY(done);
        QTRY_COMPARE_WITH_TIMEOUT(b->SE_REKLAMA->rowCount(), 200, 5000);
        Idle(300);
        const int refreshes = follower()->refreshCount() - before;
        qInfo() << "200 changes in" << burstMs << "ms gave" << refreshes << "refreshes";
        QVERIFY(refreshes >= 1);
        QVERIFY2(refreshes <= 100, qPrintable(QString::number(refreshes)));
        // No more than one per coalescing interval, however slow the changes come.
        QVERIFY2(refreshes <= burstMs / live::BoardFollower::CoalesceMs + 2, qPrintable(QString::number(refreshes)));
        QVERIFY(!follower()->isPending());
    }

    // A subscription the exchange refuses (no open session behind the credential) leaves the
    // listener down, trying again ever more slowly; the credential is read afresh at every
    // attempt, so a valid one is listening at the next.
    void refusedSubscriptionRetried()
    {
        QByteArray credential = "0123456789abcdef0123456789abcdef";
        live::Listener listener;
        listener.setConnectParams(FrmDM->Sess->connectParams());
        listener.setSubscription(live::TraderSubscription, [&credential] { return credential; });
        listener.start();
        QTRY_VERIFY_WITH_TIMEOUT(listener.retryDelay() > live::Listener::FirstRetryMs, 10000);
        QVERIFY(listener.isDown());
        QVERIFY(!listener.isListening());
        credential = Trader("volga1").credential();
        QTRY_VERIFY_WITH_TIMEOUT(listener.isListening(), 10000);
        QVERIFY(!listener.isDown());
    }

    // The listener's backend is ended: it reconnects by itself and the board catches up on
    // what was committed meanwhile with one refresh.
    void listenerSurvivesBackendKill()
    {
        openTerminal(true);
        TFrmTablo* b = board();
        live::Listener* listener = live()->listener();
        const int pid = listener->backendPid();
        QVERIFY(pid > 0);
        const int before = follower()->refreshCount();
        QCOMPARE(Db().scalar(QStringLiteral("SELECT pg_terminate_backend($1)"), {pid}).toBool(), true);
        // Committed before the listener could have noticed anything.
        Trader volga("volga1");
        const int r = volga.reklama(user("volga1"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(listener->isListening() && listener->backendPid() != pid, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Ids(b->SE_REKLAMA, "RE_ID").contains(r), 5000);
        Idle(200);
        QCOMPARE(follower()->refreshCount(), before + 1);
        QVERIFY(FrmDM->Sess->isConnected()); // the main session was never touched
    }

    // The whole server restarts: the status line says "Нет связи" while it is away, the main
    // session and the listener come back, and the board catches up.
    void listenerSurvivesServerRestart()
    {
        if (qEnvironmentVariableIntValue("VOSTREL_TEST_JOBS") > 1)
            QSKIP("restarting the shared cluster would break suites running beside this one");
        TFrmMain* w = openTerminal(true);
        TFrmTablo* b = board();
        live::Listener* listener = live()->listener();
        QTRY_VERIFY_WITH_TIMEOUT(!w->panelText(7).isEmpty(), 5000);
        Db().restartServer();
        QTRY_COMPARE_WITH_TIMEOUT(w->panelText(7), live::LiveMarket::OfflineText, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(listener->isListening(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(FrmDM->Sess->isConnected(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(w->panelText(7) != live::LiveMarket::OfflineText, 5000);
        Trader volga("volga1");
        const int r = volga.reklama(user("volga1"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Ids(b->SE_REKLAMA, "RE_ID").contains(r), 5000);
    }

    // The time panel turns red and says "Нет связи" while the main session or the listener is
    // down, and shows the time again once both are back.
    void statusLineShowsLostConnection()
    {
        TFrmMain* w = openTerminal(true);
        QLabel* time = w->panel(7);
        QTRY_VERIFY_WITH_TIMEOUT(!time->text().isEmpty(), 5000);
        const QColor normal = time->palette().color(QPalette::WindowText);
        Db().exec(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT 0").arg(Db().name()));
        Db().terminateTerminalBackends();
        QTRY_COMPARE_WITH_TIMEOUT(time->text(), live::LiveMarket::OfflineText, 5000);
        QCOMPARE(time->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(live()->listener()->isDown());
        Db().exec(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT -1").arg(Db().name()));
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(time->text()).hasMatch(), 20000);
        QCOMPARE(time->palette().color(QPalette::WindowText), normal);

        // The listener alone down (it cannot reach its server): the main session's time is
        // overwritten every second.
        live::Listener* listener = live()->listener();
        db::Session::ConnectParams params = FrmDM->Sess->connectParams();
        for (auto& [key, value] : params)
            if (key == "port")
                value = "1"; // nobody listens there
        listener->stop();
        listener->setConnectParams(params);
        listener->start();
        QTRY_COMPARE_WITH_TIMEOUT(time->text(), live::LiveMarket::OfflineText, 5000);
        Idle(1200);
        QCOMPARE(time->text(), live::LiveMarket::OfflineText);
        QVERIFY(FrmDM->Sess->isConnected());
    }

    // A refresh waits while a dialog of the board is open or a button is held for a drag.
    void refreshWaitsForDialogAndDrag()
    {
        openTerminal(true);
        TFrmTablo* b = board();
        Trader volga("volga1");

        QDialog dialog(b);
        dialog.open(); // window-modal, as the bid entry dialog is to the dealer
        const int before = follower()->refreshCount();
        const int r1 = volga.reklama(user("volga1"), 0);
        Idle(600);
        QCOMPARE(follower()->refreshCount(), before);
        QVERIFY(follower()->isPending());
        dialog.close();
        QTRY_VERIFY_WITH_TIMEOUT(Ids(b->SE_REKLAMA, "RE_ID").contains(r1), 3000);
        QCOMPARE(follower()->refreshCount(), before + 1);

        // A splitter being dragged.
        QTest::mousePress(b->Splitter2, Qt::LeftButton, {}, b->Splitter2->rect().center());
        QVERIFY(QApplication::mouseButtons() & Qt::LeftButton);
        const int r2 = volga.reklama(user("volga1"), 0);
        Idle(600);
        QCOMPARE(follower()->refreshCount(), before + 1);
        QTest::mouseRelease(b->Splitter2, Qt::LeftButton, {}, b->Splitter2->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(Ids(b->SE_REKLAMA, "RE_ID").contains(r2), 3000);
    }

    // Notices go to the participant concerned only; they never take the focus.
    void noticesForTheRightParticipant()
    {
        Trader aurora1("aurora1"), aurora2("aurora2"), volga1("volga1"), sever1("sever1");
        const int aurora = aurora1.reklama(user("aurora1"), 1); // bank 101 sells
        const int volgaBid = volga1.reklama(user("volga1"), 1); // bank 102 sells
        TFrmMain* w = openTerminal(false, true);
        live::NoticePanel* panel = live()->noticePanel();
        QTRY_VERIFY_WITH_TIMEOUT(live()->noticeWatch()->readCount() >= 1, 5000);
        QLineEdit typing(w);
        typing.setObjectName(QStringLiteral("typing"));
        typing.show();
        typing.setFocus();
        QTRY_VERIFY(typing.hasFocus());

        // Bank 103 answers bank 102's bid: nothing for bank 101.
        const int reads = live()->noticeWatch()->readCount();
        sever1.offer(user("sever1"), volgaBid, 0);
        // Bank 102 answers bank 101's bid: a notice.
        const int offer = volga1.offer(user("volga1"), aurora, 0, 250000, 12480);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 5000);
        QCOMPARE(live()->noticeWatch()->readCount(), reads + 1);
        QStringList lines = panel->lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Твёрдая заявка № %1 вашему участнику").arg(offer));
        QVERIFY2(lines[1].contains(QStringLiteral("Волга Капитал")) && lines[1].contains(QStringLiteral("USD/UZS")),
                 qPrintable(lines[1]));
        QVERIFY(typing.hasFocus());
        QVERIFY(!panel->isWindow());
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
        QCOMPARE(live()->sound()->playCount(), 0); // the sound is off unless chosen

        // Bank 101's own offer on bank 102's bid, accepted there: a deal and a filled bid.
        const int mine = aurora2.offer(user("aurora2"), volgaBid, 0, 1000000, 12470);
        volga1.accept(user("volga1"), volgaBid, mine);
        QTRY_COMPARE_WITH_TIMEOUT(panel->lines().size(), 6, 5000);
        lines = panel->lines();
        QVERIFY2(lines[0].startsWith(QStringLiteral("Твёрдая заявка № %1 исполнена").arg(mine)), qPrintable(lines[0]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("Сделка №")), qPrintable(lines[2]));
        QVERIFY(typing.hasFocus());

        // Under the pointer it turns see-through and stays, so that the rows it covers can be
        // read; once the pointer leaves it is opaque again and fades away by itself.
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
        QVERIFY(opacity);
        const QPointF inside = QRectF(panel->rect()).center();
        QEnterEvent enter(inside, panel->mapTo(w, inside), panel->mapToGlobal(inside));
        QApplication::sendEvent(panel, &enter);
        QCOMPARE(opacity->opacity(), live::NoticePanel::SeeThrough);
        Idle(live::NoticePanel::HoldMs + 500);
        QVERIFY(panel->isVisible() && !panel->isFading());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(panel, &leave);
        QCOMPARE(opacity->opacity(), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), live::NoticePanel::HoldMs + live::NoticePanel::FadeMs + 3000);
    }

    // With the sound chosen, every notice sounds once.
    void noticeSoundsWhenChosen()
    {
        Trader aurora("aurora1"), volga("volga1");
        const int own = aurora.reklama(user("aurora1"), 1);
        openTerminal(false, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(live()->noticeWatch()->readCount() >= 1, 5000);
        QCOMPARE(live()->sound()->playCount(), 0); // nothing new yet
        volga.offer(user("volga1"), own, 0);
        QTRY_VERIFY_WITH_TIMEOUT(live()->noticePanel()->isVisible(), 5000);
        QCOMPARE(live()->sound()->playCount(), 1);
    }

    // The choices are made in the "Вид" menu and remembered in a section of their own.
    void choicesRemembered()
    {
        TFrmMain* w = openTerminal(false);
        auto* autoUpdate = w->findChild<QAction*>(QStringLiteral("menuAutoUpdate"));
        auto* deal = w->findChild<QAction*>(QStringLiteral("menuNotifyDeal"));
        auto* sound = w->findChild<QAction*>(QStringLiteral("menuNotifySound"));
        QVERIFY(autoUpdate && deal && sound);
        QCOMPARE(autoUpdate->text(), QStringLiteral("&Автообновление"));
        QVERIFY(w->menuView->actions().contains(autoUpdate));
        QVERIFY(!autoUpdate->isChecked());
        QVERIFY(!live()->listener()->isRunning());
        autoUpdate->trigger();
        deal->trigger();
        QVERIFY(live()->listener()->isRunning());
        QSettings file(SettingsFilePath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("LIVE/AUTOUPDATE")).toString(), QStringLiteral("1"));
        QCOMPARE(file.value(QStringLiteral("LIVE/NOTIFY_DEAL")).toString(), QStringLiteral("1"));
        QCOMPARE(file.value(QStringLiteral("LIVE/SOUND")).toString(), QStringLiteral("0"));
        QVERIFY(file.childGroups() == QStringList{QStringLiteral("LIVE")});
        m_window.reset();
        logIn();
        m_window = std::make_unique<TFrmMain>();
        QVERIFY(m_window->findChild<QAction*>(QStringLiteral("menuAutoUpdate"))->isChecked());
        QVERIFY(m_window->findChild<QAction*>(QStringLiteral("menuNotifyDeal"))->isChecked());
        QVERIFY(!m_window->findChild<QAction*>(QStringLiteral("menuNotifyOffer"))->isChecked());
        // Off again: the listener stops.
        m_window->findChild<QAction*>(QStringLiteral("menuAutoUpdate"))->trigger();
        m_window->findChild<QAction*>(QStringLiteral("menuNotifyDeal"))->trigger();
        QVERIFY(!live()->listener()->isRunning());
    }

    // With the choices off the terminal behaves as it always did: no listener connection,
    // no refresh by itself, no notice, and a lost connection leaves the clock as it was.
    void nothingWithTheSettingOff()
    {
        Trader aurora("aurora1"), volga("volga1");
        const int own = aurora.reklama(user("aurora1"), 1);
        TFrmMain* w = openTerminal(false);
        TFrmTablo* b = board();
        QVERIFY(!live()->listener()->isRunning());
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                            "'vostrel-live' AND datname = $1"),
                             {Db().name()})
                     .toInt(),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w->panelText(7).isEmpty(), 5000);
        volga.offer(user("volga1"), own, 0);
        volga.reklama(user("volga1"), 0);
        Idle(800);
        QCOMPARE(b->SE_MEZAY->rowCount(), 0);
        QCOMPARE(b->SE_REKLAMA->rowCount(), 1);
        QCOMPARE(follower()->refreshCount(), 0);
        QVERIFY(!live()->noticePanel()->isVisible());
        QCOMPARE(live()->noticeWatch()->readCount(), 0);

        Db().exec(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT 0").arg(Db().name()));
        Db().terminateTerminalBackends();
        QTRY_VERIFY_WITH_TIMEOUT(!FrmDM->Sess->isConnected(), 5000);
        Idle(1500);
        QVERIFY(w->panelText(7) != live::LiveMarket::OfflineText);
        QVERIFY(!live()->showsOffline());
    }
};

QTEST_MAIN(TstLive)
#include "tst_live.moc"
