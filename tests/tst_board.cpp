// The trading board against a real exchange database: what each pane lists and in which
// order, refreshing, a refresh that fails half-way, the row actions with the parameters the
// server receives, refusals, the bid dialog openings, and a whole trade between two banks
// through two boards.
#include "app/Messages.h"
#include "app/Settings.h"
#include "board/NumberEdit.h"
#include "board/PaneSplitter.h"
#include "board/TabloLayout.h"
#include "board/U_NewZay.h"
#include "board/U_Tablo.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "grid/GridFormat.h"
#include "session/U_DM.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QtTest>
#include <map>
#include <memory>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::Ids;
using testlib::TestDb;
using testlib::Values;
using testlib::WithModal;

namespace {

// Shorthand for the one shared TestDb. Helpers and tests alike arrange rows and read results
// through it, while the boards under test work through FrmDM->Sess.
TestDb& Db()
{
    return TestDb::instance();
}

// A grid column as shown, row by row.
QStringList Shown(grid::DataGrid* g, int column)
{
    // Reads the text as the grid paints it, in the grid's own row order, so a comparison covers
    // formatting and sorting as well as the value. A grid with no rows gives an empty list.
    QStringList out;
    for (int row = 0; row < g->rowCount(); ++row)
        out << g->displayText(row, column);
    return out;
}

// Makes a row current the way a trader does: a click on it.
void ClickRow(grid::DataGrid* g, int row)
{
    // The row is scrolled into view first because visualRect of a row outside the viewport gives a
    // point that the click would miss. QVERIFY and QCOMPARE return from the function they stand
    // in, so a failure here ends this helper and the calling test runs on, already marked as
    // failed.
    QTreeView* view = g->view();
    const QModelIndex index = view->model()->index(row, 1);
    QVERIFY(index.isValid());
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QCOMPARE(g->currentRow(), row);
}

// Expected text for amounts and rates, built with the product's own formatter and the default
// locale, so comparisons do not depend on the separators of the machine. Two decimals are always
// shown: 12650.5 ends in 50 after the decimal separator.
QString Money(double value)
{
    return grid::FormatNumber(value, QStringLiteral(",0.00;-,0.00"), QLocale());
}

// The last audit entry of a package action: "P_...=... : message".
QString LastAudit(const char* action)
{
    // The entry with the highest id is the newest one, so this has to be read right after the
    // action being checked. Callers compare the start of the text with the parameters the server
    // received and its end with the message shown to the trader.
    return Db()
        .scalar(QStringLiteral("SELECT detail FROM internal.audit_log WHERE action = $1 ORDER BY id DESC LIMIT 1"),
                {QString::fromLatin1(action)})
        .toString();
}

// Counts calls of the trading package. Tests take the number before and after an action and
// compare the difference, so entries already in the log do not matter; an equal count means that
// nothing was sent.
int AuditCount()
{
    return Db()
        .scalar(QStringLiteral("SELECT count(*) FROM internal.audit_log WHERE action LIKE 'PKG_ACCEPT.%'"))
        .toInt();
}

} // namespace

// Qt Test runs initTestCase once and init before each test function and each of its data rows, so
// every run starts from an empty market with aurora1 acting. A test inserts rows through the
// helpers, opens a board, then acts on it. Rows inserted after openBoard() stay unknown to the
// board until it refreshes, and many tests use such a row to tell whether a refresh took place.
class TstBoard : public QObject
{
    Q_OBJECT

private:
    // Filled once in initTestCase and not changed afterwards; ids are looked up here instead of
    // being written into the tests.
    std::map<QString, int> users; // by login
    // Read from su_system by init and copied into SessionContext by actAs, so it has to be set
    // before the first actAs of a test.
    QString today;                // the operational day as the terminal sends it

    // at() throws std::out_of_range for a login that is not in the table, so a mistyped login
    // stops the test instead of inserting rows for user 0.
    int user(const char* login) { return users.at(QString::fromLatin1(login)); }

    // The participant a trader belongs to. Traders of one participant share it: aurora1 and
    // aurora2 are both of 101, which is why a colleague's bids appear in one's own panes.
    int bankOf(const char* login)
    {
        return Db().scalar(QStringLiteral("SELECT us_bank FROM mon_var_user WHERE us_id = $1"), {user(login)}).toInt();
    }

    // Switches the trader on whose behalf the terminal acts. The database session and the global
    // SessionContext have to change together, or a board would query for one trader while the
    // server knows another. Boards already open stay open and share this state, so a test with two
    // boards calls this before using either of them.
    void actAs(const char* login)
    {
        Db().logIn(FrmDM->Sess, QString::fromLatin1(login));
        SessionContext.UserCode = user(login);
        SessionContext.ClientCode = bankOf(login);
        SessionContext.OperDay = today;
    }

    // Bids and deals put straight into the tables, in states the trading rules would take many
    // calls to reach. The remaining amount follows the state as the server keeps it.
    int reklama(const char* login, int bs, int sost, int pub, int dayOffset = 0, double kol = 1000000,
                double kurs = 12500, int tool = 1)
    {
        // State 3 (filled) leaves nothing, state 2 (partly filled) leaves half, other states leave
        // the whole amount. With the default 1000000 and state 2 this gives 500000, the figure
        // paneContents expects in pane 2.
        const double ostat = sost == 3 ? 0 : sost == 2 ? kol / 2 : kol;
        // The bank comes from the trader's own row, so bid and trader cannot disagree. The day is
        // the exchange's operational day plus dayOffset, where -1 means yesterday; the cast makes
        // the parameter an integer to add to a date. In re_bs 1 is a sale and 0 a purchase, in
        // re_sost 4 is withdrawn, and re_pub 0 hides the bid.
        return Db()
            .scalar(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, "
                                   "re_ostat, re_kurs, re_sost, re_pub) "
                                   "SELECT (SELECT vs_day FROM su_system LIMIT 1) + $1::int, us_bank, us_id, "
                                   "$2, $3, $4, $5, $6, $7, $8 FROM mon_var_user WHERE us_id = $9 RETURNING re_id"),
                    {dayOffset, bs, tool, kol, ostat, kurs, sost, pub, user(login)})
            .toInt();
    }

    // A firm offer answering the preliminary bid reklamaId. Nothing here compares the two: the
    // caller has to pass the opposite side and, for a bid in another instrument, the same tool.
    // The default amount 100000 and rate 12490 are the figures that keys looks for in the
    // confirmation question.
    int taklif(const char* login, int reklamaId, int bs, int sost, int pub, int dayOffset = 0, double kol = 100000,
               double kurs = 12490, int tool = 1)
    {
        const double ostat = sost == 3 ? 0 : sost == 2 ? kol / 2 : kol;
        return Db()
            .scalar(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, "
                                   "ta_ostat, ta_kurs, ta_sost, ta_pub, ta_reklama) "
                                   "SELECT (SELECT vs_day FROM su_system LIMIT 1) + $1::int, us_bank, us_id, "
                                   "$2, $3, $4, $5, $6, $7, $8, $9 FROM mon_var_user WHERE us_id = $10 "
                                   "RETURNING ta_id"),
                    {dayOffset, bs, tool, kol, ostat, kurs, sost, pub, reklamaId, user(login)})
            .toInt();
    }

    // The two copies of mon_var_user are each narrowed to one user, so exactly one deal is
    // inserted. Amount and rate are fixed, 1000 at 12500 making 12500000, and the bid numbers 1
    // and 2 are constants that do not point to bids of the test. The commissions differ per side
    // so that a test can see whose is displayed.
    int bitim(const char* seller, const char* buyer, double skomis, double bkomis, int dayOffset = 0)
    {
        return Db()
            .scalar(QStringLiteral("INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, "
                                   "bi_btrayder, bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, "
                                   "bi_bkomis) "
                                   "SELECT (SELECT vs_day FROM su_system LIMIT 1) + $1::int, 1, s.us_bank, "
                                   "b.us_bank, s.us_id, b.us_id, 1, 2, 1000, 12500, 12500000, $2, $3 "
                                   "FROM mon_var_user s, mon_var_user b WHERE s.us_id = $4 AND b.us_id = $5 "
                                   "RETURNING bi_id"),
                    {dayOffset, skomis, bkomis, user(seller), user(buyer)})
            .toInt();
    }

    // A row for pane 1 without any deal behind it. Instrument 2 is the one the pane shows as
    // EUR/UZS; pub 0 or another day keeps the row out of the pane.
    int info(int pub, int dayOffset = 0)
    {
        return Db()
            .scalar(QStringLiteral("INSERT INTO su_info (in_day, in_tool, in_obyom, in_kurs, in_pub) "
                                   "SELECT vs_day + $1::int, 2, 500000, 13500, $2 FROM su_system LIMIT 1 "
                                   "RETURNING in_id"),
                    {dayOffset, pub})
            .toInt();
    }

    // Because showing the board already queries the database, the rows to be seen and the acting
    // trader must be in place before this call. A height of 1100 leaves room for panes 1 to 4 at
    // their full 200 pixels. The caller owns the board, and destroying it counts as closing it,
    // which stores its layout.
    std::unique_ptr<TFrmTablo> openBoard()
    {
        auto board = std::make_unique<TFrmTablo>();
        board->resize(1280, 1100);
        board->show(); // its first show refreshes it
        return board;
    }

private slots:
    void initTestCase()
    {
        // The data module has to be connected first, since actAs logs in through the session it
        // holds.
        Db().connectDataModule(this);
        for (const QVariantList& row : Db().rows(QStringLiteral("SELECT us_login, us_id FROM mon_var_user")))
            users[row[0].toString()] = row[1].toInt();
    }

    // A fresh market of today with every trader logged in, and no saved board layout.
    void init()
    {
        // Without this, a layout or a CONFIRM setting stored by an earlier test would change how
        // the next board opens or whether it asks questions.
        QFile::remove(SettingsFilePath());
        Db().resetTrading();
        Db().exec(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day) "
                                 "SELECT us_id, (SELECT vs_day FROM su_system LIMIT 1) FROM mon_var_user"));
        // The text form DD.MM.YYYY is what SessionContext carries as the operational day. It is
        // read before actAs, which copies it.
        today = Db().scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1")).toString();
        actAs("aurora1");
    }

    // Checks the first layout in pixels, then that it follows a dragged splitter and a changed
    // window width.
    void layout()
    {
        auto board = openBoard();
        QCOMPARE(board->windowTitle(), QStringLiteral("Табло инструментов"));
        QVERIFY(board->property("openMaximized").toBool());
        QCOMPARE(board->minimumSize(), QSize(800, 600));
        for (QWidget* pane : {board->pnLine1, board->pnLine2, board->pnLine3, board->pnLine4})
            QCOMPARE(pane->height(), 200);
        // QRect::bottom() is the last row inside the rectangle, so a pane touching the lower edge
        // of the board ends at height - 1.
        QCOMPARE(board->pnLine5->geometry().bottom(), board->height() - 1);
        QCOMPARE(board->pnLine1_Tools->height(), 41);
        QCOMPARE(board->btPublic->geometry(), QRect(304, 6, 200, 30));
        QCOMPARE(board->btSnyat->geometry(), QRect(160, 6, 120, 30));
        QVERIFY(!board->btCancel->isVisible());
        QVERIFY(board->btAccept->isVisible());
        for (grid::DataGrid* g : {board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4, board->cxGrid5}) {
            QCOMPARE(g->emptyText(), QStringLiteral("Нет данных"));
            QCOMPARE(g->headerFontPixelSize(), 15);
        }

        // Dragging a splitter resizes the pane above it; pane 5 takes what remains.
        const int pane5 = board->pnLine5->height();
        // The point is relative to the splitter, whose centre is pressed. Splitter2 lies under
        // pane 2, so pane 2 is the one that grows.
        QPoint at = board->Splitter2->rect().center();
        QTest::mousePress(board->Splitter2, Qt::LeftButton, {}, at);
        // The move event is built by hand so that it states the left button as held and carries
        // matching local and global positions. Moving 50 pixels down takes pane 2 from 200 to 250
        // and takes the same 50 from pane 5.
        QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(0, 50)),
                         board->Splitter2->mapToGlobal(QPointF(at + QPoint(0, 50))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(board->Splitter2, &move);
        QTest::mouseRelease(board->Splitter2, Qt::LeftButton, {}, at + QPoint(0, 50));
        QCOMPARE(board->pnLine2->height(), 250);
        // bottom() + 1 is the first row below pane 2; the splitter fills Thickness rows from
        // there, and pane 3 starts right after it.
        QCOMPARE(board->pnLine3->y(), board->pnLine2->geometry().bottom() + 1 + PaneSplitter::Thickness);
        QCOMPARE(board->pnLine5->height(), pane5 - 50);

        // Every band takes the width its pane has: no column behind a scroll bar.
        for (int width : {900, 1900, 1000}) {
            // Starting from 1280, the widths go down, up and down again, so columns have to shrink
            // as well as grow. Events are processed before measuring so that posted layout work is
            // done.
            board->resize(width, 1000);
            QApplication::processEvents();
            for (grid::DataGrid* g : {board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4, board->cxGrid5})
                QCOMPARE(g->bandWidth(0), g->view()->viewport()->width());
        }
    }

    // The layout a trader leaves (splitter positions, sorting) comes back in the next board
    // of that trader, not of another; "Сбросить вид" goes back to the first layout.
    void layoutPersists()
    {
        // Two public bids make the order visible: the second has the higher id, so a descending
        // sort on the first column puts it on top, unlike the order of insertion.
        reklama("volga1", 0, 1, 1);
        reklama("sever1", 1, 1, 1);
        // An unrelated setting in the same file. It is read again after the layout is saved and
        // after it is reset, to show that neither wipes the rest of the file.
        WriteSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM"), QStringLiteral("0"));
        {
            // The inner scope destroys the board before the next one opens; the next board can
            // read the layout only once this one has stored it.
            auto board = openBoard();
            board->setWantedPaneHeights({150, 260, 180, 210});
            board->cxGrid2->sortBy(0, Qt::DescendingOrder);
        } // closed: the layout is kept
        QCOMPARE(ReadSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM")), QStringLiteral("0"));

        auto again = openBoard();
        QCOMPARE(again->wantedPaneHeights(), QVector<int>({150, 260, 180, 210}));
        QCOMPARE(again->pnLine2->height(), 260);
        QCOMPARE(again->cxGrid2->sortColumn(), 0);
        QCOMPARE(again->cxGrid2->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(again->cxGrid1->sortColumn(), -1);
        const QAbstractItemModel* shown = again->cxGrid2->view()->model();
        QVERIFY(shown->index(0, 0).data().toInt() > shown->index(1, 0).data().toInt()); // as sorted

        // Another trader's board opens as specified.
        actAs("volga1");
        // Opened while aurora1's changed board still exists, so heights or sorting leaking between
        // traders, through the file or through shared state, would show here.
        auto other = openBoard();
        QCOMPARE(other->wantedPaneHeights(), QVector<int>({200, 200, 200, 200}));
        QCOMPARE(other->cxGrid2->sortColumn(), -1);
        // Closed before switching back, so that anything it stores on closing is stored while
        // volga1 is still the acting trader and cannot land in aurora1's layout.
        other.reset();
        actAs("aurora1");

        // Acts on the open board at once and also clears the stored heights, so the next board
        // would start from 200 each as well.
        tablo::ResetLayout(again.get());
        QCOMPARE(again->wantedPaneHeights(), QVector<int>({200, 200, 200, 200}));
        QCOMPARE(again->cxGrid2->sortColumn(), -1);
        QVERIFY(ReadSetting(tablo::LayoutSection(), QStringLiteral("TABLO_PANES")).isEmpty());
        QCOMPARE(ReadSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM")), QStringLiteral("0"));
    }

    // A board too short for its panes shrinks panes 1 to 4 so that "Мои сделки" stays in
    // sight; the heights come back when there is room again.
    void panesFitTheWindow_data()
    {
        // The heights cover a window with room for everything, one where panes 1 to 4 shrink and
        // pane 5 keeps its 120 pixels, and one shorter than the four full panes alone.
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("tall enough") << 1100 << false;
        QTest::newRow("1366x768 screen") << 620 << true;
        QTest::newRow("very short") << 300 << true;
    }

    // Separates the heights the trader wants from the heights that fit. Shrinking changes what is
    // shown but not what is wanted, and that is how the panes find their way back when the window
    // grows.
    void panesFitTheWindow()
    {
        QFETCH(int, height);
        QFETCH(bool, shrunk);
        auto board = openBoard();
        // Without this the board would keep its own minimum of 800 by 600, and the row for 300
        // pixels would really be run at 600.
        board->setMinimumSize(0, 0); // the frame bounds a board's minimum by its own area
        board->resize(1280, height);
        QApplication::processEvents();
        QCOMPARE(board->pnLine5->geometry().bottom(), board->height() - 1);
        const QList<QWidget*> panes{board->pnLine1, board->pnLine2, board->pnLine3, board->pnLine4};
        for (QWidget* pane : panes)
            QCOMPARE(pane->height() < 200, shrunk);
        // Pane 5 is owed its 120 pixels only if the window also has more than 30 for each of the
        // four panes above and room for the four splitters: 240 plus four times Thickness. Below
        // that the test asks merely that it ends at the lower edge.
        if (shrunk && height > 4 * 30 + 4 * PaneSplitter::Thickness + 120)
            QVERIFY(board->pnLine5->height() >= 120);
        // Still 200 each although less is shown. Were the shrunken heights taken over as wanted,
        // the check after growing back to 1100 would fail.
        QCOMPARE(board->wantedPaneHeights(), QVector<int>({200, 200, 200, 200}));
        board->resize(1280, 1100);
        QApplication::processEvents();
        for (QWidget* pane : panes)
            QCOMPARE(pane->height(), 200);
    }

    // The captions are all that tells the panes apart: a screen reader gets each pane's,
    // grid's and row area's name from its caption, and a name for every other control.
    void accessibleNames()
    {
        // The list of unnamed controls doubles as the failure message, so a new control without a
        // name is reported by the test itself.
        auto board = openBoard();
        QVERIFY2(testlib::UnnamedControls(board.get()).isEmpty(),
                 qPrintable(testlib::UnnamedControls(board.get()).join(QStringLiteral(", "))));
        const QList<std::pair<grid::DataGrid*, QString>> panes{
            {board->cxGrid1, QStringLiteral("Информация о заключенных сделках")},
            {board->cxGrid2, QStringLiteral("Информация о предварительных заявках")},
            {board->cxGrid3, QStringLiteral("Мои заявки")},
            {board->cxGrid4, QStringLiteral("Мне заявки")},
            {board->cxGrid5, QStringLiteral("Мои сделки")}};
        // Focus sits on the tree view inside the grid, not on the grid, so the view needs the
        // caption too; the grid's parent widget carries it as the name of the whole pane.
        for (const auto& [g, caption] : panes) {
            QCOMPARE(testlib::AccessibleNameOf(g), caption);
            QCOMPARE(testlib::AccessibleNameOf(g->view()), caption);
            QCOMPARE(testlib::AccessibleNameOf(g->parentWidget()), caption);
        }
        QCOMPARE(testlib::AccessibleNameOf(board->pnLine4_Tools), QStringLiteral("Кнопки панели «Мне заявки»"));
        QCOMPARE(testlib::AccessibleNameOf(board->Splitter2),
                 QStringLiteral("Граница панелей «Информация о предварительных заявках» и «Мои заявки»"));
        QCOMPARE(testlib::AccessibleNameOf(board->btAccept), QStringLiteral("Принять"));
    }

    // Builds one market in which each row is there to be listed or left out for a reason of its
    // own: side, state, visibility, day or participant. The panes are then compared as exact id
    // lists, so a row too many fails as surely as a missing one.
    void paneContents()
    {
        // Participant 101 (aurora1, aurora2) looks; 102 and 103 trade around it.
        const int rOwn = reklama("aurora1", 1, 1, 1);
        // Hidden and placed by a colleague: it must be missing from pane 2, which is for the whole
        // market, but present in pane 3, which shows the participant's own bids.
        const int rHidden = reklama("aurora2", 0, 1, 0);
        const int rOther = reklama("volga1", 0, 2, 1);
        const int tOwn = taklif("aurora1", rOther, 1, 1, 1);
        const int rFilled = reklama("aurora1", 1, 3, 1);
        reklama("volga1", 1, 4, 1); // withdrawn: nobody's pane 2
        const int tOnOwn = taklif("volga1", rOwn, 0, 1, 1);
        taklif("volga1", rOwn, 0, 1, 0); // hidden offer
        // Filled and withdrawn offers stay in pane 4, as do offers on a bid already filled; being
        // hidden or of another day is what removes them.
        const int tFilledOnOwn = taklif("sever1", rOwn, 0, 3, 1);
        const int tWithdrawnOnOwn = taklif("sever1", rFilled, 0, 4, 1);
        const int rYesterday = reklama("aurora1", 1, 1, 1, -1);
        taklif("volga1", rYesterday, 0, 1, 1); // today's offer on yesterday's bid
        taklif("volga1", rOwn, 0, 1, 1, -1);   // yesterday's offer on today's bid
        // Seller and buyer are both of participant 101, so this one deal is due twice in pane 5,
        // with 11 as the selling and 22 as the buying commission.
        const int dInside = bitim("aurora1", "aurora2", 11, 22);
        const int dBought = bitim("volga1", "aurora1", 44, 33);
        bitim("volga1", "sever1", 1, 2);
        bitim("aurora1", "volga1", 3, 4, -1);
        const int iToday = info(1);
        info(0);
        info(1, -1);

        auto board = openBoard();

        QCOMPARE(Ids(board->SE_INFO, "IN_ID"), QList<qlonglong>({iToday}));
        QCOMPARE(Shown(board->cxGrid1, 2), QStringList{QStringLiteral("EUR/UZS")});

        // Of today's five preliminary bids the hidden, the filled and the withdrawn one drop out.
        // An open bid and a partly filled one remain, the viewer's own included.
        QCOMPARE(Ids(board->SE_REKLAMA, "RE_ID"), QList<qlonglong>({rOwn, rOther}));
        const QString volga =
            Db().scalar(QStringLiteral("SELECT ba_name FROM mon_var_bank WHERE ba_id = 102")).toString();
        QCOMPARE(board->cxGrid2->displayText(1, 1), volga);
        QCOMPARE(board->cxGrid2->displayText(1, 3), Money(500000)); // the remaining amount

        // Preliminary bids and firm offers come in one list in the order they were made, not
        // grouped by kind: the offer tOwn stands between the bids rHidden and rFilled, hence П, П,
        // З, П in the kind column.
        QCOMPARE(Ids(board->SE_MYZAY, "ZA_ID"), QList<qlonglong>({rOwn, rHidden, tOwn, rFilled}));
        QCOMPARE(Shown(board->cxGrid3, 10), QStringList({"П", "П", "З", "П"}));
        QCOMPARE(board->cxGrid3->displayText(1, 2), QStringLiteral("Смирнова"));

        QCOMPARE(Ids(board->SE_MEZAY, "ZA_ID"), QList<qlonglong>({tOnOwn, tFilledOnOwn, tWithdrawnOnOwn}));
        QCOMPARE(Ids(board->SE_MEZAY, "ZA_REKLAMA"), QList<qlonglong>({rOwn, rOwn, rFilled}));
        const QString sever =
            Db().scalar(QStringLiteral("SELECT ba_name FROM mon_var_bank WHERE ba_id = 103")).toString();
        QCOMPARE(board->cxGrid4->displayText(2, 1), sever);

        // A deal inside the participant shows once per side, each with that side's commission.
        QStringList deals;
        // Each row becomes a text of deal number, side and commission, so that a wrong pairing of
        // side and commission shows up. The deal between volga1 and sever1 and yesterday's deal
        // must not appear.
        for (int row = 0; row < board->cxGrid5->rowCount(); ++row)
            deals << QStringLiteral("%1 %2 %3")
                         .arg(board->SE_DEAL->value(row, board->SE_DEAL->columnIndex("BI_ID")).toInt())
                         .arg(board->cxGrid5->displayText(row, 2), board->cxGrid5->displayText(row, 7));
        const QStringList inside{QStringLiteral("%1 П %2").arg(dInside).arg(Money(11)),
                                 QStringLiteral("%1 К %2").arg(dInside).arg(Money(22))};
        QCOMPARE(deals.size(), 3);
        // Both rows carry the same deal number, so the test accepts the two sides in either order.
        QVERIFY2(deals.mid(0, 2) == inside || deals.mid(0, 2) == QStringList({inside[1], inside[0]}),
                 qPrintable(deals.join(u'|')));
        // aurora1 bought from volga1 here, so the buyer's 33 is displayed and not the seller's 44.
        QCOMPARE(deals[2], QStringLiteral("%1 К %2").arg(dBought).arg(Money(33)));

        // A fresh refresh leaves the first row current in all five statements. Row actions rely on
        // this: a test that acts on the first row need not click it.
        for (db::Statement* s : {board->SE_INFO, board->SE_REKLAMA, board->SE_MYZAY, board->SE_MEZAY, board->SE_DEAL})
            QCOMPARE(s->currentRow(), 0);
        QCOMPARE(board->cxGrid3->currentRow(), 0);
    }

    // The operational day is a parameter of the pane queries taken at refresh time. Changing it in
    // SessionContext alone must leave the rows on screen as they are.
    void refreshAfterOperDayChange()
    {
        const int r = reklama("aurora1", 1, 1, 1);
        auto board = openBoard();
        QCOMPARE(Ids(board->SE_MYZAY, "ZA_ID"), QList<qlonglong>({r}));

        // A new day reaches the board only at its next refresh.
        SessionContext.OperDay = QStringLiteral("02.01.2001");
        QApplication::processEvents();
        QCOMPARE(board->SE_MYZAY->rowCount(), 1);
        QCOMPARE(board->SE_REKLAMA->rowCount(), 1);
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btRefresh->click(); });
        QVERIFY(boxes.isEmpty());
        // Open with no rows is the result of a good query for a day without trading. A pane whose
        // query failed is closed instead, which partialFailure checks.
        for (db::Statement* s : {board->SE_INFO, board->SE_REKLAMA, board->SE_MYZAY, board->SE_MEZAY, board->SE_DEAL}) {
            QVERIFY(s->isActive());
            QCOMPARE(s->rowCount(), 0);
        }
        QCOMPARE(board->cxGrid3->rowCount(), 0);
    }

    void partialFailure_data()
    {
        QTest::addColumn<int>("failing"); // pane whose query fails
        QTest::addColumn<QString>("breakSql");
        QTest::addColumn<QString>("mendSql");
        // Empty SQL stands for cutting the connection, which partialFailure does itself. The other
        // rows take away the right to read one table, so the panes before it can still succeed.
        QTest::newRow("connection lost at pane 1") << 1 << QString() << QString();
        QTest::newRow("no read right at pane 2") << 2 << QStringLiteral("REVOKE SELECT ON su_reklama FROM vostrel_desk")
                                                 << QStringLiteral("GRANT SELECT ON su_reklama TO vostrel_desk");
        QTest::newRow("no read right at pane 5") << 5 << QStringLiteral("REVOKE SELECT ON su_bitim FROM vostrel_desk")
                                                 << QStringLiteral("GRANT SELECT ON su_bitim TO vostrel_desk");
    }

    // Panes are refreshed in order from 1 to 5 and the first failure stops the run. Row counts
    // tell the three outcomes apart: 2 for a pane read anew, 0 for the one that failed, 1 for a
    // pane not reached.
    void partialFailure()
    {
        QFETCH(int, failing);
        QFETCH(QString, breakSql);
        QFETCH(QString, mendSql);

        // One row in every pane, then one more of each on the server.
        auto arrange = [this] {
            // One call adds one row to each pane: the info row to pane 1, the bid to panes 2 and
            // 3, the offer to pane 4, the deal to pane 5. It runs before the board opens and again
            // after, so old contents count 1 and new contents 2.
            info(1);
            const int r = reklama("aurora1", 1, 1, 1);
            taklif("volga1", r, 0, 1, 1);
            bitim("volga1", "aurora1", 1, 2);
        };
        arrange();
        auto board = openBoard();
        const QList<db::Statement*> panes{board->SE_INFO, board->SE_REKLAMA, board->SE_MYZAY, board->SE_MEZAY,
                                          board->SE_DEAL};
        for (db::Statement* s : panes)
            QCOMPARE(s->rowCount(), 1);
        arrange();

        if (breakSql.isEmpty())
            QVERIFY(Db().terminateTerminalBackends() > 0);
        else
            Db().exec(breakSql);
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btRefresh->click(); });
        // The right is given back before any check of the outcome. A failed check returns from the
        // test, and a right still missing then would break the tests that follow.
        if (!mendSql.isEmpty())
            Db().exec(mendSql);

        // One box for the whole refresh, although several panes were left unread.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, int(QMessageBox::Critical));
        QCOMPARE(boxes[0].caption, AppTitle);
        QVERIFY(!boxes[0].text.isEmpty());
        if (!breakSql.isEmpty())
            QVERIFY2(boxes[0].text.contains(failing == 2 ? "su_reklama" : "su_bitim"), qPrintable(boxes[0].text));
        // With pane 2 failing, for example, pane 1 holds 2 rows, pane 2 is closed with none, and
        // panes 3 to 5 keep their single old row.
        for (int pane = 1; pane <= 5; ++pane) {
            db::Statement* s = panes[pane - 1];
            if (pane < failing)
                QCOMPARE(s->rowCount(), 2); // read anew
            else if (pane == failing)
                QVERIFY(!s->isActive() && s->rowCount() == 0);
            else
                QCOMPARE(s->rowCount(), 1); // as the last refresh left it
        }
        grid::DataGrid* failed = QList<grid::DataGrid*>{board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4,
                                                        board->cxGrid5}[failing - 1];
        QCOMPARE(failed->rowCount(), 0);

        // A closed pane counts as empty for its actions.
        if (failing == 2) {
            // The offer button works on pane 2's current row. With the pane closed it must neither
            // open the dialog nor send anything.
            const int before = AuditCount();
            QVERIFY(CollectBoxes([&] { board->btPredlogat->click(); }).isEmpty());
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
            QCOMPARE(AuditCount(), before);
        }

        // The next refresh brings everything back.
        QVERIFY(CollectBoxes([&] { board->btRefresh->click(); }).isEmpty());
        for (db::Statement* s : panes)
            QCOMPARE(s->rowCount(), 2);
    }

    void rowAction_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("row");  // pane 3 row acted on: 0 = preliminary, 1 = firm
        QTest::addColumn<int>("pred"); // P_PRED the server must receive
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("check"); // state of the bid after the call, $1 = its id
        // P_PRED tells the server which table the number belongs to: 1 for a preliminary bid in
        // su_reklama, 0 for a firm offer in su_taklif. The check query reads the matching table,
        // so a wrong flag would leave the expected row unchanged.
        QTest::newRow("withdraw П") << "btSnyat" << 0 << 1 << "PKG_ACCEPT.SNYAT_ZAY"
                                    << "SELECT re_sost = 4 FROM su_reklama WHERE re_id = $1";
        QTest::newRow("withdraw З") << "btSnyat" << 1 << 0 << "PKG_ACCEPT.SNYAT_ZAY"
                                    << "SELECT ta_sost = 4 FROM su_taklif WHERE ta_id = $1";
        QTest::newRow("hide П") << "btPublic" << 0 << 1 << "PKG_ACCEPT.PUBLIC_ZAY"
                                << "SELECT re_pub = 0 FROM su_reklama WHERE re_id = $1";
        QTest::newRow("hide З") << "btPublic" << 1 << 0 << "PKG_ACCEPT.PUBLIC_ZAY"
                                << "SELECT ta_pub = 0 FROM su_taklif WHERE ta_id = $1";
    }

    // Runs withdrawing and hiding on both kinds of bid and checks three places: what the server
    // received, what the tables hold, and what the board shows at the moment its message appears.
    void rowAction()
    {
        QFETCH(QString, button);
        QFETCH(int, row);
        QFETCH(int, pred);
        QFETCH(QString, action);
        QFETCH(QString, check);

        const int rOther = reklama("volga1", 0, 1, 1);
        const int rOwn = reklama("aurora1", 1, 1, 1);
        const int tOwn = taklif("aurora1", rOther, 1, 1, 1);
        const int bid = row == 0 ? rOwn : tOwn;
        // The bids are aurora1's, so the audit entry must name aurora2. This shows that the acting
        // trader is sent, not the owner of the row.
        actAs("aurora2"); // a colleague of the bids' trader
        auto board = openBoard();
        QCOMPARE(Ids(board->SE_MYZAY, "ZA_ID"), QList<qlonglong>({rOwn, tOwn}));
        if (row != 0)
            ClickRow(board->cxGrid3, row);

        // The success message comes after the refresh: the pane already shows the new state.
        bool refreshedFirst = false;
        QString shown;
        // The look at the pane happens inside the callback because the message box is still open
        // then. After the click has returned, a refresh done before the message could not be told
        // from one done after it.
        WithModal(
            "QMessageBox",
            [&](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                shown = box->text();
                // The current row is 0 even when the second row was acted on, a mark of the
                // refresh. The state in the database and the value in the pane must agree: 4 for a
                // withdrawn bid, 0 for a hidden one.
                refreshedFirst = board->SE_MYZAY->currentRow() == 0 && box->windowTitle() == Caption::SystemInfo
                                 && box->icon() == QMessageBox::NoIcon && Db().scalar(check, {bid}).toBool()
                                 && (button == "btSnyat" ? Values(board->SE_MYZAY, "ZA_SOST")[row].toInt() == 4
                                                         : Values(board->SE_MYZAY, "ZA_PUB")[row].toInt() == 0);
                box->accept();
            },
            [&] { board->findChild<QPushButton*>(button)->click(); });

        const QString audit = LastAudit(action.toLatin1().constData());
        QVERIFY2(audit.startsWith(
                     QStringLiteral("P_ZAY=%1 P_TREYDER=%2 P_PRED=%3: ").arg(bid).arg(user("aurora2")).arg(pred)),
                 qPrintable(audit));
        QVERIFY(Db().scalar(check, {bid}).toBool());
        // Any text ends with an empty one, so the message is also required not to be empty.
        QVERIFY(audit.endsWith(shown) && !shown.isEmpty());
        QVERIFY(refreshedFirst);
    }

    // Two bids of one participant, each with an offer, on opposite sides. Accepting the second
    // checks that offer, bid and trader all come from the clicked row and not from the first.
    void acceptOffer()
    {
        const int rA = reklama("aurora2", 1, 1, 1);
        const int rB = reklama("aurora1", 0, 1, 1);
        const int oA = taklif("volga1", rA, 0, 1, 1);
        const int oB = taklif("sever1", rB, 1, 1, 1);
        auto board = openBoard();
        QCOMPARE(Ids(board->SE_MEZAY, "ZA_ID"), QList<qlonglong>({oA, oB}));
        ClickRow(board->cxGrid4, 1);

        QString dealsShown;
        const QList<BoxSeen> boxes = CollectBoxes([&] { board->btAccept->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, Caption::SystemInfo);
        const QString audit = LastAudit("PKG_ACCEPT.GO_DEAL");
        QVERIFY2(audit.startsWith(
                     QStringLiteral("P_REK_TREYDER=%1 P_REKLAMA=%2 P_ZAY=%3: ").arg(user("aurora1")).arg(rB).arg(oB)),
                 qPrintable(audit));
        QVERIFY(audit.endsWith(boxes[0].text));
        // rB buys from sever1's offer; aurora1 signs the buying side.
        const QList<QVariantList> deal = Db().rows(
            QStringLiteral("SELECT bi_id, bi_szay, bi_bzay, bi_btrayder FROM su_bitim"));
        QCOMPARE(deal.size(), 1);
        QCOMPARE(deal[0][1].toInt(), oB);
        QCOMPARE(deal[0][2].toInt(), rB);
        QCOMPARE(deal[0][3].toInt(), user("aurora1"));
        QCOMPARE(Ids(board->SE_DEAL, "BI_ID"), QList<qlonglong>({deal[0][0].toLongLong()}));
        QCOMPARE(board->cxGrid5->displayText(0, 2), QStringLiteral("К"));
        QCOMPARE(board->SE_INFO->rowCount(), 1);
    }

    // The offer dialog names the preliminary bid it answers and fixes its instrument.
    void offerContext()
    {
        // A first bid in another instrument and of another bank, so that a dialog reading the top
        // row instead of the clicked one would name the wrong details.
        reklama("volga1", 0, 1, 1);
        const int r = reklama("sever1", 1, 1, 1, 0, 2500000, 12650.5, 2);
        auto board = openBoard();
        ClickRow(board->cxGrid2, 1);
        QString context;
        bool labelShown = false, locked = false;
        int tool = 0, labelWidth = 0, labelHeight = 0;
        // QFontMetrics has no default constructor, hence the placeholder font; the label's real
        // metrics replace it in the callback. Everything needed later is copied out there, because
        // the dialog is gone once WithModal returns.
        QFontMetrics labelMetrics{QFont()};
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                context = d->lbOffer->text();
                labelShown = d->lbOffer->isVisible();
                labelMetrics = d->lbOffer->fontMetrics();
                labelWidth = d->lbOffer->contentsRect().width();
                labelHeight = d->lbOffer->contentsRect().height();
                locked = !d->dbInstrument->isEnabled();
                tool = d->dbInstrument->currentData().toInt();
                d->btClose->click();
            },
            [&] { board->btPredlogat->click(); });
        QVERIFY(labelShown);
        const QString bank = Db().scalar(QStringLiteral("SELECT ba_name FROM mon_var_bank WHERE ba_id = $1"),
                                         {bankOf("sever1")})
                                 .toString();
        const QString eur = Db().scalar(QStringLiteral("SELECT to_name FROM su_tool WHERE to_id = 2")).toString();
        QCOMPARE(context, QStringLiteral("Ответ на предварительную заявку № %1: %2\nпродажа, %3, сумма %4, курс %5")
                              .arg(r)
                              .arg(bank, eur, Money(2500000), Money(12650.5)));
        // Each line reads whole within the label, the figures never split.
        for (const QString& line : context.split(QLatin1Char('\n')))
            QVERIFY2(labelMetrics.horizontalAdvance(line) <= labelWidth, qPrintable(line));
        // Two lines are expected, so the label must be at least two line spacings high, or the
        // figures on the second line would be cut off.
        QVERIFY(labelHeight >= 2 * labelMetrics.lineSpacing());
        QCOMPARE(tool, 2);
        QVERIFY(locked);

        // A new bid names nothing and leaves the instrument to the dealer.
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                labelShown = d->lbOffer->isVisible();
                locked = !d->dbInstrument->isEnabled();
                tool = d->dbInstrument->currentIndex();
                d->btClose->click();
            },
            [&] { board->btNewZay->click(); });
        QVERIFY(!labelShown);
        QVERIFY(!locked);
        // Index -1 means no instrument is chosen, so the dealer has to pick one; nothing is
        // carried over from the offer opened just before.
        QCOMPARE(tool, -1);
    }

    // Function keys and row activation drive the board's actions.
    void keys_data()
    {
        QTest::addColumn<QString>("press");   // key name, or "double-click"
        QTest::addColumn<int>("pane");        // grid that has the focus, 1..5
        QTest::addColumn<QString>("outcome"); // what follows
        // The focus is away from the pane acted on here and in the F9 row, since these keys work
        // from anywhere on the board. Enter and double-click depend on the grid they happen in.
        QTest::newRow("F5 refreshes") << "F5" << 3 << "refresh";
        QTest::newRow("F2 opens a new bid") << "F2" << 5 << "new bid";
        QTest::newRow("F3 offers on pane 2's current row") << "F3" << 1 << "offer";
        QTest::newRow("Enter on pane 2 offers") << "Enter" << 2 << "offer";
        QTest::newRow("double-click on pane 2 offers") << "double-click" << 2 << "offer";
        QTest::newRow("F9 accepts pane 4's current row") << "F9" << 3 << "deal";
        QTest::newRow("Enter on pane 4 asks, yes") << "Enter" << 4 << "asked, deal";
        QTest::newRow("Enter on pane 4 asks, no") << "Enter" << 4 << "asked, nothing";
        QTest::newRow("double-click on pane 4 asks") << "double-click" << 4 << "asked, deal";
        QTest::newRow("Enter on pane 3 does nothing") << "Enter" << 3 << "nothing";
    }

    // One body serves all rows: it performs the key press or double-click, records any bid dialog
    // or message box that follows, and compares that with the named outcome.
    void keys()
    {
        QFETCH(QString, press);
        QFETCH(int, pane);
        QFETCH(QString, outcome);
        reklama("volga1", 0, 1, 1);
        const int offered = reklama("sever1", 1, 1, 1);
        const int own = reklama("aurora1", 0, 1, 1);
        taklif("volga1", own, 1, 1, 1);
        const int toAccept = taklif("sever1", own, 1, 1, 1);
        auto board = openBoard();
        board->activateWindow();
        // Key presses reach shortcuts only in an active window, so the test waits for activation
        // before it sends any.
        QVERIFY(QTest::qWaitForWindowActive(board.get()));
        // The second rows of panes 2 and 4 are made current, so the expected targets are offered
        // and toAccept. The focus is set afterwards because a click moves it to the clicked grid.
        ClickRow(board->cxGrid2, 1);
        ClickRow(board->cxGrid4, 1);
        grid::DataGrid* grids[] = {board->cxGrid1, board->cxGrid2, board->cxGrid3, board->cxGrid4, board->cxGrid5};
        QTreeView* view = grids[pane - 1]->view();
        view->setFocus();
        const int added = reklama("aurora2", 1, 1, 1); // on the server after the board's refresh
        const int before = AuditCount();

        QString dialogMode;
        int dialogReklama = -1;
        QList<BoxSeen> boxes;
        auto act = [&] {
            if (press == "double-click") {
                const QModelIndex index = view->model()->index(1, 1);
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            } else {
                const Qt::Key key = press == "F5"   ? Qt::Key_F5
                                    : press == "F2" ? Qt::Key_F2
                                    : press == "F3" ? Qt::Key_F3
                                    : press == "F9" ? Qt::Key_F9
                                                    : Qt::Key_Return;
                QTest::keyClick(view, key);
            }
        };
        // The question is answered with Yes unless the outcome ends in nothing. For Enter on pane
        // 3 the answer plays no part, since no box may appear there.
        const bool yes = !outcome.endsWith(QLatin1String("nothing"));
        // Two watchers are nested because the press may lead to either kind of window: the outer
        // one closes a bid dialog, the inner one answers message boxes. Whichever does not appear
        // leaves its variables at their starting values, which the checks below rely on.
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                dialogMode = d->Predvaritelniy ? QStringLiteral("new bid") : QStringLiteral("offer");
                dialogReklama = d->Reklama;
                d->btClose->click();
            },
            [&] { boxes = testlib::AnswerBoxes(act, yes ? QMessageBox::Yes : QMessageBox::No); }, 1500);

        if (outcome == "refresh") {
            QVERIFY(Ids(board->SE_MYZAY, "ZA_ID").contains(added));
            QVERIFY(boxes.isEmpty() && dialogMode.isEmpty());
        } else if (outcome == "new bid" || outcome == "offer") {
            QCOMPARE(dialogMode, outcome);
            QCOMPARE(dialogReklama, outcome == "offer" ? offered : 0);
        } else {
            QVERIFY(dialogMode.isEmpty());
            const bool asked = outcome.startsWith(QLatin1String("asked"));
            const bool deal = outcome.endsWith(QLatin1String("deal"));
            // The question and the result message are counted together: "asked, deal" gives 2,
            // "deal" by F9 gives 1, "asked, nothing" gives 1 and "nothing" gives 0.
            QCOMPARE(boxes.size(), int(asked) + int(deal));
            if (asked) {
                QCOMPARE(boxes[0].caption, QStringLiteral("Подтверждение"));
                QCOMPARE(boxes[0].icon, int(QMessageBox::Question));
                QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Принять твёрдую заявку № %1?").arg(toAccept)),
                         qPrintable(boxes[0].text));
                QVERIFY(boxes[0].text.contains(Money(12490)) && boxes[0].text.contains(Money(100000)));
            }
            QCOMPARE(AuditCount(), before + int(deal));
            if (deal)
                QVERIFY(LastAudit("PKG_ACCEPT.GO_DEAL").contains(QStringLiteral("P_ZAY=%1:").arg(toAccept)));
        }
    }

    // With [TERMINAL] CONFIRM=1 in the settings file, accepting and sending a bid first ask,
    // repeating what is about to be done; "Нет" sends nothing.
    void confirmation_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("yes");
        QTest::newRow("off by default") << "" << true;
        QTest::newRow("on, yes") << "1" << true;
        QTest::newRow("on, no") << "1" << false;
    }

    // The same answer is used for accepting an offer and for sending a bid, so both paths are held
    // to the one setting.
    void confirmation()
    {
        QFETCH(QString, setting);
        QFETCH(bool, yes);
        QFile::remove(SettingsFilePath());
        if (!setting.isEmpty())
            WriteSetting(QStringLiteral("TERMINAL"), QStringLiteral("CONFIRM"), setting);
        const bool asks = !setting.isEmpty();
        const int own = reklama("aurora1", 0, 1, 1);
        const int offer = taklif("sever1", own, 1, 1, 1);
        auto board = openBoard();
        const int before = AuditCount();

        const int answer = yes ? QMessageBox::Yes : QMessageBox::No;
        QList<BoxSeen> boxes = testlib::AnswerBoxes([&] { board->btAccept->click(); }, answer);
        // The question counts as one box and the server's reply as another: 1 with the setting
        // off, 2 for on and yes, 1 for on and no, where the question is all that is seen.
        QCOMPARE(boxes.size(), int(asks) + int(yes));
        if (asks)
            QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Принять твёрдую заявку № %1?").arg(offer)),
                     qPrintable(boxes[0].text));
        QCOMPARE(AuditCount(), before + int(yes));

        // Sending a bid from the dialog.
        const QString usd = Db().scalar(QStringLiteral("SELECT to_name FROM su_tool WHERE to_id = 1")).toString();
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                d->rbSale->click();
                d->cxSummaZay->setText(QStringLiteral("250000"));
                d->cxKurs->setText(QStringLiteral("12650.5"));
                d->dbInstrument->setCurrentIndex(d->dbInstrument->findText(usd));
                boxes = testlib::AnswerBoxes([&] { d->btEnter->click(); }, answer);
                // If the dialog is still open after the answer, it has to be closed here, or its
                // modal loop would not end and the click that opened it would not return.
                if (d->isVisible())
                    d->btClose->click();
            },
            [&] { board->btNewZay->click(); });
        QCOMPARE(boxes.size(), int(asks) + int(yes));
        if (asks)
            QCOMPARE(boxes[0].text, QStringLiteral("Отправить заявку?\n\nПродажа %1\nСумма: %2\nКурс: %3\n"
                                                   "Контрагент: любой участник")
                                        .arg(usd, Money(250000), Money(12650.5)));
        // Counted from before the acceptance, so two calls are due when the answer is Yes, one for
        // the deal and one for the bid, and none when it is No.
        QCOMPARE(AuditCount(), before + 2 * int(yes));
        QFile::remove(SettingsFilePath());
    }

    void refusalLeavesPanes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::newRow("withdraw a withdrawn bid") << "btSnyat"
                                                  << "PKG_ACCEPT.SNYAT_ZAY";
        QTest::newRow("accept a withdrawn offer") << "btAccept"
                                                  << "PKG_ACCEPT.GO_DEAL";
    }

    // A refused action shows the server's message and changes nothing on the board. The second row
    // of each pane is made current first, because a refresh would put the first row back.
    void refusalLeavesPanes()
    {
        QFETCH(QString, button);
        QFETCH(QString, action);

        const int rOwn = reklama("aurora1", 1, 1, 1);
        reklama("volga1", 0, 1, 1);
        reklama("aurora1", 1, 4, 1); // withdrawn, second row of pane 3
        taklif("volga1", rOwn, 0, 1, 1);
        taklif("sever1", rOwn, 0, 4, 1); // withdrawn, second row of pane 4
        auto board = openBoard();
        ClickRow(board->cxGrid2, 1);
        ClickRow(board->cxGrid3, 1);
        ClickRow(board->cxGrid4, 1);
        const QList<qlonglong> myBefore = Ids(board->SE_MYZAY, "ZA_ID");
        // The unseen bid makes an unwanted refresh visible: the id list would then be longer than
        // myBefore.
        reklama("aurora1", 0, 1, 1); // would show after a refresh

        const QList<BoxSeen> boxes = CollectBoxes([&] { board->findChild<QPushButton*>(button)->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, Caption::SystemInfo);
        QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
        // value(0) yields an empty list when there is no entry, so the size check below fails
        // cleanly instead of reading past the end.
        const QVariantList audit = Db().rows(QStringLiteral("SELECT outcome, detail FROM internal.audit_log "
                                                            "WHERE action = $1 ORDER BY id DESC LIMIT 1"),
                                             {action})
                                       .value(0);
        QVERIFY(audit.size() == 2 && audit[0].toString() != QStringLiteral("ok"));
        QVERIFY(!boxes[0].text.isEmpty());
        QVERIFY2(audit[1].toString().endsWith(boxes[0].text), qPrintable(audit[1].toString()));

        QCOMPARE(Ids(board->SE_MYZAY, "ZA_ID"), myBefore);
        QCOMPARE(board->SE_REKLAMA->currentRow(), 1);
        QCOMPARE(board->SE_MYZAY->currentRow(), 1);
        QCOMPARE(board->SE_MEZAY->currentRow(), 1);
        QCOMPARE(board->cxGrid3->currentRow(), 1);
    }

    void actionWithConnectionLost()
    {
        const int rOwn = reklama("aurora1", 1, 1, 1);
        taklif("volga1", rOwn, 0, 1, 1);
        auto board = openBoard();
        // The action never reached the exchange: the terminal connects again, asks for the
        // outcome of its request and tells the trader it was not done; no refresh follows.
        for (QPushButton* b : {board->btSnyat, board->btPublic, board->btAccept}) {
            // Cut anew for each button, since the previous round left the session connected again.
            // The count above zero also proves that there was a live connection to lose.
            QVERIFY(Db().terminateTerminalBackends() > 0);
            const QList<BoxSeen> boxes = CollectBoxes([&] { b->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].icon, int(QMessageBox::NoIcon));
            QCOMPARE(boxes[0].caption, Caption::SystemInfo);
            QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Действие не выполнено")), qPrintable(boxes[0].text));
            QCOMPARE(board->SE_MYZAY->rowCount(), 1); // no refresh followed
            QVERIFY(FrmDM->Sess->isConnected());
        }
        // State and visibility are packed into one number: 1 * 10 + 1 = 11 for a bid still open
        // and public. Withdrawn would give 41 and hidden 10.
        QCOMPARE(Db().scalar(QStringLiteral("SELECT re_sost * 10 + re_pub FROM su_reklama WHERE re_id = $1"), {rOwn})
                     .toInt(),
                 11);
    }

    // With no current row the four row actions must end silently: no message box, no dialog, no
    // call to the server.
    void emptyPanesDoNothing()
    {
        const int before = AuditCount();
        auto board = openBoard();
        for (grid::DataGrid* g : {board->cxGrid2, board->cxGrid3, board->cxGrid4})
            QCOMPARE(g->rowCount(), 0);
        for (QPushButton* b : {board->btPredlogat, board->btSnyat, board->btPublic, board->btAccept}) {
            bool modal = false;
            QTimer watch;
            // A timer polls for any modal window, as a bid dialog is not a message box. It keeps
            // firing inside the event loop of a dialog opened by the click, and the wait of 30 ms
            // afterwards catches one that opens late.
            QObject::connect(&watch, &QTimer::timeout, [&] { modal = modal || QApplication::activeModalWidget(); });
            watch.start(5);
            QVERIFY(CollectBoxes([&] { b->click(); }).isEmpty());
            QTest::qWait(30);
            QVERIFY2(!modal, qPrintable(b->objectName()));
        }
        QCOMPARE(AuditCount(), before);
    }

    void dialogOpenings_data()
    {
        QTest::addColumn<bool>("offer");
        QTest::newRow("new bid, from an empty board") << false;
        QTest::newRow("offer on the second preliminary bid") << true;
    }

    // Checks what the dialog is given on opening, then closes it without sending. The board must
    // still refresh afterwards, which the bid added behind its back reveals.
    void dialogOpenings()
    {
        QFETCH(bool, offer);
        int rSecond = 0;
        if (offer) {
            reklama("volga1", 0, 1, 1);
            rSecond = reklama("sever1", 1, 1, 1);
        }
        auto board = openBoard();
        if (offer)
            ClickRow(board->cxGrid2, 1);
        const int added = reklama("aurora1", 1, 1, 1); // on the server after the board's refresh
        const int before = AuditCount();

        // Each variable starts at a value the checks reject, so a dialog that never opened cannot
        // pass for a correct one.
        bool predvaritelniy = !offer, seen = false;
        int reklamaSeen = -1, buySaleSeen = -1;
        // QPointer becomes null when the dialog is destroyed, so the test can ask about its
        // lifetime without touching freed memory.
        QPointer<QWidget> dialog;
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                seen = d->parent() == board.get();
                dialog = d;
                predvaritelniy = d->Predvaritelniy;
                reklamaSeen = d->Reklama;
                buySaleSeen = d->BuySale;
                d->btClose->click();
            },
            [&] { (offer ? board->btPredlogat : board->btNewZay)->click(); });

        QVERIFY(seen);
        QVERIFY(dialog.isNull()); // one dialog per opening, gone after it
        QCOMPARE(predvaritelniy, !offer);
        QCOMPARE(reklamaSeen, offer ? rSecond : 0);
        // The answered bid is a sale and its side, 1, is handed to the dialog; a new bid starts
        // with 0.
        QCOMPARE(buySaleSeen, offer ? 1 : 0);
        QCOMPARE(AuditCount(), before);                         // nothing sent
        QVERIFY(Ids(board->SE_MYZAY, "ZA_ID").contains(added)); // refreshed after closing
    }

    // Two banks trade through their boards, the way two terminals would, on one session.
    void wholeTrade()
    {
        // Both boards use the same data module and SessionContext, so actAs has to come before
        // every click or refresh that belongs to the other trader. Reading rows already on a board
        // needs no switch.
        auto boardA = openBoard(); // aurora1, participant 101
        actAs("volga1");
        auto boardB = openBoard(); // volga1, participant 102
        const QString usd = Db().scalar(QStringLiteral("SELECT to_name FROM su_tool WHERE to_id = 1")).toString();

        // Types the figures key by key so that the number fields handle them as real input. This
        // is why the rate is put together with the decimal point of the current locale.
        auto fill = [&](TFrmNewZay* d, const QString& amount, const QString& rate) {
            d->activateWindow();
            d->cxSummaZay->setFocus();
            QTest::keyClicks(d->cxSummaZay, amount);
            d->cxKurs->setFocus();
            QTest::keyClicks(d->cxKurs, rate);
            d->dbInstrument->setCurrentIndex(d->dbInstrument->findText(usd));
        };
        const QString point = QLocale().decimalPoint();

        // A: a preliminary sale of 1,000,000 USD at 12,650.50.
        actAs("aurora1");
        QList<BoxSeen> boxes;
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                d->rbSale->click();
                fill(d, QStringLiteral("1000000"), QStringLiteral("12650") + point + QStringLiteral("5"));
                boxes = CollectBoxes([&] { d->btEnter->click(); });
            },
            [&] { boardA->btNewZay->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boardA->SE_MYZAY->rowCount(), 1);
        // The pane has a single row, which is the current one, so field() gives the number of the
        // bid just placed. B's board must then list that same number.
        const int rek = boardA->SE_MYZAY->field("ZA_ID").toInt();
        QCOMPARE(boardA->cxGrid3->displayText(0, 4), Money(1000000));
        QCOMPARE(boardA->cxGrid3->displayText(0, 7), Money(12650.5));

        // B sees it in pane 2 and offers to buy 400,000 at that rate.
        actAs("volga1");
        boardB->btRefresh->click();
        QCOMPARE(Ids(boardB->SE_REKLAMA, "RE_ID"), QList<qlonglong>({rek}));
        bool onlyBuy = false;
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                // The bid is a sale, so the answer can only be a purchase: the sale button is
                // disabled and the purchase one already chosen.
                onlyBuy = !d->rbSale->isEnabled() && d->rbBuy->isChecked();
                fill(d, QStringLiteral("400000"), QStringLiteral("12650") + point + QStringLiteral("5"));
                boxes = CollectBoxes([&] { d->btEnter->click(); });
            },
            [&] { boardB->btPredlogat->click(); });
        QVERIFY(onlyBuy);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(Values(boardB->SE_MYZAY, "ZA_RZ"), QVariantList({1}));
        const int offer = boardB->SE_MYZAY->field("ZA_ID").toInt();

        // A sees the offer in "Мне заявки" and accepts it.
        actAs("aurora1");
        boardA->btRefresh->click();
        QCOMPARE(Ids(boardA->SE_MEZAY, "ZA_ID"), QList<qlonglong>({offer}));
        // The grid formats the bid's number as a whole number with the locale's grouping, whereas
        // the message checked below contains its plain digits.
        QCOMPARE(boardA->cxGrid4->displayText(0, 7), grid::FormatNumber(rek, QStringLiteral(",0;-,0"), QLocale()));
        boxes = CollectBoxes([&] { boardA->btAccept->click(); });
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.contains(QString::number(rek)), qPrintable(boxes[0].text));
        QCOMPARE(boardA->SE_DEAL->rowCount(), 1);
        QCOMPARE(boardA->cxGrid5->displayText(0, 2), QStringLiteral("П"));
        QCOMPARE(boardA->cxGrid5->displayText(0, 4), Money(400000));
        // The sum is amount times rate: 400000 * 12650.5 = 5060200000. The bid keeps 1000000 -
        // 400000 = 600000, as the check on pane 3 shows.
        QCOMPARE(boardA->cxGrid5->displayText(0, 6), Money(400000 * 12650.5));
        QCOMPARE(boardA->SE_INFO->rowCount(), 1);
        QCOMPARE(boardA->cxGrid3->displayText(0, 5), Money(600000)); // what remains of the bid

        // B's board shows the deal after its own refresh only.
        actAs("volga1");
        // Read before B refreshes: the deal is already in the database, but a board learns of it
        // no other way than by its own query.
        QCOMPARE(boardB->SE_DEAL->rowCount(), 0);
        boardB->btRefresh->click();
        QCOMPARE(boardB->SE_DEAL->rowCount(), 1);
        QCOMPARE(boardB->cxGrid5->displayText(0, 2), QStringLiteral("К"));
        // Both boards must show one and the same deal, seen as a sale by A and as a purchase by B.
        QCOMPARE(boardB->SE_DEAL->field("BI_ID"), boardA->SE_DEAL->field("BI_ID"));
        QCOMPARE(boardB->SE_INFO->rowCount(), 1);
        QCOMPARE(boardB->cxGrid1->displayText(0, 3), Money(400000));
    }
};

// Provides main() with a QApplication, which the widgets need. The .moc file has to be included
// after the class because its Q_OBJECT declaration is in this source file and not in a header.
QTEST_MAIN(TstBoard)
#include "tst_board.moc"
