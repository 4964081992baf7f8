/*
 * Works out column widths in pixels from listed widths, band widths and visibility, without
 * touching a widget. ComputeColumnWidths gives unbanded columns their listed width, lets
 * BandLayout divide each top band downwards through its sub-bands, and may then scale the whole
 * row to the available width. Each division goes through ShareInProportion, so rounding leaves no
 * gaps between parts.
 */
#include "grid/ColumnLayout.h"

#include <cmath>

namespace grid {

namespace {

int ListedWidth(const GridColumn& column)
{
    return column.width > 0 ? column.width : kDefaultColumnWidth;
}

// Works on references to the caller's lists and writes straight into its widths, which must
// already have one entry per column.
struct BandLayout
{
    const QList<GridColumn>& columns;
    const QList<GridBand>& bands;
    const QVector<bool>& visible;
    QVector<int>& widths;

    bool hasVisibleColumn(int band) const
    {
        for (int c = 0; c < columns.size(); ++c) {
            if (visible.value(c) && BandWithin(bands, columns[c].band, band))
                return true;
        }
        return false;
    }

    // The width a band asks for: its fixed width, else what its parts ask for.
    double natural(int band) const
    {
        // A fixed width is returned even when all the band's columns are hidden, so callers test
        // hasVisibleColumn first.
        if (bands[band].width > 0)
            return bands[band].width;
        double sum = 0;
        for (int b = 0; b < bands.size(); ++b) {
            if (bands[b].parent == band && hasVisibleColumn(b))
                sum += natural(b);
        }
        for (int c = 0; c < columns.size(); ++c) {
            if (visible.value(c) && columns[c].band == band)
                sum += ListedWidth(columns[c]);
        }
        return sum;
    }

    // Shares `width` among the band's sub-bands and own columns, in their order.
    void assign(int band, int width)
    {
        QVector<double> weights;
        // The shift by one keeps band 0 apart from column 0: band 2 is stored as -3 and read back
        // as 3 - 1 = 2.
        QVector<int> parts; // >= 0: column; < 0: -(band + 1)
        for (int b = 0; b < bands.size(); ++b) {
            if (bands[b].parent == band && hasVisibleColumn(b)) {
                weights << natural(b);
                parts << -(b + 1);
            }
        }
        for (int c = 0; c < columns.size(); ++c) {
            if (visible.value(c) && columns[c].band == band) {
                weights << ListedWidth(columns[c]);
                parts << c;
            }
        }
        // Fixed sub-bands are scaled too: in a parent 200 wide, sub-bands asking for 100 and 300
        // get 50 and 150.
        const QVector<int> shares = ShareInProportion(width, weights);
        for (int i = 0; i < parts.size(); ++i) {
            if (parts[i] >= 0)
                widths[parts[i]] = shares[i];
            else
                assign(-parts[i] - 1, shares[i]);
        }
    }
};

} // namespace

QVector<int> ShareInProportion(int total, const QVector<double>& weights)
{
    QVector<int> parts(weights.size(), 0);
    double sum = 0;
    for (double w : weights)
        sum += w;
    if (sum <= 0)
        return parts;
    double acc = 0;
    int previous = 0;
    for (int i = 0; i < weights.size(); ++i) {
        acc += weights[i];
        // Rounding the running edge instead of each part keeps the total exact: 100 over weights
        // 1, 1, 1 has edges 33, 67, 100 and parts 33, 34, 33. A zero weight leaves the edge where
        // it was and gets 0.
        const int edge = int(std::lround(total * acc / sum));
        parts[i] = edge - previous;
        previous = edge;
    }
    return parts;
}

int BandLevel(const QList<GridBand>& bands, int band)
{
    int level = 0;
    // The count is capped by the number of bands, so a cycle of parents cannot loop forever.
    for (int b = bands.value(band).parent; b >= 0 && b < bands.size() && level < bands.size(); b = bands[b].parent)
        ++level;
    return level;
}

bool BandWithin(const QList<GridBand>& bands, int band, int ancestor)
{
    for (int guard = 0; band >= 0 && band < bands.size() && guard <= bands.size(); ++guard) {
        if (band == ancestor)
            return true;
        band = bands[band].parent;
    }
    return false;
}

QVector<int> ComputeColumnWidths(const QList<GridColumn>& columns, const QList<GridBand>& bands,
                                 const QVector<bool>& visible, bool banded, bool autoWidth, int available)
{
    QVector<int> widths(columns.size(), 0);
    const bool useBands = banded && !bands.isEmpty();
    BandLayout layout{columns, bands, visible, widths};
    for (int c = 0; c < columns.size(); ++c) {
        // A column whose band index is out of range is treated as having no band and keeps its
        // listed width.
        const bool inBand = useBands && columns[c].band >= 0 && columns[c].band < bands.size();
        if (visible.value(c) && !inBand)
            widths[c] = ListedWidth(columns[c]);
    }
    if (useBands) {
        for (int b = 0; b < bands.size(); ++b) {
            if (bands[b].parent < 0 && layout.hasVisibleColumn(b))
                layout.assign(b, int(std::lround(layout.natural(b))));
        }
    }
    // Widths act as weights here, so hidden columns stay at 0: widths 100, 0, 50 in 300 pixels
    // become 200, 0, 100. Without a positive available width the unscaled widths stand.
    if (autoWidth && available > 0) {
        QVector<double> weights(columns.size());
        for (int c = 0; c < columns.size(); ++c)
            weights[c] = widths[c];
        widths = ShareInProportion(available, weights);
    }
    return widths;
}

} // namespace grid
