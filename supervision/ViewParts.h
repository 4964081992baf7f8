#pragma once

#include "grid/GridTypes.h"

#include <QString>

class QPushButton;

namespace grid {
class DataGrid;
}
class QWidget;

// Pieces that the supervision views build alike: tool bar buttons, grid columns as the
// views list them, and closing a view that may sit in an MDI frame.
namespace viewparts {

// A push button of the given size that never becomes the dialog default.
QPushButton* Button(QWidget* parent, const char* objectName, const QString& text, int width, int height);

// A grid column with a centred header: caption, field, cell kind and format, horizontal
// alignment of the cells (empty = numbers right, the rest left), width (-1 = the grid's
// default) and leaf band.
grid::GridColumn Column(const QString& caption, const QString& field, grid::DisplayKind kind, const QString& format,
                        Qt::Alignment align, int width, int band = 0);

// Display formats of the views.
inline const QString IdFormat = QStringLiteral(",0;-,0");
inline const QString AmountFormat = QStringLiteral(",0.00;-,0.00");
inline const QString TimeFormat = QStringLiteral("hh:nn:ss");
inline const QString EmptyText = QStringLiteral("Нет данных");

// Names a view, its tool bar and its grid for screen readers: the view and the grid by the
// view's title unless the view has a name of its own.
void NameForScreenReaders(QWidget* view, QWidget* toolBar, grid::DataGrid* grid);

// Closes a view: its MDI sub-window when it sits in one, else the view's own window.
void CloseView(QWidget* view);

} // namespace viewparts
