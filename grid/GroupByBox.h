#pragma once

#include <QPoint>
#include <QWidget>

namespace grid {

class DataGrid;

// The group-by panel above the column headers: a column header dropped here groups the rows
// by that column; each grouping level shows as a header-styled chip, and a chip dragged out
// of the panel, or removed through the context menu, ends that grouping.
class GroupByBox : public QWidget
{
    Q_OBJECT
public:
    explicit GroupByBox(DataGrid* grid, QWidget* parent = nullptr);

    void setHintText(const QString& text);
    QString hintText() const { return m_hint; }
    QRect chipRect(int level) const;
    // The grouping level a drop at x inserts before.
    int levelAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int chipHeight() const;
    int chipAt(const QPoint& pos) const;

    DataGrid* m_grid;
    QString m_hint;
    int m_pressChip = -1;
    QPoint m_pressPos;
};

} // namespace grid
