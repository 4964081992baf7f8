/*
 * Holds back user input while a session call is running and shows an overlay when the call takes
 * long. The session's signals drive it: the first callStarted installs an application-wide event
 * filter and starts the delay timer, the timer builds the overlay, and the last callFinished takes
 * everything down again. m_depth counts nested calls and decides which start and which finish do
 * this work. The timers can fire only if events are processed during the call.
 */
#include "app/BusyWait.h"

#include "db/Session.h"
#include "platform/Log.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Input that could start something or close a window; painting, timers, moves of the
// mouse and everything else go on.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

} // namespace

TBusyWait::TBusyWait(db::Session* session, QObject* parent) : QObject(parent), m_session(session)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(OverlayDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &TBusyWait::showOverlay);
    // Ticking four times a second keeps the whole-second label at most about a quarter of a second
    // behind.
    m_clock.setInterval(250);
    connect(&m_clock, &QTimer::timeout, this, &TBusyWait::tick);
    connect(session, &db::Session::callStarted, this, &TBusyWait::started);
    connect(session, &db::Session::callFinished, this, &TBusyWait::finished);
    connect(session, &db::Session::outcomeCheckStarted, this, &TBusyWait::outcomeCheck);
}

TBusyWait::~TBusyWait()
{
    if (m_depth > 0)
        qApp->removeEventFilter(this);
    // The window under the overlay owns it and may have deleted it already; the QPointer is null
    // then, so nothing is deleted twice.
    delete m_overlay;
}

void TBusyWait::started()
{
    // Only the outermost call sets things up. For two nested calls m_depth goes 1, 2, 1, 0, and
    // the filter is installed at the first step and removed at the last.
    if (m_depth++ > 0)
        return;
    m_elapsed.start();
    m_phase = QStringLiteral("Ожидание ответа биржи…");
    qApp->installEventFilter(this);
    m_delay.start();
}

void TBusyWait::finished()
{
    // A finish without a matching start is ignored, so the count cannot go below zero.
    if (m_depth == 0 || --m_depth > 0)
        return;
    qApp->removeEventFilter(this);
    m_delay.stop();
    m_clock.stop();
    // Null when the call ended before the delay ran out, so short calls leave no log line.
    if (m_overlay) {
        qCInfo(lcApp, "exchange answered after %.1f s of waiting", double(m_elapsed.elapsed()) / 1000);
        // Hidden at once, because deleteLater() takes effect only when control is back in an event
        // loop.
        m_overlay->hide();
        m_overlay->deleteLater();
    }
}

bool TBusyWait::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the event go on to its receiver.
    if (m_depth == 0 || !isInput(event->type()))
        return false;
    // The overlay's own button stays usable.
    for (QObject* o = watched; o; o = o->parent())
        if (o == m_overlay)
            return false;
    if (event->type() == QEvent::Close) {
        // Only the user's closing of a window waits; a widget's own close during the call
        // (the overlay's children, tool tips) is not the dealer's.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow() || event->spontaneous() == false)
            return false;
    }
    // Returning true keeps the event from its receiver, so a window's closeEvent() does not run;
    // the ignored close event leaves the window open.
    event->ignore();
    return true;
}

void TBusyWait::showOverlay()
{
    // No window of this application is active while the user works in another program, so the
    // first visible top-level window that is not a tool tip is taken instead. Without one no
    // overlay is shown, but input stays held back.
    QWidget* host = QApplication::activeWindow();
    if (!host)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isHidden() && w->windowType() != Qt::ToolTip) {
                host = w;
                break;
            }
    if (!host)
        return;
    auto* overlay = new QFrame(host);
    overlay->setObjectName(QStringLiteral("BusyOverlay"));
    overlay->setAutoFillBackground(true);
    overlay->setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(overlay);
    // m_phase may have changed since the call started, as an outcome check can begin before the
    // overlay exists.
    m_text = new QLabel(m_phase, overlay);
    m_text->setObjectName(QStringLiteral("lbBusyText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_time = new QLabel(overlay);
    m_time->setObjectName(QStringLiteral("lbBusyTime"));
    m_time->setAlignment(Qt::AlignCenter);
    m_cancel = new QPushButton(QStringLiteral("Отменить"), overlay);
    m_cancel->setObjectName(QStringLiteral("btBusyCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &TBusyWait::cancelClicked);
    layout->addWidget(m_text);
    layout->addWidget(m_time);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_overlay = overlay;
    // Fills the time label before sizeHint() is asked, so that its text counts towards the
    // overlay's size.
    tick();
    const QSize size = overlay->sizeHint().expandedTo(QSize(320, 0));
    // The position is relative to the host window: an overlay of 320 x 100 in a window of 800 x
    // 600 goes to (240, 250).
    overlay->setGeometry(QRect(QPoint((host->width() - size.width()) / 2, (host->height() - size.height()) / 2), size));
    overlay->show();
    overlay->raise();
    m_clock.start();
    qCInfo(lcApp, "waiting for the exchange's answer: busy overlay shown");
}

void TBusyWait::tick()
{
    // Whole seconds, rounded down: 1999 ms shows as 1.
    if (m_time)
        m_time->setText(QStringLiteral("%1 с").arg(m_elapsed.elapsed() / 1000));
}

void TBusyWait::cancelClicked()
{
    // Text and button change before the session is told, so that an outcome check announced from
    // within cancelCall() has the last word on both.
    setPhase(QStringLiteral("Запрос отменяется, проверяется его результат…"));
    if (m_cancel)
        m_cancel->setEnabled(false);
    m_session->cancelCall();
}

void TBusyWait::outcomeCheck()
{
    setPhase(QStringLiteral("Ответ биржи не получен. Проверяется результат действия…"));
    // The button may have been disabled by an earlier cancel; it is enabled again so that the
    // check can be cancelled too.
    if (m_cancel)
        m_cancel->setEnabled(true);
}

void TBusyWait::setPhase(const QString& text)
{
    // Kept even without an overlay, since showOverlay() starts with this text.
    m_phase = text;
    if (m_text)
        m_text->setText(text);
}
