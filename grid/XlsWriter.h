#pragma once

#include "grid/GridTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace grid {

// Rows one sheet of the Excel 97-2003 format holds; a longer grid continues on more sheets.
constexpr int XlsMaxSheetRows = 65536;

// Writes the grid as an Excel 97-2003 workbook (BIFF8 records in an OLE2 compound file):
// band caption rows, the column caption row, the rows as the grid shows them, the footer.
// The file is written beside path under a temporary name and renamed over path only when
// complete, so a failure leaves an existing file as it was. Throws std::runtime_error with
// a text for the user on failure.
void WriteXls(const GridSnapshot& snapshot, const QString& path);

// The "Workbook" stream alone, before it goes into the compound file: its parts in order
// (kept apart to spare copying a large stream once more).
QList<QByteArray> BuildXlsWorkbook(const GridSnapshot& snapshot);

} // namespace grid
