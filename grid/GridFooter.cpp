/*
 * Paints the row of summary boxes under the grid. No geometry or text is cached: each paint asks
 * the grid for its columns and footer texts and the view's header for section positions, so a box
 * lands under its column at the width and scroll offset of that moment. The grid and the view are
 * used without a null check, so both must exist whenever the footer paints.
 */
#include "grid/GridFooter.h"

#include "grid/DataGrid.h"
#include "grid/GridStyle.h"
#include "grid/GridView.h"

#include <QHeaderView>
#include <QPainter>

namespace grid {

GridFooter::GridFooter(DataGrid* grid, GridView* view, QWidget* parent) : QWidget(parent), m_grid(grid), m_view(view)
{
    setObjectName(QStringLiteral("footer"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize GridFooter::sizeHint() const
{
    return QSize(100, fontMetrics().height() + 10);
}

QRect GridFooter::cellRect(int column) const
{
    const QHeaderView* header = m_view->header();
    if (column < 0 || column >= header->count() || header->isSectionHidden(column))
        return QRect();
    // Section positions count from the viewport's left edge. Mapping that edge into the parent and
    // subtracting x() gives footer coordinates, which requires parentWidget() to be an ancestor of
    // the viewport.
    const int offset = m_view->viewport()->mapTo(parentWidget(), QPoint()).x() - x();
    return QRect(offset + header->sectionViewportPosition(column), 0, header->sectionSize(column), height());
}

void GridFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), style::headerBackground());
    painter.setPen(style::headerShadow());
    painter.drawLine(rect().topLeft(), rect().topRight());
    const int left = m_view->viewport()->mapTo(parentWidget(), QPoint()).x() - x();
    // Without this clip, the boxes of partly scrolled columns would paint beyond the row area's
    // left and right edges.
    painter.setClipRect(QRect(left, 0, m_view->viewport()->width(), height()));
    painter.setFont(font());
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        const QString text = m_grid->footerText(c);
        const GridColumn& column = m_grid->column(c);
        if (column.summary == SummaryKind::None)
            continue;
        const QRect cell = cellRect(c);
        if (cell.isEmpty())
            continue;
        const QRect box = cell.adjusted(1, 3, -2, -3);
        style::paintSunkenCell(&painter, box);
        Qt::Alignment h = column.summaryAlign & Qt::AlignHorizontal_Mask;
        if (!h)
            h = Qt::AlignRight;
        const QRect textRect = box.adjusted(3, 0, -3, 0);
        painter.setPen(style::headerText());
        painter.drawText(textRect, int(h | Qt::AlignVCenter),
                         fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
}

} // namespace grid
