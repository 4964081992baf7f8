#pragma once

#include "grid/GridTypes.h"

#include <QString>
#include <QVector>

namespace grid::xls {

struct CellRange
{
    quint16 firstRow, lastRow, firstCol, lastCol;
};

// Where a grid goes on a sheet: the header rows with their band cells and merges, column
// widths and header row heights. Every sheet of a workbook shares it.
struct SheetLayout
{
    int columns = 0;
    int headerRows = 1;           // band rows and the column caption row
    QVector<QVector<int>> bandAt; // [band row][column]: index into the snapshot's bands, -1 for none
    QVector<CellRange> headerMerges;
    QVector<int> widths;        // per column, in 1/256 of a character
    QVector<int> headerHeights; // per header row, in twips; 0 = Excel's default

    // True for the top-left cell of a band's area, which holds its caption.
    bool isBandCaption(int level, int column) const;
};

SheetLayout PlanSheetLayout(const GridSnapshot& snapshot);

// A valid, distinct sheet name: the title (or "Лист") and, with several sheets, a number.
QString SheetName(const QString& title, int number, int count);

} // namespace grid::xls
