#pragma once

#include <QString>

class QWidget;
namespace grid {
class DataGrid;
}

// A window's layout as the trader left it, kept per trader in the user settings file in a
// section of its own ("LAYOUT_<user code>") and restored by the trader's next window of the
// same kind. Each grid keeps its sort ("<WINDOW>_<GRID>_SORT" = "column,ASC|DESC") and,
// where its columns keep their listed widths, the widths the trader dragged them to
// ("<WINDOW>_<GRID>_WIDTHS", 0 for a column left as listed). Columns cannot be moved in the
// grid, so their order is the listed one and nothing keeps it. Nothing of the file's other
// sections is touched; a layout that cannot be read is ignored, one that cannot be written
// only logged.
namespace viewlayout {

QString Section();

// One grid, under the window's key prefix (e.g. "TABLO" or the window's object name).
void SaveGrid(const QString& prefix, const grid::DataGrid* grid);
void RestoreGrid(const QString& prefix, grid::DataGrid* grid);
// Back to the grid as it first opens (listed widths, rows in the server's order); the saved
// entries are removed.
void ResetGrid(const QString& prefix, grid::DataGrid* grid);

// Every grid of a window, the prefix being the window's object name in capitals.
void SaveView(const QWidget* view);
void RestoreView(QWidget* view);
void ResetView(QWidget* view);

} // namespace viewlayout
