/*
 * Presents the statement's rows to a view as a flat list or as a tree of group rows, sorted
 * without touching the statement. reload(), setSort() and setGrouping() each call rebuild() inside
 * a model reset; it recomputes the row order, the groups and each record's place under its parent.
 * index(), parent() and rowCount() answer from those tables, while cell values are read from the
 * statement on demand. An index's internal id holds either a group number or a source row, and
 * isGroupId() tells which.
 */
#include "grid/GridModel.h"

#include "db/Statement.h"
#include "grid/GridFormat.h"
#include "grid/GridStyle.h"

#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>

namespace grid {

namespace {

// A raw value reduced to something cheap to compare: nulls first, then numbers and
// date/time values on one scale, then text in the locale's collation.
struct SortKey
{
    quint8 cls = 0; // 0 null, 1 numeric, 2 text
    double number = 0;
    QString text;
};

// rebuild() makes these keys once per row and level before sorting, so the many comparisons need
// neither the statement nor a type conversion.
SortKey MakeKey(const QVariant& v)
{
    SortKey key;
    if (!v.isValid() || v.isNull())
        return key;
    switch (v.typeId()) {
    case QMetaType::QDate:
        key.cls = 1;
        key.number = double(v.toDate().toJulianDay());
        return key;
    case QMetaType::QDateTime:
        key.cls = 1;
        key.number = double(v.toDateTime().toMSecsSinceEpoch());
        return key;
    case QMetaType::QTime:
        key.cls = 1;
        key.number = double(v.toTime().msecsSinceStartOfDay());
        return key;
    case QMetaType::Bool:
        key.cls = 1;
        key.number = v.toBool() ? 1 : 0;
        return key;
    default:
        if (IsNumeric(v)) {
            key.cls = 1;
            key.number = v.toDouble();
        } else {
            key.cls = 2;
            key.text = v.toString();
        }
        return key;
    }
}

int CompareKeys(const SortKey& a, const SortKey& b, const QCollator& collator)
{
    // The class decides first, so ascending order puts nulls before numbers and numbers before
    // text; a descending level reverses this too, leaving nulls last.
    if (a.cls != b.cls)
        return a.cls < b.cls ? -1 : 1;
    if (a.cls == 1)
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (a.cls == 2)
        return collator.compare(a.text, b.text);
    // Two nulls are equal, so rows without a value share one group and count as a tie when
    // sorting.
    return 0;
}

} // namespace

GridModel::GridModel(const QList<GridColumn>* columns, QObject* parent) : QAbstractItemModel(parent), m_columns(columns)
{}

// Only stores the pointer. Row count, field positions and order still describe the previous state
// until reload() runs.
void GridModel::setStatement(db::Statement* statement)
{
    m_statement = statement;
}

db::Statement* GridModel::statement() const
{
    return m_statement.data();
}

void GridModel::reload()
{
    beginResetModel();
    // Must come before rebuild(), which reads the sort and group values through m_fieldIndex.
    resolveFields();
    m_sourceRows = (m_statement && m_statement->isActive()) ? m_statement->rowCount() : 0;
    // Highlights are kept by source row number, and after a reload the same number may belong to
    // another record.
    m_highlighted.clear();
    rebuild();
    endResetModel();
}

void GridModel::setHighlightedRows(const QSet<int>& sourceRows)
{
    if (sourceRows == m_highlighted)
        return;
    m_highlighted = sourceRows;
    // Only the background changes, so no reset is needed and the view keeps its selection and
    // expanded groups. An empty model has no last row to build the range from.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

void GridModel::setSort(int column, Qt::SortOrder order)
{
    beginResetModel();
    // A column outside the list, -1 included, means no sort column: rows then stay in source
    // order, within their groups if there are some.
    m_sortColumn = (column >= 0 && column < m_columns->size()) ? column : -1;
    m_sortOrder = order;
    rebuild();
    endResetModel();
}

void GridModel::sort(int column, Qt::SortOrder order)
{
    setSort(column, order);
}

void GridModel::setGrouping(const QList<int>& columns)
{
    beginResetModel();
    m_grouping.clear();
    for (int c : columns) {
        // Dropping invalid and repeated columns makes the position in m_grouping the group level:
        // with six columns, {2, 5, 2} gives level 0 to column 2 and level 1 to column 5.
        if (c >= 0 && c < m_columns->size() && !m_grouping.contains(c))
            m_grouping << c;
    }
    rebuild();
    endResetModel();
}

void GridModel::resolveFields()
{
    // Filled before the early return so that, with the statement closed, each column has an entry
    // that rawValue() answers with an empty value.
    m_fieldIndex.fill(-1, m_columns->size());
    if (!m_statement || !m_statement->isActive())
        return;
    for (int c = 0; c < m_columns->size(); ++c)
        m_fieldIndex[c] = m_statement->columnIndex(m_columns->at(c).field);
}

// Replaces the tables that existing indexes refer to, so callers must wrap it in beginResetModel()
// and endResetModel(). It starts from source order, sorts by the group columns and then the sort
// column, and finally opens the groups in a single pass over the sorted rows.
void GridModel::rebuild()
{
    m_order.resize(m_sourceRows);
    for (int r = 0; r < m_sourceRows; ++r)
        m_order[r] = r;
    m_groups.clear();
    m_topGroups.clear();
    m_leafParent.fill(-1, m_sourceRows);
    m_leafRow.resize(m_sourceRows);

    // Keys of the group columns (in level order) and of the sort column.
    struct Level
    {
        int column;
        bool descending;
        QVector<SortKey> keys;
    };
    QList<Level> levels;
    auto addLevel = [&](int column, bool descending) {
        Level level{column, descending, QVector<SortKey>(m_sourceRows)};
        for (int r = 0; r < m_sourceRows; ++r)
            level.keys[r] = MakeKey(rawValue(r, column));
        levels << level;
    };
    // Group columns lead, in level order, so that rows of the same group become neighbours; the
    // pass below relies on that. A sort column that is also grouped only sets the direction of its
    // level and gets no second one.
    for (int c : m_grouping)
        addLevel(c, c == m_sortColumn && m_sortOrder == Qt::DescendingOrder);
    if (m_sortColumn >= 0 && !m_grouping.contains(m_sortColumn))
        addLevel(m_sortColumn, m_sortOrder == Qt::DescendingOrder);

    QCollator collator;
    collator.setNumericMode(false);
    if (!levels.isEmpty()) {
        // Starting from source order, the stable sort leaves ties as the statement delivered them.
        // Returning false for a full tie keeps the strict ordering that the algorithm requires.
        std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
            for (const Level& level : levels) {
                const int cmp = CompareKeys(level.keys[a], level.keys[b], collator);
                if (cmp != 0)
                    return level.descending ? cmp > 0 : cmp < 0;
            }
            return false;
        });
    }

    if (m_grouping.isEmpty()) {
        for (int pos = 0; pos < m_order.size(); ++pos)
            m_leafRow[m_order[pos]] = pos;
        return;
    }

    const int depth = m_grouping.size();
    // current[l] is the group now open at level l; a new record is placed under the deepest one.
    QVector<int> current(depth, -1);
    int previous = -1;
    for (int src : std::as_const(m_order)) {
        // The first level whose key differs from the previous row's; that level and all deeper
        // ones open new groups. For keys (A,1), (A,2), (B,2) the second row opens only a level 1
        // group, while the third opens both levels although its second key is unchanged.
        int start = 0;
        if (previous >= 0) {
            start = depth;
            for (int l = 0; l < depth; ++l) {
                if (CompareKeys(levels[l].keys[src], levels[l].keys[previous], collator) != 0) {
                    start = l;
                    break;
                }
            }
        }
        for (int l = start; l < depth; ++l) {
            Group group;
            group.parent = l == 0 ? -1 : current[l - 1];
            group.level = l;
            group.column = m_grouping[l];
            // The first row's raw value stands for the whole group, even where the collator treats
            // differing texts as equal.
            group.key = rawValue(src, m_grouping[l]);
            // The position this group will take when it is appended below; its parent records it
            // beforehand.
            const int id = m_groups.size();
            if (group.parent < 0) {
                group.row = m_topGroups.size();
                m_topGroups << id;
            } else {
                // The number of children before the append is the new group's row under its
                // parent, which parent() later needs to build an index.
                group.row = m_groups[group.parent].children.size();
                m_groups[group.parent].children << groupId(id);
            }
            m_groups << group;
            current[l] = id;
        }
        // Taken only after the loop above, because appending to m_groups can move its elements and
        // would leave an earlier reference dangling.
        Group& leafGroup = m_groups[current[depth - 1]];
        m_leafParent[src] = current[depth - 1];
        m_leafRow[src] = leafGroup.children.size();
        leafGroup.children << leafId(src);
        // Counts the record at every level, so an outer group's count is its total of records and
        // not its number of subgroups.
        for (int l = 0; l < depth; ++l)
            ++m_groups[current[l]].count;
        previous = src;
    }
}

QVariant GridModel::rawValue(int sourceRow, int column) const
{
    if (!m_statement || sourceRow < 0 || sourceRow >= m_sourceRows || column < 0 || column >= m_fieldIndex.size())
        return QVariant();
    const int field = m_fieldIndex[column];
    // The statement may hold fewer rows now than at the last reload, so its present count is
    // checked besides m_sourceRows. A negative field marks a column without a resolved field.
    if (field < 0 || sourceRow >= m_statement->rowCount())
        return QVariant();
    return m_statement->value(sourceRow, field);
}

QString GridModel::displayText(int sourceRow, int column) const
{
    if (column < 0 || column >= m_columns->size())
        return QString();
    return FormatCell(rawValue(sourceRow, column), m_columns->at(column), QLocale());
}

int GridModel::sourceRow(const QModelIndex& index) const
{
    if (!index.isValid() || isGroupId(index.internalId()))
        return -1;
    return idValue(index.internalId());
}

bool GridModel::isGroup(const QModelIndex& index) const
{
    return index.isValid() && isGroupId(index.internalId());
}

// Anything that is not a group row reports the depth below the last group level: 0 without
// grouping, 2 with two group columns.
int GridModel::groupLevel(const QModelIndex& index) const
{
    if (!isGroup(index))
        return m_grouping.size();
    return m_groups[idValue(index.internalId())].level;
}

// A group of 12 records with caption "City" and value "Oslo" reads "City : Oslo (12)".
QString GridModel::groupText(const QModelIndex& index) const
{
    if (!isGroup(index))
        return QString();
    const Group& group = m_groups[idValue(index.internalId())];
    const GridColumn& column = m_columns->at(group.column);
    return QStringLiteral("%1 : %2 (%3)")
        .arg(column.caption, FormatCell(group.key, column, QLocale()))
        .arg(group.count);
}

// Identifies a group by the columns and values on its path, not by row or id, so the text can
// still match after a rebuild has renumbered the groups. Walking up from the group and prepending
// puts the outermost level first; the two control characters separate column from value and level
// from level.
QString GridModel::groupPath(const QModelIndex& index) const
{
    QString path;
    if (!isGroup(index))
        return path;
    for (int g = idValue(index.internalId()); g >= 0; g = m_groups[g].parent) {
        const Group& group = m_groups[g];
        path.prepend(QString::number(group.column) + QChar(0x1f) + group.key.toString() + QChar(0x1e));
    }
    return path;
}

QModelIndex GridModel::indexOfSourceRow(int sourceRow) const
{
    if (sourceRow < 0 || sourceRow >= m_sourceRows || m_columns->isEmpty())
        return QModelIndex();
    return createIndex(m_leafRow[sourceRow], 0, leafId(sourceRow));
}

QModelIndex GridModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= m_columns->size())
        return QModelIndex();
    if (!parent.isValid()) {
        if (m_grouping.isEmpty())
            return row < m_order.size() ? createIndex(row, column, leafId(m_order[row])) : QModelIndex();
        return row < m_topGroups.size() ? createIndex(row, column, groupId(m_topGroups[row])) : QModelIndex();
    }
    if (!isGroupId(parent.internalId()))
        return QModelIndex();
    const Group& group = m_groups[idValue(parent.internalId())];
    if (row >= group.children.size())
        return QModelIndex();
    return createIndex(row, column, group.children[row]);
}

QModelIndex GridModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return QModelIndex();
    const quintptr id = child.internalId();
    // Groups know their parent themselves, while records look it up in m_leafParent, which holds
    // -1 throughout when nothing is grouped.
    const int parentGroup = isGroupId(id) ? m_groups[idValue(id)].parent : m_leafParent.value(idValue(id), -1);
    if (parentGroup < 0)
        return QModelIndex();
    // Parents are given in column 0, the only column for which rowCount() reports children; the
    // two must agree for the tree to be consistent.
    return createIndex(m_groups[parentGroup].row, 0, groupId(parentGroup));
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_grouping.isEmpty() ? m_order.size() : m_topGroups.size();
    if (parent.column() != 0 || !isGroupId(parent.internalId()))
        return 0;
    return m_groups[idValue(parent.internalId())].children.size();
}

int GridModel::columnCount(const QModelIndex&) const
{
    return m_columns->size();
}

bool GridModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const bool group = isGroupId(index.internalId());
    switch (role) {
    case Qt::DisplayRole:
    // Narrow columns cut long values; the full text shows when the pointer rests on a cell.
    case Qt::ToolTipRole:
        // The group text belongs to the whole row, so it is given once, in column 0, and the other
        // cells stay empty.
        if (group)
            return index.column() == 0 ? groupText(index) : QString();
        return displayText(idValue(index.internalId()), index.column());
    case RawValueRole:
        if (group) {
            const Group& g = m_groups[idValue(index.internalId())];
            // Only the cell of the grouped column carries the key; the row's other cells have no
            // single value to offer.
            return index.column() == g.column ? g.key : QVariant();
        }
        return rawValue(idValue(index.internalId()), index.column());
    case IsGroupRowRole:
        return group;
    case SourceRowRole:
        return group ? -1 : idValue(index.internalId());
    case Qt::BackgroundRole:
        if (!group && m_highlighted.contains(idValue(index.internalId())))
            return style::newRowBackground();
        return QVariant();
    case Qt::TextAlignmentRole: {
        const GridColumn& column = m_columns->at(index.column());
        Qt::Alignment h = column.cellAlign & Qt::AlignHorizontal_Mask;
        if (!h)
            h = column.kind == DisplayKind::Number ? Qt::AlignRight : Qt::AlignLeft;
        return int(h | Qt::AlignVCenter);
    }
    default:
        return QVariant();
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns->size())
        return m_columns->at(section).caption;
    return QVariant();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Lets the tree view skip asking record rows for children.
    if (!isGroupId(index.internalId()))
        f |= Qt::ItemNeverHasChildren;
    return f;
}

} // namespace grid
