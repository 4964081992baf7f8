// The main window against a real exchange database: session registration and the status
// line, its refresh, the regulator menu, the status bar toggle, opening views, the connection
// watch after a dropped connection, and ending the session on close.
#include "app/BuildInfo.h"
#include "app/Messages.h"
#include "app/Settings.h"
#include "app/ViewLayout.h"
#include "board/U_Tablo.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "shell/U_About.h"
#include "shell/U_Main.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <memory>

using testlib::TestDb;

namespace {

// Tests read their expected values and make their changes on the server through this shared
// object, while the window under test works through FrmDM->Sess. Checking one against the other is
// what gives the comparisons their worth.
TestDb& Db()
{
    return TestDb::instance();
}

// Login names are compared without regard to case. The result becomes SessionContext.UserCode,
// which has to be set before a window is constructed.
int UserId(const QString& login)
{
    return Db()
        .scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE lower(us_login) = lower($1)"), {login})
        .toInt();
}

// This is the code the tests expect in SessionContext.ClientCode once the window has learned who
// its user is.
int BankOf(const QString& login)
{
    return Db()
        .scalar(QStringLiteral("SELECT us_bank FROM mon_var_user WHERE lower(us_login) = lower($1)"), {login})
        .toInt();
}

// Takes a package procedure away from the server for the life of the guard, so that calling
// it fails there.
class ProcedureOff
{
public:
    // Renaming keeps the routine's body, so the same one can come back later. The name goes into
    // the SQL unquoted and without an argument list, so it has to be a plain identifier that
    // belongs to one routine in pkg_avtor. For "goin" the statement renames pkg_avtor.goin to
    // goin_off.
    explicit ProcedureOff(const QString& name) : m_name(name)
    {
        Db().exec(QStringLiteral("ALTER ROUTINE pkg_avtor.%1 RENAME TO %1_off").arg(m_name));
    }
    // A failed check returns from the test at once. Restoring in the destructor puts the procedure
    // back on that path too, so the tests that follow find it.
    ~ProcedureOff() { restore(); }
    // May be called in the middle of a test and again by the destructor. m_off turns the second
    // call into nothing; without it the second rename would look for an _off name that is already
    // gone.
    void restore()
    {
        if (m_off)
            Db().exec(QStringLiteral("ALTER ROUTINE pkg_avtor.%1_off RENAME TO %1").arg(m_name));
        m_off = false;
    }

private:
    QString m_name;
    bool m_off = true;
};

// A process starts with this context; each window in these tests starts from it too.
void ResetContext(const QString& login)
{
    // The whole context is replaced first, so a ClientCode, SessionId or OperDay left by an
    // earlier window cannot pass for one that the new window fetched. FrmDM has to exist by now,
    // because the login goes through its session.
    SessionContext = TSessionContext();
    Db().logIn(FrmDM->Sess, login);
    SessionContext.UserCode = UserId(login);
}

// The search goes through all descendants, so it finds views wrapped in MDI subwindows as well as
// separate windows that have the frame as parent. inherits() matches a class name anywhere in the
// meta-object chain, so a subclass counts too.
int CountViews(QWidget* frame, const char* className)
{
    int n = 0;
    for (QWidget* w : frame->findChildren<QWidget*>())
        if (w->inherits(className))
            ++n;
    return n;
}

// Asks the menu's action, which stands for its entry in the menu bar. The QMenu itself is visible
// only while it is popped up, so its own isVisible() would be false for a regulator too.
bool RegulatorMenuVisible(TFrmMain* w)
{
    return w->findChild<QMenu*>(QStringLiteral("menuRegulator"))->menuAction()->isVisible();
}

// The version as the top-level CMakeLists.txt declares it: the one place it is written.
QString DeclaredVersion()
{
    // If the file cannot be opened or the line is not found, the result is an empty string.
    // aboutShowsBuildAndServer checks for that before comparing, so that an empty label cannot
    // match an empty version.
    QFile file(QString::fromLocal8Bit(qgetenv("VOSTREL_SOURCE_DIR")) + QStringLiteral("/CMakeLists.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // With MultilineOption the ^ matches at the start of a line anywhere in the file, not just at
    // its beginning. A line starting "project(vostrel VERSION 1.2.3" would give "1.2.3".
    const QRegularExpression project(QStringLiteral("^project\\(vostrel VERSION ([0-9.]+)"),
                                     QRegularExpression::MultilineOption);
    return project.match(QString::fromUtf8(file.readAll())).captured(1);
}

// Starts empty and not modal, so if the reading of the box does not take place, the callers'
// comparisons fail instead of passing by default.
struct AboutSeen
{
    QMap<QString, QString> values; // label object name -> text
    bool modal = false;
};

// Chooses "О программе" in the window's menu and reads the box that opens.
AboutSeen ChooseAbout(TFrmMain* w)
{
    AboutSeen seen;
    // The first lambda works on the open TfrmAbout box, the second one opens it. Everything wanted
    // from the box is copied into seen before btClose is clicked, since the labels need not
    // outlive the box.
    testlib::WithModal(
        "TfrmAbout",
        [&](QWidget* box) {
            seen.modal = box->isModal();
            // Only labels whose object name begins with "lb" are kept, and that name is the key
            // the tests look up, such as "lbVersion". Other labels are passed over.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->objectName().startsWith(QLatin1String("lb")))
                    seen.values.insert(label->objectName(), label->text());
            box->findChild<QAbstractButton*>(QStringLiteral("btClose"))->click();
        },
        [w] { w->findChild<QAction*>(QStringLiteral("menuAboutProg"))->trigger(); });
    return seen;
}

} // namespace

// Qt Test runs initTestCase once, then calls init and cleanup around each test, and again for each
// row where a _data slot supplies rows. The tests share one FrmDM, one SessionContext and one
// database, so whatever a test disturbs there has to be set right by the test itself or by init
// and cleanup.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fixedPanels_data();
    void fixedPanels();
    void statusLineFromServer();
    void refreshFollowsDayChange();
    void regulatorMenu_data();
    void regulatorMenu();
    void regulatorMenuHiddenWhenFirstInformationFailed();
    void statusBarToggle();
    void menuMnemonics();
    void resetViewRestoresBoards();
    void viewLayoutPersists_data();
    void viewLayoutPersists();
    void shownWithinTheScreen();
    void eachChoiceOpensAnotherWindow_data();
    void eachChoiceOpensAnotherWindow();
    void refreshGoesOnUnderModalBox();
    void refreshResumesAfterConnectionLoss();
    void boardOpensAtFirstShowOnly();
    void goinFailureIsReportedAndBoardOpens();
    void closingEndsServerSession();
    void gooutFailureIsReportedOnce();
    void aboutShowsBuildAndServer();
    void aboutWithoutRecordedSchemaVersion();
    void aboutWhileDisconnected();
    void postgresVersionText_data();
    void postgresVersionText();
    void sessionEndedReturnsToLogin();

private:
    TFrmMain* open(const QString& login, bool show = true);
    // Owned here and not by the test, so that cleanup can destroy the window even when a failed
    // check has left the test early.
    std::unique_ptr<TFrmMain> m_window;
    // The value of VOSTREL_REGULATORS from before the suite, which cleanup puts back after each
    // test.
    QByteArray m_regulators;
};

// One FrmDM with one server session serves the whole run, and the windows come and go above it.
// The connect string and SSL mode have to be set before connect(), which uses them.
void TestMainWindow::initTestCase()
{
    Db();
    m_regulators = qgetenv("VOSTREL_REGULATORS");
    FrmDM = new TFrmDM;
    FrmDM->Sess->setConnectString(Db().terminalConnectString());
    FrmDM->Sess->setSslMode(QString::fromUtf8(qgetenv("VOSTREL_DB_SSLMODE")));
    FrmDM->Sess->connect();
}

void TestMainWindow::init()
{
    // Tests move the trading day, open sessions and cut connections, so the trading data is reset
    // before each of them.
    Db().resetTrading();
    // The default for tests that do not care about regulators. regulatorMenu writes its own list
    // over it before opening its window.
    qputenv("VOSTREL_REGULATORS", "1,2");
    // An earlier test may have left the session closed, as aboutWhileDisconnected does on purpose.
    // Without reconnecting here, the next login would have no connection to work on.
    if (!FrmDM->Sess->isConnected())
        FrmDM->Sess->connect();
}

void TestMainWindow::cleanup()
{
    // Pointers that open() handed out are dead from here on.
    m_window.reset();
    qputenv("VOSTREL_REGULATORS", m_regulators);
}

// The context has to be ready before the constructor runs, because the constructor already
// registers the session and fills the status line. With show false, whatever waits for the first
// show has not happened yet, such as the opening of the board. The caller only borrows the
// pointer; m_window keeps the window until cleanup or the next open().
TFrmMain* TestMainWindow::open(const QString& login, bool show)
{
    ResetContext(login);
    m_window = std::make_unique<TFrmMain>();
    if (show)
        m_window->show();
    return m_window.get();
}

// Even panels hold centred captions and odd ones hold values. The values are listed as empty
// because the test constructs its window for an unknown user. Panel 5, the day, is the one value
// that is centred.
void TestMainWindow::fixedPanels_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("centred");
    QTest::newRow("0") << 0 << QStringLiteral("Дилер:") << 80 << true;
    QTest::newRow("1") << 1 << QString() << 200 << false;
    QTest::newRow("2") << 2 << QStringLiteral("Пользователь:") << 150 << true;
    QTest::newRow("3") << 3 << QString() << 200 << false;
    QTest::newRow("4") << 4 << QStringLiteral("Операционный день:") << 170 << true;
    QTest::newRow("5") << 5 << QString() << 150 << true;
    QTest::newRow("6") << 6 << QStringLiteral("Системное время:") << 150 << true;
    QTest::newRow("7") << 7 << QString() << 160 << false;
    QTest::newRow("8") << 8 << QStringLiteral("Состояние системы:") << 180 << true;
    QTest::newRow("9") << 9 << QString() << 50 << false;
}

void TestMainWindow::fixedPanels()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, centred);

    // Under a user the server does not know, no value panel is ever filled.
    SessionContext = TSessionContext();
    SessionContext.UserCode = -1;
    // The window is constructed directly, because open() would first put a known user into the
    // context. The constructor itself brings up the message, so it has to run inside CollectBoxes.
    QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([this] { m_window = std::make_unique<TFrmMain>(); });
    QCOMPARE(boxes.size(), 1);

    auto* panel = m_window->findChild<QLabel*>(QStringLiteral("StatusBarPanel%1").arg(index));
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), m_window->findChild<QStatusBar*>(QStringLiteral("StatusBar")));
    QCOMPARE(panel->text(), text);
    QCOMPARE(panel->maximumWidth(), width); // its width where the window has room for all
    // Where the bar is wide enough for all panels (wider than this suite's screen, so the bar
    // is taken out of the window for it), each has its listed width.
    QStatusBar* bar = m_window->statusBar();
    // Without a parent the bar becomes a window of its own and is no longer held to the main
    // window's width.
    bar->setParent(nullptr);
    // The listed widths add up to 80+200+150+200+170+150+150+160+180+50 = 1490. A bar of 1700
    // leaves 210 pixels for margins and spacing, so no panel has to shrink.
    bar->resize(1700, bar->sizeHint().height());
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
    QCOMPARE(panel->width(), width);
    // The mask drops the vertical alignment bits, which would otherwise make the comparison with a
    // purely horizontal flag fail.
    QCOMPARE(panel->alignment() & Qt::AlignHorizontal_Mask, centred ? Qt::AlignHCenter : Qt::AlignLeft);
    // This also hands ownership back: since setParent(nullptr) the bar has had no parent to delete
    // it.
    m_window->setStatusBar(bar); // back where it belongs
}

void TestMainWindow::statusLineFromServer()
{
    // The window is not shown, so the registration and the first filling of the status line have
    // to come from the constructor alone.
    TFrmMain* w = open(QStringLiteral("aurora1"), false);

    // The server formats the day as DD.MM.YYYY here, so it can be compared as text with panel 5
    // and with OperDay.
    const QList<QVariantList> expected = Db().rows(
        QStringLiteral(
            "SELECT b.ba_id, b.ba_name, u.us_fam, (SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1) "
            "FROM mon_var_user u JOIN mon_var_bank b ON b.ba_id = u.us_bank WHERE u.us_id = $1"),
        {SessionContext.UserCode});
    QCOMPARE(expected.size(), 1);
    const QVariantList& row = expected.first();

    QCOMPARE(SessionContext.ClientCode, row[0].toInt());
    QCOMPARE(w->panelText(1), row[1].toString());
    // Only the beginning is compared, so the panel may carry more after the value of us_fam.
    QVERIFY2(w->panelText(3).startsWith(row[2].toString()), qPrintable(w->panelText(3)));
    QCOMPARE(w->panelText(5), row[3].toString());
    QCOMPARE(SessionContext.OperDay, row[3].toString());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(w->panelText(7)).hasMatch(),
             qPrintable(w->panelText(7)));
    QVERIFY(!w->panelText(9).isEmpty());
    // The title names the trader and the participant.
    QCOMPARE(w->windowTitle(), QStringLiteral("Vostrel for OTC — %1, %2").arg(w->panelText(3), w->panelText(1)));

    // The registered session is the trader's one open session on the server.
    QVERIFY(SessionContext.SessionId > 0);
    // The filter on se_active matters: a session that is missing or already closed gives no row,
    // and so not the user's code.
    QCOMPARE(Db().scalar(QStringLiteral("SELECT se_user FROM mon_var_session WHERE se_id = $1 AND se_active = 1"),
                         {SessionContext.SessionId})
                 .toInt(),
             SessionContext.UserCode);
}

void TestMainWindow::refreshFollowsDayChange()
{
    TFrmMain* w = open(QStringLiteral("volga1"));
    const QString before = w->panelText(5);
    QVERIFY(!before.isEmpty());

    // The day is moved directly in the table and nothing tells the window, so only its own
    // periodic refresh can bring the new date into the panel. The wait below gives it up to five
    // seconds.
    Db().exec(QStringLiteral("UPDATE su_system SET vs_day = vs_day + 3"));
    const QString after =
        Db().scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1")).toString();
    QVERIFY(after != before);

    QTRY_COMPARE_WITH_TIMEOUT(w->panelText(5), after, 5000);
    QCOMPARE(SessionContext.OperDay, after);
}

// ownBankConfigured says whether the user's own bank is put into VOSTREL_REGULATORS. The menu is
// expected only where the exchange and the setting agree: cb1 with its bank listed sees it, sever1
// with its bank listed does not.
void TestMainWindow::regulatorMenu_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("ownBankConfigured");
    QTest::addColumn<bool>("visible");
    QTest::newRow("regulator") << QStringLiteral("reg1") << true << true;
    QTest::newRow("other regulator") << QStringLiteral("cb1") << true << true;
    QTest::newRow("trader") << QStringLiteral("aurora1") << false << false;
    // The exchange decides who is a regulator: the deployment setting cannot widen that...
    QTest::newRow("trader configured as regulator") << QStringLiteral("sever1") << true << false;
    // ...only narrow it.
    QTest::newRow("regulator left out by the setting") << QStringLiteral("reg1") << false << false;
}

void TestMainWindow::regulatorMenu()
{
    QFETCH(QString, login);
    QFETCH(bool, ownBankConfigured);
    QFETCH(bool, visible);

    const int bank = BankOf(login);
    // Any code that differs from the user's own will do, so 1 is used unless the bank itself is 1.
    const int other = bank == 1 ? 2 : 1;
    // For bank 1 the list is "2,1" when configured and "2,1002" when not; for bank 5 it is "1,5"
    // or "1,1001". There are two codes in either case, and the user's own comes second, so reading
    // only the first entry would not be enough to pass.
    const QByteArray codes = ownBankConfigured ? QByteArray::number(other) + "," + QByteArray::number(bank)
                                               : QByteArray::number(other) + "," + QByteArray::number(other + 1000);
    qputenv("VOSTREL_REGULATORS", codes);

    TFrmMain* w = open(login);
    // Checked first because the menu depends on this code. If it had not arrived, the menu would
    // be hidden for another reason and the rows that expect it hidden would prove nothing.
    QCOMPARE(SessionContext.ClientCode, bank);
    QCOMPARE(RegulatorMenuVisible(w), visible);
}

void TestMainWindow::regulatorMenuHiddenWhenFirstInformationFailed()
{
    // Only the user information is taken away, before the window is constructed. GOIN still works,
    // which is why a session id is expected below while the client code stays 0.
    ProcedureOff aboutUser(QStringLiteral("about_user"));
    TFrmMain* w = open(QStringLiteral("reg1"));
    QCOMPARE(SessionContext.ClientCode, 0);
    QVERIFY(SessionContext.SessionId > 0);
    QVERIFY(!RegulatorMenuVisible(w));

    // The refresh brings the regulator's code later; the menu stays as the first show left it.
    aboutUser.restore();
    QTRY_COMPARE_WITH_TIMEOUT(SessionContext.ClientCode, BankOf(QStringLiteral("reg1")), 5000);
    QVERIFY(!w->panelText(1).isEmpty());
    QVERIFY(!RegulatorMenuVisible(w));
}

// Every menu caption has one mnemonic, and no two items of one menu share a letter.
void TestMainWindow::menuMnemonics()
{
    TFrmMain* w = open(QStringLiteral("cb1"));
    // Each call starts with an empty set, so two different menus may use the same letter. Hidden
    // actions are checked as well, since actions() lists them too.
    const auto check = [](const QList<QAction*>& actions) {
        QSet<QChar> letters;
        for (QAction* a : actions) {
            if (a->isSeparator())
                continue;
            const QString text = a->text();
            QCOMPARE(text.count(QLatin1Char('&')), 1);
            // The letter after the ampersand, in lower case, since mnemonics do not tell case
            // apart: "&Табло инструментов" gives "т". The count above has made sure that there is
            // exactly one ampersand to find.
            const QChar letter = text.at(text.indexOf(QLatin1Char('&')) + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(text));
            letters.insert(letter);
        }
    };
    QMenuBar* bar = w->menuBar();
    check(bar->actions());
    // The menu pointer is used unchecked, so each entry of the menu bar has to have a menu.
    for (QAction* top : bar->actions())
        check(top->menu()->actions());
    QCOMPARE(w->findChild<QAction*>(QStringLiteral("menuTABLO"))->text(), QStringLiteral("&Табло инструментов"));
}

// On a 1366x768 screen (smaller than 800 pixels high) the shown window lies within the screen's
// area, status bar included, and the board in it within the frame's area.
void TestMainWindow::shownWithinTheScreen()
{
    TFrmMain* w = open(QStringLiteral("aurora1"));
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QRect area = w->screen()->availableGeometry();
    // The suite's screen is a laptop's 1366x768 (tests/screen-1366x768.json).
    QCOMPARE(w->screen()->geometry().size(), QSize(1366, 768));
    QVERIFY(w->minimumHeight() <= area.height());
    // Retried, because the window system may place and size the window some time after show()
    // returns. frameGeometry() includes the title bar and borders, which have to fit as well.
    QTRY_VERIFY(area.contains(w->frameGeometry()));
    auto* status = w->findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    // Converted to global coordinates, the ones availableGeometry() uses, so that the two
    // rectangles can be compared.
    const QRect statusRect(status->mapToGlobal(QPoint(0, 0)), status->size());
    // The panels give way in proportion: all of them in sight, none cut off.
    for (int i = 0; i < TFrmMain::PanelCount; ++i) {
        // A panel's maximum width is its listed width. Together those come to 1490 pixels, more
        // than the screen's 1366, so here the panels have to be narrower than listed.
        auto* panel = w->findChild<QLabel*>(QStringLiteral("StatusBarPanel%1").arg(i));
        QVERIFY(panel->isVisible() && panel->width() > 0 && panel->width() <= panel->maximumWidth());
        // Takes the panel's right edge in the bar's own coordinates. A panel can be visible and
        // have a width and still run past the end of the bar.
        QVERIFY(panel->mapTo(status, QPoint(panel->width(), 0)).x() <= status->width());
    }
    QVERIFY2(area.contains(statusRect), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6, window %7x%8 min %9")
                                                       .arg(statusRect.x())
                                                       .arg(statusRect.y())
                                                       .arg(statusRect.width())
                                                       .arg(statusRect.height())
                                                       .arg(area.width())
                                                       .arg(area.height())
                                                       .arg(w->width())
                                                       .arg(w->height())
                                                       .arg(w->minimumHeight())));
    QWidget* board = w->findChild<QWidget*>(QStringLiteral("FrmTablo"));
    QVERIFY(board);
    // The board sits inside a subwindow, so its rectangle is first mapped to the viewport.
    // Comparing its own geometry would leave out the subwindow's position and frame.
    QTRY_VERIFY(w->mdiArea()->viewport()->rect().contains(
        QRect(board->mapTo(w->mdiArea()->viewport(), QPoint(0, 0)), board->size())));
}

// "Сбросить вид" brings every open board back to its first layout.
void TestMainWindow::resetViewRestoresBoards()
{
    TFrmMain* w = open(QStringLiteral("aurora1"));
    auto* board = w->findChild<TFrmTablo*>();
    QVERIFY(board);
    // Heights and sort are both moved away from their first state, so that the reset has something
    // to undo. Afterwards the four panes are expected at 200 each, and a sort column of -1 means
    // unsorted.
    board->setWantedPaneHeights({120, 90, 150, 100});
    board->cxGrid3->sortBy(2, Qt::DescendingOrder);
    auto* reset = w->findChild<QAction*>(QStringLiteral("menuResetView"));
    QVERIFY(reset && reset->parent() == w->findChild<QMenu*>(QStringLiteral("menuView")));
    QCOMPARE(reset->text(), QStringLiteral("Сбросить &вид"));
    reset->trigger();
    QCOMPARE(board->wantedPaneHeights(), QVector<int>({200, 200, 200, 200}));
    QCOMPARE(board->cxGrid3->sortColumn(), -1);
}

void TestMainWindow::viewLayoutPersists_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("viewName");
    QTest::addColumn<QString>("gridName");
    QTest::addColumn<bool>("widthsKept"); // false where the columns share the grid's width
    QTest::newRow("deal archive") << QStringLiteral("menuSDELKA") << QStringLiteral("FrmArchiveDeals")
                                  << QStringLiteral("cxGrid1") << true;
    QTest::newRow("active participants") << QStringLiteral("menuActiveUchastnik") << QStringLiteral("FrmActiveZay")
                                         << QStringLiteral("cxGrid1") << true;
    QTest::newRow("participants' bids") << QStringLiteral("N2") << QStringLiteral("FrmZayUchastnik")
                                        << QStringLiteral("cxGrid3") << true;
    QTest::newRow("participants' deals") << QStringLiteral("N3") << QStringLiteral("FrmBitim")
                                         << QStringLiteral("cxGrid3") << false;
}

// A view's column widths and sort come back in the trader's next view of that kind, other
// views and sections untouched; "Сбросить вид" brings the open view back to its first layout
// and forgets the saved one.
void TestMainWindow::viewLayoutPersists()
{
    QFETCH(QString, item);
    QFETCH(QString, viewName);
    QFETCH(QString, gridName);
    QFETCH(bool, widthsKept);

    // A layout saved by an earlier row or run would change the widths taken as listed below, so
    // the settings start from nothing. The CONFIRM value is written after the removal and serves
    // as the witness that saving a layout leaves other sections alone.
    QFile::remove(SettingsFilePath());
    WriteSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM"), QStringLiteral("1"));
    TFrmMain* w = open(QStringLiteral("reg1"));
    // Returns null if the menu item did not bring the expected view to the front, so the caller's
    // QVERIFY fails before a wrong grid is touched.
    const auto openView = [&]() -> grid::DataGrid* {
        w->findChild<QAction*>(item)->trigger();
        QMdiSubWindow* sub = w->mdiArea()->activeSubWindow();
        if (!sub || !sub->widget() || sub->widget()->objectName() != viewName)
            return nullptr;
        return sub->widget()->findChild<grid::DataGrid*>(gridName);
    };
    const auto closeView = [&] {
        w->mdiArea()->activeSubWindow()->close();
        // Deferred deletions wait for the event loop, and none is running between these steps.
        // Sending them by hand destroys the closed view now, so a grid pointer from before
        // closeView() must not be used afterwards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w->mdiArea()->subWindowList().size() == 1); // the board stays
    };

    grid::DataGrid* first = openView();
    QVERIFY(first);
    // Both widths are taken before anything is changed. Column 0 is not touched and shows later
    // that only the moved column differs.
    const int listed = first->columnWidth(1);
    const int otherListed = first->columnWidth(0);
    first->view()->header()->resizeSection(1, listed + 70); // as a drag of the header edge does
    first->sortBy(1, Qt::DescendingOrder);
    closeView();

    grid::DataGrid* second = openView();
    QVERIFY(second);
    QCOMPARE(second->sortColumn(), 1);
    QCOMPARE(second->sortOrder(), Qt::DescendingOrder);
    // If column 1 is listed at 100, for instance, it was dragged to 170 and comes back at 170.
    // Where the columns share the grid's width it is expected at 100 again, and only the sort is
    // kept.
    QCOMPARE(second->columnWidth(1), widthsKept ? listed + 70 : listed);
    QCOMPARE(second->columnWidth(0), otherListed);
    QCOMPARE(ReadSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM")), QStringLiteral("1"));

    w->findChild<QAction*>(QStringLiteral("menuResetView"))->trigger();
    QCOMPARE(second->sortColumn(), -1);
    QCOMPARE(second->columnWidth(1), listed);
    // The saved keys are made of the view and grid names in capitals: FrmArchiveDeals with cxGrid1
    // gives FRMARCHIVEDEALS_CXGRID1_SORT and FRMARCHIVEDEALS_CXGRID1_WIDTHS.
    const QString prefix = viewName.toUpper() + QLatin1Char('_') + gridName.toUpper();
    QVERIFY(ReadSetting(viewlayout::Section(), prefix + QStringLiteral("_SORT")).isEmpty());
    QVERIFY(ReadSetting(viewlayout::Section(), prefix + QStringLiteral("_WIDTHS")).isEmpty());
    closeView();

    // The reset view was closed in between, and closing must not bring the old layout back into
    // the settings. A third view shows the outcome as the trader would see it.
    grid::DataGrid* third = openView();
    QVERIFY(third);
    QCOMPARE(third->sortColumn(), -1);
    QCOMPARE(third->columnWidth(1), listed);
}

void TestMainWindow::statusBarToggle()
{
    // The window has to be shown for this test: a child of a hidden window reports isVisible() as
    // false whatever its own state is.
    TFrmMain* w = open(QStringLiteral("aurora2"));
    auto* item = w->findChild<QAction*>(QStringLiteral("menuStatusBar"));
    auto* bar = w->findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    QVERIFY(item && bar);
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    QVERIFY(bar->isVisible());

    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!bar->isVisible());

    item->trigger();
    QVERIFY(item->isChecked());
    QVERIFY(bar->isVisible());
}

// mdiChild tells where the view is expected: inside the frame's MDI area, or, for the day opening,
// as a separate window with the frame as its parent.
void TestMainWindow::eachChoiceOpensAnotherWindow_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("viewClass");
    QTest::addColumn<bool>("mdiChild");
    QTest::newRow("board") << QStringLiteral("menuTABLO") << QStringLiteral("TFrmTablo") << true;
    QTest::newRow("deal archive") << QStringLiteral("menuSDELKA") << QStringLiteral("TFrmArchiveDeals") << true;
    QTest::newRow("active participants") << QStringLiteral("menuActiveUchastnik") << QStringLiteral("TFrmActiveZay")
                                         << true;
    QTest::newRow("participants' bids") << QStringLiteral("N2") << QStringLiteral("TFrmZayUchastnik") << true;
    QTest::newRow("participants' deals") << QStringLiteral("N3") << QStringLiteral("TFrmBitim") << true;
    QTest::newRow("day opening") << QStringLiteral("N4") << QStringLiteral("TfrmOpenDay") << false;
}

void TestMainWindow::eachChoiceOpensAnotherWindow()
{
    QFETCH(QString, item);
    QFETCH(QString, viewClass);
    QFETCH(bool, mdiChild);

    TFrmMain* w = open(QStringLiteral("reg1"));
    auto* action = w->findChild<QAction*>(item);
    QVERIFY(action);
    const QByteArray cls = viewClass.toLatin1();
    // Not zero for the board, because the first show has already opened one. That row goes from 1
    // to 3, the others from 0 to 2 when no such view was open before.
    const int before = CountViews(w, cls.constData());
    const int subWindowsBefore = w->mdiArea()->subWindowList().size();

    // The item is triggered twice because a second choice has to open a second view, not bring the
    // first one forward. Any message box on the way counts as a failure.
    QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([action] {
        action->trigger();
        action->trigger();
    });
    // first() must not be called on an empty list, so the message is chosen by the same condition
    // that is being checked.
    QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));

    QCOMPARE(CountViews(w, cls.constData()), before + 2);
    QList<QWidget*> views;
    for (QWidget* v : w->findChildren<QWidget*>())
        if (v->inherits(cls.constData()))
            views << v;
    QWidget* last = views.last();
    QVERIFY(last->isVisible());
    if (mdiChild) {
        QCOMPARE(w->mdiArea()->subWindowList().size(), subWindowsBefore + 2);
        QVERIFY(qobject_cast<QMdiSubWindow*>(last->parentWidget()));
    } else {
        QCOMPARE(w->mdiArea()->subWindowList().size(), subWindowsBefore);
        QVERIFY(last->isWindow());
        QCOMPARE(last->parentWidget(), w);
    }
    QVERIFY(!last->isModal());
    // A screen reader finds a name for every control of the view and of the main window.
    QVERIFY2(testlib::UnnamedControls(last).isEmpty(),
             qPrintable(testlib::UnnamedControls(last).join(QStringLiteral(", "))));
    QVERIFY2(testlib::UnnamedControls(w).isEmpty(), qPrintable(testlib::UnnamedControls(w).join(QStringLiteral(", "))));
}

void TestMainWindow::refreshGoesOnUnderModalBox()
{
    TFrmMain* w = open(QStringLiteral("aurora2"));
    QString underBox;
    bool changed = false;
    QElapsedTimer clock;
    QTimer watcher;
    watcher.setInterval(20);
    // ShowMessage does not return until the box is closed, so everything here happens from this
    // timer inside the box's own event loop. The first tick that sees the box notes the time in
    // panel 7 and starts the clock; later ticks compare. OK is clicked once the time has moved or
    // after four seconds, so a refresh that stands still fails the test instead of hanging it.
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (underBox.isEmpty()) {
            underBox = w->panelText(7);
            clock.start();
        }
        changed = w->panelText(7) != underBox;
        if (changed || clock.elapsed() > 4000)
            box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    ShowMessage(w, QStringLiteral("Проверка"), Caption::Message);
    QVERIFY(!underBox.isEmpty());
    // Stays false when the box was closed by the four second limit.
    QVERIFY(changed);
}

void TestMainWindow::boardOpensAtFirstShowOnly()
{
    TFrmMain* w = open(QStringLiteral("cb1"));
    QCOMPARE(CountViews(w, "TFrmTablo"), 1);
    // Hiding and showing again brings the window a second show event, which must not open a second
    // board.
    w->hide();
    w->show();
    QCOMPARE(CountViews(w, "TFrmTablo"), 1);
}

void TestMainWindow::refreshResumesAfterConnectionLoss()
{
    TFrmMain* w = open(QStringLiteral("sever1"));
    const int sessionId = SessionContext.SessionId;
    const int sessions = Db().scalar(QStringLiteral("SELECT count(*) FROM mon_var_session")).toInt();
    const QString first = w->panelText(7);
    // Makes sure the refresh is running before the connection is cut. Otherwise a clock that had
    // stood still from the start could be taken for an effect of the loss.
    QTRY_VERIFY_WITH_TIMEOUT(w->panelText(7) != first, 4000); // ticking

    const QString opens = QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.OPEN'");
    const int opened = Db().scalar(opens).toInt();
    // The backend's process id tells one connection from another. isConnected() alone is not
    // enough, since it can still be true for the old connection until a query on it fails.
    const int pid = PQbackendPID(FrmDM->Sess->rawHandle());
    QVERIFY(Db().terminateTerminalBackends() >= 1);

    // The watch notices the loss at the next failed refresh and reconnects on its own.
    QTRY_VERIFY_WITH_TIMEOUT(FrmDM->Sess->isConnected() && PQbackendPID(FrmDM->Sess->rawHandle()) != pid, 5000);
    // Taken only after the reconnection, so the change awaited next has to come from a refresh
    // over the new connection.
    const QString resumedFrom = w->panelText(7);
    QTRY_VERIFY_WITH_TIMEOUT(w->panelText(7) != resumedFrom, 3500);

    // The reconnection must not register the trader again: the id in the context and the number of
    // session rows both stay as they were.
    QCOMPARE(SessionContext.SessionId, sessionId);
    QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM mon_var_session")).toInt(), sessions);
    // The same session credential went on working on the new connection: no second login.
    QCOMPARE(Db().scalar(opens).toInt(), opened);
}

// When the exchange ends the trader's session (here an operator; the same for one unused
// too long), the next status refresh says so once and the window closes without calling
// GOOUT, for the program to show the login dialog again.
void TestMainWindow::sessionEndedReturnsToLogin()
{
    TFrmMain* w = open(QStringLiteral("volga2"));
    const int sessionId = SessionContext.SessionId;
    // Reading the flag also clears it, as the two calls near the end show: the first gives true
    // and the second false. The call here makes sure that no earlier test has left it set.
    QVERIFY(!TakeLoginAgain());
    const QString closes = QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action = 'SESSION.CLOSE'");
    // Counted beforehand, because a call to GOOUT would show up as one more SESSION.CLOSE entry.
    // The number has to be the same at the end.
    const int closed = Db().scalar(closes).toInt();
    // The message comes from a refresh some time after the sessions are ended, so the lambda waits
    // until the window has gone. That keeps CollectBoxes at work for as long as a box may appear.
    const QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([w] {
        Db().exec(QStringLiteral("SELECT admin.end_sessions('volga2')"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);
    });
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.contains(QStringLiteral("Войдите в систему заново")), qPrintable(boxes.first().text));
    QCOMPARE(boxes.first().caption, QStringLiteral("Сообщение"));
    QVERIFY(w->sessionEnded());
    QVERIFY(TakeLoginAgain());
    QVERIFY(!TakeLoginAgain());
    QCOMPARE(Db().scalar(QStringLiteral("SELECT se_active FROM mon_var_session WHERE se_id = $1"), {sessionId}).toInt(),
             0);
    QCOMPARE(Db().scalar(closes).toInt(), closed);
}

void TestMainWindow::goinFailureIsReportedAndBoardOpens()
{
    // GOIN is called while the window is being constructed, so it has to be gone before that, and
    // the construction has to happen inside CollectBoxes for the message to be caught.
    ProcedureOff goin(QStringLiteral("goin"));
    ResetContext(QStringLiteral("aurora1"));
    QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([this] { m_window = std::make_unique<TFrmMain>(); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("Ошибка при отправке запроса на PKG_AVTOR.GOIN"));
    QCOMPARE(boxes.first().caption, QStringLiteral("Сообщение"));
    QCOMPARE(boxes.first().icon, int(QMessageBox::NoIcon));
    // An id of 0 means that no session is registered. It is expected to stay 0 even after GOIN has
    // been restored, as the end of the test checks.
    QCOMPARE(SessionContext.SessionId, 0);
    goin.restore();

    m_window->show();
    QCOMPARE(CountViews(m_window.get(), "TFrmTablo"), 1);
    // The refresh fills the status line later; the session is not registered again.
    QTRY_COMPARE_WITH_TIMEOUT(SessionContext.ClientCode, BankOf(QStringLiteral("aurora1")), 5000);
    QVERIFY(!m_window->panelText(1).isEmpty());
    QCOMPARE(SessionContext.SessionId, 0);
    QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM mon_var_session")).toInt(), 0);
}

void TestMainWindow::closingEndsServerSession()
{
    TFrmMain* w = open(QStringLiteral("volga2"));
    // Copied while the window is open; the row is looked up by this id after closing, without
    // relying on what the context then holds.
    const int sessionId = SessionContext.SessionId;
    QVERIFY(sessionId > 0);

    QList<testlib::BoxSeen> boxes = testlib::CollectBoxes(
        [w] { w->findChild<QAction*>(QStringLiteral("menuExit"))->trigger(); });
    QVERIFY(boxes.isEmpty());
    QVERIFY(!w->isVisible());
    const QList<QVariantList> row = Db().rows(
        QStringLiteral("SELECT se_active, se_out IS NOT NULL FROM mon_var_session WHERE se_id = $1"), {sessionId});
    QCOMPARE(row.size(), 1);
    QCOMPARE(row.first()[0].toInt(), 0);
    QVERIFY(row.first()[1].toBool());
}

void TestMainWindow::gooutFailureIsReportedOnce()
{
    TFrmMain* w = open(QStringLiteral("sever2"));
    const int sessionId = SessionContext.SessionId;
    ProcedureOff goout(QStringLiteral("goout"));

    // While the failure is on screen, the window is asked to close once more; that request
    // must neither end the session again nor bring a second message.
    QPointer<QMessageBox> first;
    QStringList firstSeen;
    bool askedAgain = false;
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!first && box && box->isVisible()) {
            first = box;
            box->setProperty("testlibSeen", true); // left to this watcher, not to CollectBoxes
            firstSeen << box->text() << box->windowTitle();
            // Queued, so the second close request runs from the event loop after this handler has
            // returned, while the box is still open. askedAgain is set only once that close() has
            // come back, and OK is clicked on a later tick.
            QMetaObject::invokeMethod(
                w,
                [&] {
                    w->close();
                    askedAgain = true;
                },
                Qt::QueuedConnection);
        } else if (first && askedAgain && QApplication::activeModalWidget() == first) {
            first->button(QMessageBox::Ok)->click();
            watcher.stop();
        }
    });
    watcher.start();
    const QList<testlib::BoxSeen> nested = testlib::CollectBoxes([w] { w->close(); });
    QCOMPARE(firstSeen, QStringList({QStringLiteral("Ошибка при отправке запроса на PKG_AVTOR.GOOUT"),
                                     QStringLiteral("Сообщение")}));
    QVERIFY(askedAgain);
    QVERIFY(nested.isEmpty());
    QVERIFY(!w->isVisible());

    // Nor does a close after the end.
    goout.restore();
    // GOOUT works again by now, so a second attempt to end the session would succeed and clear
    // se_active. The value 1 below therefore shows that it was not tried.
    QVERIFY(testlib::CollectBoxes([w] { w->close(); }).isEmpty());
    QCOMPARE(Db().scalar(QStringLiteral("SELECT se_active FROM mon_var_session WHERE se_id = $1"), {sessionId}).toInt(),
             1);
}

// Supplies main(), which creates the application object and runs the tests of this class. Its
// place among the method definitions does not matter. The .moc include at the end is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestMainWindow)
void TestMainWindow::aboutShowsBuildAndServer()
{
    TFrmMain* w = open(QStringLiteral("aurora1"));
    // Read from the source tree and not from the program, so a binary built from another version
    // number shows up as a difference.
    const QString declared = DeclaredVersion();
    QVERIFY(!declared.isEmpty());

    const AboutSeen about = ChooseAbout(w);
    QVERIFY(about.modal);
    QCOMPARE(about.values.value(QStringLiteral("lbVersion")), declared);
    QCOMPARE(about.values.value(QStringLiteral("lbQtVersion")), QString::fromLatin1(qVersion()));
    QCOMPARE(about.values.value(QStringLiteral("lbLibpqVersion")), TfrmAbout::PostgresVersionText(PQlibVersion()));
    // The server gives its version as one number, which goes through the same conversion as the
    // libpq version so that both are written alike.
    QCOMPARE(about.values.value(QStringLiteral("lbServerVersion")),
             TfrmAbout::PostgresVersionText(Db().scalar(QStringLiteral("SHOW server_version_num")).toInt()));
    // install.sh recorded the project's version in the exchange it installed.
    QCOMPARE(about.values.value(QStringLiteral("lbSchemaVersion")), declared);

    // The build's commit is the checkout's, when the tree is a git checkout.
    const QString commit = about.values.value(QStringLiteral("lbCommit"));
    QCOMPARE(commit, QString::fromLatin1(buildinfo::Commit()));
    QProcess git;
    git.start(QStringLiteral("git"),
              {QStringLiteral("-C"), QString::fromLocal8Bit(qgetenv("VOSTREL_SOURCE_DIR")), QStringLiteral("rev-parse"),
               QStringLiteral("--short=12"), QStringLiteral("HEAD")});
    // Without git, or outside a checkout, this condition is false and the build is expected to say
    // "unknown". Git's answer ends in a line break, hence trimmed(). Only the beginning has to
    // match, so the box may show more than the twelve or so digits asked for here.
    if (git.waitForFinished(10000) && git.exitCode() == 0)
        QVERIFY2(commit.startsWith(QString::fromLatin1(git.readAllStandardOutput()).trimmed()), qPrintable(commit));
    else
        QCOMPARE(commit, QStringLiteral("unknown"));
}

void TestMainWindow::aboutWithoutRecordedSchemaVersion()
{
    TFrmMain* w = open(QStringLiteral("volga1"));
    {
        // An exchange installed before the version was recorded has no such procedure.
        ProcedureOff off(QStringLiteral("schema_version"));
        // The guard lives until the end of this block, so the procedure is back before the second
        // case, where it has to exist and answer NULL.
        QCOMPARE(ChooseAbout(w).values.value(QStringLiteral("lbSchemaVersion")), QStringLiteral("неизвестна"));
    }
    // One whose install recorded none answers NULL.
    const QString saved = Db().scalar(QStringLiteral("SELECT version FROM internal.schema_version")).toString();
    Db().exec(QStringLiteral("DELETE FROM internal.schema_version"));
    const QString shown = ChooseAbout(w).values.value(QStringLiteral("lbSchemaVersion"));
    // The version is put back before the result is compared. A failed QCOMPARE leaves the function
    // at once, and the exchange would then stay without a version for later tests.
    Db().exec(QStringLiteral("CALL internal.set_schema_version($1)"), {saved});
    QCOMPARE(shown, QStringLiteral("неизвестна"));
    // A call to a procedure that does not exist must not cost the terminal its connection.
    QVERIFY(FrmDM->Sess->isConnected());
}

void TestMainWindow::aboutWhileDisconnected()
{
    TFrmMain* w = open(QStringLiteral("sever1"));
    w->tr_TestConnection->stop(); // no reconnection behind the test's back
    // Closed only after the timer has been stopped; in the other order a tick could reconnect
    // before the box is opened.
    FrmDM->Sess->close();
    const AboutSeen about = ChooseAbout(w);
    QCOMPARE(about.values.value(QStringLiteral("lbSchemaVersion")), QStringLiteral("нет подключения"));
    QCOMPARE(about.values.value(QStringLiteral("lbServerVersion")), QStringLiteral("нет подключения"));
    // The program's own version does not come from the server, so it is shown even without a
    // connection.
    QCOMPARE(about.values.value(QStringLiteral("lbVersion")), DeclaredVersion());
    // The box asked nothing of the server: the session is still closed.
    QVERIFY(!FrmDM->Sess->isConnected());
}

// From version 10 on the number is major times 10000 plus minor: 150010 is 15 and 10, so "15.10".
// Before that it holds three parts of two digits each: 90624 is 9, 06 and 24, so "9.6.24". Zero
// stands for a version that is not known.
void TestMainWindow::postgresVersionText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("15.10") << 150010 << QStringLiteral("15.10");
    QTest::newRow("16.0") << 160000 << QStringLiteral("16.0");
    QTest::newRow("10.23") << 100023 << QStringLiteral("10.23");
    QTest::newRow("before 10") << 90624 << QStringLiteral("9.6.24");
    QTest::newRow("unknown") << 0 << QStringLiteral("неизвестна");
}

void TestMainWindow::postgresVersionText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    // The conversion is a static function, so no window and no login are needed here.
    QCOMPARE(TfrmAbout::PostgresVersionText(number), text);
}

#include "tst_main_window.moc"
