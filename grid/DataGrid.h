#pragma once

#include "grid/GridTypes.h"

#include <QSet>
#include <QWidget>

class QTreeView;

namespace db {
class Statement;
}

namespace grid {

// Read-only data grid bound to a statement of the database layer: banded or plain table
// view, indicator column, footer summaries, "no data" text, column chooser, group-by panel,
// sorting by header click. Follows the statement: reloads when it opens or closes, and its
// current row is the statement's current record.
class DataGrid : public QWidget
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // The component's own empty-grid text, shown unless a view sets another.
    static QString defaultEmptyText();

    // Structure; call before binding or between reloads.
    void setBanded(bool banded);       // false = plain table view (no band rows)
    int addBand(const GridBand& band); // returns the band index
    void addColumn(const GridColumn& column);
    int columnCount() const;
    const GridColumn& column(int index) const;
    void setBandWidth(int band, int width); // fixed width of a band; columns share it
    int bandWidth(int band) const;          // width in px as drawn
    int columnWidth(int column) const;      // width in px as drawn
    bool isBanded() const;
    // Widths the user gave columns by dragging their header edges, in grids whose columns
    // keep their listed widths (not autoWidth); 0 for a column left as listed. Setting an
    // empty list brings every column back to its listed width.
    QVector<int> userColumnWidths() const;
    void setUserColumnWidths(const QVector<int>& widths);
    int bandCount() const;
    const GridBand& band(int index) const;
    const QList<GridBand>& bands() const;
    int bandLevels() const; // band rows drawn above the column headers

    // Looks.
    void setEmptyText(const QString& text);
    QString emptyText() const;
    void setHeaderFontPixelSize(int px); // header, band header, indicator, footer
    void setGroupByBoxVisible(bool visible);
    void setColumnAutoWidth(bool stretch);      // columns stretched to the grid's width
    void setHeaderWrap(bool wrap);              // header texts wrapped
    void setColumnChooserEnabled(bool enabled); // from the indicator's header
    void setFooterVisible(bool visible);
    int headerFontPixelSize() const;
    bool isGroupByBoxVisible() const;
    bool columnAutoWidth() const;
    bool headerWrap() const;
    bool isColumnChooserEnabled() const;
    bool isFooterVisible() const;
    // Hint shown in an empty group-by panel.
    static QString defaultGroupByBoxText();

    // Data.
    void setDataSource(db::Statement* statement);
    db::Statement* dataSource() const;
    int rowCount() const;                           // data rows of the source
    int currentRow() const;                         // the source's current record, -1 when none
    QString displayText(int row, int column) const; // a cell as shown (source row)
    // Source rows drawn in the new-row colour until the next reload.
    void setHighlightedRows(const QSet<int>& sourceRows);
    QSet<int> highlightedRows() const;
    QString footerText(int column) const; // empty when the column has no summary
    QVariant footerValue(int column) const;

    // Sorting on raw values; a click on a column header toggles ascending/descending.
    void sortBy(int column, Qt::SortOrder order = Qt::AscendingOrder); // -1 = source order
    int sortColumn() const;
    Qt::SortOrder sortOrder() const;

    // Column chooser and grouping, also for tests. A grouped column leaves the header
    // while it is grouped and comes back when its grouping is removed.
    bool isColumnVisible(int column) const;
    void setColumnVisible(int column, bool visible);
    void showColumnChooser();
    void groupBy(int column);            // adds a grouping level
    void groupBy(int column, int level); // inserts (or moves) a grouping level
    void ungroup(int column);
    void clearGrouping();
    QList<int> groupedColumns() const;
    void expandAll();
    void collapseAll();

    GridSnapshot snapshot() const; // the grid as shown, for the export
    QTreeView* view() const;       // the row area
    // The name by which screen readers tell this grid (and its row area) from others: its
    // pane's caption, or its window's title.
    void setAccessibleCaption(const QString& caption);

signals:
    void currentRowChanged(int row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Private;
    Private* d;
};

} // namespace grid
