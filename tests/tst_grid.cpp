// The data grid bound to real statements on the test database: formats in two locales,
// widths and bands, empty text, current row, footer, grouping, column chooser, sorting,
// a large result, the snapshot for the export, and the look rendered to a picture.
#include "db/Session.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "grid/GridFormat.h"
#include "grid/GridMime.h"
#include "testlib/TestDb.h"

#include <QDir>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QTreeView>
#include <QtTest>
#include <cmath>
#include <memory>

using grid::DataGrid;
using grid::DisplayKind;
using grid::GridBand;
using grid::GridColumn;
using grid::SummaryKind;
using testlib::TestDb;

namespace {

// Five deals-like rows; amount has a NULL, cat repeats for grouping.
const char* kRowsSql = "select * from (values "
                       "(1, 'Альфа', 1500.25::numeric, date '2026-12-16', time '09:05:07', 'B'), "
                       "(2, 'Бета', NULL, date '2026-12-17', time '14:30:00', 'A'), "
                       "(3, 'Гамма', -250.5, date '2026-12-18', time '23:59:59', 'B'), "
                       "(4, 'Дельта', 1000000, date '2026-12-19', time '00:00:01', 'C'), "
                       "(5, 'Эпсилон', 0.75, date '2026-12-20', time '12:00:00', 'B')"
                       ") t(id, name, amount, day, tm, cat) order by id";

// Leaves width at -1 for a column with no width of its own; subBandsShareRootWidth shows such a
// column weighing 64 in the band's shares. Band 0 is the index addBand gives to the first band, so
// tests with a single band needn't pass it.
GridColumn Col(const QString& caption, const QString& field, DisplayKind kind, const QString& format = {},
               int width = -1, int band = 0)
{
    GridColumn c;
    c.caption = caption;
    c.field = field;
    c.kind = kind;
    c.format = format;
    c.width = width;
    c.band = band;
    return c;
}

// Anything other than "ru" falls through to US English, so a misspelt name in a data row would not
// fail here but in the comparison with the expected text.
QLocale LocaleNamed(const QString& name)
{
    return name == QLatin1String("ru") ? QLocale(QLocale::Russian, QLocale::Russia)
                                       : QLocale(QLocale::English, QLocale::UnitedStates);
}

// Counts exact matches only: the blended edge pixels of antialiased text are left out, so callers
// compare with a threshold or with zero, not with an exact area. The area is in image pixels and
// is clipped to the image; with no overlap the intersection is empty, the loops don't run and the
// result is 0.
int CountColour(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    return n;
}

} // namespace

// Qt Test calls the private slots by name: initTestCase once at the start, cleanup after each test
// function and each data row, and a slot ending in _data before its namesake to supply the rows.
// Helpers that are not tests must stay outside the slots section, or they would be run as tests.
class TstGrid : public QObject
{
    Q_OBJECT

private:
    // One connection serves the whole run. Statements keep its address, so it is a member of the
    // test object, which outlives the statements created inside the test functions.
    db::Session session;

    // The caller owns the statement and hands the grid a plain pointer, so the result has to be
    // kept in a variable while the grid is in use. Passing other SQL swaps the rows but keeps the
    // same open sequence: text first, then open.
    std::unique_ptr<db::Statement> openRows(const QString& sql = QString::fromUtf8(kRowsSql))
    {
        auto st = std::make_unique<db::Statement>(&session);
        st->setSql(sql);
        st->open();
        return st;
    }

    // The rows of kRowsSql in a grid with one band, shown in a window of its own.
    std::unique_ptr<DataGrid> rowsGrid(db::Statement* st)
    {
        // Column numbers in the tests that use this grid refer to the order of the addColumn calls
        // below: 0 is ID, 1 NAME, 2 AMOUNT, 3 CAT. Reordering them breaks the clicks, the
        // groupings and the drag payload "3".
        auto g = std::make_unique<DataGrid>();
        g->setObjectName(QStringLiteral("cxGrid1"));
        // The second value is the band's own width, with 0 for none given, and the third is the
        // parent band, with -1 for a root. With no band width to share out, the columns keep the
        // widths they ask for, which is why groupingAndCollapse can expect exactly 120 later.
        g->addBand(GridBand{QStringLiteral("Сделки"), 0, -1});
        // Fields are written in upper case while the query names its columns in lower case. The
        // cells fill because the lookup works whatever the case; numberFormats binds "v" and
        // cellKinds "V" to the same kind of query.
        g->addColumn(
            Col(QStringLiteral("Код"), QStringLiteral("ID"), DisplayKind::Number, QStringLiteral(",0;-,0"), 60));
        g->addColumn(Col(QStringLiteral("Имя"), QStringLiteral("NAME"), DisplayKind::Text, {}, 120));
        g->addColumn(Col(QStringLiteral("Сумма"), QStringLiteral("AMOUNT"), DisplayKind::Number,
                         QStringLiteral(",0.00;-,0.00"), 120));
        g->addColumn(Col(QStringLiteral("Вид"), QStringLiteral("CAT"), DisplayKind::Text, {}, 60));
        g->setDataSource(st);
        g->resize(700, 300);
        g->show();
        // Clicks and visualRect need a window that has been laid out. A failure is only a warning
        // here, because QVERIFY ends with a bare return and can't be used in a function that
        // returns a value.
        if (!QTest::qWaitForWindowExposed(g.get()))
            qWarning("grid window not exposed");
        return g;
    }

private slots:
    // Runs once before the tests; if the check at its end fails, Qt Test runs none of the test
    // functions, so a missing database gives one failure and not a long list. The SSL mode and the
    // connect string have to be set before connect uses them.
    void initTestCase()
    {
        session.setSslMode(QStringLiteral("disable"));
        session.setConnectString(TestDb::instance().terminalConnectString());
        session.connect();
        QVERIFY(session.isConnected());
    }

    // The default locale is global to the process, so a test that switches to Russian would change
    // the separators in the tests after it. Qt Test calls this after a failed test too, so the
    // reset doesn't depend on the test reaching its end.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The values are text, so the server receives the literal exactly as written. Each format has
    // a part for positive and a part for negative numbers, split by the semicolon; the rows cover
    // both, zero, rounding, and a carry into a new group of digits.
    void numberFormats_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("value"); // numeric literal sent to the server
        QTest::addColumn<QString>("expected");
        const QString ids = QStringLiteral(",0;-,0");
        const QString money = QStringLiteral(",0.00;-,0.00");
        // Russian groups digits with a no-break space. It looks like an ordinary space in a
        // failure message, but a plain space in the expected text would not match.
        const QString nb = QString(QChar(0x00A0));
        QTest::newRow("en id grouped") << "en" << ids << "1234567"
                                       << "1,234,567";
        QTest::newRow("en id negative") << "en" << ids << "-1234567"
                                        << "-1,234,567";
        QTest::newRow("en id zero") << "en" << ids << "0"
                                    << "0";
        // No decimals are shown, so the value is rounded and not cut: 1234.6 gives 1,235, where
        // cutting would give 1,234.
        QTest::newRow("en id rounds") << "en" << ids << "1234.6"
                                      << "1,235";
        QTest::newRow("en money") << "en" << money << "1234567.891"
                                  << "1,234,567.89";
        QTest::newRow("en money small negative") << "en" << money << "-0.5"
                                                 << "-0.50";
        // Rounding has to come before grouping: 999.999 becomes 1000.00, which needs a separator
        // that the digits of the original value would not have asked for.
        QTest::newRow("en money carries") << "en" << money << "999.999"
                                          << "1,000.00";
        // The sign follows the rounded value. -0.001 rounds to zero at two decimals and must read
        // 0.00, whereas -0.5 two rows above keeps its minus as -0.50.
        QTest::newRow("en money negative rounding to zero") << "en" << money << "-0.001"
                                                            << "0.00";
        QTest::newRow("ru id grouped") << "ru" << ids << "1234567"
                                       << "1" + nb + "234" + nb + "567";
        QTest::newRow("ru id negative") << "ru" << ids << "-98765"
                                        << "-98" + nb + "765";
        QTest::newRow("ru money") << "ru" << money << "1234567.891"
                                  << "1" + nb + "234" + nb + "567,89";
        QTest::newRow("ru money negative") << "ru" << money << "-1234.5"
                                           << "-1" + nb + "234,50";
        QTest::newRow("ru money below thousand") << "ru" << money << "12.3"
                                                 << "12,30";
    }

    // Checks the same expected text by three routes: the formatter alone, the grid's displayText,
    // and the display role of the model behind the view. If the first passes and a later one
    // fails, the fault is in the binding and not in the format.
    void numberFormats()
    {
        QFETCH(QString, locale);
        QFETCH(QString, format);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // Must come before the formatting below, because QLocale() with no arguments is a copy of
        // the default set here.
        QLocale::setDefault(LocaleNamed(locale));
        // The user's locale decides the separators; the format only asks for them.
        QCOMPARE(grid::FormatNumber(value.toDouble(), format, QLocale()), expected);

        db::Statement st(&session);
        // The parameter is named with a colon in the SQL and without it in setParam. The value
        // goes over as text and the cast makes it numeric on the server, so the cell takes the
        // same path as a real numeric column.
        st.setSql(QStringLiteral("select :P_V::numeric as v, :P_V::numeric::bigint as i"));
        st.setParam(QStringLiteral("P_V"), value);
        st.open();
        DataGrid g;
        g.addColumn(Col(QStringLiteral("V"), QStringLiteral("v"), DisplayKind::Number, format));
        g.setDataSource(&st);
        QCOMPARE(g.displayText(0, 0), expected);
        QCOMPARE(g.view()->model()->index(0, 0).data(Qt::DisplayRole).toString(), expected);
        // The raw role keeps the full value although the text is rounded: 999.999 is shown as
        // 1,000.00 but still reads back as 999.999. Sorting is checked through this role as well.
        QCOMPARE(g.view()->model()->index(0, 0).data(grid::RawValueRole).toDouble(), value.toDouble());
    }

    // Each row gives an SQL expression, the kind of column that shows it and a format. The kind
    // travels as an int, which QFETCH handles without registering the enum, and is turned back
    // when the column is built. An empty format leaves the choice to the kind's default.
    void cellKinds_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expr");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        const int number = int(DisplayKind::Number), text = int(DisplayKind::Text), date = int(DisplayKind::Date),
                  time = int(DisplayKind::Time), dateTime = int(DisplayKind::DateTime);
        // A NULL gives an empty cell, not 0.00, even when the column has a number format.
        QTest::newRow("empty number") << "en"
                                      << "NULL::numeric" << number << ",0.00;-,0.00"
                                      << "";
        QTest::newRow("empty text") << "en"
                                    << "NULL::text" << text << ""
                                    << "";
        QTest::newRow("empty date") << "ru"
                                    << "NULL::date" << date << ""
                                    << "";
        QTest::newRow("integer id") << "en"
                                    << "12345::bigint" << number << ",0;-,0"
                                    << "12,345";
        QTest::newRow("text") << "ru"
                              << "'Сумма заявки'" << text << ""
                              << "Сумма заявки";
        QTest::newRow("ru short date") << "ru"
                                       << "date '2026-02-03'" << date << ""
                                       << "03.02.2026";
        // Here mm means the month. Day 3 and month 2 differ, so swapping them would show, and the
        // English locale proves that the pattern wins over the locale's own date order.
        QTest::newRow("date pattern") << "en"
                                      << "date '2026-02-03'" << date << "dd.mm.yyyy"
                                      << "03.02.2026";
        QTest::newRow("time 24h") << "en"
                                  << "time '14:05:07'" << time << ""
                                  << "14:05:07";
        // In a time pattern nn stands for the minutes: 07:08:09 has 08 there, a value that differs
        // from both the hour and the second, so a mix-up can't pass.
        QTest::newRow("time pattern hh:nn:ss") << "ru"
                                               << "time '07:08:09'" << time << "hh:nn:ss"
                                               << "07:08:09";
        // The kind of the column, not the type of the value, decides what is shown: a timestamp in
        // a Time column loses its date part.
        QTest::newRow("time of a timestamp") << "ru"
                                             << "timestamp '2026-02-03 23:01:02'" << time << ""
                                             << "23:01:02";
        QTest::newRow("date-time") << "ru"
                                   << "timestamp '2026-02-03 08:01:02'" << dateTime << ""
                                   << "03.02.2026 08:01:02";
    }

    // Builds a one-cell grid for each data row. The grid is not shown, so the text must be
    // available from displayText without a window or a paint.
    void cellKinds()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expr);
        QFETCH(int, kind);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QLocale::setDefault(LocaleNamed(locale));
        db::Statement st(&session);
        st.setSql(QStringLiteral("select %1 as v").arg(expr)); // fixed test expressions only
        st.open();
        DataGrid g;
        g.addColumn(Col(QStringLiteral("V"), QStringLiteral("V"), DisplayKind(kind), format));
        g.setDataSource(&st);
        // A NULL is still a row. Without this check, an empty text for the NULL cases could also
        // come from a grid that had loaded nothing.
        QCOMPARE(g.rowCount(), 1);
        QCOMPARE(g.displayText(0, 0), expected);
    }

    // Widths of a band's columns act as weights for the band's width. The listed ones add up to
    // 1020 for a band of 1000, so each shrinks a little: 206 becomes 1000 * 206 / 1020 = 201.96
    // and 117 becomes 114.71.
    void alignmentAndWidths()
    {
        // One band of 1000 px over columns listed 206, 290, 203, 204, 117 px.
        DataGrid g;
        const int band = g.addBand(GridBand{QStringLiteral("Информация о заключенных сделках"), 0, -1});
        const QList<int> listed{206, 290, 203, 204, 117};
        GridColumn id = Col(QStringLiteral("Код информации"), QStringLiteral("ID"), DisplayKind::Number,
                            QStringLiteral(",0;-,0"), listed[0]);
        id.cellAlign = Qt::AlignHCenter;
        id.headerAlign = Qt::AlignHCenter;
        g.addColumn(id);
        g.addColumn(Col(QStringLiteral("Время"), QStringLiteral("TM"), DisplayKind::Time, {}, listed[1]));
        g.addColumn(Col(QStringLiteral("Инструмент"), QStringLiteral("NAME"), DisplayKind::Text, {}, listed[2]));
        g.addColumn(Col(QStringLiteral("Сумма"), QStringLiteral("AMOUNT"), DisplayKind::Number,
                        QStringLiteral(",0.00;-,0.00"), listed[3]));
        // Binds AMOUNT a second time. Columns are told apart by their index, so two of them may
        // show the same field.
        g.addColumn(Col(QStringLiteral("Курс"), QStringLiteral("AMOUNT"), DisplayKind::Number,
                        QStringLiteral(",0.00;-,0.00"), listed[4]));
        // Set after the columns were added, so the shares have to be worked out again for columns
        // that already exist.
        g.setBandWidth(band, 1000);
        auto st = openRows();
        g.setDataSource(st.get());
        g.resize(600, 300); // narrower than the band: the band keeps its width
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));

        QCOMPARE(g.bandWidth(band), 1000);
        int sum = 0;
        for (int c = 0; c < listed.size(); ++c) {
            // Widths are whole pixels, so a column may be up to one pixel off its exact share. The
            // sum further down has no such tolerance: the rounding errors must cancel out so that
            // the columns fill the band exactly.
            const double share = 1000.0 * listed[c] / 1020.0;
            QVERIFY2(std::abs(g.columnWidth(c) - share) <= 1.0,
                     qPrintable(QStringLiteral("column %1: %2 vs %3").arg(c).arg(g.columnWidth(c)).arg(share)));
            sum += g.columnWidth(c);
        }
        QCOMPARE(sum, 1000);
        // The band is 1000 px in a window of 600, so the view must scroll sideways and not squeeze
        // the columns.
        QVERIFY(g.view()->horizontalScrollBar()->maximum() > 0);

        // Alignment: centred where asked, else numbers right and text left.
        const QAbstractItemModel* m = g.view()->model();
        // The role holds vertical flags too. Masking them off leaves just the horizontal part,
        // which can then be compared with a single flag.
        auto align = [m](int column) {
            return Qt::Alignment(m->index(0, column).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
        };
        QCOMPARE(align(0), Qt::AlignHCenter);
        QCOMPARE(align(2), Qt::AlignLeft);
        QCOMPARE(align(3), Qt::AlignRight);

        // A hidden column's share goes to the others; the band stays 1000 px.
        g.setColumnVisible(1, false);
        QCOMPARE(g.columnWidth(1), 0);
        QCOMPARE(g.bandWidth(band), 1000);
        QVERIFY(std::abs(g.columnWidth(0) - 1000.0 * 206 / 730) <= 1.0);

        // Widening the window leaves the band as it is.
        g.resize(1400, 300);
        // Lets the pending resize and layout events run before the width is read; the same is done
        // after the switch to stretched columns.
        QCoreApplication::processEvents();
        QCOMPARE(g.bandWidth(band), 1000);

        // Stretched columns fill the row area whatever the band's width.
        g.setColumnAutoWidth(true);
        QCoreApplication::processEvents();
        // From here the target is the viewport and no longer the 1000 px set earlier. Nothing is
        // left to scroll, so the scroll bar's maximum must drop to 0.
        QCOMPARE(g.bandWidth(band), g.view()->viewport()->width());
        QCOMPARE(g.view()->horizontalScrollBar()->maximum(), 0);
    }

    // The root's width is shared over the columns of its sub-bands, and a sub-band is as wide as
    // its columns together. No statement is bound and no window is shown, so the widths must come
    // from the bands and columns alone.
    void subBandsShareRootWidth()
    {
        // A root band over three sub-bands; unlisted widths count as the default 64 px.
        DataGrid g;
        // addBand returns the index that the sub-bands name as their parent, so the root has to be
        // added before them.
        const int root = g.addBand(GridBand{QStringLiteral("Сделки участников"), 1900, -1});
        const int common = g.addBand(GridBand{QStringLiteral("Общие"), 0, root});
        const int seller = g.addBand(GridBand{QStringLiteral("Продавец"), 0, root});
        const int buyer = g.addBand(GridBand{QStringLiteral("Покупатель"), 0, root});
        g.addColumn(Col("Код сделки", "ID", DisplayKind::Number, ",0;-,0", 88, common));
        g.addColumn(Col("Объём", "AMOUNT", DisplayKind::Number, ",0.00;-,0.00", 150, common));
        g.addColumn(Col("Наименование участника", "NAME", DisplayKind::Text, {}, 220, seller));
        g.addColumn(Col("Заявка", "ID", DisplayKind::Number, ",0;-,0", -1, seller));
        g.addColumn(Col("Наименование участника", "NAME", DisplayKind::Text, {}, 220, buyer));
        g.addColumn(Col("Заявка", "ID", DisplayKind::Number, ",0;-,0", -1, buyer));
        QCOMPARE(g.bandLevels(), 2);
        QCOMPARE(g.bandWidth(root), 1900);
        // The weights add up to 806, which makes the first sub-band 1900 * 238 / 806 = 561.04 px,
        // the other two 669.48 px each, and a column of default width 150.87 px. Rounded to
        // pixels, the three sub-bands must still add up to 1900.
        const double total = 88 + 150 + 220 + 64 + 220 + 64;
        QVERIFY(std::abs(g.bandWidth(common) - 1900 * 238 / total) <= 1.0);
        QVERIFY(std::abs(g.bandWidth(seller) - 1900 * 284 / total) <= 1.0);
        QVERIFY(std::abs(g.columnWidth(3) - 1900 * 64 / total) <= 1.0);
        QCOMPARE(g.bandWidth(common) + g.bandWidth(seller) + g.bandWidth(buyer), 1900);

        // The export sees both band rows over the visible columns.
        const grid::GridSnapshot s = g.snapshot();
        QCOMPARE(s.bandLevels, 2);
        QCOMPARE(s.columns.size(), 6);
        // The bands come in the order they were added, so index 2 is the second sub-band. It is
        // one level below the root and starts at column 2, after the two columns of the first
        // sub-band; the root spans the six columns.
        QCOMPARE(s.bands.size(), 4);
        QCOMPARE(s.bands[0].caption, QStringLiteral("Сделки участников"));
        QCOMPARE(s.bands[0].columnCount, 6);
        QCOMPARE(s.bands[2].caption, QStringLiteral("Продавец"));
        QCOMPARE(s.bands[2].level, 1);
        QCOMPARE(s.bands[2].firstColumn, 2);
        QCOMPARE(s.bands[2].columnCount, 2);
    }

    void emptyText()
    {
        QCOMPARE(DataGrid::defaultEmptyText(), QStringLiteral("<Нет данных для отображения>"));
        // The condition is false for the one row, so the statement is open with its column known
        // but has no rows. That differs from the closed statement tested at the end.
        auto st = openRows(QStringLiteral("select 1 as id where false"));
        DataGrid g;
        g.addColumn(Col(QStringLiteral("Код"), QStringLiteral("ID"), DisplayKind::Number));
        QCOMPARE(g.emptyText(), DataGrid::defaultEmptyText());
        g.setEmptyText(QStringLiteral("Нет данных"));
        g.setDataSource(st.get());
        g.resize(400, 200);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QCOMPARE(g.rowCount(), 0);
        // With no rows there is no current row, and -1 says so; 0 would point at a row that
        // doesn't exist.
        QCOMPARE(g.currentRow(), -1);
        QCOMPARE(g.emptyText(), QStringLiteral("Нет данных"));

        // The text is really drawn in the row area, and nothing is drawn without it.
        QWidget* rows = g.view()->viewport();
        // The text is looked for in the top 30 px of the row area and in its exact colour, so
        // moving the text lower or recolouring it breaks this check. Grabbing the viewport renders
        // it afresh, so the second count sees the cleared text without waiting for a repaint.
        const QRect top(0, 0, rows->width(), 30);
        const QColor navy(0, 0, 128);
        QVERIFY(CountColour(rows->grab().toImage(), top, navy) > 0);
        g.setEmptyText(QString());
        QCOMPARE(CountColour(rows->grab().toImage(), top, navy), 0);

        // A closed statement shows as empty too.
        g.setEmptyText(QStringLiteral("Нет данных"));
        auto full = openRows();
        // Binding a second statement replaces the first, and the rows are there right after the
        // call.
        g.setDataSource(full.get());
        QCOMPARE(g.rowCount(), 5);
        // The grid must learn of the close from the statement itself. No events are processed
        // before the counts are read, so the rows have to go at once, from the grid and from the
        // view's model alike.
        full->close();
        QCOMPARE(g.rowCount(), 0);
        QCOMPARE(g.view()->model()->rowCount(), 0);
    }

    // The current row is one position shared by the statement and the grid, counted in rows of the
    // statement's result. The view has its own order once sorted, so the test checks both
    // directions and reads source rows wherever it looks at the view.
    void currentRowFollowsStatement()
    {
        auto st = openRows();
        auto g = rowsGrid(st.get());
        // Created after the grid was bound, so the signals from the first loading are not
        // recorded. The checks look at the last signal and not at the number of signals, which may
        // vary with the steps taken inside the grid.
        QSignalSpy spy(g.get(), &DataGrid::currentRowChanged);
        QTreeView* view = g->view();
        // A view index gives the row's place on the screen, which is no longer the record's place
        // once the grid is sorted. The role gives the row in the statement's result.
        auto sourceRowOfView = [view] { return view->currentIndex().data(grid::SourceRowRole).toInt(); };
        QCOMPARE(g->currentRow(), 0);
        QCOMPARE(sourceRowOfView(), 0);

        // Statement -> grid.
        st->setCurrentRow(3);
        QCOMPARE(sourceRowOfView(), 3);
        QCOMPARE(g->currentRow(), 3);
        QCOMPARE(spy.last().first().toInt(), 3);

        // Grid -> statement: sorted descending by id, the top row is source row 4; a click
        // on the second row makes source row 3 current, a click on the third row 2.
        g->sortBy(0, Qt::DescendingOrder);
        const QModelIndex top = view->model()->index(0, 1);
        QCOMPARE(top.data(grid::SourceRowRole).toInt(), 4);
        QCOMPARE(sourceRowOfView(), 3); // sorting keeps the current record
        const QModelIndex third = view->model()->index(2, 1);
        // Sorted downwards, view rows 0 to 4 hold source rows 4, 3, 2, 1, 0. Clicking view row 2
        // therefore makes source row 2 current, and the Up key then moves to view row 1, which is
        // source row 3: up on the screen, but forward in the statement.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(third).center());
        QCOMPARE(st->currentRow(), 2);
        QCOMPARE(g->currentRow(), 2);
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(st->currentRow(), 3);

        // A refresh makes the first row of the result current again.
        st->close();
        // Closing takes the current row away; reopening has to set it to 0 and announce it, or
        // listeners would stay on the old record.
        QCOMPARE(g->currentRow(), -1);
        st->open();
        QCOMPARE(st->currentRow(), 0);
        QCOMPARE(sourceRowOfView(), 0);
        QCOMPARE(spy.last().first().toInt(), 0);
    }

    // The five rows hold one NULL amount. The count is 5 and the sum 1500.25 - 250.5 + 1000000 +
    // 0.75 = 1001250.5, but the average divides by the four filled amounts: 250312.625. Dividing
    // by 5 would give 200250.1, so this tells the two ways apart.
    void footerSummaries()
    {
        QLocale::setDefault(LocaleNamed(QStringLiteral("en")));
        auto st = openRows();
        DataGrid g;
        GridColumn id = Col("Код", "ID", DisplayKind::Number, ",0;-,0");
        id.summary = SummaryKind::Count;
        id.summaryFormat = QStringLiteral(",0;-,0");
        id.summaryAlign = Qt::AlignHCenter;
        GridColumn sum = Col("Сумма", "AMOUNT", DisplayKind::Number, ",0.00;-,0.00");
        sum.summary = SummaryKind::Sum;
        sum.summaryFormat = QStringLiteral(",0.00;-,0.00");
        GridColumn avg = Col("Курс", "AMOUNT", DisplayKind::Number, ",0.00;-,0.00");
        avg.summary = SummaryKind::Average;
        avg.summaryFormat = QStringLiteral(",0.00;-,0.00");
        g.addColumn(id);
        g.addColumn(sum);
        g.addColumn(avg);
        g.addColumn(Col("Имя", "NAME", DisplayKind::Text));
        g.setFooterVisible(true);
        g.setDataSource(st.get());

        // The server computes the same summaries independently.
        const QVariantList expect =
            TestDb::instance()
                .rows(QStringLiteral("select count(*), sum(amount)::float8, avg(amount)::float8 from (%1) q")
                          .arg(QString::fromUtf8(kRowsSql)))
                .first();
        QCOMPARE(g.footerValue(0).toLongLong(), expect[0].toLongLong());
        QCOMPARE(g.footerValue(1).toDouble(), expect[1].toDouble());
        QVERIFY(qFuzzyCompare(g.footerValue(2).toDouble(), expect[2].toDouble()));
        QCOMPARE(g.footerText(0), grid::FormatNumber(expect[0].toDouble(), ",0;-,0", QLocale()));
        QCOMPARE(g.footerText(1), QStringLiteral("1,001,250.50"));
        // The average lies exactly between two values with two decimals, 250312.62 and 250312.63.
        // Comparing with the formatter's own output leaves the direction of the rounding to it.
        QCOMPARE(g.footerText(2), grid::FormatNumber(expect[2].toDouble(), ",0.00;-,0.00", QLocale()));
        QVERIFY(g.footerText(3).isEmpty());
        // A column without a summary has an invalid value, not 0, so callers can tell no summary
        // from a sum of zero.
        QVERIFY(!g.footerValue(3).isValid());

        // Summaries are over all rows, whatever the grouping; the export gets them too.
        g.groupBy(3);
        QCOMPARE(g.footerValue(1).toDouble(), expect[1].toDouble());
        const grid::GridSnapshot s = g.snapshot();
        QVERIFY(s.hasFooter);
        // The grouped column drops out of the snapshot's columns, and the footer has to drop the
        // same entry, so that an index means the same column in both lists.
        QCOMPARE(s.footer.size(), s.columns.size());
        QCOMPARE(s.footer[0].toLongLong(), 5LL);
        QCOMPARE(s.footerFormat[1], QStringLiteral(",0.00;-,0.00"));

        // An empty result: count 0, sums empty.
        st->setSql(QStringLiteral("select 1 as id, 1.5 as amount, 'x' as name where false"));
        st->open();
        QCOMPARE(g.footerText(0), QStringLiteral("0"));
        QVERIFY(g.footerText(1).isEmpty());
    }

    // With grouping on, the model is a tree: top-level rows are groups and the records are their
    // children. The steps build on each other, from one grouped column to two and back to none, so
    // their order matters.
    void groupingAndCollapse()
    {
        auto st = openRows();
        auto g = rowsGrid(st.get());
        g->setGroupByBoxVisible(true);
        QAbstractItemModel* m = g->view()->model();

        // Dropping the "Вид" header into the panel groups by it.
        QWidget* box = g->findChild<QWidget*>(QStringLiteral("groupByBox"));
        QVERIFY(box && box->isVisible());
        // The events are sent straight to the widget, so no real drag loop runs. They only borrow
        // the mime data, hence the deletes at the end of the test. The payload is the column's
        // index as decimal text.
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(grid::kColumnMime), "3");
        QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(box, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 10), Qt::MoveAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(box, &drop);
        QCOMPARE(g->groupedColumns(), QList<int>{3});
        QCOMPARE(g->columnWidth(3), 0); // the grouped column leaves the header

        // Groups A (1 row), B (3), C (1), in key order.
        QCOMPARE(m->rowCount(), 3);
        // A group row's text is the column caption, the group's value and the number of rows in
        // it.
        QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("Вид : A (1)"));
        QCOMPARE(m->index(1, 0).data().toString(), QStringLiteral("Вид : B (3)"));
        QVERIFY(m->index(1, 0).data(grid::IsGroupRowRole).toBool());
        QCOMPARE(m->rowCount(m->index(1, 0)), 3);

        // Collapsed groups give the export their group row only.
        g->collapseAll();
        grid::GridSnapshot s = g->snapshot();
        QCOMPARE(s.rows.size(), 3);
        QVERIFY(s.rows[1].isGroup);
        QCOMPARE(s.columns.size(), 3);
        // One group opened among three gives 3 + 3 = 6 rows: A, B, the three records of B, then C.
        // That is why index 2 is the first record of B.
        g->view()->expand(m->index(1, 0));
        s = g->snapshot();
        QCOMPARE(s.rows.size(), 6);
        QVERIFY(!s.rows[2].isGroup);
        // Cells are counted over the visible columns, so cell 0 is the id and cell 1 the name; the
        // grouped column has no cell.
        QCOMPARE(s.rows[2].cells[0].toLongLong(), 1LL); // id 1 is the first row of B
        QCOMPARE(s.rows[2].cells[1].toString(), QStringLiteral("Альфа"));

        // The current record's group opens to show it.
        g->collapseAll();
        // The group was collapsed just before, so only the change of the current record can have
        // opened it.
        st->setCurrentRow(3); // id 4, group C
        QVERIFY(g->view()->isExpanded(m->index(2, 0)));
        QCOMPARE(g->view()->currentIndex().data(grid::SourceRowRole).toInt(), 3);

        // A second level, then a click on a group's box collapses and expands it.
        g->groupBy(1);
        // groupBy adds a level and leaves the earlier one outermost. The children of B are now
        // groups themselves, one for each of its three names.
        QCOMPARE(g->groupedColumns(), (QList<int>{3, 1}));
        QCOMPARE(m->rowCount(m->index(1, 0)), 3); // B: three names
        auto* view = static_cast<QTreeView*>(g->view());
        // Taken after the regrouping, since an index is valid only until the model changes its
        // layout. Collapsing and expanding below change the view and not the model, so it can be
        // used throughout.
        const QModelIndex groupB = m->index(1, 0);
        // Starts from a known state: the first click must then open the group and the second must
        // close it.
        view->collapse(groupB);
        const QRect row = view->visualRect(groupB);
        // The box is at the left edge of the content, so the header's scroll offset is taken off
        // to get from content to viewport coordinates. Opening a group adds rows below it and
        // leaves its own row in place, so the same point serves for the second click.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(-view->header()->offset() + 7, row.center().y()));
        QVERIFY(view->isExpanded(groupB));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint(-view->header()->offset() + 7, row.center().y()));
        QVERIFY(!view->isExpanded(groupB));

        // A group chip dropped on the headers leaves the grouping.
        auto* back = new QMimeData;
        // The payload is again the column index and not the grouping level: column 3 is level 0
        // here, and removing it leaves column 1 as the single level.
        back->setData(QString::fromLatin1(grid::kGroupMime), "3");
        // The header is a scroll area, so drag events go to its viewport and not to the header
        // itself.
        QWidget* header = view->header()->viewport();
        QDragEnterEvent enterHeader(QPoint(20, 5), Qt::MoveAction, back, Qt::LeftButton, {});
        QCoreApplication::sendEvent(header, &enterHeader);
        QVERIFY(enterHeader.isAccepted());
        QDropEvent dropHeader(QPointF(20, 5), Qt::MoveAction, back, Qt::LeftButton, {});
        QCoreApplication::sendEvent(header, &dropHeader);
        QCOMPARE(g->groupedColumns(), QList<int>{1});
        QVERIFY(g->columnWidth(3) > 0);
        g->clearGrouping();
        QCOMPARE(m->rowCount(), 5);
        // A column leaving the grouping gets its old width back, not a default one.
        QCOMPARE(g->columnWidth(1), 120);
        delete mime;
        delete back;
    }

    void columnChooserHidesAndShows()
    {
        auto st = openRows();
        auto g = rowsGrid(st.get());
        g->setColumnChooserEnabled(true);
        QWidget* indicator = g->findChild<QWidget*>(QStringLiteral("indicator"));
        QVERIFY(indicator);
        QCOMPARE(indicator->width(), 10);
        // The point lies near the top of the strip, beside the header. The chooser is looked up
        // after the click, so it doesn't matter to the test when the grid creates it.
        QTest::mouseClick(indicator, Qt::LeftButton, {}, QPoint(5, 3));
        QWidget* chooser = g->findChild<QWidget*>(QStringLiteral("columnChooser"));
        QVERIFY(chooser && chooser->isVisible());
        auto* list = chooser->findChild<QListWidget*>(QStringLiteral("columnChooserList"));
        QVERIFY(list);
        // Hidden columns need a line too, or they could not be brought back. The lines follow the
        // column order, so a list row is also a column index.
        QCOMPARE(list->count(), g->columnCount());
        QCOMPARE(list->item(1)->text(), QStringLiteral("Имя"));

        // Changing the check state in code emits the same signal as a user's click on the box, so
        // this runs the grid's own handler.
        list->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(!g->isColumnVisible(1));
        QCOMPARE(g->columnWidth(1), 0);
        QStringList captions;
        for (const grid::SheetColumn& c : g->snapshot().columns)
            captions << c.caption;
        QCOMPARE(captions, (QStringList{"Код", "Сумма", "Вид"}));
        list->item(1)->setCheckState(Qt::Checked);
        QVERIFY(g->isColumnVisible(1));
        QVERIFY(g->columnWidth(1) > 0);

        // The last shown column stays.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        int shown = 0;
        for (int c = 0; c < g->columnCount(); ++c)
            shown += g->isColumnVisible(c) ? 1 : 0;
        QCOMPARE(shown, 1);
        QCOMPARE(list->item(list->count() - 1)->checkState(), Qt::Checked);
    }

    void sortingByHeaderClick()
    {
        auto st = openRows();
        auto g = rowsGrid(st.get());
        QHeaderView* header = g->view()->header();
        const QAbstractItemModel* m = g->view()->model();
        // Reads the values from top to bottom as the view orders them. It visits top-level rows
        // only, so it needs an ungrouped grid; with groups it would read the group rows.
        auto column = [m](int c) {
            QVariantList values;
            for (int r = 0; r < m->rowCount(); ++r)
                values << m->index(r, c).data(grid::RawValueRole);
            return values;
        };
        // The header also holds the band row, so the point is taken 6 px above the bottom edge,
        // where the captions are. Horizontally it is the middle of the amount column.
        const QPoint amountHeader(header->sectionViewportPosition(2) + header->sectionSize(2) / 2,
                                  header->height() - 6);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, amountHeader);
        QCOMPARE(g->sortColumn(), 2);
        QVariantList values = column(2);
        // Upwards the order is NULL, -250.5, 0.75, 1500.25, 1000000. The values are compared as
        // numbers: as text, 1000000 would come before 1500.25. A second click turns the whole list
        // around, so the NULL moves to the end.
        QVERIFY(values[0].isNull()); // empty values first
        QCOMPARE(values[1].toDouble(), -250.5);
        QCOMPARE(values[4].toDouble(), 1000000.0);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, amountHeader);
        QCOMPARE(g->sortOrder(), Qt::DescendingOrder);
        values = column(2);
        QCOMPARE(values[0].toDouble(), 1000000.0);
        QVERIFY(values[4].isNull());

        // Text sorts in the locale's collation (Cyrillic alphabetic order).
        g->sortBy(1, Qt::AscendingOrder);
        QCOMPARE(column(1).first().toString(), QStringLiteral("Альфа"));
        QCOMPARE(column(1).last().toString(), QStringLiteral("Эпсилон"));
        // Column -1 switches sorting off, and the rows return to the order in which the statement
        // delivered them.
        g->sortBy(-1);
        QCOMPARE(column(0).first().toLongLong(), 1LL);
    }

    // Groups follow their column's sort order: sorting the grouped column descending turns the
    // groups around; sorting another column orders the rows inside each group.
    void groupsFollowTheirColumnsOrder()
    {
        auto st = openRows();
        auto g = rowsGrid(st.get());
        const QAbstractItemModel* m = g->view()->model();
        // Lists the group rows in view order. The counts in the texts also show that turning the
        // groups around doesn't move a record to another group.
        auto groups = [m] {
            QStringList texts;
            for (int r = 0; r < m->rowCount(); ++r)
                texts << m->index(r, 0).data().toString();
            return texts;
        };
        g->groupBy(3);
        QCOMPARE(groups(), (QStringList{"Вид : A (1)", "Вид : B (3)", "Вид : C (1)"}));
        g->sortBy(3, Qt::DescendingOrder);
        QCOMPARE(groups(), (QStringList{"Вид : C (1)", "Вид : B (3)", "Вид : A (1)"}));
        g->sortBy(3, Qt::AscendingOrder);
        QCOMPARE(groups(), (QStringList{"Вид : A (1)", "Вид : B (3)", "Вид : C (1)"}));

        // Had the descending order been applied to the groups too, C with its 1000000 would come
        // first. The groups must stay A, B, C, and only the rows under each may move.
        g->sortBy(2, Qt::DescendingOrder);
        QCOMPARE(groups(), (QStringList{"Вид : A (1)", "Вид : B (3)", "Вид : C (1)"}));
        const QModelIndex groupB = m->index(1, 0);
        QList<qlonglong> ids;
        // Children are read through their parent index; without it the row numbers would address
        // the groups.
        for (int r = 0; r < m->rowCount(groupB); ++r)
            ids << m->index(r, 0, groupB).data(grid::RawValueRole).toLongLong();
        QCOMPARE(ids, (QList<qlonglong>{1, 5, 3})); // amounts 1500.25, 0.75, -250.5
    }

    // Checks that the whole result is counted, reached by scrolling and made current at its far
    // end, where a model that fetches rows in portions would fall short.
    void largeResultLoads()
    {
        auto st = openRows(
            QStringLiteral("select g as id, g * 1.25 as amount, 'Участник ' || g as name, "
                           "time '00:00:00' + g * interval '1 second' as tm from generate_series(1, 100000) g"));
        DataGrid g;
        g.addColumn(Col("Код", "ID", DisplayKind::Number, ",0;-,0", 80));
        g.addColumn(Col("Сумма", "AMOUNT", DisplayKind::Number, ",0.00;-,0.00", 120));
        g.addColumn(Col("Имя", "NAME", DisplayKind::Text, {}, 160));
        g.addColumn(Col("Время", "TM", DisplayKind::Time, {}, 80));
        g.setDataSource(st.get());
        g.resize(600, 400);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QCOMPARE(g.rowCount(), 100000);
        QCOMPARE(g.view()->model()->rowCount(), 100000);
        g.view()->scrollToBottom();
        QCoreApplication::processEvents();
        // A point 3 px above the lower edge falls on the lowest visible row. After scrolling to
        // the bottom it must be the last record, source row 99999.
        const QModelIndex last = g.view()->indexAt(QPoint(5, g.view()->viewport()->height() - 3));
        QCOMPARE(last.data(grid::SourceRowRole).toInt(), 99999);
        QLocale::setDefault(LocaleNamed(QStringLiteral("en")));
        QCOMPARE(g.displayText(99999, 0), QStringLiteral("100,000"));
        // The time type wraps at midnight: 100000 seconds less the 86400 of a day leave 13600,
        // which is 3 hours, 46 minutes and 40 seconds.
        QCOMPARE(g.displayText(99999, 3), QStringLiteral("03:46:40"));
        st->setCurrentRow(99998);
        QCOMPARE(g.view()->currentIndex().data(grid::SourceRowRole).toInt(), 99998);
    }

    // Compares areas of the picture with exact colours. Counts above half of an area prove its
    // background, leaving room for text and lines; counts of zero prove that a colour is absent.
    void rendersStyledGrid()
    {
        // A deals-like grid: root band over two sub-bands, footer, indicator. The picture is
        // kept beside the build for a look by eye.
        QLocale::setDefault(LocaleNamed(QStringLiteral("ru")));
        auto st = openRows();
        DataGrid g;
        g.setObjectName(QStringLiteral("cxGrid3"));
        g.setEmptyText(QStringLiteral("Нет данных"));
        g.setHeaderFontPixelSize(13);
        g.setGroupByBoxVisible(true);
        g.setColumnChooserEnabled(true);
        g.setFooterVisible(true);
        // The 900 px don't show in the picture: stretching is turned on below, and the end of the
        // test expects the root to match the viewport.
        const int root = g.addBand(GridBand{QStringLiteral("Сделки участников"), 900, -1});
        const int common = g.addBand(GridBand{QStringLiteral("Общие"), 0, root});
        const int seller = g.addBand(GridBand{QStringLiteral("Продавец"), 0, root});
        GridColumn id = Col("Код сделки", "ID", DisplayKind::Number, ",0;-,0", 88, common);
        id.cellAlign = id.headerAlign = id.summaryAlign = Qt::AlignHCenter;
        id.summary = SummaryKind::Count;
        id.summaryFormat = QStringLiteral(",0;-,0");
        g.addColumn(id);
        GridColumn day = Col("Опер. день", "DAY", DisplayKind::Date, {}, 110, common);
        day.headerAlign = Qt::AlignHCenter;
        g.addColumn(day);
        GridColumn tm = Col("Время регистрации", "TM", DisplayKind::Time, {}, 140, common);
        tm.cellAlign = tm.headerAlign = Qt::AlignHCenter;
        g.addColumn(tm);
        GridColumn amount = Col("Объём", "AMOUNT", DisplayKind::Number, ",0.00;-,0.00", 150, common);
        amount.headerAlign = Qt::AlignHCenter;
        amount.summary = SummaryKind::Sum;
        amount.summaryFormat = QStringLiteral(",0.00;-,0.00");
        g.addColumn(amount);
        GridColumn name = Col("Наименование участника", "NAME", DisplayKind::Text, {}, 220, seller);
        name.headerAlign = Qt::AlignHCenter;
        g.addColumn(name);
        GridColumn zay = Col("Заявка", "ID", DisplayKind::Number, ",0;-,0", -1, seller);
        zay.headerAlign = Qt::AlignHCenter;
        g.addColumn(zay);
        g.setColumnAutoWidth(true);
        g.setHeaderWrap(true);
        g.setDataSource(st.get());
        g.resize(760, 320);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        // Row 1 is made current so that row 3 can stand for an ordinary row. The grid isn't sorted
        // or grouped, so view rows and source rows are the same here.
        st->setCurrentRow(1);
        QCoreApplication::processEvents();

        // Grabs the grid with its child widgets. The picture's origin is the grid's top-left
        // corner, so the position of each child has to be mapped to the grid before its pixels are
        // looked up.
        const QImage image = g.grab().toImage();
        const QString dir = qEnvironmentVariable("VOSTREL_BUILD_DIR", QDir::tempPath());
        image.save(dir + QStringLiteral("/grid_screenshot.png"));

        const QColor lilac(174, 168, 217), cream(255, 255, 225);
        auto* header = static_cast<QHeaderView*>(g.view()->header());
        const QPoint headerOrigin = header->viewport()->mapTo(&g, QPoint());
        // Two band rows over the column captions, in the header colour.
        QVERIFY(header->height() > 3 * QFontMetrics(header->font()).height());
        QVERIFY(CountColour(image, QRect(headerOrigin, QSize(header->width(), header->height())), lilac)
                > header->width() * header->height() / 2);
        // Cells in the content colour; the current row in the style's selection colour.
        QTreeView* view = g.view();
        const QPoint rowsOrigin = view->viewport()->mapTo(&g, QPoint());
        // visualRect gives a single cell in viewport coordinates. This widens it to the full width
        // of the viewport and moves it to where the row lies in the picture.
        auto rowRect = [&](const QModelIndex& index) {
            const QRect cell = view->visualRect(index);
            return QRect(0, cell.top(), view->viewport()->width(), cell.height()).translated(rowsOrigin);
        };
        const QRect current = rowRect(view->currentIndex());
        const QRect other = rowRect(view->model()->index(3, 0));
        // An invalid index would give an empty rectangle, and the checks for zero pixels below
        // would then pass without looking at anything.
        QVERIFY(current.height() > 0 && other.height() > 0);
        const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // The highlight comes from the platform's palette and is not fixed. If it were the same as
        // the cell colour, the counts could not tell the current row from the others.
        QVERIFY(highlight != cream);
        QVERIFY(CountColour(image, current, highlight) > current.width() * current.height() / 2);
        QCOMPARE(CountColour(image, current, cream), 0);
        QVERIFY(CountColour(image, other, cream) > other.width() * other.height() / 2);
        QCOMPARE(CountColour(image, other, highlight), 0);
        // A click on another row moves the highlight there.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(3, 0)).center());
        QCoreApplication::processEvents();
        const QImage moved = g.grab().toImage();
        // The rectangles from the first picture are used again, since the click scrolls nothing;
        // the two rows must simply have swapped colours.
        QVERIFY(CountColour(moved, other, highlight) > other.width() * other.height() / 2);
        QVERIFY(CountColour(moved, current, cream) > current.width() * current.height() / 2);
        // Stretched columns fill the row area exactly.
        QCOMPARE(g.bandWidth(root), view->viewport()->width());
        // The indicator: header colour, with a black mark on the current row only.
        QWidget* indicator = g.findChild<QWidget*>(QStringLiteral("indicator"));
        const QPoint stripOrigin = indicator->mapTo(&g, QPoint());
        // The strip has no rows of its own, so its part beside a row is found from the row's top
        // and height. The mark is small, hence the low threshold of 3 pixels.
        const QRect markCurrent(stripOrigin.x(), current.top(), 10, current.height());
        const QRect markOther(stripOrigin.x(), other.top(), 10, other.height());
        QVERIFY(CountColour(image, markCurrent, Qt::black) > 3);
        QCOMPARE(CountColour(image, markOther, Qt::black), 0);
        // Shows that the strip beside the other row was painted at all, so the absence of black
        // there means something.
        QVERIFY(CountColour(image, markOther, lilac) > 10);
        // The footer in the header colour under the columns.
        QWidget* footer = g.findChild<QWidget*>(QStringLiteral("footer"));
        QVERIFY(footer && footer->isVisible());
        QVERIFY(CountColour(image, QRect(footer->mapTo(&g, QPoint()), footer->size()), lilac)
                > footer->width() * footer->height() / 2);
        QCOMPARE(g.footerText(0), QStringLiteral("5"));
        // Fonts: bold, at the asked pixel sizes, from an installed family.
        QCOMPARE(QFontInfo(header->font()).pixelSize(), 13);
        QVERIFY(QFontInfo(header->font()).bold());
        QCOMPARE(QFontInfo(view->font()).pixelSize(), 11);
    }
};

// Supplies main with a QApplication, which the widgets need. The class is declared in a source
// file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TstGrid)
#include "tst_grid.moc"
