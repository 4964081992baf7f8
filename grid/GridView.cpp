/*
 * Draws the rows of a grid and lets a click open or close a group. Data rows go through the tree
 * view's own row drawing to the delegate, cell by cell, while group rows are painted whole in
 * drawRow. Both paths ask the same helper whether a row is the current one, so the view's current
 * index decides the marking. The expand box has a single geometry function, shared by painting and
 * hit testing, which keeps the two in step.
 */
#include "grid/GridView.h"

#include "grid/GridModel.h"
#include "grid/GridStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

namespace grid {

namespace {
constexpr int kPadding = 3;
constexpr int kGroupIndent = 16;
constexpr int kBox = 9;
} // namespace

namespace {

// The focused row is drawn in the selection colours of the application's style, so that the
// dealer sees which row an action takes.
bool IsCurrentRow(const QWidget* widget, const QModelIndex& index)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (!view)
        return false;
    const QModelIndex current = view->currentIndex();
    // The column is left out, so the cells of a row match whichever column holds the current
    // index. The parent is needed because row numbers restart under each group: row 0 of one group
    // is not row 0 of the next.
    return current.isValid() && current.row() == index.row() && current.parent() == index.parent();
}

// Taken from the application's palette because the GridView constructor overwrites the highlight
// colours of the view's own palette. The Active group is named outright, so the mark looks the
// same when the window loses focus.
QColor CurrentBackground()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}
QColor CurrentText()
{
    return QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
}

} // namespace

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    const bool current = IsCurrentRow(option.widget, index);
    painter->save();
    // Rows just arrived keep their mark unless they are the current row.
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(r, current                ? CurrentBackground()
                         : background.isValid() ? background.value<QColor>()
                                                : style::contentBackground());
    // Only the right and bottom edges are drawn; the neighbours supply the other two, which keeps
    // the lines one pixel wide.
    painter->setPen(style::gridLine());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        // A model that gives no alignment yields 0 here, which leaves the text at the left and
        // centred vertically.
        const Qt::Alignment align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) | Qt::AlignVCenter;
        // The extra pixel at the right and bottom keeps the text off the grid lines. A 64 px cell
        // leaves 64 - 3 - 4 = 57 px before the text is elided.
        const QRect textRect = r.adjusted(kPadding, 0, -kPadding - 1, -1);
        painter->setFont(option.font);
        painter->setPen(current ? CurrentText() : style::contentText());
        painter->drawText(textRect, int(align), option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    }
    painter->restore();
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Uniform row heights make the view apply one measured height to its rows, so this must not
    // depend on the index. A font height of 13 gives rows of 18 px.
    return QSize(64, option.fontMetrics.height() + 5);
}

GridView::GridView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("tableView"));
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    // With no indentation, cells inside groups stay aligned with the column headers; expandBoxRect
    // shows the nesting instead, by shifting the box.
    setIndentation(0);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The current index still moves under NoSelection, and that index is what the row marking
    // relies on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(false); // no focus frame: the row's colour marks it
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new CellDelegate(this));
    setFont(style::contentFont());
    // Selection does not change how a row looks (the grids select nothing): highlight colours
    // of the view's own palette are the content colours; the current row takes the style's.
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, style::emptyAreaBackground());
        pal.setColor(group, QPalette::Highlight, style::contentBackground());
        pal.setColor(group, QPalette::HighlightedText, style::contentText());
        pal.setColor(group, QPalette::Text, style::contentText());
    }
    setPalette(pal);
}

void GridView::setEmptyText(const QString& text)
{
    m_emptyText = text;
    viewport()->update();
}

// Gives a null rectangle when the index is not a group row or the model is not a GridModel.
QRect GridView::expandBoxRect(const QModelIndex& index) const
{
    const auto* m = qobject_cast<const GridModel*>(model());
    const QRect row = visualRect(index);
    if (!m || !m->isGroup(index))
        return QRect();
    // Subtracting the scroll offset moves the box along with the columns. A group at level 2
    // starts at 3 + 2 * 16 = 35 px, or at 25 px when scrolled by 10.
    const int x = -horizontalOffset() + kPadding + m->groupLevel(index) * kGroupIndent;
    return QRect(x, row.center().y() - kBox / 2, kBox, kBox);
}

void GridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* m = qobject_cast<const GridModel*>(model());
    if (!m || !m->isGroup(index)) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    painter->save();
    const int left = -horizontalOffset();
    // The row reaches the viewport's edge even when the columns end earlier, and follows them when
    // they are wider: scrolled by 10 with 500 px of columns in a 300 px viewport, it ends at 490.
    const int right = qMax(viewport()->width(), left + header()->length());
    const QRect r(left, option.rect.y(), right - left, option.rect.height());
    const bool current = IsCurrentRow(this, index);
    painter->fillRect(r, current ? CurrentBackground() : style::contentBackground());
    painter->setPen(style::gridLine());
    painter->drawLine(r.bottomLeft(), r.bottomRight());

    const QRect box = expandBoxRect(index);
    painter->setPen(style::contentText());
    painter->fillRect(box, Qt::white);
    // An outline drawn with a one pixel pen extends one pixel past the rectangle's width and
    // height, hence the shrinking.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    const QPoint c = box.center();
    painter->drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
    // The vertical stroke turns the minus of an open group into the plus of a closed one.
    if (!isExpanded(index))
        painter->drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);

    QRect text = r;
    // The caption follows the box, and so the nesting: at level 0 the box covers x 3 to 11 and the
    // text starts at 17.
    text.setLeft(box.right() + 1 + kPadding + 2);
    painter->setFont(font());
    painter->setPen(current ? CurrentText() : style::contentText());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m->groupText(index));
    painter->restore();
}

void GridView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    viewport()->update(); // the whole old and new rows, not just their cells
}

void GridView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // Painted after the base class, which would otherwise cover the text. Only top-level rows are
    // counted, and a grouped grid has its groups there.
    if (model() && model()->rowCount() == 0 && !m_emptyText.isEmpty()) {
        QPainter painter(viewport());
        painter.setFont(font());
        painter.setPen(style::contentText());
        const int h = fontMetrics().height() + 12;
        painter.drawText(QRect(0, 0, viewport()->width(), h), Qt::AlignCenter, m_emptyText);
    }
}

void GridView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The margin of 2 px on each side turns the 9 px box into a 13 px target.
    if (event->button() == Qt::LeftButton && index.isValid()
        && expandBoxRect(index).adjusted(-2, -2, 2, 2).contains(pos)) {
        // This path skips the base handler, which would otherwise make the pressed row current, so
        // it is done here before toggling.
        setCurrentIndex(index);
        setExpanded(index, !isExpanded(index));
        return;
    }
    QTreeView::mousePressEvent(event);
}

} // namespace grid
