#pragma once

class TFrmTablo;

namespace tablo {

// The board's keyboard: F5 refreshes, F2 opens a new preliminary bid, F3 a firm offer on the
// current row of the preliminary bids, F9 accepts the current row of the bids to me. Enter or
// a double-click on a row of the preliminary bids opens the offer dialog for it; on a row of
// the bids to me it asks whether to accept it.
void InstallKeys(TFrmTablo* board);

} // namespace tablo
