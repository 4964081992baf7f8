/*
 * OpenBoardOf101 prepares the board whose refreshes BoardRefreshMs times, and Median condenses
 * such timings into one figure.
 */
#include "testlib/Bench.h"

#include "board/U_Tablo.h"
#include "session/U_DM.h"
#include "testlib/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

namespace testlib {

double Median(std::vector<double> timings)
{
    std::sort(timings.begin(), timings.end());
    // Four timings give index 2, the third smallest; the series must hold at least one.
    return timings[timings.size() / 2];
}

std::unique_ptr<TFrmTablo> OpenBoardOf101(TestDb& db)
{
    db.connectDataModule(QCoreApplication::instance());
    SessionContext.ClientCode = 101;
    SessionContext.OperDay =
        db.scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1")).toString();
    auto board = std::make_unique<TFrmTablo>();
    board->resize(1280, 1000);
    board->show();
    QCoreApplication::processEvents();
    return board;
}

double BoardRefreshMs(TFrmTablo& board)
{
    QElapsedTimer clock;
    clock.start();
    board.UpdateData();
    // Handles the events UpdateData left queued while the clock still runs.
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace testlib
