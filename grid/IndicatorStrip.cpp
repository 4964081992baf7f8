/*
 * Draws a narrow column of header-like cells next to a view's rows and hands clicks and wheel
 * turns on to that view. It keeps no row positions: painting and clicking both ask the view where
 * its rows are at that moment. The view answers in viewport coordinates, and adding or subtracting
 * the viewport's y converts them, which holds as long as the strip and the view start at the same
 * height.
 */
#include "grid/IndicatorStrip.h"

#include "grid/DataGrid.h"
#include "grid/GridStyle.h"
#include "grid/GridView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace grid {

IndicatorStrip::IndicatorStrip(DataGrid* grid, GridView* view, QWidget* parent)
    : QWidget(parent), m_grid(grid), m_view(view)
{
    setObjectName(QStringLiteral("indicator"));
    setFixedWidth(kWidth);
}

QRect IndicatorStrip::cornerRect() const
{
    // Empty when the viewport starts at y 0, so that no corner is painted and no click lands in
    // it.
    return QRect(0, 0, kWidth, m_view->viewport()->y());
}

void IndicatorStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect corner = cornerRect();
    const int top = m_view->viewport()->y();
    const int bottom = top + m_view->viewport()->height();
    painter.fillRect(rect(), style::emptyAreaBackground());
    if (!corner.isEmpty()) {
        style::paintHeaderCell(&painter, corner);
        if (m_grid->isColumnChooserEnabled()) {
            // Three short bars: the column chooser sits behind this cell.
            painter.setPen(style::headerText());
            const int cx = corner.center().x();
            const int cy = corner.center().y();
            for (int dy = -3; dy <= 3; dy += 3)
                painter.drawLine(cx - 2, cy + dy, cx + 2, cy + dy);
        }
    }
    const int x = m_view->header()->sectionViewportPosition(m_view->header()->logicalIndexAt(0));
    // A column scrolled partly out has a negative left edge, outside the viewport, so x is raised
    // to 0.
    QModelIndex index = m_view->indexAt(QPoint(qMax(0, x), 0));
    const QModelIndex current = m_view->currentIndex().siblingAtColumn(0);
    // The first row may begin above the viewport: with top 24 and row.top() -6 its cell starts at
    // 18 and, unclipped, would paint over the corner.
    painter.setClipRect(QRect(0, top, kWidth, bottom - top));
    while (index.isValid()) {
        const QRect row = m_view->visualRect(index);
        if (row.top() >= m_view->viewport()->height())
            break;
        const QRect cell(0, top + row.top(), kWidth, row.height());
        style::paintHeaderCell(&painter, cell);
        if (index.siblingAtColumn(0) == current) {
            const int cy = cell.center().y();
            QPainterPath mark;
            mark.moveTo(2, cy - 4);
            mark.lineTo(7, cy);
            mark.lineTo(2, cy + 4);
            mark.closeSubpath();
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillPath(mark, style::headerText());
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        index = m_view->indexBelow(index);
    }
}

void IndicatorStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // Tested before the rows, so a corner click ends here even when the chooser is disabled.
    if (cornerRect().contains(pos)) {
        if (m_grid->isColumnChooserEnabled())
            m_grid->showColumnChooser();
        return;
    }
    const int x = m_view->header()->sectionViewportPosition(m_view->header()->logicalIndexAt(0));
    const QModelIndex index = m_view->indexAt(QPoint(qMax(0, x), pos.y() - m_view->viewport()->y()));
    if (index.isValid()) {
        m_view->setFocus(Qt::MouseFocusReason);
        m_view->setCurrentIndex(index);
    }
}

void IndicatorStrip::wheelEvent(QWheelEvent* event)
{
    // Sent at once, not posted, because the event still belongs to the caller.
    QApplication::sendEvent(m_view->viewport(), event);
}

} // namespace grid
