#pragma once

#include <QHeaderView>
#include <QPoint>

namespace grid {

class DataGrid;

// The grid's column header: band rows above the column captions, kept in step with the
// sections' sizes and the horizontal scroll. A click sorts, a drag takes the column to the
// group-by panel, and a group dropped back here is removed from the grouping.
class BandHeader : public QHeaderView
{
    Q_OBJECT
public:
    BandHeader(DataGrid* grid, QWidget* parent = nullptr);

    int bandRowHeight() const;
    int columnRowHeight() const;
    // Horizontal extent of a band in viewport coordinates; empty when none of its
    // columns is shown.
    QRect bandRect(int band) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool onSectionEdge(const QPoint& pos) const;
    void startColumnDrag(int column);

    enum class Press { None, Base, Section };
    DataGrid* m_grid;
    Press m_press = Press::None;
    int m_pressSection = -1;
    QPoint m_pressPos;
};

} // namespace grid
