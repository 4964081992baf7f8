#pragma once

#include <QString>

class TFrmTablo;

// A board's layout as the dealer left it: the heights of panes 1 to 4 (splitter positions)
// and each pane's sort, kept per trader in the user settings file, in a section of its own
// ("LAYOUT_<user code>", see app/ViewLayout.h), and restored by the next board the trader
// opens. The board's columns share the pane's width, so no widths are kept.
namespace tablo {

QString LayoutSection();
void SaveLayout(const TFrmTablo* board);
void RestoreLayout(TFrmTablo* board);
// Back to the board as it first opens (panes 200 pixels high, rows in the server's order);
// the saved layout is removed.
void ResetLayout(TFrmTablo* board);

} // namespace tablo
