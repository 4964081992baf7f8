#pragma once

#include "live/Notices.h"

#include <QFrame>
#include <QTimer>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace live {

// The notice in the main window: a panel in the lower right corner of the frame, over the
// views, listing the latest notices (newest first). It never takes the focus (no focus
// policy, shown without activation, a child of the frame rather than a window of its own),
// stays a few seconds and fades away; a click dismisses it at once. While the pointer is over
// it, it turns see-through and stays, so that the dealer can read the rows it covers (the
// new deal's row among them).
class NoticePanel : public QFrame
{
    Q_OBJECT
public:
    explicit NoticePanel(QWidget* frame);

    void show(const QList<Notice>& notices);
    QStringList lines() const; // titles and texts as shown
    bool isFading() const;

    static constexpr int MaxNotices = 4;
    static constexpr int HoldMs = 8000;
    static constexpr int FadeMs = 1500;
    static constexpr double SeeThrough = 0.2; // opacity under the pointer

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void render();

    QLabel* m_label;
    QList<Notice> m_shown;
    QTimer m_hold;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_fade;
};

} // namespace live
