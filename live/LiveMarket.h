#pragma once

#include "live/LiveOptions.h"
#include "live/Notices.h"

#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>

class QAction;
class QMenu;
class TFrmMain;
class TFrmTablo;

namespace live {

class BoardFollower;
class Listener;
class NoticePanel;
class NoticeSound;
class NoticeWatch;

// The live market of one terminal, beside the specified flow and invisible to it: the
// dealer's choices in the "Вид" menu, the listener connection, the boards' automatic
// refresh, the notices and the connection state on the status line. With every choice off
// (the default) the listener does not run and nothing here touches a board or the status
// line.
class LiveMarket : public QObject
{
    Q_OBJECT
public:
    explicit LiveMarket(TFrmMain* frame);
    ~LiveMarket() override;

    // A board opened in the frame; followed while it lives.
    void follow(TFrmTablo* board);

    const LiveOptions& options() const { return m_options; }
    Listener* listener() const { return m_listener; }
    NoticeWatch* noticeWatch() const { return m_watch; }
    NoticePanel* noticePanel() const { return m_panel; }
    NoticeSound* sound() const { return m_sound; }
    BoardFollower* followerOf(const TFrmTablo* board) const;
    // True while the status line says "Нет связи".
    bool showsOffline() const { return m_offline; }

    QMenu* menuLiveNotify;
    QAction* menuAutoUpdate;
    QAction* menuNotifyOffer;
    QAction* menuNotifyDeal;
    QAction* menuNotifyBid;
    QAction* menuNotifySound;

    static inline const QString OfflineText = QStringLiteral("Нет связи");

private:
    void buildMenu();
    void optionsChosen();
    void apply();
    void onNotified(const QByteArray& payload);
    void catchUp();
    void showNotices(const QList<Notice>& notices);
    void updateConnectionState();

    TFrmMain* m_frame;
    LiveOptions m_options;
    Listener* m_listener;
    NoticeWatch* m_watch;
    NoticePanel* m_panel;
    NoticeSound* m_sound;
    QList<QPointer<BoardFollower>> m_followers;
    bool m_offline = false;
    bool m_mainWasDown = false;
    QString m_savedTime;
    QPalette m_savedPalette;
};

} // namespace live
