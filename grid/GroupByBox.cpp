/*
 * Shows the grouping levels as a staircase of chips and turns mouse gestures into changes of the
 * grouping. The grid holds the list of grouped columns; this widget reads it afresh for layout,
 * painting and hit testing, and sends changes back through groupBy, ungroup and clearGrouping. A
 * press on a chip becomes a drag once the pointer has moved far enough, and the drag ends either
 * in a drop that inserts the column at a level or in its ungrouping.
 */
#include "grid/GroupByBox.h"

#include "grid/DataGrid.h"
#include "grid/GridMime.h"
#include "grid/GridStyle.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

namespace grid {

namespace {
constexpr int kMargin = 6;
constexpr int kGap = 10;
constexpr int kStep = 4; // each deeper level sits a little lower, as a staircase

QColor PanelColour()
{
    return QColor(128, 128, 128);
}
QColor HintColour()
{
    return QColor(212, 208, 200);
}
} // namespace

// Layout and painting use the grid pointer without a check, so it must be valid for as long as the
// panel is in use.
GroupByBox::GroupByBox(DataGrid* grid, QWidget* parent)
    : QWidget(parent), m_grid(grid), m_hint(DataGrid::defaultGroupByBoxText())
{
    setObjectName(QStringLiteral("groupByBox"));
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GroupByBox::setHintText(const QString& text)
{
    m_hint = text;
    update();
}

int GroupByBox::chipHeight() const
{
    return fontMetrics().height() + 6;
}

QSize GroupByBox::sizeHint() const
{
    // An ungrouped panel is sized as if it had one level, which leaves room for the hint. With a
    // font height of 13 a chip is 19 px high, so one level needs 12 + 19 = 31 px and three need
    // 39.
    const int levels = qMax(1, int(m_grid->groupedColumns().size()));
    return QSize(200, 2 * kMargin + chipHeight() + (levels - 1) * kStep);
}

// Walks from the first chip because each position depends on the caption widths before it.
// Captions of 40 and 60 px give chips 60 and 80 px wide, at x 6 and 76. A level outside the
// grouping gives a null rectangle.
QRect GroupByBox::chipRect(int level) const
{
    const QList<int> grouped = m_grid->groupedColumns();
    int x = kMargin;
    for (int l = 0; l < grouped.size(); ++l) {
        const int w = fontMetrics().horizontalAdvance(m_grid->column(grouped[l]).caption) + 20;
        const QRect r(x, kMargin + l * kStep, w, chipHeight());
        if (l == level)
            return r;
        x += w + kGap;
    }
    return QRect();
}

int GroupByBox::chipAt(const QPoint& pos) const
{
    for (int l = 0; l < m_grid->groupedColumns().size(); ++l) {
        if (chipRect(l).contains(pos))
            return l;
    }
    return -1;
}

int GroupByBox::levelAt(int x) const
{
    const int levels = m_grid->groupedColumns().size();
    for (int l = 0; l < levels; ++l) {
        // Chip centres are the boundaries, so the left half of a chip inserts before it and the
        // right half after it. For chips at 6 to 65 and 76 to 155, x = 20 gives 0, x = 50 gives 1
        // and x = 150 gives 2, which appends.
        if (x < chipRect(l).center().x())
            return l;
    }
    return levels;
}

void GroupByBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PanelColour());
    painter.setFont(font());
    const QList<int> grouped = m_grid->groupedColumns();
    if (grouped.isEmpty()) {
        painter.setPen(HintColour());
        painter.drawText(rect().adjusted(kMargin, 0, -kMargin, 0), Qt::AlignLeft | Qt::AlignVCenter, m_hint);
        return;
    }
    for (int l = 0; l < grouped.size(); ++l) {
        const QRect r = chipRect(l);
        if (l > 0) {
            // A short connector from the previous level's chip.
            const QRect prev = chipRect(l - 1);
            painter.setPen(Qt::black);
            painter.drawLine(prev.right() - 4, prev.bottom() + 1, prev.right() - 4, r.center().y());
            painter.drawLine(prev.right() - 4, r.center().y(), r.left() - 1, r.center().y());
        }
        style::paintHeaderCell(&painter, r);
        // paintHeaderCell leaves its own pen behind, so the caption's pen has to be set after it.
        painter.setPen(style::headerText());
        painter.drawText(r, Qt::AlignCenter, m_grid->column(grouped[l]).caption);
    }
}

void GroupByBox::mousePressEvent(QMouseEvent* event)
{
    // A press with another button or beside the chips stores -1, which keeps mouseMoveEvent from
    // starting a drag.
    m_pressChip = event->button() == Qt::LeftButton ? chipAt(event->position().toPoint()) : -1;
    m_pressPos = event->position().toPoint();
}

void GroupByBox::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressChip < 0
        || (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    // The default of -1 covers a grouping that has shrunk since the press.
    const int column = m_grid->groupedColumns().value(m_pressChip, -1);
    const QRect r = chipRect(m_pressChip);
    // Cleared before exec, which runs its own event loop and can consume the release; otherwise a
    // later move could start a second drag from the same press.
    m_pressChip = -1;
    if (column < 0)
        return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kGroupMime), QByteArray::number(column));
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, and Qt disposes of the drag object itself after
    // it ends.
    drag->setMimeData(mime);
    drag->setPixmap(grab(r));
    // Keeps the chip under the pointer where it was grabbed: a press at (30, 12) on a chip at (6,
    // 6) gives (24, 6).
    drag->setHotSpot(m_pressPos - r.topLeft());
    // Dropped back into the panel it moves to another level; dropped on the headers or
    // anywhere else it leaves the grouping.
    const Qt::DropAction action = drag->exec(Qt::MoveAction);
    // The grouping is read again because it may have changed while exec was running.
    if (action == Qt::IgnoreAction && m_grid->groupedColumns().contains(column))
        m_grid->ungroup(column);
}

void GroupByBox::mouseReleaseEvent(QMouseEvent*)
{
    m_pressChip = -1;
}

void GroupByBox::contextMenuEvent(QContextMenuEvent* event)
{
    const int level = chipAt(event->pos());
    const QList<int> grouped = m_grid->groupedColumns();
    if (grouped.isEmpty())
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("groupByMenu"));
    if (level >= 0) {
        const int column = grouped[level];
        menu.addAction(QStringLiteral("Убрать из группировки"), this, [this, column] { m_grid->ungroup(column); });
    }
    menu.addAction(QStringLiteral("Отменить группировку"), this, [this] { m_grid->clearGrouping(); });
    // Blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void GroupByBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends move events only after the enter event is accepted, so both apply the same test.
    dragMoveEvent(event);
}

void GroupByBox::dragMoveEvent(QDragMoveEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (mime->hasFormat(QString::fromLatin1(kGroupMime))) {
        event->acceptProposedAction();
        return;
    }
    if (mime->hasFormat(QString::fromLatin1(kColumnMime))) {
        const int column = mime->data(QString::fromLatin1(kColumnMime)).toInt();
        // The header of a column that is already grouped is refused; only its chip can move it to
        // another level.
        if (!m_grid->groupedColumns().contains(column)) {
            event->acceptProposedAction();
            return;
        }
    }
    event->ignore();
}

void GroupByBox::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    const int x = event->position().toPoint().x();
    for (const char* format : {kColumnMime, kGroupMime}) {
        if (!mime->hasFormat(QString::fromLatin1(format)))
            continue;
        bool ok = false;
        const int column = mime->data(QString::fromLatin1(format)).toInt(&ok);
        if (!ok)
            break;
        int level = levelAt(x);
        const int from = m_grid->groupedColumns().indexOf(column);
        // With levels A, B, C, dropping A between B and C gives level 2; once A is taken out that
        // place is level 1, and the order becomes B, A, C.
        if (from >= 0 && from < level)
            --level; // the chip leaves its own place before it is inserted
        event->acceptProposedAction();
        m_grid->groupBy(column, level);
        return;
    }
    event->ignore();
}

} // namespace grid
