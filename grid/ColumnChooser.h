#pragma once

#include <QFrame>

class QListWidget;
class QListWidgetItem;

namespace grid {

class DataGrid;

// Pop-up list of the grid's columns with a check box each: clearing a box hides the
// column, ticking it shows the column again. The last shown column cannot be hidden.
class ColumnChooser : public QFrame
{
    Q_OBJECT
public:
    explicit ColumnChooser(DataGrid* grid);
    QListWidget* list() const { return m_list; }
    // Re-reads the columns and their visibility.
    void reload();

private:
    void itemChanged(QListWidgetItem* item);

    DataGrid* m_grid;
    QListWidget* m_list;
    bool m_loading = false;
};

} // namespace grid
