#pragma once

#include <memory>
#include <vector>

class TFrmTablo;

namespace testlib {

class TestDb;

// The middle one of a series of timings (the upper of the two middle ones for an even count).
double Median(std::vector<double> timings);

// The terminal as participant 101's desk on db's operational day: the data module connected
// (TestDb::connectDataModule) and a trading board of 1280x1000 shown, its panes filled.
std::unique_ptr<TFrmTablo> OpenBoardOf101(TestDb& db);

// Milliseconds of one refresh of the board, the repaint it causes included: the trader waits
// for both.
double BoardRefreshMs(TFrmTablo& board);

} // namespace testlib
