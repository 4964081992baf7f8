#include "board/TabloLayout.h"

#include "app/Settings.h"
#include "board/U_Tablo.h"
#include "grid/DataGrid.h"
#include "platform/Log.h"
#include "session/U_DM.h"

#include <QStringList>

#include <exception>

namespace tablo {

namespace {

const QString PanesKey = QStringLiteral("TABLO_PANES");
constexpr int DefaultPaneHeight = 200;

QList<grid::DataGrid*> Grids(const TFrmTablo* board)
{
    return {board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4, board->cxGrid5};
}

QString SortKey(const grid::DataGrid* grid)
{
    return QStringLiteral("TABLO_%1_SORT").arg(grid->objectName().toUpper());
}

} // namespace

QString LayoutSection()
{
    return QStringLiteral("LAYOUT_%1").arg(SessionContext.UserCode);
}

void SaveLayout(const TFrmTablo* board)
{
    // A layout that cannot be kept is no reason to stop the dealer: the log tells it.
    try {
        QStringList heights;
        for (int h : board->wantedPaneHeights())
            heights << QString::number(h);
        WriteSetting(LayoutSection(), PanesKey, heights.join(QLatin1Char(',')));
        for (const grid::DataGrid* grid : Grids(board)) {
            const int column = grid->sortColumn();
            if (column < 0)
                RemoveSetting(LayoutSection(), SortKey(grid));
            else
                WriteSetting(LayoutSection(), SortKey(grid),
                             QStringLiteral("%1,%2").arg(column).arg(
                                 grid->sortOrder() == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC")));
        }
    } catch (const std::exception& e) {
        qCWarning(lcBoard, "board layout not saved: %s", e.what());
    }
}

void RestoreLayout(TFrmTablo* board)
{
    const QStringList heights = ReadSetting(LayoutSection(), PanesKey).split(QLatin1Char(','));
    QVector<int> panes;
    for (const QString& h : heights) {
        bool ok = false;
        const int value = h.trimmed().toInt(&ok);
        if (!ok || value <= 0 || value > 10000)
            break;
        panes << value;
    }
    if (panes.size() == 4)
        board->setWantedPaneHeights(panes);

    for (grid::DataGrid* grid : Grids(board)) {
        const QStringList sort = ReadSetting(LayoutSection(), SortKey(grid)).split(QLatin1Char(','));
        bool ok = false;
        const int column = sort.value(0).trimmed().toInt(&ok);
        if (ok && column >= 0 && column < grid->columnCount() && sort.size() == 2)
            grid->sortBy(column, sort.value(1).trimmed().compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0
                                     ? Qt::DescendingOrder
                                     : Qt::AscendingOrder);
    }
}

void ResetLayout(TFrmTablo* board)
{
    board->setWantedPaneHeights({DefaultPaneHeight, DefaultPaneHeight, DefaultPaneHeight, DefaultPaneHeight});
    for (grid::DataGrid* grid : Grids(board))
        grid->sortBy(-1);
    try {
        RemoveSetting(LayoutSection(), PanesKey);
        for (const grid::DataGrid* grid : Grids(board))
            RemoveSetting(LayoutSection(), SortKey(grid));
    } catch (const std::exception& e) {
        qCWarning(lcBoard, "board layout not reset in the settings file: %s", e.what());
    }
}

} // namespace tablo
