/*
 * Shows notices in a corner of the frame and takes them away again. show() stacks the new ones,
 * sizes and places the panel, and starts m_hold; when that runs out m_fade lowers the opacity, and
 * its end hides the panel and empties m_shown. Hovering suspends this cycle, leaving restarts it
 * from full opacity, and a mouse press ends it at once.
 */
#include "live/NoticePanel.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace live {

NoticePanel::NoticePanel(QWidget* frame) : QFrame(frame)
{
    setObjectName(QStringLiteral("pnLiveNotice"));
    setAccessibleName(QStringLiteral("Уведомление"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 250, 205));
    pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
    setPalette(pal);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("lbLiveNotice"));
    m_label->setTextFormat(Qt::RichText);
    m_label->setFocusPolicy(Qt::NoFocus);
    // With no text interaction the label ignores mouse presses, so they reach the panel's own
    // mousePressEvent().
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(m_label);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(FadeMs);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    // finished comes only when the fade runs to its end; stop() does not emit it, so interrupting
    // the fade keeps the notices.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        hide();
        m_shown.clear();
    });
    m_hold.setSingleShot(true);
    m_hold.setInterval(HoldMs);
    connect(&m_hold, &QTimer::timeout, m_fade, [this] { m_fade->start(); });

    frame->installEventFilter(this);
    hide();
}

void NoticePanel::show(const QList<Notice>& notices)
{
    // Prepending one by one reverses the list: with C on show, A and B give B, A, C, and the
    // oldest fall off the end.
    for (const Notice& notice : notices)
        m_shown.prepend(notice);
    while (m_shown.size() > MaxNotices)
        m_shown.removeLast();
    render();
    m_fade->stop();
    m_opacity->setOpacity(1.0);
    place();
    QFrame::show();
    raise();
    m_hold.start();
}

QStringList NoticePanel::lines() const
{
    QStringList result;
    for (const Notice& notice : m_shown)
        result << notice.title << notice.text;
    return result;
}

bool NoticePanel::isFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

void NoticePanel::render()
{
    QString html;
    for (const Notice& notice : m_shown) {
        if (!html.isEmpty())
            html += QStringLiteral("<hr>");
        // The label shows rich text, so titles and texts are escaped to keep a "<" in them from
        // being read as markup.
        html += QStringLiteral("<b>%1</b><br>%2").arg(notice.title.toHtmlEscaped(), notice.text.toHtmlEscaped());
    }
    m_label->setText(html);
    adjustSize();
}

void NoticePanel::place()
{
    const QWidget* frame = parentWidget();
    const int margin = 16;
    // Above the status bar, whatever the frame's layout.
    int bottom = frame->height();
    for (const QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != this && child->isVisible() && child->inherits("QStatusBar"))
            bottom = qMin(bottom, child->y());
    }
    // In a frame 1000 wide with the status bar at 680, a 300 by 100 panel goes to 684, 564. The
    // lower bound of 0 keeps its top left corner inside a small frame.
    move(qMax(0, frame->width() - width() - margin), qMax(0, bottom - height() - margin));
}

void NoticePanel::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    m_hold.stop();
    m_fade->stop();
    hide();
    m_shown.clear();
}

void NoticePanel::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    m_hold.stop();
    m_fade->stop();
    m_opacity->setOpacity(SeeThrough);
}

void NoticePanel::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    // Hiding the panel under the mouse can also bring a leave event; the hold must not restart for
    // a hidden, emptied panel.
    if (!isVisible())
        return;
    m_opacity->setOpacity(1.0);
    m_hold.start();
}

bool NoticePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace live
