#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace db {
class Session;
}

// What the dealer sees while a call to the exchange is in flight. From the call's start the
// terminal's windows take no input (mouse, keys, wheel, closing): they keep painting, but no
// second handler can start, and nothing pressed meanwhile runs later. After about a second
// an overlay over the active window says "Ожидание ответа биржи…" with the time waited and
// offers "Отменить", which cancels the call (the session then checks the outcome of a bid
// action). Other programs are not affected.
class TBusyWait : public QObject
{
    Q_OBJECT
public:
    static constexpr int OverlayDelayMs = 1000;

    explicit TBusyWait(db::Session* session, QObject* parent = nullptr);
    ~TBusyWait() override;

    // The overlay widget while shown (objectName "BusyOverlay"), for tests.
    QWidget* overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void started();
    void finished();
    void showOverlay();
    void tick();
    void cancelClicked();
    void outcomeCheck();
    void setPhase(const QString& text);

    db::Session* m_session;
    int m_depth = 0;
    QElapsedTimer m_elapsed;
    QTimer m_delay;
    QTimer m_clock;
    QString m_phase;
    QPointer<QWidget> m_overlay;
    // Children of the overlay, which dies with the window it covers.
    QPointer<QLabel> m_text;
    QPointer<QLabel> m_time;
    QPointer<QPushButton> m_cancel;
};
