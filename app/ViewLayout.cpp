/*
 * Keeps the sort and column widths of a window's grids as text entries in the user settings file,
 * and puts them back or clears them. The view functions find the grids at any depth below the
 * window and hand each to the matching grid function. RestoreGrid parses what SaveGrid wrote and
 * checks it against the grid's present columns before applying it. The section name comes from
 * SessionContext.UserCode, which must already hold the trader's code when these run.
 */
#include "app/ViewLayout.h"

#include "app/Settings.h"
#include "grid/DataGrid.h"
#include "platform/Log.h"
#include "session/U_DM.h"

#include <QStringList>
#include <QWidget>

#include <exception>

namespace viewlayout {

namespace {

constexpr int MaxWidth = 10000;

// Prefix "TABLO", a grid named "grdDeals" and "SORT" give "TABLO_GRDDEALS_SORT". The object name
// is thus part of the stored format: renaming a grid loses its saved layout, and two grids of one
// name under a prefix would share entries.
QString Key(const QString& prefix, const grid::DataGrid* grid, const char* what)
{
    return QStringLiteral("%1_%2_%3").arg(prefix, grid->objectName().toUpper(), QLatin1String(what));
}

QString ViewPrefix(const QWidget* view)
{
    return view->objectName().toUpper();
}

} // namespace

QString Section()
{
    return QStringLiteral("LAYOUT_%1").arg(SessionContext.UserCode);
}

void SaveGrid(const QString& prefix, const grid::DataGrid* grid)
{
    // A layout that cannot be kept is no reason to stop the trader: the log tells it.
    try {
        const QString sortKey = Key(prefix, grid, "SORT");
        const int column = grid->sortColumn();
        // A negative column means no sort; removing the entry keeps an older sort from returning
        // at the next restore.
        if (column < 0)
            RemoveSetting(Section(), sortKey);
        else
            WriteSetting(Section(), sortKey,
                         QStringLiteral("%1,%2").arg(column).arg(
                             grid->sortOrder() == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC")));

        const QString widthsKey = Key(prefix, grid, "WIDTHS");
        const QVector<int> widths = grid->userColumnWidths();
        QStringList listed;
        bool any = false;
        for (int w : widths) {
            listed << QString::number(w);
            any = any || w > 0;
        }
        // Widths of "0,120,0" are stored, but all zeros say nothing beyond the listed widths, so
        // the entry is removed.
        if (any && !grid->columnAutoWidth())
            WriteSetting(Section(), widthsKey, listed.join(QLatin1Char(',')));
        else
            RemoveSetting(Section(), widthsKey);
    } catch (const std::exception& e) {
        qCWarning(lcApp, "layout of %s not saved: %s", qPrintable(Key(prefix, grid, "")), e.what());
    }
}

void RestoreGrid(const QString& prefix, grid::DataGrid* grid)
{
    // An absent entry splits into one empty part, which fails the conversion and leaves the grid's
    // sort alone. "2,DESC" sorts column 2 downwards; any other second word means ascending.
    const QStringList sort = ReadSetting(Section(), Key(prefix, grid, "SORT")).split(QLatin1Char(','));
    bool ok = false;
    const int column = sort.value(0).trimmed().toInt(&ok);
    if (ok && column >= 0 && column < grid->columnCount() && sort.size() == 2)
        grid->sortBy(column, sort.value(1).trimmed().compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0
                                 ? Qt::DescendingOrder
                                 : Qt::AscendingOrder);

    if (grid->columnAutoWidth())
        return;
    const QStringList listed = ReadSetting(Section(), Key(prefix, grid, "WIDTHS")).split(QLatin1Char(','));
    if (listed.size() != grid->columnCount())
        return; // written for other columns: the listed widths hold
    // Widths are collected first and applied together, so one bad number leaves the grid
    // untouched.
    QVector<int> widths;
    for (const QString& w : listed) {
        const int value = w.trimmed().toInt(&ok);
        if (!ok || value < 0 || value > MaxWidth)
            return;
        widths << value;
    }
    grid->setUserColumnWidths(widths);
}

void ResetGrid(const QString& prefix, grid::DataGrid* grid)
{
    // The grid is reset before the file is touched, so the trader sees the result even if the
    // removal fails; entries still in the file would then come back at the next restore.
    grid->sortBy(-1);
    grid->setUserColumnWidths({});
    try {
        RemoveSetting(Section(), Key(prefix, grid, "SORT"));
        RemoveSetting(Section(), Key(prefix, grid, "WIDTHS"));
    } catch (const std::exception& e) {
        qCWarning(lcApp, "layout of %s not reset in the settings file: %s", qPrintable(Key(prefix, grid, "")),
                  e.what());
    }
}

void SaveView(const QWidget* view)
{
    for (const grid::DataGrid* grid : view->findChildren<grid::DataGrid*>())
        SaveGrid(ViewPrefix(view), grid);
}

void RestoreView(QWidget* view)
{
    for (grid::DataGrid* grid : view->findChildren<grid::DataGrid*>())
        RestoreGrid(ViewPrefix(view), grid);
}

void ResetView(QWidget* view)
{
    for (grid::DataGrid* grid : view->findChildren<grid::DataGrid*>())
        ResetGrid(ViewPrefix(view), grid);
}

} // namespace viewlayout
