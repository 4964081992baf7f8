#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include "board/U_Tablo.h"

namespace grid {
class DataGrid;
}

namespace live {

// Keeps one trading board current while the dealer has asked for it: a change that concerns
// the board schedules a refresh, bursts are coalesced (one refresh running, at most one
// pending), and a refresh waits while a dialog of the board is open, a mouse drag is in
// progress or the main session is busy or down. An automatic refresh keeps each pane's
// current row (by its bid or deal id) and scroll position, and marks rows that were not
// there before for a few seconds. A failing automatic refresh reports nothing: it is tried
// again once the session is back.
// The main session is up and idle: not down (the connection watch restores it) and not
// running a statement (a caller waiting in a local event loop). Background reads wait for it.
bool MainSessionReady();

class BoardFollower : public QObject
{
    Q_OBJECT
public:
    explicit BoardFollower(TFrmTablo* board);

    // A change that concerns this board: refresh soon.
    void changed();

    TFrmTablo* board() const { return m_board; }
    int refreshCount() const { return m_refreshes; }
    bool isPending() const { return m_pending; }

    static constexpr int CoalesceMs = 25; // gathers a burst into one refresh
    static constexpr int RetryMs = 100;   // re-checks while the board must wait
    static constexpr int HighlightMs = 4000;

signals:
    // After every automatic refresh, successful or not.
    void refreshed(bool ok);

private:
    struct Pane
    {
        grid::DataGrid* grid = nullptr;
        QStringList keyFields; // what identifies a row: the id, and the side for deals
        QTimer* unmark = nullptr;
    };
    struct PaneState
    {
        bool active = false;
        QSet<QString> keys;
        QString current;
        int scroll = 0;
    };

    bool mustWait() const;
    void run();
    void refresh();
    QString rowKey(const Pane& pane, int row) const;
    PaneState capture(const Pane& pane) const;
    void restore(Pane& pane, const PaneState& before);

    QPointer<TFrmTablo> m_board;
    QList<Pane> m_panes;
    QTimer m_timer;
    bool m_pending = false;
    bool m_running = false;
    int m_refreshes = 0;
};

} // namespace live
