// The supervision and archive views against a real exchange database: participants' bids and
// deals with their refresh rule, active participants, the deal archive, opening a day, and
// the export of each view read back by an independent reader.
#include "app/ErrorReporter.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "grid/GridFormat.h"
#include "session/U_DM.h"
#include "supervision/NullableDateEdit.h"
#include "supervision/UOpenDAy.h"
#include "supervision/U_ActiveZay.h"
#include "supervision/U_ArchiveDeals.h"
#include "supervision/U_Bitim.h"
#include "supervision/U_ZayUchastnik.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <memory>

using testlib::Ids;
using testlib::TestDb;

namespace {

// Drives the supervision windows as a user would and compares what their grids show with rows
// inserted directly into the database. Each test starts from the state that init() restores, adds
// its rows, sets SessionContext, opens a window under the shared host and clicks its buttons
// through Click(), which also gathers the message boxes. Exports go through the save dialog and
// are read back by a Python script. View picks the window in the table-driven tests; it travels
// through the data columns as an int and is cast back in the test.
enum class View { Bids, Deals, Active, Archive };

TestDb& Db()
{
    return TestDb::instance();
}

// The Cyrillic literals are UTF-8 bytes in the source, so they are decoded as such before being
// compared with window texts.
QString Text(const char* s)
{
    return QString::fromUtf8(s);
}

// Rows arranged as the superuser; each returns the new row's id.
qlonglong AddReklama(const QString& day, int bank, int trader, int tool = 1, double kol = 1000, double kurs = 100)
{
    // re_bs is fixed at 1, which the bids view shows as "Продажа"; the day goes in as dd.mm.yyyy
    // text, the same form SessionContext.OperDay uses.
    return Db()
        .scalar(QStringLiteral("INSERT INTO su_reklama (re_day, re_bank, re_trayder, re_bs, re_cvi, re_kol, "
                               "re_kurs) VALUES (to_date($1, 'dd.mm.yyyy'), $2, $3, 1, $4, $5, $6) RETURNING re_id"),
                {day, bank, trader, tool, kol, kurs})
        .toLongLong();
}

// A firm bid tied to an existing preliminary one through ta_reklama, so the preliminary bid has to
// be inserted first. ta_bs is fixed at 0, shown as "Покупка", and the amount and rate are fixed
// too, as no test varies them.
qlonglong AddTaklif(const QString& day, int bank, int trader, qlonglong reklama, int tool = 1)
{
    return Db()
        .scalar(QStringLiteral("INSERT INTO su_taklif (ta_day, ta_bank, ta_trayder, ta_bs, ta_cvi, ta_kol, "
                               "ta_kurs, ta_reklama) VALUES (to_date($1, 'dd.mm.yyyy'), $2, $3, 0, $4, 500, 101, $5) "
                               "RETURNING ta_id"),
                {day, bank, trader, tool, reklama})
        .toLongLong();
}

// The defaults make a complete deal between two participants that have code rows, so a test sets
// only the fields it is about. day comes first so that Deal{day} is enough.
struct Deal
{
    QString day;
    int sbank = 101, bbank = 102, strader = 3, btrader = 5, tool = 1;
    double kol = 1000, kurs = 12500, skomis = 0, bkomis = 0;
};

qlonglong AddDeal(const Deal& d)
{
    // Gives each deal its own pair of bid numbers: 2 and 3 for the first, 4 and 5 for the next.
    // Being static, it goes on counting across tests, so no pair comes back within a run.
    static int zay = 0;
    zay += 2;
    // The amount and rate are each used twice, as a column value and in the product for
    // bi_bitimnarxi; the casts settle one type for both uses. For 1000 at 12500 the product stored
    // is 12500000.
    return Db()
        .scalar(
            QStringLiteral("INSERT INTO su_bitim (bi_day, bi_cvi, bi_sbank, bi_bbank, bi_strayder, bi_btrayder, "
                           "bi_szay, bi_bzay, bi_kol, bi_kurs, bi_bitimnarxi, bi_skomis, bi_bkomis) VALUES "
                           "(to_date($1, 'dd.mm.yyyy'), $2, $3, $4, $5, $6, $7, $8, $9::numeric, $10::numeric, "
                           "$9::numeric * $10::numeric, $11, $12) RETURNING bi_id"),
            {d.day, d.tool, d.sbank, d.bbank, d.strader, d.btrader, zay, zay + 1, d.kol, d.kurs, d.skomis, d.bkomis})
        .toLongLong();
}

// active is 1 for a session still open and 0 for one logged out. The user need not exist: one test
// passes 999 to get a session without names.
qlonglong AddSession(int user, const QString& day, int active)
{
    return Db()
        .scalar(QStringLiteral("INSERT INTO mon_var_session (se_user, se_day, se_active) "
                               "VALUES ($1, to_date($2, 'dd.mm.yyyy'), $3) RETURNING se_id"),
                {user, day, active})
        .toLongLong();
}

// Clicks a button and returns the texts of the message boxes it showed, in order.
QStringList Click(QAbstractButton* button, QList<testlib::BoxSeen>* seen = nullptr)
{
    // The click runs inside CollectBoxes, so a message box it raises is recorded instead of
    // stopping the test. An empty result means the click showed no message, which is what most
    // callers compare with.
    const QList<testlib::BoxSeen> boxes = testlib::CollectBoxes([button] { button->click(); });
    QStringList texts;
    for (const testlib::BoxSeen& b : boxes)
        texts << b.text;
    // Callers that also check the caption or icon get the full records; the earlier content of
    // their list is replaced.
    if (seen)
        *seen = boxes;
    return texts;
}

// Gives -1 when no column shows the field. The comparison ignores case, so the spelling used in a
// test need not match the grid's.
int ColumnOf(const grid::DataGrid* g, const QString& field)
{
    for (int c = 0; c < g->columnCount(); ++c)
        if (g->column(c).field.compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

// Debian's python3 has python3-xlrd; a python3 earlier on PATH may not.
QString Python()
{
    // If neither place has an interpreter the result is empty, the process cannot start, and
    // ReadSheet returns no rows.
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// The first sheet of a workbook as xlrd reads it: rows of cell values.
QList<QJsonArray> ReadSheet(const QString& path)
{
    // The environment variable names the source tree when the test runs away from it; otherwise
    // Qt's own search for test data finds the script.
    const QString dir = qEnvironmentVariable("VOSTREL_SOURCE_DIR");
    const QString script = dir.isEmpty() ? QFINDTESTDATA("read_xls.py") : dir + QStringLiteral("/tests/read_xls.py");
    QProcess p;
    p.start(Python(), {script, path});
    // A script that does not finish within two minutes or exits with an error gives an empty list,
    // with its error output in the log. The caller then fails on the missing captions.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    const QJsonObject sheet =
        QJsonDocument::fromJson(p.readAllStandardOutput()).object()[QStringLiteral("sheets")].toArray()[0].toObject();
    QList<QJsonArray> rows;
    // Rows are keyed by their number as text. Counting up to nrows keeps a row without cells as an
    // empty array, so an index in the result is the row's number in the sheet.
    const QJsonObject byNumber = sheet[QStringLiteral("rows")].toObject();
    for (int r = 0; r < sheet[QStringLiteral("nrows")].toInt(); ++r) {
        QJsonArray values;
        // Each cell is itself an array; its second element is the value.
        for (const QJsonValue& cell : byNumber[QString::number(r)].toArray())
            values << cell.toArray()[1];
        rows << values;
    }
    return rows;
}

// Runs an export button through the save dialog, typing path as the file name.
void ExportThroughDialog(QAbstractButton* button, const QString& path)
{
    QString dialogName;
    // The last lambda clicks the button, which opens the dialog; the first one works on that
    // dialog while the click is still waiting for it to close.
    testlib::WithModal(
        "QFileDialog",
        [&](QWidget* modal) {
            // Only remembered here and compared after the dialog has gone: a failing QCOMPARE
            // inside the lambda would leave just the lambda, with the dialog still open.
            dialogName = modal->objectName();
            auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Without the name field the dialog could not be confirmed, so it is closed to let the
            // waiting click return.
            if (!edit) {
                modal->close();
                return;
            }
            edit->setText(path);
            // Return in the name field accepts the dialog, as it does for a user.
            QTest::keyClick(edit, Qt::Key_Return);
        },
        [&] { QCOMPARE(Click(button), QStringList()); });
    QCOMPARE(dialogName, QStringLiteral("SaveGridAsXlsDialog"));
}

} // namespace

// The windows are created with host as their parent and most are left open at the end of a test;
// the next init() deletes them. Tests may therefore change SessionContext and the trading tables
// freely, but a right they revoke on the server they must grant back themselves.
class TstSupervision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void newWindowIsEmpty_data();
    void newWindowIsEmpty();
    void gridParts_data();
    void gridParts();
    void currentDayUsesOperDayOfTheMoment_data();
    void currentDayUsesOperDayOfTheMoment();
    void rangeIsInclusive_data();
    void rangeIsInclusive();
    void missingDatesAreReported();
    void checkBoxTogglesEditorsKeepingDates();
    void bidsListBothKindsAndMissingCodes();
    void dealsShowFullNamesAndFooter();
    void activeSessionsOfServerDay();
    void archiveListsOwnDeals();
    void openDaySetsEveryOpenRow_data();
    void openDaySetsEveryOpenRow();
    void openDayFailureKeepsDialog();
    void firstQueryFailureOpensNothing_data();
    void firstQueryFailureOpensNothing();
    void exportReadsBack_data();
    void exportReadsBack();
    void accessibleNames();

private:
    QWidget* host = nullptr; // stands for the main window that owns the views
};

void TstSupervision::initTestCase()
{
    // Has to come first: it sets up the data module whose session the next line and every later
    // login use.
    Db().connectDataModule(this);
    QVERIFY(FrmDM->Sess->isConnected());
    // Created last, so host is still null if the connection check fails, and deleting null in
    // cleanupTestCase does nothing.
    host = new QWidget;
}

// Runs before every test function and again before each of its data rows, so the rows do not see
// one another's data.
void TstSupervision::init()
{
    Db().resetTrading();
    // Leaves exactly one row, in state 2 and dated today. The day opening tests build on this, and
    // one of them reads vs_day expecting a single row.
    Db().exec(QStringLiteral("DELETE FROM su_system"));
    Db().exec(QStringLiteral("INSERT INTO su_system (vs_day, vs_state) VALUES (current_date, 2)"));
    // The context is global; without this an OperDay or ClientCode set by one test would decide
    // what the next one lists.
    SessionContext = TSessionContext();
    // The views and the day opening are a regulator's: the exchange lets only a regulator's
    // trader's session set the day.
    Db().logIn(FrmDM->Sess, QStringLiteral("cb1"));
    // Set after the login, so the code is 0 whatever logging in put there.
    SessionContext.UserCode = 0;
    // Only direct children are listed. Deleting a window deletes its own controls, so a list that
    // also held those would contain pointers to widgets already gone.
    qDeleteAll(host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Takes along the windows the last test left open.
void TstSupervision::cleanupTestCase()
{
    delete host;
}

// A screen reader names the date fields by their labels, each grid by its view's title, and
// the day opening window by its task; every control has a name.
void TstSupervision::accessibleNames()
{
    // Deleting the window at the end of the scope also removes it from host, so host will not
    // delete it a second time.
    std::unique_ptr<TFrmZayUchastnik> bids(new TFrmZayUchastnik(host));
    QVERIFY2(testlib::UnnamedControls(bids.get()).isEmpty(),
             qPrintable(testlib::UnnamedControls(bids.get()).join(QStringLiteral(", "))));
    QCOMPARE(testlib::AccessibleNameOf(bids->cxFROM), bids->lbFROM->text());
    QCOMPARE(testlib::AccessibleNameOf(bids->cxTO), bids->lbTO->text());
    // Keyboard focus lands in the inner line edit, not in the date field around it, so the inner
    // widget needs the same name.
    QCOMPARE(testlib::AccessibleNameOf(bids->cxFROM->lineEdit()), bids->lbFROM->text());
    QCOMPARE(testlib::AccessibleNameOf(bids->cxGrid3), bids->windowTitle());
    // The same goes for the view inside the grid.
    QCOMPARE(testlib::AccessibleNameOf(bids->cxGrid3->view()), bids->windowTitle());
    std::unique_ptr<TFrmArchiveDeals> archive(new TFrmArchiveDeals(host));
    QCOMPARE(testlib::AccessibleNameOf(archive->cxGrid1), QStringLiteral("Архив сделок"));
    std::unique_ptr<TfrmOpenDay> day(new TfrmOpenDay(host));
    QVERIFY2(testlib::UnnamedControls(day.get()).isEmpty(),
             qPrintable(testlib::UnnamedControls(day.get()).join(QStringLiteral(", "))));
    QCOMPARE(testlib::AccessibleNameOf(day.get()), QStringLiteral("Открытие операционного дня"));
    QCOMPARE(testlib::AccessibleNameOf(day->DateTimePicker1), day->Label1->text());
}

void TstSupervision::newWindowIsEmpty_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("defaultText");
    QTest::newRow("bids") << int(View::Bids) << false;
    QTest::newRow("deals") << int(View::Deals) << false;
    QTest::newRow("archive") << int(View::Archive) << false;
}

// Whatever the tables hold, a new window lists nothing until its first refresh.
void TstSupervision::newWindowIsEmpty()
{
    QFETCH(int, view);
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // The preliminary bid is inserted first, as the firm one needs its id. Both tables behind the
    // bids view now hold a row for today.
    AddTaklif(today, 101, 3, AddReklama(today, 102, 5));
    AddDeal({today});
    SessionContext.OperDay = today;
    // Participant 101 is the default seller and today is the current day, so the rows fit each
    // view's conditions. An empty grid then means that nothing was read, not that nothing matched.
    SessionContext.ClientCode = 101;

    grid::DataGrid* g = nullptr;
    if (view == int(View::Bids))
        g = (new TFrmZayUchastnik(host))->cxGrid3;
    else if (view == int(View::Deals))
        g = (new TFrmBitim(host))->cxGrid3;
    else
        g = (new TFrmArchiveDeals(host))->cxGrid1;
    // An active source shows that the opening query has run, although it brought no rows.
    QVERIFY(g->dataSource()->isActive());
    QCOMPARE(g->rowCount(), 0);
    QCOMPARE(g->emptyText(), Text("Нет данных"));
}

void TstSupervision::gridParts_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("groupBox");
    QTest::addColumn<bool>("footer");
    QTest::newRow("bids") << int(View::Bids) << true << false;
    QTest::newRow("deals") << int(View::Deals) << true << true;
    QTest::newRow("active") << int(View::Active) << false << false;
    QTest::newRow("archive") << int(View::Archive) << false << false;
}

// The group-by panel shows where the views have it, and grouping works there; only the
// deals view has a footer.
void TstSupervision::gridParts()
{
    QFETCH(int, view);
    QFETCH(bool, groupBox);
    QFETCH(bool, footer);
    const QString day = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    SessionContext.OperDay = day;
    // Three rows with instruments 1, 2 and 1: enough for grouping by instrument to give two
    // groups, one of them with two rows. The deals below follow the same pattern.
    AddReklama(day, 101, 3, 1);
    AddReklama(day, 102, 5, 2);
    AddReklama(day, 103, 7, 1);
    for (int tool : {1, 2, 1}) {
        Deal d{day};
        d.tool = tool;
        AddDeal(d);
    }
    QWidget* w = nullptr;
    grid::DataGrid* g = nullptr;
    // The bids and deals need a refresh to have rows to group. The other two are checked only for
    // their parts, so no button is pressed.
    switch (View(view)) {
    case View::Bids: {
        auto* v = new TFrmZayUchastnik(host);
        w = v;
        g = v->cxGrid3;
        Click(v->btRefresh);
        break;
    }
    case View::Deals: {
        auto* v = new TFrmBitim(host);
        w = v;
        g = v->cxGrid3;
        Click(v->btRefresh);
        break;
    }
    case View::Active: {
        auto* v = new TFrmActiveZay(host);
        w = v;
        g = v->cxGrid1;
        break;
    }
    case View::Archive: {
        auto* v = new TFrmArchiveDeals(host);
        w = v;
        g = v->cxGrid1;
        break;
    }
    }
    auto* box = g->findChild<QWidget*>(QStringLiteral("groupByBox"));
    // The window is never shown here, so isVisible() would be false for everything; isVisibleTo(w)
    // tells whether the panel would appear once w does. A panel that does not exist counts as
    // hidden.
    QCOMPARE(box && box->isVisibleTo(w), groupBox);
    auto* foot = g->findChild<QWidget*>(QStringLiteral("footer"));
    QCOMPARE(foot && foot->isVisibleTo(w), footer);
    if (groupBox) {
        // The two views name the instrument column differently.
        const int tool = view == int(View::Deals) ? ColumnOf(g, QStringLiteral("TOOLNAME"))
                                                  : ColumnOf(g, QStringLiteral("ZA_TOOLNAME"));
        g->groupBy(tool);
        int groups = 0;
        // The snapshot holds the group headings as rows of their own among the data rows, so only
        // those marked isGroup are counted.
        for (const grid::SheetRow& row : g->snapshot().rows)
            groups += row.isGroup ? 1 : 0;
        QCOMPARE(groups, 2);
    }
}

void TstSupervision::currentDayUsesOperDayOfTheMoment_data()
{
    QTest::addColumn<bool>("deals");
    QTest::newRow("bids") << false;
    QTest::newRow("deals") << true;
}

// Current-day mode reads OperDay when the button is pressed: its initial value first, then
// the day the main window set later, with no new window.
void TstSupervision::currentDayUsesOperDayOfTheMoment()
{
    QFETCH(bool, deals);
    // The first day has to equal what a fresh TSessionContext holds in OperDay, because nothing
    // sets it before the first click. The second day is assigned later.
    const QStringList days{QStringLiteral("12.08.2019"), QStringLiteral("16.12.2026")};
    QList<qlonglong> expected;
    for (const QString& day : days)
        expected << (deals ? AddDeal({day}) : AddReklama(day, 101, 3));

    // Both windows derive from TParticipantsView, and the casts give the two branches one type.
    // The checks then work on the shared controls alone.
    TParticipantsView* v = deals ? static_cast<TParticipantsView*>(new TFrmBitim(host))
                                 : static_cast<TParticipantsView*>(new TFrmZayUchastnik(host));
    const QString idField = deals ? QStringLiteral("BI_ID") : QStringLiteral("ZA_ID");
    // A row of this very day exists, so a refresh that read the editor would list expected[1]
    // instead of expected[0].
    v->cxFROM->setText(QStringLiteral("16.12.2026")); // ignored while the box is checked
    QCOMPARE(Click(v->btRefresh), QStringList());
    QCOMPARE(Ids(v->cxGrid3->dataSource(), idField), QList<qlonglong>{expected[0]});
    SessionContext.OperDay = days[1];
    QCOMPARE(Click(v->btRefresh), QStringList());
    QCOMPARE(Ids(v->cxGrid3->dataSource(), idField), QList<qlonglong>{expected[1]});
    // The second refresh replaces the first day's row instead of adding to it.
    QCOMPARE(v->cxGrid3->rowCount(), 1);
}

void TstSupervision::rangeIsInclusive_data()
{
    QTest::addColumn<bool>("deals");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QList<int>>("days"); // days of September 2020 expected, in id order
    for (bool deals : {false, true}) {
        const char* kind = deals ? "deals" : "bids";
        // The prefix keeps the row names distinct between the two kinds, which run through the
        // same three ranges.
        QTest::addRow("%s: inner range", kind) << deals << "11.09.2020"
                                               << "13.09.2020" << QList<int>{11, 12, 13};
        QTest::addRow("%s: one day", kind) << deals << "12.09.2020"
                                           << "12.09.2020" << QList<int>{12};
        // A start later than the end gives an empty list and no message; the dates are not
        // swapped.
        QTest::addRow("%s: reversed", kind) << deals << "13.09.2020"
                                            << "11.09.2020" << QList<int>{};
    }
}

void TstSupervision::rangeIsInclusive()
{
    QFETCH(bool, deals);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QList<int>, days);
    QMap<int, qlonglong> idOfDay;
    // Days 10 and 14 lie just outside the widest range, so a bound that is off by one day shows up
    // as an extra row.
    for (int day : {10, 13, 11, 12, 14}) { // ids not in day order: the list is in id order
        const QString text = QStringLiteral("%1.09.2020").arg(day);
        idOfDay[day] = deals ? AddDeal({text}) : AddReklama(text, 102, 5);
    }
    QList<qlonglong> expected;
    for (int day : days)
        expected << idOfDay[day];
    // The days are listed in calendar order but the grid goes by id. For 11 to 13 the rows come as
    // 13, 11, 12, the order in which they were inserted.
    std::sort(expected.begin(), expected.end());

    TParticipantsView* v = deals ? static_cast<TParticipantsView*>(new TFrmBitim(host))
                                 : static_cast<TParticipantsView*>(new TFrmZayUchastnik(host));
    // With the box ticked the refresh takes OperDay and ignores both editors, so it has to be
    // cleared for the range to count.
    v->chbShowOneDay->setChecked(false);
    v->cxFROM->setText(from);
    v->cxTO->setText(to);
    QCOMPARE(Click(v->btRefresh), QStringList());
    QCOMPARE(Ids(v->cxGrid3->dataSource(), deals ? QStringLiteral("BI_ID") : QStringLiteral("ZA_ID")), expected);
}

// A missing date stops the refresh with its message, moves the focus to that editor and
// leaves the rows as they were.
void TstSupervision::missingDatesAreReported()
{
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    AddDeal({today});
    SessionContext.OperDay = today;
    auto* v = new TFrmBitim(host);
    v->show();
    QCOMPARE(Click(v->btRefresh), QStringList());
    // One row is loaded before anything goes wrong; the same count after each refused refresh
    // shows that the old rows were kept.
    QCOMPARE(v->cxGrid3->rowCount(), 1);

    // Both editors are empty now, yet only the start date is reported: the check stops at the
    // first one missing.
    v->chbShowOneDay->setChecked(false);
    QList<testlib::BoxSeen> seen;
    QCOMPARE(Click(v->btRefresh, &seen), QStringList{Text("Начальное дата не указано!!!")});
    QCOMPARE(seen[0].caption, Text("Сообщение торговой системы"));
    QCOMPARE(seen[0].icon, int(QMessageBox::NoIcon));
    // focusWidget() gives the child that holds the focus within this window, so the check does not
    // depend on the window being the active one on the desktop.
    QCOMPARE(v->focusWidget(), v->cxFROM->lineEdit());
    QCOMPARE(v->cxGrid3->rowCount(), 1);

    // With the start date filled in, the same button gets as far as the end date.
    v->cxFROM->setText(QStringLiteral("01.01.2020"));
    QCOMPARE(Click(v->btRefresh, &seen), QStringList{Text("Конечное дата не указано!!!")});
    QCOMPARE(seen[0].caption, Text("Сообщение торговой системы"));
    QCOMPARE(v->focusWidget(), v->cxTO->lineEdit());
    QCOMPARE(v->cxGrid3->rowCount(), 1);
}

void TstSupervision::checkBoxTogglesEditorsKeepingDates()
{
    auto* v = new TFrmZayUchastnik(host);
    // The labels are switched together with their editors, so all four are checked each time.
    const QList<QWidget*> rangeControls{v->lbFROM, v->cxFROM, v->lbTO, v->cxTO};
    QVERIFY(v->chbShowOneDay->isChecked());
    for (QWidget* w : rangeControls)
        QVERIFY(!w->isEnabled());
    QCOMPARE(v->cxFROM->text(), QString());
    QCOMPARE(v->cxTO->text(), QString());

    v->chbShowOneDay->click();
    for (QWidget* w : rangeControls)
        QVERIFY(w->isEnabled());
    v->cxFROM->setText(QStringLiteral("1.2.2020")); // typed short, shown in the editors' format
    v->cxTO->setDate(QDate(2020, 3, 4));
    // Ticking and clearing the box again must only disable and enable the editors. The dates
    // compared below are the ones entered before this click.
    v->chbShowOneDay->click();
    for (QWidget* w : rangeControls)
        QVERIFY(!w->isEnabled());
    v->chbShowOneDay->click();
    for (QWidget* w : rangeControls)
        QVERIFY(w->isEnabled());
    QCOMPARE(v->cxFROM->text(), QStringLiteral("01.02.2020"));
    QCOMPARE(v->cxTO->text(), QStringLiteral("04.03.2020"));
    QCOMPARE(v->SE_MYZAY->rowCount(), 0); // ticking does not re-read
}

// Preliminary and firm bids in one list by id, marked П and З; a bid whose participant,
// trader, instrument or state has no code row is listed with those cells empty.
void TstSupervision::bidsListBothKindsAndMissingCodes()
{
    const QString day = QStringLiteral("15.09.2020");
    const qlonglong first = AddReklama(day, 102, 5, 2, 2500000.5, 12345.678);
    // Participant 999, trader 999 and instrument 77 have no code rows. The bid must still be
    // listed, which an inner join to any of those tables would prevent.
    const qlonglong firm = AddTaklif(day, 999, 999, first, 77);
    const qlonglong last = AddReklama(day, 101, 3);
    // A bid of the following day, which must stay out of the list.
    AddReklama(QStringLiteral("16.09.2020"), 101, 3);
    // The state is handled the other way round from the other codes: the bid gets state 4 and then
    // the code row for 4 is deleted.
    Db().exec(QStringLiteral("UPDATE su_taklif SET ta_sost = 4 WHERE ta_id = $1"), {firm});
    Db().exec(QStringLiteral("DELETE FROM su_zaysost WHERE so_id = 4"));
    SessionContext.OperDay = day;

    auto* v = new TFrmZayUchastnik(host);
    QCOMPARE(Click(v->btRefresh), QStringList());
    // The firm bid was inserted between the two preliminary ones and is expected between them, so
    // ids have to rise across both tables together.
    QCOMPARE(Ids(v->SE_MYZAY, QStringLiteral("ZA_ID")), (QList<qlonglong>{first, firm, last}));
    const grid::DataGrid* g = v->cxGrid3;
    // Reads the text as the grid displays it, after formatting, and finds the column by its field
    // so that column order does not matter.
    auto cell = [g](int row, const char* field) { return g->displayText(row, ColumnOf(g, QLatin1String(field))); };
    QCOMPARE(cell(0, "ZA_ZAYTYPENAME"), Text("П"));
    QCOMPARE(cell(1, "ZA_ZAYTYPENAME"), Text("З"));
    QCOMPARE(cell(0, "ZA_BANKNAME"), Text("Волга Капитал"));
    QCOMPARE(cell(0, "ZA_TRAYDERNAME"), Text("Петров"));
    QCOMPARE(cell(0, "ZA_TOOLNAME"), Text("EUR/UZS"));
    QCOMPARE(cell(0, "ZA_ZAYVIDNAME"), Text("Продажа"));
    QCOMPARE(cell(1, "ZA_ZAYVIDNAME"), Text("Покупка"));
    QCOMPARE(cell(0, "ZA_ZAYSOSTNAME"), Text("Активна"));
    QCOMPARE(cell(0, "ZA_ZAYPUBNAME"), Text("Опубликована"));
    // The expected text comes from the same mask and locale, so the machine's own separators do
    // not matter.
    QCOMPARE(cell(0, "ZA_KOL"), grid::FormatNumber(2500000.5, QStringLiteral(",0.00;-,0.00"), QLocale()));
    // The rate was entered as 12345.678 and is expected with two decimals, 12345.68.
    QCOMPARE(cell(0, "ZA_KURS"), grid::FormatNumber(12345.68, QStringLiteral(",0.00;-,0.00"), QLocale()));
    for (const char* field : {"ZA_BANKNAME", "ZA_TRAYDERNAME", "ZA_TOOLNAME", "ZA_ZAYSOSTNAME"})
        QVERIFY2(cell(1, field).isEmpty(), field);
    // Even the row with the missing codes has this name; only the cells whose code is missing stay
    // empty.
    QCOMPARE(cell(1, "ZA_ZAYPUBNAME"), Text("Опубликована"));
}

// Full names keep the parts that exist; missing code rows give empty cells; the footer sums
// and averages every row the grid holds.
void TstSupervision::dealsShowFullNamesAndFooter()
{
    const QString day = QStringLiteral("17.09.2020");
    // User 5, the default buying trader, loses the first name, so the full name has to be put
    // together from what remains.
    Db().exec(QStringLiteral("UPDATE mon_var_user SET us_ism = NULL WHERE us_id = 5"));
    Deal a{day};
    a.kol = 1000;
    a.kurs = 12000;
    a.skomis = 12;
    a.bkomis = 13.5;
    Deal b{day};
    // The seller, its trader and the instrument have no code rows, while the buyer's side is real.
    // This shows that gaps on one side do not blank the other.
    b.sbank = 999;
    b.bbank = 101;
    b.strader = 999;
    b.btrader = 4;
    b.tool = 99;
    b.kol = 3000.25;
    b.kurs = 13000;
    b.skomis = 39;
    b.bkomis = 0.01;
    // A deal of the next day. If the view took it in, the row count and all the totals below would
    // change.
    Deal other{QStringLiteral("18.09.2020")};
    AddDeal(a);
    AddDeal(b);
    AddDeal(other);
    SessionContext.OperDay = day;

    auto* v = new TFrmBitim(host);
    QCOMPARE(Click(v->btRefresh), QStringList());
    const grid::DataGrid* g = v->cxGrid3;
    QCOMPARE(g->rowCount(), 2);
    auto cell = [g](int row, const char* field) { return g->displayText(row, ColumnOf(g, QLatin1String(field))); };
    QCOMPARE(cell(0, "STRAYDERNAME"), Text("Иванов Сергей Николаевич"));
    // The two spaces are expected: the separators on both sides of the missing first name stay.
    QCOMPARE(cell(0, "BTRAYDERNAME"), Text("Петров  Иванович"));
    QCOMPARE(cell(0, "ZA_SBANKNAME"), Text("Аврора Банк"));
    QCOMPARE(cell(0, "TOOLNAME"), Text("USD/UZS"));
    QCOMPARE(cell(1, "BTRAYDERNAME"), Text("Смирнова Ольга Андреевна"));
    for (const char* field : {"ZA_SBANKNAME", "STRAYDERNAME", "TOOLNAME"})
        QVERIFY2(cell(1, field).isEmpty(), field);

    auto footer = [g](const char* field) { return g->footerValue(ColumnOf(g, QLatin1String(field))).toDouble(); };
    // Under the id column the footer counts the rows; it does not add up the ids.
    QCOMPARE(footer("BI_ID"), 2.0);
    QCOMPARE(footer("BI_KOL"), 4000.25);
    // A plain average over the rows, (12000 + 13000) / 2 = 12500. Weighted by amount it would come
    // to about 12750.
    QCOMPARE(footer("BI_KURS"), 12500.0);
    QCOMPARE(footer("BI_BITIMNARXI"), 1000 * 12000 + 3000.25 * 13000);
    // The commissions are summed column by column: 12 + 39 = 51 here and 13.5 + 0.01 = 13.51
    // below.
    QCOMPARE(footer("BI_SKOMIS"), 51.0);
    QCOMPARE(footer("BI_BKOMIS"), 13.51);
    // The total is displayed with the two-decimal mask, the count as a bare whole number, and a
    // column without a total shows nothing.
    QCOMPARE(g->footerText(ColumnOf(g, QStringLiteral("BI_KOL"))),
             grid::FormatNumber(4000.25, QStringLiteral(",0.00;-,0.00"), QLocale()));
    QCOMPARE(g->footerText(ColumnOf(g, QStringLiteral("BI_ID"))), QStringLiteral("2"));
    QVERIFY(g->footerText(ColumnOf(g, QStringLiteral("ZA_SBANKNAME"))).isEmpty());
}

// Active sessions of the day the server holds, one row each; the client's OperDay plays no
// part; a session of an unknown user is listed with empty names.
void TstSupervision::activeSessionsOfServerDay()
{
    // The server's day is set to the 21st while OperDay below stays on the 20th. Going by OperDay
    // would list the session of user 4 instead of the expected ones.
    Db().exec(QStringLiteral("UPDATE su_system SET vs_day = DATE '2020-09-21'"));
    const QString day = QStringLiteral("21.09.2020");
    const qlonglong s1 = AddSession(3, day, 1);
    AddSession(4, QStringLiteral("20.09.2020"), 1); // still active, an earlier day
    AddSession(5, day, 0);                          // logged out
    const qlonglong s2 = AddSession(999, day, 1);
    const qlonglong s3 = AddSession(3, day, 1); // the same trader again
    SessionContext.OperDay = QStringLiteral("20.09.2020");

    auto* v = new TFrmActiveZay(host); // lists at once, no button pressed
    QCOMPARE(Ids(v->SE_INFO, QStringLiteral("SE_ID")), (QList<qlonglong>{s1, s2, s3}));
    const grid::DataGrid* g = v->cxGrid1;
    QCOMPARE(g->emptyText(), grid::DataGrid::defaultEmptyText());
    // Columns are addressed by position here: 2 is the participant's name and 3 the trader's
    // surname.
    QCOMPARE(g->displayText(0, 2), Text("Аврора Банк"));
    QCOMPARE(g->displayText(0, 3), Text("Иванов"));
    QCOMPARE(g->displayText(2, 3), Text("Иванов"));
    // Row 1 is the session of user 999, who has no user row and so neither a name nor a
    // participant.
    QVERIFY(g->displayText(1, 2).isEmpty());
    QVERIFY(g->displayText(1, 3).isEmpty());

    const qlonglong later = AddSession(6, day, 1);
    QCOMPARE(v->SE_INFO->rowCount(), 3); // no refresh of its own
    QCOMPARE(Click(v->btRefresh), QStringList());
    QCOMPARE(Ids(v->SE_INFO, QStringLiteral("SE_ID")), (QList<qlonglong>{s1, s2, s3, later}));
}

// Every deal of the own participant, either side, every day, once each, lowest id first.
void TstSupervision::archiveListsOwnDeals()
{
    // Own participant 101 is the seller by default. The deal below has 101 as buyer, and the third
    // has it on both sides, which would list it twice if each side were searched separately and
    // the results simply joined.
    Deal sells{QStringLiteral("02.09.2020")};
    Deal buys{QStringLiteral("01.09.2020")};
    buys.sbank = 103;
    buys.bbank = 101;
    buys.tool = 99;
    Deal both{QStringLiteral("03.09.2020")};
    both.bbank = 101;
    Deal others{QStringLiteral("02.09.2020")};
    others.sbank = 102;
    others.bbank = 103;
    // Inserted with the dates 2, 1 and 3 September, so an order by day would give id2 first and
    // fail the comparison.
    const qlonglong id1 = AddDeal(sells);
    AddDeal(others);
    const qlonglong id2 = AddDeal(buys);
    const qlonglong id3 = AddDeal(both);

    auto* v = new TFrmArchiveDeals(host);
    // Becomes null when the window is deleted, which is how the closing at the end is observed.
    QPointer<TFrmArchiveDeals> alive(v);
    QCOMPARE(Click(v->Button1), QStringList()); // ClientCode still 0: no participant 0
    QCOMPARE(v->cxGrid1->rowCount(), 0);
    SessionContext.ClientCode = 101;
    QCOMPARE(Click(v->Button1), QStringList());
    QCOMPARE(Ids(v->SE_INFO, QStringLiteral("BI_ID")), (QList<qlonglong>{id1, id2, id3}));
    const grid::DataGrid* g = v->cxGrid1;
    // Row 1 is the purchase: its seller is participant 103, and its instrument 99 has no code row,
    // so the last cell is empty.
    QCOMPARE(g->displayText(1, 1), QStringLiteral("01.09.2020"));
    QCOMPARE(g->displayText(1, 2), Text("Северный Кредит"));
    QCOMPARE(g->displayText(1, 3), Text("Аврора Банк"));
    QVERIFY(g->displayText(1, 4).isEmpty());

    // "Закрыть" takes the MDI frame with it, as the main window shows the view in one.
    QMdiArea mdi;
    // Larger than the view, so the area does not limit the size the frame opens with.
    mdi.resize(1600, 900);
    // The frame becomes the view's parent, so from here on host no longer owns it.
    QPointer<QMdiSubWindow> frame(mdi.addSubWindow(v));
    mdi.show();
    frame->show();
    QCOMPARE(v->size(), QSize(1105, 603)); // the frame opens at the view's client size
    QCOMPARE(Click(v->Button3), QStringList());
    // Deletion may wait for the event loop, which QTRY_VERIFY keeps running until the pointer is
    // null or the time is up.
    QTRY_VERIFY(alive.isNull());
    QTRY_VERIFY(frame.isNull());
}

void TstSupervision::openDaySetsEveryOpenRow_data()
{
    QTest::addColumn<QDate>("picked"); // null = picker left as it starts
    QTest::addColumn<QString>("expected");
    QTest::newRow("untouched") << QDate() << "2020-09-29";
    QTest::newRow("future") << QDate(2031, 1, 2) << "2031-01-02";
}

void TstSupervision::openDaySetsEveryOpenRow()
{
    QFETCH(QDate, picked);
    QFETCH(QString, expected);
    // Once the row from init() is deleted too, the table holds two rows in state 2 with different
    // days and one in state 1. Opening a day has to change both of the former and leave the
    // latter.
    Db().exec(QStringLiteral("INSERT INTO su_system (vs_day, vs_state) VALUES (DATE '2001-01-01', 2), "
                             "(DATE '2001-01-01', 1)"));
    Db().exec(QStringLiteral("DELETE FROM su_system WHERE vs_day = current_date"));
    Db().exec(QStringLiteral("INSERT INTO su_system (vs_day, vs_state) VALUES (DATE '2002-02-02', 2)"));
    // Puts the whole table into one string in a fixed order, so a single comparison shows whether
    // anything changed.
    const QString states = QStringLiteral("SELECT string_agg(vs_state || ':' || vs_day, ',' ORDER BY vs_state, "
                                          "vs_day) FROM su_system");
    const QString before = Db().scalar(states).toString();

    auto* dialog = new TfrmOpenDay(host);
    QPointer<TfrmOpenDay> alive(dialog);
    QVERIFY(dialog->isWindow());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("frmOpenDay"));
    QCOMPARE(dialog->DateTimePicker1->date(), QDate(2020, 9, 29));
    dialog->show();
    // A null date marks the row that leaves the picker at its starting value of 29 September 2020.
    if (picked.isValid())
        dialog->DateTimePicker1->setDate(picked);

    // "Закрыть" sends nothing, whatever the picker shows.
    QCOMPARE(Click(dialog->Button2), QStringList());
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(Db().scalar(states).toString(), before);

    dialog = new TfrmOpenDay(host);
    // Follows the second dialog now, as the first one is gone.
    alive = dialog;
    dialog->show();
    if (picked.isValid())
        dialog->DateTimePicker1->setDate(picked);
    QCOMPARE(Click(dialog->Button1), QStringList());
    // After a successful update the dialog closes and deletes itself without a message.
    QTRY_VERIFY(alive.isNull());
    const QList<QVariantList> rows = Db().rows(
        QStringLiteral("SELECT vs_state, to_char(vs_day, 'YYYY-MM-DD') FROM su_system ORDER BY 1, 2"));
    QCOMPARE(rows.size(), 3);
    // The state 1 row sorts first and keeps its old day; both state 2 rows carry the picked one,
    // although they started with different days.
    QCOMPARE(rows[0], (QVariantList{1, QStringLiteral("2001-01-01")}));
    QCOMPARE(rows[1], (QVariantList{2, expected}));
    QCOMPARE(rows[2], (QVariantList{2, expected}));
}

// A refused update is reported and the dialog stays open with its date for another try.
void TstSupervision::openDayFailureKeepsDialog()
{
    // The terminal's rights belong to the group every desk account is a member of.
    const QString account = QStringLiteral("vostrel_desk");
    // Without the right to change this column the server refuses the update, which gives a real
    // error to report.
    Db().exec(QStringLiteral("REVOKE UPDATE (vs_day) ON su_system FROM ") + account);
    auto* dialog = new TfrmOpenDay(host);
    dialog->show();
    dialog->DateTimePicker1->setDate(QDate(2030, 5, 6));
    QList<testlib::BoxSeen> seen;
    const QStringList texts = Click(dialog->Button1, &seen);
    // Granted back before the first check: a failed check leaves the function, and the right would
    // then be missing in every later test.
    Db().exec(QStringLiteral("GRANT UPDATE (vs_day) ON su_system TO ") + account);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(seen[0].icon, int(QMessageBox::Critical));
    QVERIFY(dialog->isVisible());
    // The date is still the one picked, not the starting value, so the user need not enter it
    // again.
    QCOMPARE(dialog->DateTimePicker1->date(), QDate(2030, 5, 6));
    // The same dialog works on the second try, now that the right is back.
    QCOMPARE(Click(dialog->Button1), QStringList());
    QCOMPARE(Db().scalar(QStringLiteral("SELECT vs_day FROM su_system")).toDate(), QDate(2030, 5, 6));
}

// Names a table that each view's opening query has to read; without the right to it the query
// fails while the window is being built.
void TstSupervision::firstQueryFailureOpensNothing_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("table");
    QTest::newRow("bids") << int(View::Bids) << "su_taklif";
    QTest::newRow("deals") << int(View::Deals) << "su_bitim";
    QTest::newRow("active") << int(View::Active) << "mon_var_session";
    QTest::newRow("archive") << int(View::Archive) << "su_bitim";
}

// The error of the opening query reaches the central report and no window is left behind.
void TstSupervision::firstQueryFailureOpensNothing()
{
    QFETCH(int, view);
    QFETCH(QString, table);
    // The terminal's rights belong to the group every desk account is a member of.
    const QString account = QStringLiteral("vostrel_desk");
    Db().exec(QStringLiteral("REVOKE SELECT ON %1 FROM %2").arg(table, account));
    // Starts as true, so the check below passes only if RunGuarded really returned false.
    bool opened = true;
    const QList<testlib::BoxSeen> seen = testlib::CollectBoxes([&] {
        opened = RunGuarded([&] {
            switch (View(view)) {
            case View::Bids:
                // The pointer is not kept: a finished window would belong to host, and one whose
                // constructor throws is destroyed by the language and leaves host's list of
                // children.
                new TFrmZayUchastnik(host);
                break;
            case View::Deals:
                new TFrmBitim(host);
                break;
            case View::Active:
                new TFrmActiveZay(host);
                break;
            case View::Archive:
                new TFrmArchiveDeals(host);
                break;
            }
        });
    });
    // Granted back before the checks, since a failing one would leave the function and lock later
    // tests out of the table.
    Db().exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, account));
    QVERIFY(!opened);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].icon, int(QMessageBox::Critical));
    // The message has to mention the table, so some unrelated error cannot pass for the expected
    // one.
    QVERIFY2(seen[0].text.contains(table), qPrintable(seen[0].text));
    // init() emptied host before the test, so any child found here would be the half-opened
    // window.
    QVERIFY(host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

void TstSupervision::exportReadsBack_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("bids") << int(View::Bids);
    QTest::newRow("deals") << int(View::Deals);
    QTest::newRow("archive") << int(View::Archive);
}

// The export button writes the rows the view holds; xlrd reads them back under their
// captions, numbers as numbers.
void TstSupervision::exportReadsBack()
{
    QFETCH(int, view);
    const QString day = QStringLiteral("22.09.2020");
    Deal d{day};
    d.kol = 1234567.5;
    d.kurs = 2;
    // One deal and one bid are added for the day, so every view exports exactly one data row. The
    // amount has a fraction, which would show if it were cut off on the way.
    const qlonglong deal = AddDeal(d);
    const qlonglong bid = AddReklama(day, 103, 7, 3, 750.25, 3);
    SessionContext.OperDay = day;
    // The deal's default seller is 101, which is what makes the archive list it as an own deal.
    SessionContext.ClientCode = 101;

    QWidget* window = nullptr;
    QAbstractButton* refresh = nullptr;
    QAbstractButton* excel = nullptr;
    QString idCaption;
    QVariantList expected; // the first cells of the one data row
    if (view == int(View::Archive)) {
        auto* v = new TFrmArchiveDeals(host);
        window = v;
        refresh = v->Button1;
        excel = v->Button2;
        idCaption = Text("Код сделки");
        // Ids and amounts are expected as numbers and the day as year-month-day text, the form in
        // which the script hands over dates.
        expected = {double(deal),        QStringLiteral("2020-09-22"),
                    Text("Аврора Банк"), Text("Волга Капитал"),
                    Text("USD/UZS"),     1234567.5};
    } else if (view == int(View::Deals)) {
        auto* v = new TFrmBitim(host);
        window = v;
        refresh = v->btRefresh;
        excel = v->btExcel;
        idCaption = Text("Код сделки");
        expected = {double(deal), QStringLiteral("2020-09-22")};
    } else {
        auto* v = new TFrmZayUchastnik(host);
        window = v;
        refresh = v->btRefresh;
        excel = v->btExcel;
        idCaption = Text("Код заявки");
        expected = {double(bid), QStringLiteral("2020-09-22")};
    }
    window->show();
    QCOMPARE(Click(refresh), QStringList());

    // The directory and the workbook in it are removed when the test ends, whether it passed or
    // not.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.xls"));
    ExportThroughDialog(excel, path);
    const QList<QJsonArray> rows = ReadSheet(path);
    int header = -1;
    // Other rows may stand above the captions, so their row is found by its first cell. Empty rows
    // are skipped, and the search stops at the first match.
    for (int r = 0; r < rows.size() && header < 0; ++r)
        if (!rows[r].isEmpty() && rows[r][0].toString() == idCaption)
            header = r;
    QVERIFY2(header >= 0, "column captions not found");
    // Makes sure a data row exists before it is read by index.
    QVERIFY(rows.size() > header + 1);
    const QJsonArray data = rows[header + 1];
    for (int c = 0; c < expected.size(); ++c)
        QCOMPARE(data[c].toVariant(), expected[c]);
    if (view == int(View::Deals)) {
        bool bandsSeen = false;
        // The deals grid has band headings above its captions, so they are looked for only in the
        // rows before the header.
        for (int r = 0; r < header; ++r)
            for (const QJsonValue& v : rows[r])
                bandsSeen = bandsSeen || v.toString() == Text("Продавец");
        QVERIFY(bandsSeen);
        // Rows count from 0, so with the captions in row 2 the data is row 3, the footer row 4,
        // and the sheet has 5 rows.
        QCOMPARE(rows.size(), header + 3); // one data row and the footer
        // The footer's first cell is the number of deals, exported as a number as well.
        QCOMPARE(rows[header + 2][0].toDouble(), 1.0);
    }
}

// Widgets need a full GUI application, which this main creates before the tests run.
QTEST_MAIN(TstSupervision)
#include "tst_supervision.moc"
