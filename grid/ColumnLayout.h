#pragma once

#include "grid/GridTypes.h"

#include <QList>
#include <QVector>

namespace grid {

// The grid's default column width, used where a column lists none.
constexpr int kDefaultColumnWidth = 64;

// Widths of the columns as drawn. A band with a fixed width shares it among its sub-bands
// and columns in proportion to their own widths; with autoWidth every visible column is
// scaled so that together they fill `available` pixels. Hidden columns get 0.
QVector<int> ComputeColumnWidths(const QList<GridColumn>& columns, const QList<GridBand>& bands,
                                 const QVector<bool>& visible, bool banded, bool autoWidth, int available);

// Splits total into parts proportional to weights, the parts adding up to total exactly.
QVector<int> ShareInProportion(int total, const QVector<double>& weights);

// Nesting depth of a band (0 for a top band).
int BandLevel(const QList<GridBand>& bands, int band);
// True when `band` is `ancestor` or lies under it.
bool BandWithin(const QList<GridBand>& bands, int band, int ancestor);

} // namespace grid
