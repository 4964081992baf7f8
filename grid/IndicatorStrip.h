#pragma once

#include <QWidget>

namespace grid {

class DataGrid;
class GridView;

// The indicator column at the left of the rows: a header-styled cell per row, with a
// triangle at the current row; its top cell, beside the column headers, opens the column
// chooser. It stays in place while the rows scroll sideways.
class IndicatorStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 10;

    IndicatorStrip(DataGrid* grid, GridView* view, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(kWidth, 0); }
    QSize minimumSizeHint() const override { return QSize(kWidth, 0); }
    // The corner cell beside the column headers.
    QRect cornerRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    DataGrid* m_grid;
    GridView* m_view;
};

} // namespace grid
