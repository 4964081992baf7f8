/*
 * Saves, restores and resets the board's pane heights and the layouts of its five grids. The
 * heights form one comma-separated setting, such as 200,150,200,180, while each grid is handed to
 * viewlayout under a common prefix. All three operations must use the same section, key and prefix
 * to find what was saved.
 */
#include "board/TabloLayout.h"

#include "app/Settings.h"
#include "app/ViewLayout.h"
#include "board/U_Tablo.h"
#include "grid/DataGrid.h"
#include "platform/Log.h"

#include <QStringList>

#include <exception>

namespace tablo {

namespace {

const QString PanesKey = QStringLiteral("TABLO_PANES");
const QString GridPrefix = QStringLiteral("TABLO");
constexpr int DefaultPaneHeight = 200;

QList<grid::DataGrid*> Grids(const TFrmTablo* board)
{
    return {board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4, board->cxGrid5};
}

} // namespace

QString LayoutSection()
{
    return viewlayout::Section();
}

void SaveLayout(const TFrmTablo* board)
{
    // A layout that cannot be kept is no reason to stop the dealer: the log tells it.
    try {
        QStringList heights;
        for (int h : board->wantedPaneHeights())
            heights << QString::number(h);
        WriteSetting(LayoutSection(), PanesKey, heights.join(QLatin1Char(',')));
    } catch (const std::exception& e) {
        qCWarning(lcBoard, "board layout not saved: %s", e.what());
    }
    // Outside the try, so the grids are still handled when the pane heights could not be written.
    for (const grid::DataGrid* grid : Grids(board))
        viewlayout::SaveGrid(GridPrefix, grid);
}

void RestoreLayout(TFrmTablo* board)
{
    const QStringList heights = ReadSetting(LayoutSection(), PanesKey).split(QLatin1Char(','));
    QVector<int> panes;
    for (const QString& h : heights) {
        bool ok = false;
        const int value = h.trimmed().toInt(&ok);
        // The first bad entry ends the reading: 200,150,0,180 yields two heights, too few to be
        // used below.
        if (!ok || value <= 0 || value > 10000)
            break;
        panes << value;
    }
    // All or nothing: with any count but four the board keeps the heights it has.
    if (panes.size() == 4)
        board->setWantedPaneHeights(panes);

    for (grid::DataGrid* grid : Grids(board))
        viewlayout::RestoreGrid(GridPrefix, grid);
}

void ResetLayout(TFrmTablo* board)
{
    // Applied before the setting is removed, so the board is reset even if the removal throws.
    board->setWantedPaneHeights({DefaultPaneHeight, DefaultPaneHeight, DefaultPaneHeight, DefaultPaneHeight});
    try {
        RemoveSetting(LayoutSection(), PanesKey);
    } catch (const std::exception& e) {
        qCWarning(lcBoard, "board layout not reset in the settings file: %s", e.what());
    }
    for (grid::DataGrid* grid : Grids(board))
        viewlayout::ResetGrid(GridPrefix, grid);
}

} // namespace tablo
