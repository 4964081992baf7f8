#include "shell/U_Main.h"

#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "app/Settings.h"
#include "app/ViewLayout.h"
#include "board/TabloLayout.h"
#include "board/U_Tablo.h"
#include "db/Statement.h"
#include "live/LiveMarket.h"
#include "platform/Log.h"
#include "server/TerminalCalls.h"
#include "session/U_DM.h"
#include "shell/MainBackground.h"
#include "shell/ScreenFit.h"
#include "shell/U_About.h"
#include "supervision/UOpenDAy.h"
#include "supervision/U_ActiveZay.h"
#include "supervision/U_ArchiveDeals.h"
#include "supervision/U_Bitim.h"
#include "supervision/U_ZayUchastnik.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>
#include <QVariant>

namespace {

// The active-caption colour of Windows' default (Luna) theme, GetSysColor(COLOR_ACTIVECAPTION)
// there. Later Windows versions answer a pale grey-blue that is hard to read on a status bar.
const QColor ActiveCaptionColor(0, 84, 227);

struct PanelSpec
{
    const char* text; // fixed label text, or nullptr for a value panel
    int width;
    Qt::Alignment alignment;
};

constexpr Qt::Alignment Centred = Qt::AlignHCenter | Qt::AlignVCenter;
constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignVCenter;

const QSize SpecifiedMinimum(600, 800);
// A view asks for its least size; inside the frame it gets no more than the frame's area has.
constexpr const char* AskedMinimum = "askedMinimum";

const PanelSpec Panels[TFrmMain::PanelCount] = {
    {"Дилер:", 80, Centred},
    {nullptr, 200, Left},
    {"Пользователь:", 150, Centred},
    {nullptr, 200, Left},
    {"Операционный день:", 170, Centred},
    {nullptr, 150, Centred},
    {"Системное время:", 150, Centred},
    {nullptr, 160, Left},
    {"Состояние системы:", 180, Centred},
    {nullptr, 50, Left},
};

} // namespace

TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(AppTitle);
    // 600 x 800 where the screen allows it: on a 768-pixel screen the status bar stays in sight.
    shell::FitToScreen(this, SpecifiedMinimum);
    setFont(TahomaFont(16));
    setWindowState(Qt::WindowMaximized);

    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("MdiArea"));
    m_mdiArea->setAccessibleName(QStringLiteral("Окна терминала"));
    // The frame's font is its own, as the menu's is the system's: views that name no font of
    // their own get the application's, not the frame's.
    m_mdiArea->setFont(QApplication::font());
    setCentralWidget(m_mdiArea);
    Image1 = new TBackgroundImage(m_mdiArea);
    Image1->setObjectName(QStringLiteral("Image1"));

    buildStatusBar();
    buildMenu();
    buildStatements();

    // Both timers tick on the GUI thread; QTimer events are also dispatched by the local event
    // loops of modal dialogs and message boxes, so the watch and the refresh go on under them.
    tr_TestConnection = new QTimer(this);
    tr_TestConnection->setObjectName(QStringLiteral("tr_TestConnection"));
    tr_TestConnection->setInterval(1000);
    connect(tr_TestConnection, &QTimer::timeout, this, &TFrmMain::tr_TestConnectionTimer);
    tr_ShowInfo = new QTimer(this);
    tr_ShowInfo->setObjectName(QStringLiteral("tr_ShowInfo"));
    tr_ShowInfo->setInterval(1000);
    connect(tr_ShowInfo, &QTimer::timeout, this, &TFrmMain::tr_ShowInfoTimer);
    tr_TestConnection->start();
    m_live = new live::LiveMarket(this);

    // Queued: the refusal is met inside some handler's statement; the window answers after
    // that handler has finished.
    if (m_session)
        connect(m_session, &db::Session::sessionEnded, this, &TFrmMain::SessionEndedByServer, Qt::QueuedConnection);

    FormCreate();
}

namespace {
bool LoginAgain = false;
}

bool TakeLoginAgain()
{
    const bool again = LoginAgain;
    LoginAgain = false;
    return again;
}

void TFrmMain::SessionEndedByServer(const QString& message)
{
    if (m_sessionEnded || m_closed)
        return;
    if (m_session && m_session->isBusy()) {
        // Told while another call waits: after that call, never in the middle of its handler.
        connect(
            m_session, &db::Session::callFinished, this, [this, message] { SessionEndedByServer(message); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    m_sessionEnded = true;
    LoginAgain = true;
    tr_ShowInfo->stop();
    tr_TestConnection->stop();
    ShowMessage(this, message.isEmpty() ? QStringLiteral("Сеанс работы завершён. Войдите в систему заново.") : message,
                Caption::Message);
    close();
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setAccessibleName(QStringLiteral("Строка состояния"));
    if (auto* grip = StatusBar->findChild<QSizeGrip*>())
        grip->setAccessibleName(QStringLiteral("Изменение размера окна"));
    StatusBar->setFont(TimesFont(16, true));
    QPalette palette = StatusBar->palette();
    palette.setColor(QPalette::WindowText, ActiveCaptionColor);
    StatusBar->setPalette(palette);

    for (int i = 0; i < PanelCount; ++i) {
        auto* label = new QLabel(StatusBar);
        label->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
        if (Panels[i].text)
            label->setText(QString::fromUtf8(Panels[i].text));
        // Each panel has its listed width where the window is wide enough; on a narrower
        // screen all panels give way in proportion, so that none is cut off at the right.
        label->setMaximumWidth(Panels[i].width);
        label->setMinimumWidth(Panels[i].width / 3);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setAlignment(Panels[i].alignment);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        StatusBar->addWidget(label, Panels[i].width);
        m_panels[i] = label;
    }
    setStatusBar(StatusBar);
}

void TFrmMain::buildMenu()
{
    QMenuBar* MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    MainMenu->setAccessibleName(QStringLiteral("Главное меню"));
    MainMenu->setFont(QApplication::font());

    // Captions carry mnemonics (Alt+letter), one letter per menu level.
    auto addMenu = [MainMenu](const char* name, const QString& caption) {
        QMenu* menu = MainMenu->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        menu->setAccessibleName(caption);
        menu->menuAction()->setObjectName(QLatin1String(name));
        return menu;
    };
    auto addItem = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };

    menuFile = addMenu("menuFile", QStringLiteral("&Файл"));
    menuTABLO = addItem(menuFile, "menuTABLO", QStringLiteral("&Табло инструментов"));
    menuChangePassword = addItem(menuFile, "menuChangePassword", QStringLiteral("&Сменить пароль"));
    menuFile->addSeparator();
    menuExit = addItem(menuFile, "menuExit", QStringLiteral("&Выход"));

    menuView = addMenu("menuView", QStringLiteral("&Вид"));
    menuStatusBar = addItem(menuView, "menuStatusBar", QStringLiteral("&Статусная строка"));
    menuStatusBar->setCheckable(true);
    menuStatusBar->setChecked(true);
    // Back to the windows' first layout: pane heights, listed column widths, rows in the
    // server's order.
    menuResetView = addItem(menuView, "menuResetView", QStringLiteral("Сбросить &вид"));

    menuArchive = addMenu("menuArchive", QStringLiteral("&Архив"));
    menuZAYAVKA = addItem(menuArchive, "menuZAYAVKA", QStringLiteral("&Заявки"));
    menuSDELKA = addItem(menuArchive, "menuSDELKA", QStringLiteral("С&делки"));
    menuArchive->addSeparator();
    menuRASH = addItem(menuArchive, "menuRASH", QStringLiteral("&Расчёты"));

    menuHelp = addMenu("menuHelp", QStringLiteral("&Справка"));
    menuUserManual = addItem(menuHelp, "menuUserManual", QStringLiteral("&Руководство пользователя"));
    menuSystemInfo = addItem(menuHelp, "menuSystemInfo", QStringLiteral("&Системная информация"));
    menuHelp->addSeparator();
    menuAboutProg = addItem(menuHelp, "menuAboutProg", QStringLiteral("&О программе"));

    menuRegulator = addMenu("menuRegulator", QStringLiteral("&Регулятор"));
    menuActiveUchastnik = addItem(menuRegulator, "menuActiveUchastnik", QStringLiteral("&Активкые участники"));
    N2 = addItem(menuRegulator, "N2", QStringLiteral("&Заявки участников"));
    N3 = addItem(menuRegulator, "N3", QStringLiteral("&Сделки участников"));
    N4 = addItem(menuRegulator, "N4", QStringLiteral("&Открыть день"));

    // A view whose first query fails does not open; its error goes to the central reporter.
    connect(menuTABLO, &QAction::triggered, this, Guarded([this] { menuTABLOClick(); }));
    connect(menuExit, &QAction::triggered, this, Guarded([this] { menuExitClick(); }));
    connect(menuStatusBar, &QAction::triggered, this, Guarded([this] { menuStatusBarClick(); }));
    connect(menuResetView, &QAction::triggered, this, Guarded([this] { menuResetViewClick(); }));
    connect(menuSDELKA, &QAction::triggered, this, Guarded([this] { menuSDELKAClick(); }));
    connect(menuActiveUchastnik, &QAction::triggered, this, Guarded([this] { menuActiveUchastnikClick(); }));
    connect(N2, &QAction::triggered, this, Guarded([this] { N2Click(); }));
    connect(N3, &QAction::triggered, this, Guarded([this] { N3Click(); }));
    connect(N4, &QAction::triggered, this, Guarded([this] { N4Click(); }));
    connect(menuAboutProg, &QAction::triggered, this, Guarded([this] { menuAboutProgClick(); }));
}

void TFrmMain::buildStatements()
{
    m_session = CurrentSession();
    PL_GOIN = NewCall(this, "PL_GOIN", server::GoinCall());
    PL_ABOUT_USER = NewCall(this, "PL_ABOUT_USER", server::AboutUserCall());
    PL_GOOUT = NewCall(this, "PL_GOOUT", server::GooutCall());
}

QString TFrmMain::panelText(int index) const
{
    return index >= 0 && index < PanelCount ? m_panels[index]->text() : QString();
}

void TFrmMain::FormCreate()
{
    try {
        PL_GOIN->close();
        PL_GOIN->setParam(QStringLiteral("P_USERCODE"), SessionContext.UserCode);
        PL_GOIN->execute();
    } catch (...) {
        qCWarning(lcSession, "PKG_AVTOR.GOIN failed: %s", qUtf8Printable(platform::CurrentExceptionText()));
        ShowMessage(this, QStringLiteral("Ошибка при отправке запроса на PKG_AVTOR.GOIN"), Caption::Message);
        return;
    }
    SessionContext.SessionId = PL_GOIN->param(QStringLiteral("P_SESSION_ID")).toInt();
    qCInfo(lcSession, "trading session registered (PKG_AVTOR.GOIN)");
    ShowInfoAboutUser();
}

void TFrmMain::ShowInfoAboutUser()
{
    if (!m_session || !m_session->isConnected()) {
        tr_ShowInfo->stop();
        return;
    }
    try {
        PL_ABOUT_USER->close();
        PL_ABOUT_USER->setParam(QStringLiteral("P_USERCODE"), SessionContext.UserCode);
        PL_ABOUT_USER->execute();
    } catch (...) {
        // Background refresh: a failure leaves everything as it was and says nothing to the
        // trader; the log keeps it, once while it repeats.
        const QString error = platform::CurrentExceptionText();
        if (error != m_lastRefreshError)
            qCWarning(lcSession, "status refresh failed: %s", qUtf8Printable(error));
        m_lastRefreshError = error;
        return;
    }
    m_lastRefreshError.clear();
    auto out = [this](const char* name) { return PL_ABOUT_USER->param(QLatin1String(name)); };
    SessionContext.ClientCode = out("P_CLIENT_CODE").toInt();
    m_panels[1]->setText(out("P_CLIENT_NAME").toString());
    m_panels[3]->setText(out("P_USER_NAME").toString());
    m_panels[5]->setText(out("P_DAY").toString());
    SessionContext.OperDay = out("P_DAY").toString();
    m_panels[7]->setText(out("P_TIME").toString());
    m_panels[9]->setText(out("P_STATE").toString());
    // Two terminals side by side tell apart by their titles: the trader and the participant.
    const QString user = out("P_USER_NAME").toString().trimmed();
    const QString client = out("P_CLIENT_NAME").toString().trimmed();
    if (!user.isEmpty() || !client.isEmpty())
        setWindowTitle(QStringLiteral("%1 — %2").arg(AppTitle, QStringList({user, client}).join(QStringLiteral(", "))));
}

void TFrmMain::tr_TestConnectionTimer()
{
    // A call in flight (or a connect) owns the session: this tick is skipped.
    if (!m_session || m_session->isBusy())
        return;
    if (m_session->isConnected()) {
        // start() would restart a running timer and so push its next tick away for ever.
        if (!tr_ShowInfo->isActive())
            tr_ShowInfo->start();
        return;
    }
    try {
        m_session->connect();
    } catch (...) {
        // The session has logged the attempt with its reason (the first ones, then one a
        // minute); the text here would repeat it every second.
        qCDebug(lcSession, "reconnect failed: %s", qUtf8Printable(platform::CurrentExceptionText()));
        m_session->close();
    }
}

void TFrmMain::tr_ShowInfoTimer()
{
    if (m_session && m_session->isBusy())
        return; // never a second call on a busy session: the next tick refreshes
    ShowInfoAboutUser();
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    shell::FitToScreen(this, SpecifiedMinimum); // now with the window's frame known
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
}

void TFrmMain::FormShow()
{
    // Settled once for the run, from the participant known at this moment.
    // The exchange decides who is a regulator; the deployment setting, where given, may only
    // narrow that to its own codes.
    const QList<int> codes = Deployment().regulators;
    menuRegulator->menuAction()->setVisible(SessionContext.Regulator
                                            && (codes.isEmpty() || codes.contains(SessionContext.ClientCode)));
    RunGuarded([this] { menuTABLOClick(); });
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    // A close requested again while the session is being ended (its message box is open)
    // waits for the first one; once ended, the session is never ended twice.
    if (m_closing) {
        event->ignore();
        return;
    }
    if (!m_closed) {
        m_closing = true;
        FormClose();
        m_closing = false;
        m_closed = true;
    }
    event->accept();
}

void TFrmMain::FormClose()
{
    // The exchange has already ended this session.
    if (m_sessionEnded)
        return;
    try {
        PL_GOOUT->close();
        PL_GOOUT->setParam(QStringLiteral("P_SESSION_ID"), SessionContext.SessionId);
        PL_GOOUT->execute();
        qCInfo(lcSession, "trading session ended (PKG_AVTOR.GOOUT)");
    } catch (...) {
        qCWarning(lcSession, "PKG_AVTOR.GOOUT failed: %s", qUtf8Printable(platform::CurrentExceptionText()));
        ShowMessage(this, QStringLiteral("Ошибка при отправке запроса на PKG_AVTOR.GOOUT"), Caption::Message);
    }
}

void TFrmMain::fitViewMinimum(QWidget* view)
{
    const QSize area = m_mdiArea->viewport()->size();
    // Before the frame is laid out its area means nothing yet; the screen bounds it then.
    if (isVisible() && area.width() > 100 && area.height() > 100)
        view->setMinimumSize(shell::FitMinimum(view->property(AskedMinimum).toSize(), area));
}

void TFrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_mdiArea)
        return;
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList())
        if (sub->widget())
            fitViewMinimum(sub->widget());
}

void TFrmMain::addMdiChild(QWidget* view)
{
    // Read what the view asked for before the frame wraps it in a sub-window.
    const bool maximized = view->property("openMaximized").toBool()
                           || view->windowState().testFlag(Qt::WindowMaximized);
    const bool sized = view->testAttribute(Qt::WA_Resized);
    const QSize size = view->size();

    view->setProperty(AskedMinimum, view->minimumSize());
    fitViewMinimum(view);
    QMdiSubWindow* sub = m_mdiArea->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    if (sized) // the sub-window adds its frame and title bar to the view's own size
        sub->resize(sub->sizeHint() - view->sizeHint() + size);
    view->show();
    if (maximized)
        sub->showMaximized();
    else
        sub->show();
}

void TFrmMain::menuTABLOClick()
{
    auto* board = new TFrmTablo(this);
    m_live->follow(board);
    addMdiChild(board);
}

void TFrmMain::menuExitClick()
{
    close();
}

void TFrmMain::menuResetViewClick()
{
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList()) {
        if (auto* board = qobject_cast<TFrmTablo*>(sub->widget()))
            tablo::ResetLayout(board);
        else if (sub->widget())
            viewlayout::ResetView(sub->widget());
    }
}

void TFrmMain::menuStatusBarClick()
{
    // The checkable item has already inverted its own mark when it was chosen.
    StatusBar->setVisible(menuStatusBar->isChecked());
}

void TFrmMain::menuSDELKAClick()
{
    addMdiChild(new TFrmArchiveDeals(this));
}

void TFrmMain::menuActiveUchastnikClick()
{
    addMdiChild(new TFrmActiveZay(this));
}

void TFrmMain::N2Click()
{
    addMdiChild(new TFrmZayUchastnik(this));
}

void TFrmMain::N3Click()
{
    addMdiChild(new TFrmBitim(this));
}

void TFrmMain::menuAboutProgClick()
{
    TfrmAbout about(this);
    about.exec();
}

void TFrmMain::N4Click()
{
    auto* dialog = new TfrmOpenDay(this);
    // A separate top-level window that the main window owns.
    if (!dialog->isWindow())
        dialog->setWindowFlag(Qt::Window);
    dialog->show();
}
