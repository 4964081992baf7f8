/*
 * Ties the main window to the live market: menu choices go through optionsChosen() into m_options,
 * and apply() starts or stops the listener and the notice watch to match. A notification is parsed
 * in onNotified(), which wakes the board followers, the notice watch or both; catchUp() sends a
 * made-up one down the same path after a loss. Notices found by the watch come back through
 * showNotices(). updateConnectionState() runs on listener changes and on two of the frame's
 * timers, and borrows the time panel to show that the link is down.
 */
#include "live/LiveMarket.h"

#include "app/ErrorReporter.h"
#include "board/U_Tablo.h"
#include "live/BoardFollower.h"
#include "live/Listener.h"
#include "live/MarketChange.h"
#include "live/NoticePanel.h"
#include "live/NoticeSound.h"
#include "live/NoticeWatch.h"
#include "platform/Log.h"
#include "session/U_DM.h"
#include "shell/U_Main.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>

namespace live {

namespace {

constexpr int TimePanel = 7;

// The logged-in trader's session credential, with which the listener subscribes (again at
// every reconnection). The main window, and the listener with it, lives for one login: when
// the exchange ends the session, the window is closed and deleted.
QByteArray Credential()
{
    db::Session* session = CurrentSession();
    return session ? session->transactionSetting(SessionCredentialSetting) : QByteArray();
}

} // namespace

// The options are loaded first because buildMenu() takes its check marks from them, and apply()
// comes last because it drives the listener and the watch created above.
LiveMarket::LiveMarket(TFrmMain* frame) : QObject(frame), m_frame(frame)
{
    setObjectName(QStringLiteral("LiveMarket"));
    m_options = LiveOptions::load();
    m_listener = new Listener(this);
    m_watch = new NoticeWatch(this);
    m_panel = new NoticePanel(frame);
    m_sound = new NoticeSound(this);
    buildMenu();

    connect(m_listener, &Listener::notified, this, &LiveMarket::onNotified);
    connect(m_listener, &Listener::resumed, this, &LiveMarket::catchUp);
    connect(m_listener, &Listener::listeningChanged, this, &LiveMarket::updateConnectionState);
    connect(m_watch, &NoticeWatch::noticed, this, &LiveMarket::showNotices);
    // After the frame's own handlers: the watch's reconnection and the status refresh,
    // which writes the time panel every second while the session is up.
    connect(frame->tr_TestConnection, &QTimer::timeout, this, &LiveMarket::updateConnectionState);
    connect(frame->tr_ShowInfo, &QTimer::timeout, this, &LiveMarket::updateConnectionState);
    apply();
}

LiveMarket::~LiveMarket() = default;

void LiveMarket::buildMenu()
{
    QMenu* view = m_frame->menuView;
    view->addSeparator();
    auto item = [this](QMenu* menu, const char* name, const QString& caption, bool checked) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(checked);
        // triggered comes from the dealer's click or key, not from setChecked(), so setting a mark
        // in code neither saves nor applies anything.
        connect(action, &QAction::triggered, this, &LiveMarket::optionsChosen);
        return action;
    };
    menuAutoUpdate = item(view, "menuAutoUpdate", QStringLiteral("&Автообновление"), m_options.autoUpdate);
    menuLiveNotify = view->addMenu(QStringLiteral("&Уведомления"));
    menuLiveNotify->setObjectName(QStringLiteral("menuLiveNotify"));
    menuLiveNotify->setAccessibleName(menuLiveNotify->title());
    menuNotifyOffer = item(menuLiveNotify, "menuNotifyOffer", QStringLiteral("&Твёрдая заявка моему участнику"),
                           m_options.notifyOffer);
    menuNotifyDeal = item(menuLiveNotify, "menuNotifyDeal", QStringLiteral("&Сделка моего участника"),
                          m_options.notifyDeal);
    menuNotifyBid = item(menuLiveNotify, "menuNotifyBid",
                         QStringLiteral("&Моя твёрдая заявка исполнена или снята другой стороной"),
                         m_options.notifyBid);
    menuLiveNotify->addSeparator();
    menuNotifySound = item(menuLiveNotify, "menuNotifySound", QStringLiteral("&Звуковой сигнал"), m_options.sound);
}

void LiveMarket::optionsChosen()
{
    const bool wasAuto = m_options.autoUpdate;
    m_options.autoUpdate = menuAutoUpdate->isChecked();
    m_options.notifyOffer = menuNotifyOffer->isChecked();
    m_options.notifyDeal = menuNotifyDeal->isChecked();
    m_options.notifyBid = menuNotifyBid->isChecked();
    m_options.sound = menuNotifySound->isChecked();
    RunGuarded([this] { m_options.save(); });
    apply();
    // Boards may be stale when the dealer turns the refresh on: bring them up to date once.
    if (m_options.autoUpdate && !wasAuto) {
        for (const QPointer<BoardFollower>& follower : m_followers)
            if (follower)
                follower->changed();
    }
}

void LiveMarket::apply()
{
    if (m_options.needsListener()) {
        // A running listener is left alone, so ticking another choice doesn't reconnect it.
        // Without a session it is not started, and updateConnectionState() then shows the link as
        // down.
        if (!m_listener->isRunning() && CurrentSession()) {
            m_listener->setConnectParams(CurrentSession()->connectParams());
            m_listener->setSubscription(TraderSubscription, &Credential);
            m_listener->start();
        }
    } else {
        m_listener->stop();
    }
    m_watch->setOptions(m_options);
    if (m_options.anyNotice())
        m_watch->start();
    else
        m_watch->stop();
    updateConnectionState();
}

void LiveMarket::follow(TFrmTablo* board)
{
    // A QPointer turns null when its follower is deleted; such dead entries are cleared here
    // before the new one is added.
    m_followers.removeAll(nullptr);
    m_followers << new BoardFollower(board);
}

BoardFollower* LiveMarket::followerOf(const TFrmTablo* board) const
{
    for (const QPointer<BoardFollower>& follower : m_followers)
        if (follower && follower->board() == board)
            return follower;
    return nullptr;
}

void LiveMarket::onNotified(const QByteArray& payload)
{
    const MarketChange change = MarketChange::parse(payload);
    const int bank = SessionContext.ClientCode;
    // For participant 7, {"b":[7]} reaches both the boards and the watch, {"m":true} only the
    // boards, and {"b":[8]} neither, provided the matching choices are on.
    if (m_options.autoUpdate && change.concernsBoard(bank)) {
        for (const QPointer<BoardFollower>& follower : m_followers)
            if (follower)
                follower->changed();
    }
    if (m_options.anyNotice() && change.concernsOwn(bank))
        m_watch->changed();
}

// The listener is back after a loss: what was announced meanwhile is unknown.
void LiveMarket::catchUp()
{
    // An "a" of true counts as a change for everybody, so boards and watch both react, still
    // subject to the dealer's choices.
    onNotified(QByteArrayLiteral("{\"a\": true}"));
}

void LiveMarket::showNotices(const QList<Notice>& notices)
{
    m_panel->show(notices);
    if (!m_frame->isActiveWindow())
        QApplication::alert(m_frame);
    if (m_options.sound)
        m_sound->play();
}

void LiveMarket::updateConnectionState()
{
    QLabel* time = m_frame->panel(TimePanel);
    // With no choice needing the listener, the link is never reported as down, and an earlier
    // offline display is undone below.
    const bool down = m_options.needsListener()
                      && (!CurrentSession() || !CurrentSession()->isConnected() || m_listener->isDown());
    if (down) {
        // Saved on the first call of an outage only: a later call would save the red palette as
        // the original.
        if (!m_offline) {
            m_savedTime = time->text();
            m_savedPalette = time->palette();
            m_offline = true;
            QPalette red = m_savedPalette;
            red.setColor(QPalette::WindowText, Qt::red);
            time->setPalette(red);
        }
        // The status refresh writes the time while the session is up and the listener down.
        if (time->text() != OfflineText)
            m_savedTime = time->text();
        // Say the panel reads 10:15:02 when the link drops. The refresh later writes 10:15:03,
        // which is saved and covered again; when the link returns, 10:15:03 is put back.
        time->setText(OfflineText);
        return;
    }
    if (m_offline) {
        m_offline = false;
        time->setPalette(m_savedPalette);
        // If the status refresh has already written a newer time, that text stays.
        if (time->text() == OfflineText)
            time->setText(m_savedTime);
    }
}

} // namespace live
