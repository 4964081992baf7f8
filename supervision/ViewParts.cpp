#include "supervision/ViewParts.h"

#include "app/Dialogs.h"
#include "grid/DataGrid.h"

#include <QMdiSubWindow>
#include <QPushButton>

namespace viewparts {

QPushButton* Button(QWidget* parent, const char* objectName, const QString& text, int width, int height)
{
    QPushButton* b = PlainButton(parent, text);
    b->setObjectName(QLatin1String(objectName));
    b->setFixedSize(width, height);
    return b;
}

grid::GridColumn Column(const QString& caption, const QString& field, grid::DisplayKind kind, const QString& format,
                        Qt::Alignment align, int width, int band)
{
    grid::GridColumn c;
    c.caption = caption;
    c.field = field;
    c.kind = kind;
    c.format = format;
    c.cellAlign = align;
    c.headerAlign = Qt::AlignHCenter;
    c.width = width;
    c.band = band;
    return c;
}

void NameForScreenReaders(QWidget* view, QWidget* toolBar, grid::DataGrid* grid)
{
    if (view->accessibleName().isEmpty())
        view->setAccessibleName(view->windowTitle()); // a view in the MDI area is no window itself
    toolBar->setAccessibleName(QStringLiteral("Панель инструментов"));
    grid->setAccessibleCaption(view->accessibleName());
}

void CloseView(QWidget* view)
{
    // Closing only the inner widget would leave an empty frame behind in the MDI area.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget()))
        sub->close();
    else
        view->close();
}

} // namespace viewparts
