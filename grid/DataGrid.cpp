/*
 * Joins a tree view, banded header, indicator strip, footer, group-by box and column chooser into
 * one grid over a GridModel fed by a db::Statement. Data changes run through reloadFromSource,
 * which reloads the model, recomputes the totals, reopens groups and restores the current row.
 * Structure and width changes run through relayout, which orders, hides and sizes the header
 * sections. The current row travels both ways between statement and view, with the syncing flag
 * stopping the echo, while the laying flag keeps relayout from nesting and its resizes from being
 * stored as the user's.
 */
#include "grid/DataGrid.h"

#include "db/Statement.h"
#include "grid/BandHeader.h"
#include "grid/ColumnChooser.h"
#include "grid/ColumnLayout.h"
#include "grid/GridFooter.h"
#include "grid/GridFormat.h"
#include "grid/GridModel.h"
#include "grid/GridStyle.h"
#include "grid/GridView.h"
#include "grid/GroupByBox.h"
#include "grid/IndicatorStrip.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <functional>

namespace grid {

// Holds the grid's state and the steps its public methods share. It is a QObject so that it can be
// the event filter of the view's viewport. The model is given the address of columns, so this
// object has to outlive the model. columns, chosen and userWidths run in parallel, one entry per
// column.
class DataGrid::Private : public QObject
{
public:
    explicit Private(DataGrid* grid) : q(grid) {}

    void relayout();
    void reloadFromSource();
    void computeFooter();
    void syncFromSource();
    void emitRow(int row);
    void applyGrouping(const QList<int>& columns);
    QSet<QString> expandedPaths() const;
    void restoreExpanded(const QSet<QString>& paths);
    QVector<int> visualOrder() const;
    QVector<bool> shownColumns() const;
    GridColumn summaryColumn(int column) const;
    void collectRows(const QModelIndex& parent, const QVector<int>& columns, QList<SheetRow>& rows) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    DataGrid* q;
    QList<GridColumn> columns;
    QList<GridBand> bands;
    QVector<bool> chosen;    // shown according to the column chooser
    QVector<int> userWidths; // dragged by the user; 0 = as listed
    bool banded = true;
    int headerPx = 15;
    bool autoWidth = false;
    bool wrap = false;
    bool chooserEnabled = false;
    // Turns null by itself when the statement is destroyed elsewhere, so it is tested before each
    // use.
    QPointer<db::Statement> statement;

    GridModel* model = nullptr;
    GridView* view = nullptr;
    BandHeader* header = nullptr;
    IndicatorStrip* strip = nullptr;
    GridFooter* footer = nullptr;
    GroupByBox* groupBox = nullptr;
    QScrollBar* hbar = nullptr;
    ColumnChooser* chooser = nullptr;

    QVector<QVariant> footerValues;
    // Set while the current row is being copied from one side to the other; the handlers of both
    // sides then do not copy it back.
    bool syncing = false;
    // Set while relayout runs.
    bool laying = false;
    // Row last announced by emitRow. -1 stands for no current row, so -2 matches neither that nor
    // a real row and forces the next announcement.
    int lastRow = -2;
    int fittedWidth = -1; // row area width the columns were last fitted to
};

// ---------------------------------------------------------------------------------------

DataGrid::DataGrid(QWidget* parent) : QWidget(parent), d(new Private(this))
{
    // The view comes first because the header, strip and footer are handed a pointer to it, and
    // the model is parented to it and goes when it is deleted.
    d->view = new GridView(this);
    d->header = new BandHeader(this, d->view);
    d->view->setHeader(d->header);
    d->model = new GridModel(&d->columns, d->view);
    d->view->setModel(d->model);
    d->view->setEmptyText(defaultEmptyText());
    d->strip = new IndicatorStrip(this, d->view, this);
    d->footer = new GridFooter(this, d->view, this);
    d->groupBox = new GroupByBox(this, this);
    d->hbar = new QScrollBar(Qt::Horizontal, this);
    d->hbar->setObjectName(QStringLiteral("hScrollBar"));
    d->hbar->hide();
    d->footer->hide();
    d->groupBox->hide();
    // What a screen reader says for each part; the grid and its rows take the caption that
    // the window gives them (setAccessibleCaption).
    d->strip->setAccessibleName(QStringLiteral("Индикатор текущей строки"));
    d->footer->setAccessibleName(QStringLiteral("Итоги"));
    d->groupBox->setAccessibleName(QStringLiteral("Панель группировки"));
    d->hbar->setAccessibleName(QStringLiteral("Горизонтальная прокрутка"));

    auto* layout = new QGridLayout(this);
    // The one-pixel margin keeps the child widgets off the frame drawn in paintEvent.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // The group-by box and the footer span both columns, while the strip takes the left one beside
    // the view. The scroll bar sits in the right column, under the view alone, and the view's row
    // takes all spare height.
    layout->addWidget(d->groupBox, 0, 0, 1, 2);
    layout->addWidget(d->strip, 1, 0);
    layout->addWidget(d->view, 1, 1);
    layout->addWidget(d->footer, 2, 0, 1, 2);
    layout->addWidget(d->hbar, 3, 1);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    // Needs the header, footer and group-by box to exist, since it hands the font to all three.
    setHeaderFontPixelSize(d->headerPx);
    setFocusProxy(d->view);

    // The horizontal scroll bar sits below the footer, so the view's own one stays hidden
    // and this one mirrors it.
    QScrollBar* inner = d->view->horizontalScrollBar();
    // The page and single steps are copied along with the range, so the slider length and the
    // arrow steps match the hidden bar. With nothing to scroll, max equals min and the bar
    // disappears.
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int min, int max) {
        d->hbar->setRange(min, max);
        d->hbar->setPageStep(inner->pageStep());
        d->hbar->setSingleStep(inner->singleStep());
        d->hbar->setVisible(max > min);
    });
    // The two bars set each other's value. The loop ends by itself because QScrollBar emits
    // nothing when the value is unchanged.
    connect(inner, &QScrollBar::valueChanged, d->hbar, &QScrollBar::setValue);
    connect(d->hbar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QScrollBar::valueChanged, d->footer, qOverload<>(&QWidget::update));
    connect(d->view->verticalScrollBar(), &QScrollBar::valueChanged, d->strip, qOverload<>(&QWidget::update));
    connect(d->view, &QTreeView::expanded, d->strip, qOverload<>(&QWidget::update));
    connect(d->view, &QTreeView::collapsed, d->strip, qOverload<>(&QWidget::update));
    connect(d->model, &QAbstractItemModel::modelReset, d->strip, qOverload<>(&QWidget::update));
    // A width is remembered when the user drags a section edge. Resizes made by relayout are
    // skipped through the laying flag, and under autoWidth the widths are computed, so none is
    // stored.
    connect(d->header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (!d->laying && !d->autoWidth && logical < d->userWidths.size())
            d->userWidths[logical] = size;
        d->footer->update();
        // A narrower or wider section can change how its caption wraps and so the header's height,
        // which makes the view place its parts anew.
        if (!d->laying && d->wrap)
            d->view->refreshGeometries();
    });
    // The selection model is created by setModel, so this connection has to come after it, and
    // giving the view another model would lose it.
    connect(d->view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        d->strip->update();
        if (d->syncing)
            return;
        const int row = d->model->sourceRow(current);
        // An index without a source row, such as none at all, leaves the statement on its row.
        if (row < 0 || !d->statement)
            return;
        // The flag makes the statement's currentRowChanged handler skip syncFromSource, since the
        // view is already on this row. That skipped call would also have announced the row, so
        // emitRow is called here directly.
        d->syncing = true;
        d->statement->setCurrentRow(row);
        d->syncing = false;
        d->emitRow(row);
    });
    d->view->viewport()->installEventFilter(d);
}

DataGrid::~DataGrid()
{
    // From here on no statement signal may reach the lambdas, which use d.
    if (d->statement)
        disconnect(d->statement, nullptr, this, nullptr);
    // The parts call back into this grid while they go; they go first.
    delete d->chooser;
    delete d->view;
    // eventFilter tests this pointer before it looks at the viewport.
    d->view = nullptr;
    delete d;
}

QString DataGrid::defaultEmptyText()
{
    return QStringLiteral("<Нет данных для отображения>");
}

QString DataGrid::defaultGroupByBoxText()
{
    return QStringLiteral("Перетащите сюда заголовок столбца для группировки по нему");
}

// --- structure --------------------------------------------------------------------------

void DataGrid::setBanded(bool banded)
{
    d->banded = banded;
    d->relayout();
}

bool DataGrid::isBanded() const
{
    return d->banded;
}

// The returned index is what a column's band and a sub-band's parent refer to. Bands are appended
// at the end, so earlier indexes keep their meaning.
int DataGrid::addBand(const GridBand& band)
{
    d->bands << band;
    d->relayout();
    return d->bands.size() - 1;
}

int DataGrid::bandCount() const
{
    return d->bands.size();
}

// The index must lie in 0 to bandCount() - 1, as at() does not tolerate others. The reference
// points into the list, so do not hold it across addBand.
const GridBand& DataGrid::band(int index) const
{
    return d->bands.at(index);
}

const QList<GridBand>& DataGrid::bands() const
{
    return d->bands;
}

// One more than the deepest nesting level: a top band with one sub-band gives 2. Without bands, or
// with banding off, the result is 0.
int DataGrid::bandLevels() const
{
    if (!d->banded)
        return 0;
    int levels = 0;
    for (int b = 0; b < d->bands.size(); ++b)
        levels = qMax(levels, BandLevel(d->bands, b) + 1);
    return levels;
}

void DataGrid::addColumn(const GridColumn& column)
{
    d->columns << column;
    d->chosen << true;
    d->userWidths << 0;
    // relayout returns early while the header's section count differs from the number of columns,
    // so the model is reloaded first.
    d->reloadFromSource();
    d->relayout();
}

int DataGrid::columnCount() const
{
    return d->columns.size();
}

const GridColumn& DataGrid::column(int index) const
{
    return d->columns.at(index);
}

// A width of 0 or less makes the band as wide as its visible parts ask for.
void DataGrid::setBandWidth(int band, int width)
{
    if (band < 0 || band >= d->bands.size())
        return;
    d->bands[band].width = width;
    d->relayout();
}

// Adds up the widths on screen, nested bands included, so the result can differ from the width set
// for the band when the user has dragged a column or the columns are stretched.
int DataGrid::bandWidth(int band) const
{
    int width = 0;
    for (int c = 0; c < d->columns.size(); ++c) {
        if (BandWithin(d->bands, d->columns[c].band, band))
            width += columnWidth(c);
    }
    return width;
}

int DataGrid::columnWidth(int column) const
{
    if (column < 0 || column >= d->columns.size() || d->header->isSectionHidden(column))
        return 0;
    return d->header->sectionSize(column);
}

QVector<int> DataGrid::userColumnWidths() const
{
    return d->userWidths;
}

// Missing and negative entries become 0, which means the listed width, and surplus ones are
// ignored: with three columns, {120, -5} is stored as 120, 0, 0.
void DataGrid::setUserColumnWidths(const QVector<int>& widths)
{
    for (int c = 0; c < d->userWidths.size(); ++c)
        d->userWidths[c] = qMax(0, widths.value(c));
    d->relayout();
}

// --- looks ------------------------------------------------------------------------------

void DataGrid::setEmptyText(const QString& text)
{
    d->view->setEmptyText(text);
}

QString DataGrid::emptyText() const
{
    return d->view->emptyText();
}

void DataGrid::setHeaderFontPixelSize(int px)
{
    d->headerPx = px;
    const QFont font = style::headerFont(px);
    d->header->setFont(font);
    d->footer->setFont(font);
    d->groupBox->setFont(font);
    // The font changes the size hints, so each part announces a new geometry before the view makes
    // room for the header.
    d->footer->updateGeometry();
    d->groupBox->updateGeometry();
    d->header->updateGeometry();
    d->view->refreshGeometries();
}

int DataGrid::headerFontPixelSize() const
{
    return d->headerPx;
}

// The group-by box and the footer start hidden; whether they are shown is their own state
// (shown to the grid, whatever the grid's own visibility).
void DataGrid::setGroupByBoxVisible(bool visible)
{
    d->groupBox->setVisible(visible);
}

bool DataGrid::isGroupByBoxVisible() const
{
    return !d->groupBox->isHidden();
}

void DataGrid::setColumnAutoWidth(bool stretch)
{
    d->autoWidth = stretch;
    d->relayout();
}

bool DataGrid::columnAutoWidth() const
{
    return d->autoWidth;
}

void DataGrid::setHeaderWrap(bool wrap)
{
    d->wrap = wrap;
    d->relayout();
}

bool DataGrid::headerWrap() const
{
    return d->wrap;
}

void DataGrid::setColumnChooserEnabled(bool enabled)
{
    d->chooserEnabled = enabled;
    d->strip->update();
}

bool DataGrid::isColumnChooserEnabled() const
{
    return d->chooserEnabled;
}

void DataGrid::setFooterVisible(bool visible)
{
    d->footer->setVisible(visible);
}

bool DataGrid::isFooterVisible() const
{
    return !d->footer->isHidden();
}

// --- data -------------------------------------------------------------------------------

void DataGrid::setDataSource(db::Statement* statement)
{
    // Dropping the old connections first also keeps a statement that is set twice from being
    // connected twice.
    if (d->statement)
        disconnect(d->statement, nullptr, this, nullptr);
    d->statement = statement;
    d->model->setStatement(statement);
    if (statement) {
        connect(statement, &db::Statement::activeChanged, this, [this] { d->reloadFromSource(); });
        connect(statement, &db::Statement::currentRowChanged, this, [this] {
            if (!d->syncing)
                d->syncFromSource();
        });
        // The QPointer is already null when destroyed is emitted. The model was given its own
        // pointer, so that is cleared before the reload, which then runs without a source.
        connect(statement, &QObject::destroyed, this, [this] {
            d->model->setStatement(nullptr);
            d->reloadFromSource();
        });
    }
    d->reloadFromSource();
}

db::Statement* DataGrid::dataSource() const
{
    return d->statement;
}

int DataGrid::rowCount() const
{
    return d->model->sourceRowCount();
}

// Gives -1 without a statement or with an inactive one.
int DataGrid::currentRow() const
{
    if (!d->statement || !d->statement->isActive())
        return -1;
    return d->statement->currentRow();
}

void DataGrid::setHighlightedRows(const QSet<int>& sourceRows)
{
    d->model->setHighlightedRows(sourceRows);
}

QSet<int> DataGrid::highlightedRows() const
{
    return d->model->highlightedRows();
}

QString DataGrid::displayText(int row, int column) const
{
    return d->model->displayText(row, column);
}

QVariant DataGrid::footerValue(int column) const
{
    return d->footerValues.value(column);
}

QString DataGrid::footerText(int column) const
{
    if (column < 0 || column >= d->columns.size() || d->columns[column].summary == SummaryKind::None)
        return QString();
    return FormatCell(footerValue(column), d->summaryColumn(column), QLocale());
}

// --- sorting, chooser, grouping ---------------------------------------------------------

void DataGrid::sortBy(int column, Qt::SortOrder order)
{
    // Groups are remembered by path rather than by model index, because an index need not survive
    // the new order. After sorting, syncFromSource puts the view back on the statement's row,
    // wherever that now lies.
    const QSet<QString> expanded = d->expandedPaths();
    d->model->setSort(column, order);
    d->restoreExpanded(expanded);
    d->syncFromSource();
    d->header->viewport()->update();
}

int DataGrid::sortColumn() const
{
    return d->model->sortColumn();
}

Qt::SortOrder DataGrid::sortOrder() const
{
    return d->model->sortOrder();
}

// Reports the chooser's setting, so a grouped column still counts as visible although its header
// section is hidden.
bool DataGrid::isColumnVisible(int column) const
{
    return d->chosen.value(column, false);
}

void DataGrid::setColumnVisible(int column, bool visible)
{
    // Leaving early when nothing changes avoids a needless layout and chooser reload.
    if (column < 0 || column >= d->chosen.size() || d->chosen[column] == visible)
        return;
    d->chosen[column] = visible;
    d->relayout();
    if (d->chooser && d->chooser->isVisible())
        d->chooser->reload();
}

void DataGrid::showColumnChooser()
{
    if (!d->chooser)
        d->chooser = new ColumnChooser(this);
    // The list is filled before the pop-up is placed and shown, so it opens with current check
    // marks and at its final size.
    d->chooser->reload();
    const QRect corner = d->strip->cornerRect();
    d->chooser->move(d->strip->mapToGlobal(corner.bottomLeft() + QPoint(0, 1)));
    d->chooser->show();
}

void DataGrid::groupBy(int column)
{
    groupBy(column, d->model->grouping().size());
}

// Moves the column if it is already grouped. The level counts positions after its removal: with
// grouping 3, 5, 7, groupBy(3, 2) first leaves 5, 7 and then gives 5, 7, 3. Levels out of range
// are clamped to the first or last place.
void DataGrid::groupBy(int column, int level)
{
    if (column < 0 || column >= d->columns.size())
        return;
    QList<int> grouping = d->model->grouping();
    grouping.removeAll(column);
    grouping.insert(qBound(0, level, int(grouping.size())), column);
    d->applyGrouping(grouping);
}

void DataGrid::ungroup(int column)
{
    QList<int> grouping = d->model->grouping();
    // A column that was not grouped costs no regrouping.
    if (grouping.removeAll(column) > 0)
        d->applyGrouping(grouping);
}

void DataGrid::clearGrouping()
{
    d->applyGrouping({});
}

QList<int> DataGrid::groupedColumns() const
{
    return d->model->grouping();
}

void DataGrid::expandAll()
{
    d->view->expandAll();
}

void DataGrid::collapseAll()
{
    d->view->collapseAll();
}

void DataGrid::setAccessibleCaption(const QString& caption)
{
    setAccessibleName(caption);
    d->view->setAccessibleName(caption);
    d->header->setAccessibleName(caption);
}

QTreeView* DataGrid::view() const
{
    return d->view;
}

// --- the grid as shown ------------------------------------------------------------------

GridSnapshot DataGrid::snapshot() const
{
    // Copies what the grid shows now: visible columns in screen order, bands as column ranges,
    // rows of open groups and the footer. The title is the first non-empty caption of a top band,
    // or else the object name.
    GridSnapshot s;
    for (const GridBand& band : d->bands) {
        if (band.parent < 0 && s.title.isEmpty())
            s.title = band.caption;
    }
    if (s.title.isEmpty())
        s.title = objectName();

    QVector<int> shown;
    for (int logical : d->visualOrder()) {
        if (!d->header->isSectionHidden(logical))
            shown << logical;
    }
    for (int c : std::as_const(shown)) {
        const GridColumn& column = d->columns[c];
        SheetColumn sheet;
        sheet.caption = column.caption;
        sheet.kind = column.kind;
        sheet.format = column.format;
        sheet.widthPx = d->header->sectionSize(c);
        // A column without a horizontal alignment of its own gets right for numbers and left for
        // the rest; vertical flags are dropped.
        if (!(column.cellAlign & Qt::AlignHorizontal_Mask))
            sheet.align = column.kind == DisplayKind::Number ? Qt::AlignRight : Qt::AlignLeft;
        else
            sheet.align = column.cellAlign & Qt::AlignHorizontal_Mask;
        s.columns << sheet;
    }

    s.bandLevels = bandLevels();
    if (s.bandLevels > 0) {
        for (int b = 0; b < d->bands.size(); ++b) {
            int first = -1;
            int count = 0;
            for (int i = 0; i < shown.size(); ++i) {
                // visualOrder keeps the columns of a band side by side, so a first position and a
                // count describe it. With two shown columns in band 0 and one in band 1, band 1
                // gets first 2 and count 1. A band with no shown column is left out.
                if (BandWithin(d->bands, d->columns[shown[i]].band, b)) {
                    if (first < 0)
                        first = i;
                    ++count;
                }
            }
            if (first >= 0)
                s.bands << SheetBand{d->bands[b].caption, BandLevel(d->bands, b), first, count};
        }
        // Puts the bands in reading order, level by level and left to right, as they may have been
        // added in another order.
        std::stable_sort(s.bands.begin(), s.bands.end(), [](const SheetBand& a, const SheetBand& b) {
            return a.level != b.level ? a.level < b.level : a.firstColumn < b.firstColumn;
        });
    }

    d->collectRows(QModelIndex(), shown, s.rows);

    s.hasFooter = isFooterVisible();
    if (s.hasFooter) {
        // Each shown column adds one entry to both lists, empty when it has no summary, so that
        // positions match s.columns.
        for (int c : std::as_const(shown)) {
            const bool has = d->columns[c].summary != SummaryKind::None;
            s.footer << (has ? d->footerValues.value(c) : QVariant());
            s.footerFormat << (has ? d->summaryColumn(c).format : QString());
        }
    }
    return s;
}

void DataGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(128, 128, 128));
    // drawRect with a one-pixel pen reaches one pixel beyond the given width and height, so the
    // rectangle is shrunk by one to keep its right and bottom edges inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// --- Private ----------------------------------------------------------------------------

QVector<bool> DataGrid::Private::shownColumns() const
{
    // A grouped column is hidden in the header whatever the chooser says, and comes back by itself
    // once it is ungrouped.
    QVector<bool> shown(columns.size());
    const QList<int>& grouping = model->grouping();
    for (int c = 0; c < columns.size(); ++c)
        shown[c] = chosen.value(c) && !grouping.contains(c);
    return shown;
}

// Gives the logical column indexes from left to right. With top bands 0 and 1, and columns 0, 1, 2
// in no band, band 1 and band 0, the order is 2, 1, 0.
QVector<int> DataGrid::Private::visualOrder() const
{
    QVector<int> order;
    order.reserve(columns.size());
    if (banded && !bands.isEmpty()) {
        // Columns lie under their band: bands depth first, sub-bands before own columns.
        std::function<void(int)> visit = [&](int band) {
            for (int b = 0; b < bands.size(); ++b) {
                if (bands[b].parent == band && b != band)
                    visit(b);
            }
            for (int c = 0; c < columns.size(); ++c) {
                if (columns[c].band == band)
                    order << c;
            }
        };
        for (int b = 0; b < bands.size(); ++b) {
            if (bands[b].parent < 0)
                visit(b);
        }
    }
    // Picks up the columns not reached through a band. Without banding that is all of them, in
    // list order.
    for (int c = 0; c < columns.size(); ++c) {
        if (!order.contains(c))
            order << c;
    }
    return order;
}

// Applies visibility, order and widths to the header. It returns at once when called from within
// itself, or while the header does not yet have a section for each column.
void DataGrid::Private::relayout()
{
    if (laying || header->count() != columns.size())
        return;
    laying = true;
    const QVector<bool> shown = shownColumns();
    // With autoWidth the sections cannot be dragged, since their widths follow from the viewport.
    header->setSectionResizeMode(autoWidth ? QHeaderView::Fixed : QHeaderView::Interactive);
    const QVector<int> order = visualOrder();
    // Positions are filled from the left. Each later section comes from further right, so the ones
    // already placed stay put.
    for (int v = 0; v < order.size(); ++v) {
        const int from = header->visualIndex(order[v]);
        if (from != v)
            header->moveSection(from, v);
    }
    // Fitting the columns can show or hide the vertical scroll bar (the header's height
    // changes with wrapped captions), which changes the width to fit; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        const int available = view->viewport()->width();
        // Recorded so that eventFilter can tell whether the viewport has changed width since this
        // fit.
        fittedWidth = available;
        const QVector<int> widths = ComputeColumnWidths(columns, bands, shown, banded, autoWidth, available);
        for (int c = 0; c < columns.size(); ++c) {
            // The section is shown before it is sized. A dragged width wins over the computed one
            // except under autoWidth, which ignores it but keeps it: a column dragged to 120
            // returns to 120 when stretching is turned off.
            header->setSectionHidden(c, !shown[c]);
            if (shown[c])
                header->resizeSection(c, !autoWidth && userWidths[c] > 0 ? userWidths[c] : widths[c]);
        }
        header->updateGeometry();
        view->refreshGeometries();
        // Without autoWidth the widths do not depend on the viewport, so one round is enough.
        if (!autoWidth || view->viewport()->width() == available)
            break;
    }
    header->viewport()->update();
    footer->update();
    strip->update();
    laying = false;
}

// The open groups have to be read before the reload, and the totals after it, from the new rows.
// Resetting lastRow makes the current row be announced again even if its number is the same,
// because it may now hold other data.
void DataGrid::Private::reloadFromSource()
{
    const QSet<QString> expanded = expandedPaths();
    model->reload();
    computeFooter();
    restoreExpanded(expanded);
    lastRow = -2;
    syncFromSource();
    footer->update();
    strip->update();
}

// Describes a footer value as a number column for FormatCell. An empty summary format falls back
// to the column's own, except for a count, where a two-decimal format would show 12 rows as 12.00.
GridColumn DataGrid::Private::summaryColumn(int column) const
{
    const GridColumn& source = columns[column];
    GridColumn summary;
    summary.kind = DisplayKind::Number;
    summary.format = source.summaryFormat;
    if (summary.format.isEmpty() && source.summary != SummaryKind::Count)
        summary.format = source.format;
    return summary;
}

void DataGrid::Private::computeFooter()
{
    // Resizes the list to the columns and clears old totals in one step.
    footerValues.fill(QVariant(), columns.size());
    const int rows = model->sourceRowCount();
    for (int c = 0; c < columns.size(); ++c) {
        const SummaryKind kind = columns[c].summary;
        if (kind == SummaryKind::None)
            continue;
        // Counts source rows, including those where this column is empty.
        if (kind == SummaryKind::Count) {
            footerValues[c] = qlonglong(rows);
            continue;
        }
        double sum = 0;
        int counted = 0;
        for (int r = 0; r < rows; ++r) {
            const QVariant v = model->rawValue(r, c);
            if (IsNumeric(v)) {
                sum += v.toDouble();
                ++counted;
            }
        }
        // Empty values take no part; with none at all the summary shows nothing.
        if (counted > 0)
            footerValues[c] = kind == SummaryKind::Sum ? sum : sum / counted;
    }
}

// Both directions of the row exchange end here, and repeats are dropped, so listeners hear of a
// row once until it changes or a reload resets lastRow.
void DataGrid::Private::emitRow(int row)
{
    if (row == lastRow)
        return;
    lastRow = row;
    emit q->currentRowChanged(row);
}

// Moves the view to the statement's current row, or to no row when the statement is missing or
// inactive.
void DataGrid::Private::syncFromSource()
{
    const int row = (statement && statement->isActive()) ? statement->currentRow() : -1;
    const QModelIndex index = model->indexOfSourceRow(row);
    syncing = true;
    if (index.isValid()) {
        // The groups above the row are opened, since a row in a closed group could not be scrolled
        // to. A closed group therefore reopens when the current row is inside it.
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            view->expand(p);
        // NoUpdate moves the current index without changing the selection.
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        view->scrollTo(index);
    } else {
        view->selectionModel()->clearCurrentIndex();
    }
    syncing = false;
    strip->update();
    // Announced after syncing is cleared, so a listener that moves the current row again is
    // handled like any other change.
    emitRow(row);
}

// relayout follows setGrouping because the grouping decides which columns are hidden. The groups
// are reopened before syncFromSource scrolls, so the row is brought into view among the final
// rows.
void DataGrid::Private::applyGrouping(const QList<int>& grouping)
{
    const QSet<QString> expanded = expandedPaths();
    model->setGrouping(grouping);
    relayout();
    restoreExpanded(expanded);
    syncFromSource();
    groupBox->updateGeometry();
    groupBox->update();
}

QSet<QString> DataGrid::Private::expandedPaths() const
{
    QSet<QString> paths;
    if (model->grouping().isEmpty())
        return paths;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int rows = model->rowCount(parent);
        for (int r = 0; r < rows; ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            // A level is taken to hold either groups or plain rows, so the first plain row ends
            // the walk there and large levels are not scanned.
            if (!model->isGroup(index))
                return;
            if (view->isExpanded(index)) {
                paths.insert(model->groupPath(index));
                // Closed groups are not entered, so open groups inside a closed one are not
                // remembered.
                walk(index);
            }
        }
    };
    walk(QModelIndex());
    return paths;
}

void DataGrid::Private::restoreExpanded(const QSet<QString>& paths)
{
    if (paths.isEmpty() || model->grouping().isEmpty())
        return;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int rows = model->rowCount(parent);
        for (int r = 0; r < rows; ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            if (!model->isGroup(index))
                return;
            // A parent is opened before its children are looked at. Paths that no longer exist are
            // ignored, and groups that are new stay as the view has them.
            if (paths.contains(model->groupPath(index))) {
                view->expand(index);
                walk(index);
            }
        }
    };
    walk(QModelIndex());
}

// Walks the tree depth first and appends rows as they appear on screen. A closed group adds its
// heading row alone, and group rows carry text but no cells. Plain rows carry raw values in the
// order of the shown columns, so formatting is left to the receiver.
void DataGrid::Private::collectRows(const QModelIndex& parent, const QVector<int>& shown, QList<SheetRow>& rows) const
{
    const int count = model->rowCount(parent);
    for (int r = 0; r < count; ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        SheetRow row;
        row.level = model->groupLevel(index);
        if (model->isGroup(index)) {
            row.isGroup = true;
            row.groupText = model->groupText(index);
            rows << row;
            if (view->isExpanded(index))
                collectRows(index, shown, rows);
            continue;
        }
        const int source = model->sourceRow(index);
        row.cells.reserve(shown.size());
        for (int c : shown)
            row.cells << model->rawValue(source, c);
        rows << row;
    }
}

bool DataGrid::Private::eventFilter(QObject* watched, QEvent* event)
{
    if (view && watched == view->viewport()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Move:
            // A viewport laid out while hidden may reach its final size without a resize
            // event of its own, so the width is compared rather than the event trusted.
            if (autoWidth && view->viewport()->width() != fittedWidth) {
                // relayout would return at once while laying is set, so the call is queued to run
                // after the present one. With this object as its context, a queued call is dropped
                // if the object is destroyed first.
                if (laying)
                    QMetaObject::invokeMethod(
                        this, [this] { relayout(); }, Qt::QueuedConnection);
                else
                    relayout();
            }
            strip->update();
            footer->update();
            break;
        default:
            break;
        }
    }
    // The event is watched, not consumed, so the viewport still handles it.
    return false;
}

} // namespace grid
