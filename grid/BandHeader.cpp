/*
 * Draws the grid's header as stacked rows, band captions above and column captions below, and
 * turns mouse actions on the column captions into sorting, resizing and drags. Captions, bands and
 * sort state are read from the grid each time, so the grid pointer must be valid; only the state
 * of the current press is kept here. Painting, sizing and hit testing all place the border between
 * the two parts at band levels times band row height and have to agree on it. A press decides what
 * the gesture may become, and the move or release that follows carries it out.
 */
#include "grid/BandHeader.h"

#include "grid/ColumnLayout.h"
#include "grid/DataGrid.h"
#include "grid/GridMime.h"
#include "grid/GridStyle.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace grid {

namespace {
// Used for measuring wrapped captions as well as for drawing them, so the computed height fits the
// drawn text.
constexpr int kPadding = 3;
}

BandHeader::BandHeader(DataGrid* grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid)
{
    setObjectName(QStringLiteral("header"));
    // The base class's own moving and clicking are off because the mouse handlers below do the
    // sorting and dragging.
    setSectionsMovable(false);
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(4);
    setDefaultSectionSize(kDefaultColumnWidth);
    setStretchLastSection(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A band caption is centred over all its columns, so resizing one column moves text
    // left of the resized section too.
    connect(this, &QHeaderView::sectionResized, this, [this] { viewport()->update(); });
}

int BandHeader::bandRowHeight() const
{
    return fontMetrics().height() + 6;
}

int BandHeader::columnRowHeight() const
{
    const QFontMetrics fm = fontMetrics();
    int height = fm.height();
    // Without wrapping every caption takes one line, so there is nothing to measure.
    if (m_grid->headerWrap()) {
        for (int c = 0; c < count(); ++c) {
            if (isSectionHidden(c) || c >= m_grid->columnCount())
                continue;
            // A 60 pixel section wraps at 54. The width is kept at 1 or more for very narrow
            // sections, and the tall rectangle leaves the height unrestricted.
            const QRect r = fm.boundingRect(QRect(0, 0, qMax(1, sectionSize(c) - 2 * kPadding), 10000),
                                            Qt::TextWordWrap, m_grid->column(c).caption);
            height = qMax(height, r.height());
        }
    }
    return height + 6;
}

QSize BandHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // With two band levels of 22 pixels and a column row of 22 the header is 66 high; the width
    // stays the base class's.
    size.setHeight(m_grid->bandLevels() * bandRowHeight() + columnRowHeight());
    return size;
}

// The span runs from the leftmost to the rightmost visible column within the band, in viewport
// coordinates, so it follows scrolling.
QRect BandHeader::bandRect(int band) const
{
    int left = INT_MAX;
    int right = INT_MIN;
    for (int c = 0; c < count() && c < m_grid->columnCount(); ++c) {
        if (isSectionHidden(c) || !BandWithin(m_grid->bands(), m_grid->column(c).band, band))
            continue;
        const int x = sectionViewportPosition(c);
        left = qMin(left, x);
        right = qMax(right, x + sectionSize(c));
    }
    // With no visible column the starting extremes remain, and the empty rectangle tells
    // paintEvent to skip the band.
    if (left >= right)
        return QRect();
    const int level = BandLevel(m_grid->bands(), band);
    int rows = 1;
    // A band without sub-bands reaches down to the column captions.
    bool hasChildren = false;
    for (int b = 0; b < m_grid->bandCount(); ++b)
        hasChildren = hasChildren || m_grid->band(b).parent == band;
    // With three levels, a childless band at level 0 covers three rows and one at level 1 covers
    // two.
    if (!hasChildren)
        rows = m_grid->bandLevels() - level;
    return QRect(left, level * bandRowHeight(), right - left, rows * bandRowHeight());
}

void BandHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex < 0 || logicalIndex >= m_grid->columnCount())
        return;
    const GridColumn& column = m_grid->column(logicalIndex);
    QRect cell = rect;
    // Only the bottom row is drawn here; the area above it is left to paintEvent.
    cell.setTop(m_grid->bandLevels() * bandRowHeight());
    painter->save();
    style::paintHeaderCell(painter, cell);
    QRect text = cell.adjusted(kPadding, 1, -kPadding, -1);
    if (m_grid->sortColumn() == logicalIndex) {
        // Sort mark: a small triangle at the right, pointing up for ascending.
        const int s = 4;
        const int h = s / 2; // half its height, whole pixels
        const QPoint c(text.right() - s, cell.center().y());
        QPainterPath mark;
        if (m_grid->sortOrder() == Qt::AscendingOrder) {
            mark.moveTo(c.x() - s, c.y() + h);
            mark.lineTo(c.x() + s, c.y() + h);
            mark.lineTo(c.x(), c.y() - h - 1);
        } else {
            mark.moveTo(c.x() - s, c.y() - h);
            mark.lineTo(c.x() + s, c.y() - h);
            mark.lineTo(c.x(), c.y() + h + 1);
        }
        mark.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->fillPath(mark, style::headerShadow());
        painter->setRenderHint(QPainter::Antialiasing, false);
        // The mark is 8 pixels wide, so taking off 11 leaves a gap of 3 between caption and mark.
        text.setRight(text.right() - 2 * s - 3);
    }
    // Only the horizontal part of the column's alignment is used, with left as the fallback;
    // vertically the caption is always centred.
    Qt::Alignment h = column.headerAlign & Qt::AlignHorizontal_Mask;
    if (!h)
        h = Qt::AlignLeft;
    painter->setPen(style::headerText());
    painter->setFont(font());
    // Keeps a caption that is too tall or wide from painting over the cell's border.
    painter->setClipRect(cell.adjusted(1, 1, -1, -1));
    if (m_grid->headerWrap()) {
        painter->drawText(text, int(h | Qt::AlignVCenter | Qt::TextWordWrap), column.caption);
    } else {
        const QString shown = fontMetrics().elidedText(column.caption, Qt::ElideRight, text.width());
        painter->drawText(text, int(h | Qt::AlignVCenter), shown);
    }
    painter->restore();
}

void BandHeader::paintEvent(QPaintEvent* event)
{
    // The base class paints the sections first, so the bands drawn afterwards lie on top of them.
    QHeaderView::paintEvent(event);
    const int levels = m_grid->bandLevels();
    if (levels == 0)
        return;
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    painter.setFont(font());
    const QFontMetrics fm = fontMetrics();
    // The band rows first in one piece, so that the area beside the last band matches the
    // empty header area, then each band over it.
    painter.fillRect(QRect(0, 0, viewport()->width(), levels * bandRowHeight()), palette().color(QPalette::Window));
    for (int b = 0; b < m_grid->bandCount(); ++b) {
        const QRect r = bandRect(b);
        if (r.isEmpty())
            continue;
        style::paintHeaderCell(&painter, r);
        painter.setPen(style::headerText());
        const QRect text = r.adjusted(kPadding, 1, -kPadding, -1);
        painter.drawText(text, Qt::AlignCenter, fm.elidedText(m_grid->band(b).caption, Qt::ElideRight, text.width()));
    }
}

// With a margin of 4, a section from 100 to 160 has edges around 102 and 157. The left edge of the
// first section does not count, as there is no section before it to resize.
bool BandHeader::onSectionEdge(const QPoint& pos) const
{
    const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int section = logicalIndexAt(pos);
    if (section < 0)
        return false;
    const int left = sectionViewportPosition(section);
    const int right = left + sectionSize(section);
    if (qAbs(pos.x() - right) <= margin)
        return true;
    return qAbs(pos.x() - left) <= margin && visualIndex(section) > 0;
}

void BandHeader::mousePressEvent(QMouseEvent* event)
{
    // Forgets any earlier gesture, so the early returns below leave nothing for a move or release
    // to act on.
    m_press = Press::None;
    if (event->button() != Qt::LeftButton) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (pos.y() < m_grid->bandLevels() * bandRowHeight())
        return; // band captions do nothing
    // Resizing is left to the base class, which needs to see the press as well as the moves and
    // the release.
    if (onSectionEdge(pos)) {
        m_press = Press::Base;
        QHeaderView::mousePressEvent(event);
        return;
    }
    m_pressSection = logicalIndexAt(pos);
    // Beyond the last section the index is -1, and the press is ignored.
    if (m_pressSection >= 0) {
        m_press = Press::Section;
        m_pressPos = pos;
    }
}

void BandHeader::mouseMoveEvent(QMouseEvent* event)
{
    if (m_press == Press::Section) {
        // Below the drag distance the press can still end as a sort click, so small hand movements
        // do no harm.
        if ((event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag starts, so that a later release is not taken for a click.
            m_press = Press::None;
            startColumnDrag(m_pressSection);
        }
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

void BandHeader::mouseReleaseEvent(QMouseEvent* event)
{
    const Press press = m_press;
    m_press = Press::None;
    if (press == Press::Section) {
        // Releasing over another column cancels the click.
        if (logicalIndexAt(event->position().toPoint()) != m_pressSection)
            return;
        // Ctrl passes -1 in place of a column. Otherwise a click on the sorted column flips its
        // order, and a click on another starts ascending.
        if (event->modifiers() & Qt::ControlModifier)
            m_grid->sortBy(-1);
        else if (m_grid->sortColumn() == m_pressSection)
            m_grid->sortBy(m_pressSection,
                           m_grid->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        else
            m_grid->sortBy(m_pressSection, Qt::AscendingOrder);
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

// Qt sends a double click in place of the second press, so passing it on as a press lets the
// second release sort again.
void BandHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a double click on a section edge means something (fit the column); elsewhere it
    // is a second click.
    if (onSectionEdge(event->position().toPoint()))
        QHeaderView::mouseDoubleClickEvent(event);
    else
        mousePressEvent(event);
}

void BandHeader::startColumnDrag(int column)
{
    // The group box is the target of this drag, so without it no drag starts.
    if (!m_grid->isGroupByBoxVisible())
        return;
    auto* mime = new QMimeData;
    // The payload is the logical column index as decimal text.
    mime->setData(QString::fromLatin1(kColumnMime), QByteArray::number(column));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The drag picture shows the column's caption cell without the bands above it.
    const QRect r(sectionViewportPosition(column), m_grid->bandLevels() * bandRowHeight(), sectionSize(column),
                  columnRowHeight());
    drag->setPixmap(viewport()->grab(r));
    // Keeps the picture under the cursor where it was grabbed: a press at x 130 on a section
    // starting at 100 gives 30.
    drag->setHotSpot(m_pressPos - r.topLeft());
    drag->exec(Qt::MoveAction);
}

// Only the group format is taken; a column dragged from this header carries the other format and
// is refused.
void BandHeader::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BandHeader::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BandHeader::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime))) {
        event->ignore();
        return;
    }
    bool ok = false;
    const int column = event->mimeData()->data(QString::fromLatin1(kGroupMime)).toInt(&ok);
    // A payload that is not a number leaves the grouping as it is.
    if (ok) {
        event->acceptProposedAction();
        m_grid->ungroup(column);
    }
}

} // namespace grid
