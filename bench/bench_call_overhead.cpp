// What waiting without freezing costs: the same board refresh (five panes of 100 rows each)
// with the session waiting for its answers while handling the application's events, against
// the session waiting inside libpq, rounds interleaved in one run.
#include "board/U_Tablo.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "session/U_DM.h"
#include "testlib/Bench.h"
#include "testlib/TestDb.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

using testlib::Median;

namespace {

// 100 rows for each pane of participant 101 on the operational day.
void arrange(testlib::TestDb& t)
{
    t.resetTrading();
    // This is SQL text, not a value: it is spliced into each INSERT below, so the server looks the
    // day up itself.
    const QString day = QStringLiteral("(SELECT vs_day FROM su_system LIMIT 1)");
    t.exec(QStringLiteral("INSERT INTO su_info (in_day, in_tool, in_obyom, in_kurs, in_pub) "
                          "SELECT %1, 1 + g % 4, 1000 * g, 12000 + g % 900, 1 FROM generate_series(1, 100) g")
               .arg(day));
    // Parity of g splits the 200 rows evenly: g = 6 gives bank 101, trader 3, side 0, and g = 7
    // gives bank 102, trader 5, side 1.
    t.exec(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_ostat, "
                          "re_kurs, re_sost, re_pub) "
                          "SELECT %1, 101 + g % 2, 3 + 2 * (g % 2), g % 2, 1 + g % 4, 1000 * g, 1000 * g, "
                          "12000 + g % 900, 1, 1 FROM generate_series(1, 200) g")
               .arg(day));
    // Reads the rows just inserted, so it must come after them: each of bank 101's 100 bids gets
    // one offer from bank 102 on the opposite side.
    t.exec(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_ostat, "
                          "ta_kurs, ta_sost, ta_pub, ta_reklama) "
                          "SELECT %1, 102, 5, 1 - r.re_bs, r.re_cvi, 100, 100, 12400, 1, 1, r.re_id "
                          "FROM su_reklama r WHERE r.re_bank = 101")
               .arg(day));
    // 2 * g and 2 * g + 1 keep the two numbers of every deal distinct, from 2 and 3 up to 200 and
    // 201.
    t.exec(QStringLiteral("INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, "
                          "bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis) "
                          "SELECT %1, 1 + g % 4, 101, 102, 3, 5, 2 * g, 2 * g + 1, g, 12500, g * 12500, g * 12.5, "
                          "g * 12.5 FROM generate_series(1, 100) g")
               .arg(day));
    // Gives the planner statistics for the new rows before any timing starts.
    t.exec(QStringLiteral("ANALYZE"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testlib::TestDb& t = testlib::TestDb::instance();
    arrange(t);

    // Declared after app, so the board's widgets are destroyed before the QApplication they need.
    const std::unique_ptr<TFrmTablo> shown = testlib::OpenBoardOf101(t);
    TFrmTablo& board = *shown;
    // A board without its rows would refresh quickly and make the figures meaningless, so the run
    // stops here.
    if (board.SE_INFO->rowCount() != 100 || board.SE_DEAL->rowCount() != 100) {
        std::fprintf(stderr, "unexpected pane sizes: %d, %d\n", board.SE_INFO->rowCount(), board.SE_DEAL->rowCount());
        return 1;
    }

    auto round = [&](bool asynchronous) {
        FrmDM->Sess->setAsynchronous(asynchronous);
        return testlib::BoardRefreshMs(board);
    };
    // Warm-up in both modes; these times are discarded.
    for (int i = 0; i < 3; ++i) {
        round(true);
        round(false);
    }
    std::vector<double> async, sync;
    // Alternating the modes lets a drift in the machine's speed weigh on both medians alike.
    for (int i = 0; i < 31; ++i) {
        async.push_back(round(true));
        sync.push_back(round(false));
    }
    // The last round left the session synchronous.
    FrmDM->Sess->setAsynchronous(true);
    const double ratio = Median(async) / Median(sync);
    std::printf("call_overhead: board refresh waiting with events handled %.2f ms, waiting inside libpq %.2f ms "
                "(median of %zu interleaved rounds)\n",
                Median(async), Median(sync), async.size());
    // Printed only: a ratio above the target still exits with 0.
    std::printf("bench call_overhead ratio %.3f target <=1.1\n", ratio);
    return 0;
}
