/*
 * Shrinks pane heights in proportion when they would crowd the last pane.
 */
#include "board/PaneFit.h"

#include <algorithm>
#include <numeric>

namespace tablo {

QVector<int> FitPaneHeights(const QVector<int>& wanted, int total, int splitter, int least, int lastKeeps)
{
    const int sum = std::accumulate(wanted.begin(), wanted.end(), 0);
    const int room = total - int(wanted.size()) * splitter - lastKeeps;
    if (sum <= 0 || sum <= room)
        return wanted;
    QVector<int> fitted(wanted.size());
    // Multiplied in 64 bits before dividing: 200 of a sum of 800, with room 400, becomes 100.
    for (int i = 0; i < wanted.size(); ++i)
        fitted[i] = std::max(least, int(qint64(wanted[i]) * std::max(room, 0) / sum));
    return fitted;
}

} // namespace tablo
