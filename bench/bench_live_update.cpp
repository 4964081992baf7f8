// From the commit of a change on one connection to the repaint of the board in another
// terminal process: 200 preliminary bids committed one by one by bank 102's trader (a child
// process of its own), while this process runs bank 101's terminal with "Автообновление" on
// and a third process keeps 50 more listening connections on the public market channel. The
// latency of a bid is the time from its commit (the CALL returned) to the first repaint of
// the preliminary-bids pane that shows it, on the system's monotonic clock, which both
// processes share.
//
//   bench_live_update                 the terminal (runs the other two)
//   bench_live_update commit DB N     the committing trader: N bids, one line "id ns" each
//   bench_live_update listen N        N listening connections; "ready" once all listen
#include "board/U_Tablo.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "live/BoardFollower.h"
#include "live/Listener.h"
#include "live/LiveMarket.h"
#include "live/LiveOptions.h"
#include "session/U_DM.h"
#include "shell/U_Main.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QApplication>
#include <QEventLoop>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace {

constexpr int Changes = 200;
constexpr int ExtraListeners = 50;

qint64 MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

db::Session::ConnectParams TerminalParams(const QByteArray& database)
{
    db::Session::ConnectParams params{
        {"host", "127.0.0.1"},
        {"port", qgetenv("VOSTREL_TEST_PORT")},
        {"dbname", database},
        {"user", qgetenv("VOSTREL_DB_ACCOUNT")},
        {"password", qgetenv("VOSTREL_DB_PASSWORD")},
        {"sslmode", "disable"},
        {"application_name", "bench"},
    };
    return params;
}

PGconn* Connect(const QByteArray& database)
{
    const db::Session::ConnectParams params = TerminalParams(database);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) {
        keys.push_back(k.constData());
        values.push_back(v.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "connect: %s", PQerrorMessage(conn));
        std::exit(1);
    }
    return conn;
}

// A row of a call's outputs by name.
QMap<QByteArray, QByteArray> Call(PGconn* conn, const char* sql, const QList<QByteArray>& params)
{
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    PGresult* r = PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    QMap<QByteArray, QByteArray> out;
    for (int c = 0; PQresultStatus(r) == PGRES_TUPLES_OK && c < PQnfields(r); ++c)
        out.insert(PQfname(r, c), PQgetvalue(r, 0, c));
    PQclear(r);
    return out;
}

// Logs the trader in on this connection as a terminal does: a random key with LOGIN, the
// credential from SESSION_KEY presented from then on.
void LogIn(PGconn* conn, const QByteArray& login)
{
    // 32 hexadecimal digits, as the terminal's key always has: the exchange opens no session
    // for a shorter one (an unpadded random number is shorter one time in sixteen).
    const QByteArray key = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
                           + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    Call(conn, "SELECT set_config('vostrel.session', $1, false)", {key});
    const auto verdict = Call(conn, "CALL PKG_AVTOR.LOGIN($1, 'demo123', NULL, NULL, NULL, NULL)", {login});
    const auto opened = Call(conn, "CALL PKG_AVTOR.SESSION_KEY($1, NULL, NULL, NULL, NULL)",
                             {verdict.value("p_usercode")});
    if (verdict.value("p_errcode") != "0" || opened.value("p_errcode") != "0") {
        std::fprintf(stderr, "login of %s refused: %s %s %s\n", login.constData(),
                     verdict.value("p_errmess").constData(), opened.value("p_errmess").constData(),
                     PQerrorMessage(conn));
        std::exit(1);
    }
    Call(conn, "SELECT set_config('vostrel.session', $1, false)", {opened.value("p_session_key")});
}

// The committing trader: one bid at a time, a short random pause between them.
int Commit(const QByteArray& database, int count)
{
    PGconn* conn = Connect(database);
    LogIn(conn, "volga1");
    const QByteArray trader = qgetenv("BENCH_TRADER");
    for (int i = 0; i < count; ++i) {
        const QByteArray bs = QByteArray::number(i % 2);
        const QByteArray kol = QByteArray::number(1000 + i);
        const char* values[] = {trader.constData(), bs.constData(), kol.constData()};
        PGresult* r = PQexecParams(conn, "CALL pkg_accept.new_zay(1, $1, 1, $2, $3, 12500, 0, NULL, NULL)", 3, nullptr,
                                   values, nullptr, nullptr, 0);
        const qint64 committed = MonotonicNs();
        if (PQresultStatus(r) != PGRES_TUPLES_OK || QByteArray(PQgetvalue(r, 0, 0)) != "0") {
            std::fprintf(stderr, "new_zay: %s %s\n", PQerrorMessage(conn), PQgetvalue(r, 0, 1));
            return 1;
        }
        const QString message = QString::fromUtf8(PQgetvalue(r, 0, 1));
        PQclear(r);
        const int at = message.indexOf(QStringLiteral("№ "));
        const qlonglong id = message.mid(at + 2).section(QLatin1Char(' '), 0, 0).toLongLong();
        std::printf("%lld %lld\n", id, committed);
        std::fflush(stdout);
        QThread::msleep(20 + QRandomGenerator::global()->bounded(30));
    }
    PQfinish(conn);
    return 0;
}

// Listening connections that only listen, on the public channel that every terminal hears:
// every bid of the run is announced there.
int Listen(int argc, char** argv, int count)
{
    QCoreApplication app(argc, argv);
    const QByteArray database = qgetenv("BENCH_DB");
    std::vector<live::Listener*> listeners;
    int listening = 0;
    for (int i = 0; i < count; ++i) {
        auto* l = new live::Listener(&app);
        l->setConnectParams(TerminalParams(database));
        QObject::connect(l, &live::Listener::listeningChanged, &app, [&listening, count](bool on) {
            listening += on ? 1 : -1;
            if (on && listening == count) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        });
        l->start();
    }
    return app.exec();
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t index = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[index];
}

// Records, for every bid id, when a repaint of the pane first showed it.
class PaintWatch : public QObject
{
public:
    PaintWatch(TFrmTablo* board) : m_board(board) { board->cxGrid2->view()->viewport()->installEventFilter(this); }
    std::map<qlonglong, qint64> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const bool handled = QObject::eventFilter(watched, event);
            const qint64 now = MonotonicNs();
            db::Statement* s = m_board->SE_REKLAMA;
            const int column = s->columnIndex(QStringLiteral("RE_ID"));
            for (int row = 0; s->isActive() && row < s->rowCount(); ++row)
                shown.emplace(s->value(row, column).toLongLong(), now);
            return handled;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TFrmTablo* m_board;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "commit") == 0)
        return Commit(argv[2], atoi(argv[3]));
    if (argc >= 3 && qstrcmp(argv[1], "listen") == 0)
        return Listen(argc, argv, atoi(argv[2]));

    QApplication app(argc, argv);
    testlib::TestDb& db = testlib::TestDb::instance();
    db.resetTrading();
    db.exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                           "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
    const int aurora = db.scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = 'aurora1'")).toInt();
    const int volga = db.scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = 'volga1'")).toInt();

    qputenv("BENCH_DB", db.name().toUtf8());
    qputenv("BENCH_TRADER", QByteArray::number(volga));

    QProcess listeners;
    listeners.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("listen"), QString::number(ExtraListeners)});
    if (!listeners.waitForReadyRead(30000) || !listeners.readAll().contains("ready")) {
        std::fprintf(stderr, "the %d listening connections did not come up\n", ExtraListeners);
        return 1;
    }

    FrmDM = new TFrmDM(&app);
    FrmDM->Sess->setSslMode(QStringLiteral("disable"));
    FrmDM->Sess->setConnectString(db.terminalConnectString());
    FrmDM->Sess->connect();
    live::LiveOptions options;
    options.autoUpdate = true;
    options.save();
    db.logIn(FrmDM->Sess, QStringLiteral("aurora1"));
    SessionContext.UserCode = aurora;
    TFrmMain window;
    window.resize(1400, 1000);
    window.show();
    TFrmTablo* board = qobject_cast<TFrmTablo*>(window.mdiArea()->subWindowList().value(0)->widget());
    PaintWatch watch(board);
    {
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (window.liveMarket()->listener()->isListening())
                wait.quit();
        });
        poll.start(10);
        QTimer::singleShot(20000, &wait, &QEventLoop::quit);
        wait.exec();
    }

    QProcess committer;
    QEventLoop running;
    QObject::connect(&committer, &QProcess::finished, &running, &QEventLoop::quit);
    committer.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("commit"), db.name(), QString::number(Changes)});
    QTimer::singleShot(180000, &running, &QEventLoop::quit);
    running.exec();
    // The last bids' refresh and repaint.
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    listeners.kill();
    listeners.waitForFinished();
    if (committer.exitStatus() != QProcess::NormalExit || committer.exitCode() != 0) {
        std::fprintf(stderr, "the committing trader failed: %s\n", committer.readAllStandardError().constData());
        return 1;
    }

    std::vector<double> latencies;
    int missing = 0;
    for (const QByteArray& line : committer.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        const auto it = watch.shown.find(parts[0].toLongLong());
        if (it == watch.shown.end()) {
            ++missing;
            continue;
        }
        latencies.push_back(double(it->second - parts[1].toLongLong()) / 1e6);
    }
    if (latencies.size() != size_t(Changes) || missing > 0) {
        std::fprintf(stderr, "only %zu of %d bids were shown (%d missing)\n", latencies.size(), Changes, missing);
        return 1;
    }
    const double p50 = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    const double max = *std::max_element(latencies.begin(), latencies.end());
    const int refreshes = window.liveMarket()->followerOf(board)->refreshCount();
    std::printf("live update, commit to repaint in another process, %d changes, %d more listening "
                "connections: p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d automatic refreshes\n",
                Changes, ExtraListeners, p50, p99, max, refreshes);
    std::printf("bench live_update_p99_ms ratio %.1f target <=300\n", p99);
    return 0;
}
