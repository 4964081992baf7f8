#pragma once

#include <QWidget>

namespace grid {

class DataGrid;
class GridView;

// The footer row: each summary in a sunken box under its column, following the columns'
// widths and the horizontal scroll.
class GridFooter : public QWidget
{
    Q_OBJECT
public:
    GridFooter(DataGrid* grid, GridView* view, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // A column's summary box in this widget's coordinates; empty when the column is hidden.
    QRect cellRect(int column) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DataGrid* m_grid;
    GridView* m_view;
};

} // namespace grid
