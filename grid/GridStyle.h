#pragma once

#include <QColor>
#include <QFont>

class QPainter;
class QRect;

namespace grid {

// The look shared by every grid of the terminal: the header style (headers, band headers,
// indicator, footer, group-by panel) and the content style (cells, selected rows included).
namespace style {

QColor headerBackground();    // RGB(174, 168, 217)
QColor headerText();          // black
QColor contentBackground();   // RGB(255, 255, 225)
QColor contentText();         // navy
QColor gridLine();            // lines between cells
QColor headerLight();         // raised edge of header cells
QColor headerShadow();        // sunken edge of header cells
QColor emptyAreaBackground(); // the row area below the last row
QColor newRowBackground();    // rows just arrived, for a few seconds after an automatic refresh

// Bold Tahoma at the given pixel size; Linux desktops without Tahoma get the closest
// installed sans-serif of similar width.
QFont headerFont(int pixelSize);
// Bold "MS Sans Serif" 11 px, with the same kind of fall-backs.
QFont contentFont();

// A raised cell of the header style (column header, band header, indicator, group chip).
void paintHeaderCell(QPainter* painter, const QRect& rect);
// A sunken box, as footer summaries are drawn.
void paintSunkenCell(QPainter* painter, const QRect& rect);

} // namespace style
} // namespace grid
