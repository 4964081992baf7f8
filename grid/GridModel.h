#pragma once

#include "grid/GridTypes.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QSet>
#include <QVector>

namespace db {
class Statement;
}

namespace grid {

// The grid's rows over a statement's result: one model column per grid column, rows in the
// user's sort order, optionally under group rows. Cells are read from the statement and
// formatted only when asked for (only visible rows are), raw values under RawValueRole.
class GridModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    GridModel(const QList<GridColumn>* columns, QObject* parent = nullptr);

    void setStatement(db::Statement* statement); // then reload()
    db::Statement* statement() const;

    // Re-reads the statement (row count, field positions) and rebuilds order and groups.
    void reload();
    // Source rows drawn in the new-row colour; a reload forgets them.
    void setHighlightedRows(const QSet<int>& sourceRows);
    const QSet<int>& highlightedRows() const { return m_highlighted; }
    void setSort(int column, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void setGrouping(const QList<int>& columns);
    const QList<int>& grouping() const { return m_grouping; }

    int sourceRowCount() const { return m_sourceRows; }
    QVariant rawValue(int sourceRow, int column) const;
    QString displayText(int sourceRow, int column) const;

    int sourceRow(const QModelIndex& index) const; // -1 for a group row
    bool isGroup(const QModelIndex& index) const;
    int groupLevel(const QModelIndex& index) const; // nesting depth of a group row
    QString groupText(const QModelIndex& index) const;
    QModelIndex indexOfSourceRow(int sourceRow) const;
    // Identifies a group across rebuilds (its column and key and those of its parents).
    QString groupPath(const QModelIndex& index) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct Group
    {
        int parent = -1; // -1 = top level
        int row = 0;     // row under its parent
        int level = 0;
        int column = 0;
        QVariant key;
        int count = 0; // data rows under it, at any depth
        QVector<quintptr> children;
    };

    void rebuild();
    void resolveFields();
    static quintptr leafId(int sourceRow) { return quintptr(sourceRow) << 1; }
    static quintptr groupId(int group) { return (quintptr(group) << 1) | 1; }
    static bool isGroupId(quintptr id) { return id & 1; }
    static int idValue(quintptr id) { return int(id >> 1); }

    const QList<GridColumn>* m_columns;
    QPointer<db::Statement> m_statement;
    QVector<int> m_fieldIndex; // statement column per grid column, -1 when absent
    int m_sourceRows = 0;
    QSet<int> m_highlighted;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QList<int> m_grouping;

    QVector<int> m_order; // source rows in display order
    QVector<Group> m_groups;
    QVector<int> m_topGroups;
    QVector<int> m_leafParent; // group per source row (grouped only)
    QVector<int> m_leafRow;    // row under its parent per source row
};

} // namespace grid
