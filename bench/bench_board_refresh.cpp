// Refreshing a trading board whose five panes return 10,000 rows each, against opening the
// same five statements through the database layer alone, side by side in one run.
#include "board/TabloPanes.h"
#include "board/U_Tablo.h"
#include "db/Statement.h"
#include "session/U_DM.h"
#include "testlib/Bench.h"
#include "testlib/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using testlib::Median;

namespace {

// 10,000 rows for each pane of participant 101 on the operational day.
void arrange(testlib::TestDb& t)
{
    // The row counts and the single-row subquery on participant 101's bid further down rely on no
    // earlier trading rows being left, so this comes before the inserts.
    t.resetTrading();
    // Spliced into each INSERT as a parenthesised scalar subquery, so the rows take the day the
    // database itself holds, not the client's date.
    const QString day = QStringLiteral("(SELECT vs_day FROM su_system LIMIT 1)");
    // The modulo terms spread the rows: g = 10000 gives tool 1 + 0 = 1 and rate 12000 + 100 =
    // 12100, within the ranges 1..4 and 12000..12899.
    t.exec(QStringLiteral("INSERT INTO su_info (in_day, in_tool, in_obyom, in_kurs, in_pub) "
                          "SELECT %1, 1 + g % 4, 1000 * g, 12000 + g % 900, 1 FROM generate_series(1, 10000) g")
               .arg(day));
    // Pane 2: published preliminary bids of participant 102.
    t.exec(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_ostat, "
                          "re_kurs, re_sost, re_pub) "
                          "SELECT %1, 102, 5, g % 2, 1 + g % 4, 1000 * g, 1000 * g, 12000 + g % 900, 1, 1 "
                          "FROM generate_series(1, 10000) g")
               .arg(day));
    // Pane 3: one hidden preliminary bid of 101 and 9,999 of its firm offers.
    t.exec(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, re_ostat, "
                          "re_kurs, re_sost, re_pub) VALUES (%1, 101, 3, 1, 1, 1e9, 1e9, 12500, 1, 0)")
               .arg(day));
    // row_number() ranks participant 102's bids by re_id and the join pairs offer g with the g-th
    // of them, so 9,999 bids get one offer each and the last gets none. The pane 2 insert must run
    // first, or the join finds nothing. With the hidden bid the pane reaches 1 + 9,999 = 10,000
    // rows.
    t.exec(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_ostat, "
                          "ta_kurs, ta_sost, ta_pub, ta_reklama) "
                          "SELECT %1, 101, 3 + g % 2, 1, 1, 100 * g, 100 * g, 12400, 1, 1, r.re_id "
                          "FROM generate_series(1, 9999) g "
                          "JOIN (SELECT re_id, row_number() OVER (ORDER BY re_id) n FROM su_reklama "
                          "WHERE re_bank = 102) r ON r.n = g")
               .arg(day));
    // Pane 4: 10,000 offers of 102 and 103 on the hidden bid of 101.
    t.exec(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, ta_ostat, "
                          "ta_kurs, ta_sost, ta_pub, ta_reklama) "
                          "SELECT %1, 102 + g % 2, 5 + 2 * (g % 2), 0, 1, 100 * g, 100 * g, 12490, 1, 1, "
                          "(SELECT re_id FROM su_reklama WHERE re_bank = 101) "
                          "FROM generate_series(1, 10000) g")
               .arg(day));
    // Pane 5: 10,000 deals, 101 selling in half of them and buying in the other half.
    t.exec(QStringLiteral("INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, "
                          "bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis) "
                          "SELECT %1, 1 + g % 4, CASE WHEN g % 2 = 0 THEN 101 ELSE 102 END, "
                          "CASE WHEN g % 2 = 0 THEN 102 ELSE 101 END, 3, 5, 2 * g, 2 * g + 1, g, 12500, "
                          "g * 12500, g * 12.5, g * 12.5 FROM generate_series(1, 10000) g")
               .arg(day));
    // Refreshes the planner's statistics after the bulk inserts, so that neither side is timed on
    // plans chosen for the tables' earlier contents.
    t.exec(QStringLiteral("ANALYZE"));
}

} // namespace

// Exits with 1 only when a pane has the wrong row count; a ratio above the target is printed and
// still exits with 0.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testlib::TestDb& t = testlib::TestDb::instance();
    arrange(t);

    const std::unique_ptr<TFrmTablo> shown = testlib::OpenBoardOf101(t);
    TFrmTablo& board = *shown;
    // A pane that came back short would make both timings meaningless, so the run stops before
    // measuring.
    for (db::Statement* s : {board.SE_INFO, board.SE_REKLAMA, board.SE_MYZAY, board.SE_MEZAY, board.SE_DEAL}) {
        if (s->rowCount() != 10000) {
            std::fprintf(stderr, "%s returned %d rows, not 10000\n", qPrintable(s->objectName()), s->rowCount());
            return 1;
        }
    }

    // The same statements on their own, bound to nothing.
    QList<db::Statement*> alone;
    for (db::Statement* s : {board.SE_INFO, board.SE_REKLAMA, board.SE_MYZAY, board.SE_MEZAY, board.SE_DEAL}) {
        // The SQL text is taken from the board's own statement, so the two sides cannot drift
        // apart. The application object is the parent and deletes the copies.
        auto* copy = new db::Statement(FrmDM->Sess, s->sql(), &app);
        tablo::DeclarePaneParams(copy);
        alone.push_back(copy);
    }

    auto boardRound = [&] { return testlib::BoardRefreshMs(board); };
    auto layerRound = [&] {
        QElapsedTimer clock;
        clock.start();
        for (db::Statement* s : alone) {
            s->setParam(QStringLiteral("P_DAY"), SessionContext.OperDay);
            // P_DAY is set on all five, P_BANK only on the statements that have it.
            if (s->paramNames().contains(QStringLiteral("P_BANK")))
                s->setParam(QStringLiteral("P_BANK"), SessionContext.ClientCode);
        }
        db::Statement::openAll(alone); // in one round trip, as the board sends them
        // Nanoseconds divided by 1e6 keep the fraction of a millisecond: 2,500,000 ns gives 2.5.
        return clock.nsecsElapsed() / 1e6;
    };

    // Unrecorded warm-up rounds, so that first-run costs such as cold caches stay out of the
    // medians.
    for (int i = 0; i < 2; ++i) {
        boardRound();
        layerRound();
    }
    std::vector<double> ours, reference;
    // The two sides alternate within each round, so a slow spell on the machine or server tends to
    // hit both and not skew the ratio.
    for (int i = 0; i < 9; ++i) {
        ours.push_back(boardRound());
        reference.push_back(layerRound());
    }
    // Medians keep one stray round from deciding the result; 130 ms against 100 ms gives 1.300.
    const double ratio = Median(ours) / Median(reference);
    std::printf("board_refresh_10k: board refresh with repaint %.1f ms, the five statements alone %.1f ms "
                "(median of %zu rounds)\n",
                Median(ours), Median(reference), ours.size());
    std::printf("bench board_refresh_10k ratio %.3f target <=1.3\n", ratio);
    return 0;
}
