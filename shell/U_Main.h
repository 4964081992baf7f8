#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

class QAction;
class QCloseEvent;
class QLabel;
class QMdiArea;
class QMenu;
class QShowEvent;
class QStatusBar;
class QTimer;
class QWidget;
class TBackgroundImage;

namespace db {
class Session;
class Statement;
} // namespace db
namespace live {
class LiveMarket;
}

// The terminal's MDI frame: registers the trader's server session, keeps the status line and
// SessionContext current, watches and restores the database connection, opens the views from
// its menu and ends the server session when it closes.
class TFrmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

    // Refreshes the status line and SessionContext from the server.
    void ShowInfoAboutUser();

    static constexpr int PanelCount = 10;
    // Text of a status bar panel, 0..9.
    QString panelText(int index) const;
    QLabel* panel(int index) const { return m_panels[index]; }

    QMdiArea* mdiArea() const { return m_mdiArea; }
    // The opt-in live market (automatic refresh, notices); off unless the dealer chose it.
    live::LiveMarket* liveMarket() const { return m_live; }

    // Whether the window closed because the exchange ended the trader's session (expired,
    // ended by an operator, unknown): the program then returns to the login dialog.
    bool sessionEnded() const { return m_sessionEnded; }

    QStatusBar* StatusBar;
    TBackgroundImage* Image1;

    QMenu* menuFile;
    QAction* menuTABLO;
    QAction* menuChangePassword;
    QAction* menuExit;
    QMenu* menuView;
    QAction* menuStatusBar;
    QAction* menuResetView; // "Сбросить вид": every window's layout as first opened
    QMenu* menuArchive;
    QAction* menuZAYAVKA;
    QAction* menuSDELKA;
    QAction* menuRASH;
    QMenu* menuHelp;
    QAction* menuUserManual;
    QAction* menuSystemInfo;
    QAction* menuAboutProg;
    QMenu* menuRegulator;
    QAction* menuActiveUchastnik;
    QAction* N2;
    QAction* N3;
    QAction* N4;

    QTimer* tr_TestConnection;
    QTimer* tr_ShowInfo;

    db::Statement* PL_GOIN;
    db::Statement* PL_ABOUT_USER;
    db::Statement* PL_GOOUT;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildStatusBar();
    void buildMenu();
    void buildStatements();

    void FormCreate();
    void FormShow();
    void FormClose();

    void tr_TestConnectionTimer();
    void tr_ShowInfoTimer();

    void menuTABLOClick();
    void menuExitClick();
    void menuStatusBarClick();
    void menuResetViewClick();
    void menuSDELKAClick();
    void menuActiveUchastnikClick();
    void N2Click();
    void N3Click();
    void N4Click();
    void menuAboutProgClick();

    // Places a newly created view in the frame as an MDI child and shows it.
    void addMdiChild(QWidget* view);
    void fitViewMinimum(QWidget* view);

    // The session the window's statements were bound to when it was created; the connection
    // watch tests and restores this one.
    QPointer<db::Session> m_session;
    QString m_lastRefreshError; // the status refresh's last failure, logged once in a row
    QMdiArea* m_mdiArea = nullptr;
    live::LiveMarket* m_live = nullptr;
    QLabel* m_panels[PanelCount] = {};
    bool m_shown = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_sessionEnded = false;

    // The exchange refused the session credential: says so once and closes the window
    // without ending a session that is already gone.
    void SessionEndedByServer(const QString& message);
};

// Whether the last main window closed because the exchange ended the trader's session, so
// that the program returns to the login dialog; asking clears it.
bool TakeLoginAgain();
