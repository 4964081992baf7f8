#pragma once

#include "grid/GridTypes.h"

#include <QList>
#include <QString>

namespace db {
class Statement;
}

// What each pane of the trading board reads and shows: its statement text, band caption and
// columns. Display names are looked up by scalar subqueries on the server.
namespace tablo {

struct PaneSpec
{
    QString sql;
    QString bandCaption;
    QList<grid::GridColumn> columns;
};

const PaneSpec& InfoPane();    // pane 1, SE_INFO
const PaneSpec& ReklamaPane(); // pane 2, SE_REKLAMA
const PaneSpec& MyZayPane();   // pane 3, SE_MYZAY
const PaneSpec& MeZayPane();   // pane 4, SE_MEZAY
const PaneSpec& DealPane();    // pane 5, SE_DEAL

// Declares a pane statement's binds: P_DAY (the day as "dd.mm.yyyy") and, where the text
// uses it, P_BANK (the participant's code).
void DeclarePaneParams(db::Statement* select);

} // namespace tablo
