// Column layout without a database: widths shared in proportion, bands with fixed widths
// and sub-bands, columns stretched to fill, band nesting, and where a grid goes on a sheet
// (header rows and merges, widths wide enough for the numbers, wrapped captions, sheet names).
#include "grid/ColumnLayout.h"
#include "grid/XlsLayout.h"

#include <QtTest>
#include <numeric>

using grid::GridBand;
using grid::GridColumn;

namespace {

// Turns a compact mark string into the flag list that ComputeColumnWidths takes, one flag per
// character in column order. Any character other than x counts as hidden, so "x-x" gives true,
// false, true.
QVector<bool> Visible(const QString& marks) // "x" shown, "-" hidden
{
    QVector<bool> visible;
    for (QChar c : marks)
        visible << (c == u'x');
    return visible;
}

grid::SheetColumn SheetCol(const QString& caption, int widthPx, grid::DisplayKind kind = grid::DisplayKind::Text,
                           const QString& format = {})
{
    grid::SheetColumn c;
    c.caption = caption;
    c.widthPx = widthPx;
    c.kind = kind;
    c.format = format;
    return c;
}

// The cells are matched to the snapshot's columns by position, so a row has to list its values in
// the order the columns were added.
grid::SheetRow Row(const QVector<QVariant>& cells)
{
    grid::SheetRow r;
    r.cells = cells;
    return r;
}

// Excel's width unit for a grid width in pixels (1/256 of a 7 px digit).
int GridUnits(int px)
{
    // Adding 3, half of 7 rounded down, makes the integer division round to the nearest unit
    // instead of cutting off. For 70 px this is 17923 / 7 = 2560, ten digits wide; for 7 px it is
    // 1795 / 7 = 256, exactly one digit.
    return (px * 256 + 3) / 7;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row. Because Q_OBJECT
// stands in a .cpp, the moc output has to be included at the end.
class TstLayout : public QObject
{
    Q_OBJECT

private slots:
    void sharesInProportion_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<QVector<double>>("weights");
        QTest::addColumn<QVector<int>>("parts");
        // The expected parts are what rounding the running total gives: 33.3, 66.7 and 100 become
        // 33, 67 and 100, so the parts are 33, 34 and 33. Rounding each part alone would give 99.
        QTest::newRow("thirds round to the total") << 100 << QVector<double>{1, 1, 1} << QVector<int>{33, 34, 33};
        // The running total is 3.5, 3.5, 7, which rounds to 4, 4, 7. The odd pixel goes to the
        // first part and the zero weight in between stays at 0.
        QTest::newRow("a zero weight gets nothing") << 7 << QVector<double>{1, 0, 1} << QVector<int>{4, 0, 3};
        QTest::newRow("no weight at all") << 50 << QVector<double>{0, 0} << QVector<int>{0, 0};
        QTest::newRow("nothing to share") << 0 << QVector<double>{2, 3} << QVector<int>{0, 0};
        QTest::newRow("no parts") << 10 << QVector<double>{} << QVector<int>{};
        QTest::newRow("uneven") << 300 << QVector<double>{100, 64, 36} << QVector<int>{150, 96, 54};
    }

    void sharesInProportion()
    {
        QFETCH(int, total);
        QFETCH(QVector<double>, weights);
        QFETCH(QVector<int>, parts);
        const QVector<int> shares = grid::ShareInProportion(total, weights);
        QCOMPARE(shares, parts);
        const double weight = std::accumulate(weights.begin(), weights.end(), 0.0);
        // Without any weight every part is 0 whatever the total is, as in the row that shares 50,
        // so the sum can equal the total only when some weight is positive.
        if (weight > 0)
            QCOMPARE(std::accumulate(shares.begin(), shares.end(), 0), total);
    }

    void columnWidths_data()
    {
        QTest::addColumn<QVector<int>>("listed");     // per column; -1 = the default width
        QTest::addColumn<QVector<int>>("columnBand"); // per column
        QTest::addColumn<QVector<int>>("bandWidth");  // per band; 0 = its columns' sum
        QTest::addColumn<QVector<int>>("bandParent"); // per band; -1 = top band
        QTest::addColumn<QString>("visible");
        QTest::addColumn<bool>("banded");
        QTest::addColumn<int>("available"); // > 0: stretch to fill it
        QTest::addColumn<QVector<int>>("widths");
        // The -1 takes the default width. The later rows write it out as 64, so the three columns
        // weigh 100 + 64 + 36 = 200, and those rows depend on kDefaultColumnWidth staying 64.
        const QVector<int> three{100, -1, 36}, inBand0{0, 0, 0}, noBands;
        QTest::newRow("listed and default widths") << three << inBand0 << noBands << noBands << "xxx" << false << 0
                                                   << QVector<int>{100, grid::kDefaultColumnWidth, 36};
        QTest::newRow("hidden is 0") << three << inBand0 << noBands << noBands << "x-x" << false << 0
                                     << QVector<int>{100, 0, 36};
        QTest::newRow("fixed band shares its width") << three << inBand0 << QVector<int>{300} << QVector<int>{-1}
                                                     << "xxx" << true << 0 << QVector<int>{150, 96, 54};
        // Only 100 and 36 remain as weights, 136 in all. 300 * 100 / 136 is 220.6, rounded to 221,
        // and the last column gets the remaining 79.
        QTest::newRow("hidden column leaves its share to the others")
            << three << inBand0 << QVector<int>{300} << QVector<int>{-1} << "x-x" << true << 0
            << QVector<int>{221, 0, 79};
        QTest::newRow("band without a width is its columns") << three << inBand0 << QVector<int>{0} << QVector<int>{-1}
                                                             << "xxx" << true << 0 << QVector<int>{100, 64, 36};
        QTest::newRow("bands ignored when not banded") << three << inBand0 << QVector<int>{300} << QVector<int>{-1}
                                                       << "xxx" << false << 0 << QVector<int>{100, 64, 36};
        // Columns 0 and 1 sit in band 1 and column 2 in band 2, both under band 0. Each sub-band's
        // columns add up to 100, so each gets 150 of the root's 300, and band 1 splits its half
        // into 75 and 75.
        QTest::newRow("sub-bands share the root's width")
            << QVector<int>{50, 50, 100} << QVector<int>{1, 1, 2} << QVector<int>{300, 0, 0} << QVector<int>{-1, 0, 0}
            << "xxx" << true << 0 << QVector<int>{75, 75, 150};
        QTest::newRow("a sub-band with nothing shown takes no share")
            << QVector<int>{50, 50, 100} << QVector<int>{1, 1, 2} << QVector<int>{300, 0, 0} << QVector<int>{-1, 0, 0}
            << "--x" << true << 0 << QVector<int>{0, 0, 300};
        QTest::newRow("stretched to fill")
            << three << inBand0 << noBands << noBands << "xxx" << false << 400 << QVector<int>{200, 128, 72};
        // The shown columns add up to 136, so filling 272 doubles them to 200 and 72.
        QTest::newRow("stretched, hidden stays 0")
            << three << inBand0 << noBands << noBands << "x-x" << false << 272 << QVector<int>{200, 0, 72};
    }

    void columnWidths()
    {
        QFETCH(QVector<int>, listed);
        QFETCH(QVector<int>, columnBand);
        QFETCH(QVector<int>, bandWidth);
        QFETCH(QVector<int>, bandParent);
        QFETCH(QString, visible);
        QFETCH(bool, banded);
        QFETCH(int, available);
        QFETCH(QVector<int>, widths);
        QList<GridColumn> columns;
        for (int c = 0; c < listed.size(); ++c) {
            // The lists are walked by index, so a data row needs as many entries in columnBand as
            // in listed, and as many in bandParent as in bandWidth.
            GridColumn column;
            column.width = listed[c];
            column.band = columnBand[c];
            columns << column;
        }
        QList<GridBand> bands;
        for (int b = 0; b < bandWidth.size(); ++b)
            bands << GridBand{QStringLiteral("band"), bandWidth[b], bandParent[b]};
        // One data column drives two arguments: a positive width also switches stretching on, and
        // 0 leaves it off.
        QCOMPARE(grid::ComputeColumnWidths(columns, bands, Visible(visible), banded, available > 0, available), widths);
    }

    void bandNesting()
    {
        // 0 top, 1 under 0, 2 under 1, 3 top.
        const QList<GridBand> bands{{"a", 0, -1}, {"b", 0, 0}, {"c", 0, 1}, {"d", 0, -1}};
        QCOMPARE(grid::BandLevel(bands, 0), 0);
        // The level is the number of steps up to a top band: 2 to 1 to 0 makes two.
        QCOMPARE(grid::BandLevel(bands, 2), 2);
        QCOMPARE(grid::BandLevel(bands, 3), 0);
        QVERIFY(grid::BandWithin(bands, 2, 0));
        // A band counts as within itself, while -1, meaning no band, is within nothing.
        QVERIFY(grid::BandWithin(bands, 1, 1));
        QVERIFY(!grid::BandWithin(bands, 2, 3));
        QVERIFY(!grid::BandWithin(bands, -1, 0));
        // A parent loop is a fault in the description, not a hang.
        const QList<GridBand> loop{{"a", 0, 1}, {"b", 0, 0}};
        QVERIFY(grid::BandLevel(loop, 0) <= loop.size());
        // Index 5 is not in the list, so the walk up can never end by finding it and has to stop
        // on its own despite the loop.
        QVERIFY(!grid::BandWithin(loop, 0, 5));
    }

    // Two band rows: "Top" over columns 0-2 with "Sub" under its first two, and "Alone" over
    // column 3 with nothing under it, so it reaches down to the captions.
    void sheetHeader()
    {
        grid::GridSnapshot s;
        s.bandLevels = 2;
        // After the caption come the level, the first column and the number of columns covered.
        s.bands = {
            {QStringLiteral("Top"), 0, 0, 3}, {QStringLiteral("Sub"), 1, 0, 2}, {QStringLiteral("Alone"), 0, 3, 1}};
        for (int c = 0; c < 4; ++c)
            s.columns << SheetCol(QStringLiteral("C%1").arg(c), 70);
        const grid::xls::SheetLayout l = grid::xls::PlanSheetLayout(s);
        QCOMPARE(l.columns, 4);
        QCOMPARE(l.headerRows, 3);
        // One list per band row, holding for each column the index of the band drawn there. Column
        // 2 has -1 in the second row because Top has a sub-band and so stays in its own row,
        // whereas Alone has none and fills both.
        QCOMPARE(l.bandAt, (QVector<QVector<int>>{{0, 0, 0, 2}, {1, 1, -1, 2}}));
        QCOMPARE(l.headerMerges.size(), 3);
        // Flattens a range into first row, last row, first column, last column, so that one
        // comparison checks all four. The size check above leaves the test on failure, which keeps
        // the indexes used below in range.
        const auto merge = [&](int i) {
            const grid::xls::CellRange r = l.headerMerges.at(i);
            return QVector<int>{r.firstRow, r.lastRow, r.firstCol, r.lastCol};
        };
        QCOMPARE(merge(0), (QVector<int>{0, 0, 0, 2}));
        QCOMPARE(merge(1), (QVector<int>{1, 1, 0, 1}));
        QCOMPARE(merge(2), (QVector<int>{0, 1, 3, 3}));
        // Only the top left cell of a band's area carries its caption. The other cells it covers
        // answer false, and so does a cell with no band, such as row 1, column 2.
        QVERIFY(l.isBandCaption(0, 0));
        QVERIFY(!l.isBandCaption(0, 1));
        QVERIFY(l.isBandCaption(1, 0));
        QVERIFY(l.isBandCaption(0, 3));
        QVERIFY(!l.isBandCaption(1, 3));
        QVERIFY(!l.isBandCaption(1, 2));

        grid::GridSnapshot flat;
        flat.columns << SheetCol(QStringLiteral("C"), 70);
        const grid::xls::SheetLayout one = grid::xls::PlanSheetLayout(flat);
        QCOMPARE(one.headerRows, 1);
        QVERIFY(one.headerMerges.isEmpty());
    }

    // A column is the grid's width, or wider where Excel would show "###" for a number; every
    // kind of number counts, text and bools never widen a column.
    void sheetWidths()
    {
        grid::GridSnapshot s;
        s.columns << SheetCol(QStringLiteral("Сумма"), 70, grid::DisplayKind::Number, QStringLiteral(",0.00;-,0.00"))
                  << SheetCol(QStringLiteral("Имя"), 70) << SheetCol(QStringLiteral("Малое"), 7)
                  << SheetCol(QStringLiteral("Флаг"), 7);
        // fromValue keeps the variant's type as short; a plain 12345 would be stored as int and
        // would not exercise that type.
        s.rows << Row({123456789.0, QStringLiteral("очень длинное имя участника торгов"),
                       QVariant::fromValue<short>(12345), true})
               << Row({-1.0, QString(), QVariant::fromValue<short>(-1), false});
        const grid::xls::SheetLayout l = grid::xls::PlanSheetLayout(s);
        // The longest number is positive and the negative one is short, yet the width must allow
        // for both together: a minus, 11 characters of grouped digits and 3 for the decimals make
        // 15.
        QVERIFY2(l.widths[0] >= 15 * 256, "\"-123,456,789.00\" needs 15 characters"); // sign of the column
        QCOMPARE(l.widths[1], GridUnits(70));
        // The same holds here: "-12345" takes 6 characters although the column is only one digit
        // wide in the grid.
        QVERIFY2(l.widths[2] >= 6 * 256, "a short integer widens like any number");
        QCOMPARE(l.widths[3], GridUnits(7));
    }

    void sheetHeaderHeights()
    {
        grid::GridSnapshot s;
        s.columns << SheetCol(QStringLiteral("Код"), 70)
                  << SheetCol(QStringLiteral("Наименование инструмента торгов"), 70);
        const grid::xls::SheetLayout l = grid::xls::PlanSheetLayout(s);
        QCOMPARE(l.headerHeights.size(), 1);
        // A 70 px column is ten digits wide, while the second caption has 31 characters and so has
        // to wrap.
        QVERIFY(l.headerHeights[0] > 260); // more than one line of caption
        s.columns.removeLast();
        // With only the short caption left nothing wraps, and the height is reported as 0 rather
        // than as the height of one line.
        QCOMPARE(grid::xls::PlanSheetLayout(s).headerHeights, QVector<int>{0});
    }

    void sheetNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        const QString longTitle(40, u'x');
        QTest::newRow("one sheet") << "Сделки" << 1 << 1 << "Сделки";
        QTest::newRow("several sheets are numbered") << "Сделки" << 2 << 3 << "Сделки 2";
        // Forbidden characters are dropped, not replaced, so the letters close up.
        QTest::newRow("forbidden characters") << "a[b]:c*?/\\d" << 1 << 1 << "abcd";
        QTest::newRow("quotes at the ends") << "'Q'" << 1 << 1 << "Q";
        // Without a title the number follows the stock word directly, with no blank, and it is
        // there even for a single sheet, as the next row shows.
        QTest::newRow("no title") << "" << 3 << 5 << "Лист3";
        QTest::newRow("blank title") << "  " << 1 << 1 << "Лист1";
        QTest::newRow("31 characters at most") << longTitle << 1 << 1 << QString(31, u'x');
        // The number and its blank take 3 of the 31 characters, so the title is cut to 28.
        QTest::newRow("room for the number") << longTitle << 12 << 20 << QString(28, u'x') + " 12";
        // Cutting this title to 28 characters leaves a blank at its end. That blank has to go
        // before " 12" is added, or the name would hold two in a row; the result is 30 characters
        // long.
        QTest::newRow("no blank before the number")
            << QString(27, u'a') + " bcd" << 12 << 20 << QString(27, u'a') + " 12";
    }

    void sheetNames()
    {
        QFETCH(QString, title);
        QFETCH(int, number);
        QFETCH(int, count);
        QFETCH(QString, name);
        QCOMPARE(grid::xls::SheetName(title, number, count), name);
    }
};

// Starts the tests with a core application only, so they run without a display, and the code under
// test cannot rely on widgets or screen fonts.
QTEST_GUILESS_MAIN(TstLayout)
#include "tst_layout.moc"
