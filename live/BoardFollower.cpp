/*
 * Keeps the board's five grids current without disturbing the person using them. A call to
 * changed() marks a refresh as owed and starts a single-shot timer; run() then either puts the
 * refresh off while mustWait() holds or carries it out. Around the board's UpdateData(), refresh()
 * takes a picture of each pane with capture() and hands it to restore(), which finds rows again by
 * key, since their positions can shift on reload. The flags m_pending and m_running carry the
 * state between calls.
 */
#include "live/BoardFollower.h"

#include "board/U_Tablo.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "platform/Log.h"
#include "session/U_DM.h"

#include <libpq-fe.h>

#include <QApplication>
#include <QDialog>
#include <QScrollBar>
#include <QTreeView>

namespace live {

// Idle means connected with no command running and no transaction block open, so a refresh never
// lands inside a transaction on this session.
bool MainSessionReady()
{
    db::Session* session = CurrentSession();
    return session && session->isConnected() && PQtransactionStatus(session->rawHandle()) == PQTRANS_IDLE;
}

BoardFollower::BoardFollower(TFrmTablo* board) : QObject(board), m_board(board)
{
    const QList<QPair<grid::DataGrid*, QStringList>> panes{
        {board->cxGrid1, {QStringLiteral("IN_ID")}},
        {board->cxGrid2, {QStringLiteral("RE_ID")}},
        {board->cxGrid3, {QStringLiteral("ZA_ID")}},
        {board->cxGrid4, {QStringLiteral("ZA_ID")}},
        // A deal between two traders of one participant is listed once per side.
        {board->cxGrid5, {QStringLiteral("BI_ID"), QStringLiteral("BI_BUYSALE")}},
    };
    for (const auto& entry : panes) {
        grid::DataGrid* grid = entry.first;
        Pane pane;
        pane.grid = grid;
        pane.keyFields = entry.second;
        pane.unmark = new QTimer(this);
        pane.unmark->setSingleShot(true);
        pane.unmark->setInterval(HighlightMs);
        // Passing the grid as context object drops the connection if the grid is destroyed, so the
        // captured pointer is not used afterwards.
        connect(pane.unmark, &QTimer::timeout, grid, [grid] { grid->setHighlightedRows({}); });
        m_panes << pane;
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BoardFollower::run);
}

void BoardFollower::changed()
{
    m_pending = true;
    // A running timer is not restarted, so a steady stream of changes cannot keep postponing the
    // refresh: ten calls within one interval lead to one run.
    if (!m_timer.isActive() && !m_running)
        m_timer.start(CoalesceMs);
}

bool BoardFollower::mustWait() const
{
    if (!MainSessionReady())
        return true;
    // A held button is a drag of a splitter, a column, a scroll bar or a row in progress.
    if (QApplication::mouseButtons() != Qt::NoButton)
        return true;
    // A dialog of this board (bid entry, a message box of an action) is open.
    for (const QDialog* dialog : m_board->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

void BoardFollower::run()
{
    if (!m_board || !m_pending || m_running)
        return;
    if (mustWait()) {
        m_timer.start(RetryMs);
        return;
    }
    // Cleared before the refresh, not after, so that a changed() arriving meanwhile sets it again
    // and is not lost.
    m_pending = false;
    m_running = true;
    refresh();
    m_running = false;
    if (m_pending)
        m_timer.start(CoalesceMs);
}

void BoardFollower::refresh()
{
    QList<PaneState> before;
    for (const Pane& pane : m_panes)
        before << capture(pane);
    bool ok = true;
    try {
        m_board->UpdateData();
    } catch (const std::exception& e) {
        // Background work reports nothing; the refresh is owed until it succeeds.
        qCInfo(lcLive) << "automatic refresh failed:" << e.what();
        ok = false;
        m_pending = true;
    }
    ++m_refreshes;
    // Done after a failure too, since UpdateData() may have reloaded some panes before it threw.
    for (int i = 0; i < m_panes.size(); ++i)
        restore(m_panes[i], before[i]);
    if (!ok)
        m_timer.start(RetryMs);
    emit refreshed(ok);
}

// The separator ends every field, so "1","23" and "12","3" give different keys, and a key is never
// empty even if a column is missing.
QString BoardFollower::rowKey(const Pane& pane, int row) const
{
    const db::Statement* source = pane.grid->dataSource();
    QString key;
    for (const QString& field : pane.keyFields) {
        const int column = source->columnIndex(field);
        key += (column < 0 ? QString() : source->value(row, column).toString()) + QLatin1Char('\x1f');
    }
    return key;
}

BoardFollower::PaneState BoardFollower::capture(const Pane& pane) const
{
    PaneState state;
    const db::Statement* source = pane.grid->dataSource();
    if (!source || !source->isActive())
        return state;
    state.active = true;
    for (int row = 0; row < source->rowCount(); ++row)
        state.keys.insert(rowKey(pane, row));
    if (source->currentRow() >= 0)
        state.current = rowKey(pane, source->currentRow());
    state.scroll = pane.grid->view()->verticalScrollBar()->value();
    return state;
}

void BoardFollower::restore(Pane& pane, const PaneState& before)
{
    db::Statement* source = pane.grid->dataSource();
    if (!source || !source->isActive())
        return;
    QSet<int> fresh;
    int current = -1;
    for (int row = 0; row < source->rowCount(); ++row) {
        const QString key = rowKey(pane, row);
        // A pane that had no active data before gets no highlights; otherwise its first load would
        // mark every row as new.
        if (before.active && !before.keys.contains(key))
            fresh.insert(row);
        if (current < 0 && !before.current.isEmpty() && key == before.current)
            current = row;
    }
    if (current >= 0 && current != source->currentRow())
        source->setCurrentRow(current);
    // Set after the current row, so that any scrolling caused by selecting it is overridden.
    if (before.active)
        pane.grid->view()->verticalScrollBar()->setValue(before.scroll);
    if (!fresh.isEmpty()) {
        pane.grid->setHighlightedRows(fresh);
        // Starting again while still running restarts the full interval, so the newest rows get
        // their whole highlight time.
        pane.unmark->start();
    }
}

} // namespace live
