/*
 * Fills a check list from the grid's columns and turns each tick or untick into a
 * DataGrid::setColumnVisible call. reload builds the items and stores each column's index in its
 * item, and itemChanged reads that index back when a box changes. Both change check states from
 * code, so they raise m_loading around those changes to keep them from being taken for a user's
 * click.
 */
#include "grid/ColumnChooser.h"

#include "grid/DataGrid.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace grid {

ColumnChooser::ColumnChooser(DataGrid* grid) : QFrame(grid, Qt::Popup), m_grid(grid), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("columnChooser"));
    setFrameShape(QFrame::Box);
    m_list->setObjectName(QStringLiteral("columnChooserList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemChanged, this, &ColumnChooser::itemChanged);
}

void ColumnChooser::reload()
{
    // Adding an item and setting its flags, state or data can emit itemChanged, so the flag stays
    // up until the list is complete.
    m_loading = true;
    m_list->clear();
    // Leaf bands name the column where captions repeat (the seller's and the buyer's
    // "Трейдер").
    int leafBands = 0;
    // A band is a leaf when no band names it as parent. With a single leaf band its caption would
    // tell no columns apart, so captions get the suffix from two leaf bands on.
    for (int b = 0; b < m_grid->bandCount(); ++b) {
        bool leaf = true;
        for (int o = 0; o < m_grid->bandCount(); ++o)
            leaf = leaf && m_grid->band(o).parent != b;
        leafBands += leaf ? 1 : 0;
    }
    const bool nameBands = m_grid->isBanded() && leafBands > 1;
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        const GridColumn& column = m_grid->column(c);
        QString text = column.caption;
        if (nameBands && column.band >= 0 && column.band < m_grid->bandCount())
            text += QStringLiteral(" (%1)").arg(m_grid->band(column.band).caption);
        auto* item = new QListWidgetItem(text, m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_grid->isColumnVisible(c) ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, c);
    }
    // The list asks for room for at most 20 rows, and longer lists scroll.
    const int rows = qMin(m_list->count(), 20);
    m_list->setMinimumHeight(rows * m_list->sizeHintForRow(0) + 4);
    m_list->setMinimumWidth(m_list->sizeHintForColumn(0) + 30);
    adjustSize();
    m_loading = false;
}

void ColumnChooser::itemChanged(QListWidgetItem* item)
{
    if (m_loading)
        return;
    const int column = item->data(Qt::UserRole).toInt();
    const bool visible = item->checkState() == Qt::Checked;
    if (!visible) {
        int shown = 0;
        for (int c = 0; c < m_grid->columnCount(); ++c)
            shown += m_grid->isColumnVisible(c) ? 1 : 0;
        // The grid still counts this column as visible, so a count of 1 means it is the last one.
        // The box is ticked again and the grid is left alone.
        if (shown <= 1) {
            m_loading = true;
            item->setCheckState(Qt::Checked);
            m_loading = false;
            return;
        }
    }
    // While the pop-up is open this call leads back into reload, which clears the list and deletes
    // the item, so nothing may use the item afterwards.
    m_grid->setColumnVisible(column, visible);
}

} // namespace grid
