#pragma once

#include <QVector>

namespace tablo {

// Heights of the stacked panes above the last one, fitted into a window `total` pixels high
// with a splitter of `splitter` pixels under each: as wanted while the last pane keeps at least
// `lastKeeps` pixels; else all shrunk in proportion, none below `least`.
QVector<int> FitPaneHeights(const QVector<int>& wanted, int total, int splitter, int least, int lastKeeps);

} // namespace tablo
