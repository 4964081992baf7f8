#pragma once

#include "live/LiveOptions.h"
#include "live/Notices.h"

#include <QObject>
#include <QTimer>

namespace db {
class Statement;
}

namespace live {

// Reads, on the main session, what the notices compare (firm offers to my participant, its
// deals and its firm bids of the day) whenever a change concerns my participant, and hands
// the differences to the notice. Readings are coalesced like board refreshes and wait while
// the session is busy or down. The first reading after start() is the baseline: what was
// there before the dealer asked for notices gives none.
class NoticeWatch : public QObject
{
    Q_OBJECT
public:
    explicit NoticeWatch(QObject* parent = nullptr);

    void setOptions(const LiveOptions& options) { m_options = options; }
    void start();
    void stop();
    bool isStarted() const { return m_started; }
    // A change that concerns my participant.
    void changed();
    int readCount() const { return m_reads; }

    // Reads the rows now; throws DbError.
    NoticeSnapshot read();

signals:
    void noticed(const QList<live::Notice>& notices);

private:
    void run();

    db::Statement* SE_LIVE_NOTICES = nullptr;
    QTimer m_timer;
    NoticeSnapshot m_last;
    LiveOptions m_options;
    QString m_lastDay; // the day and participant of the last reading: another one starts afresh
    int m_lastBank = 0;
    bool m_started = false;
    bool m_haveBaseline = false;
    bool m_pending = false;
    int m_reads = 0;
};

} // namespace live
