#pragma once

class QWidget;

namespace grid {
class DataGrid;
}

// Saves all rows of a window's grid as an Excel 97-2003 workbook that the user names in a
// save dialog owned by window. Cancelling does nothing; a write failure propagates to the
// caller's error handling.
void SaveGridAsXls(QWidget* window, grid::DataGrid* grid);
