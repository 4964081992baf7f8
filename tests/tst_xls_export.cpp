// The .xls export: workbooks written from grid snapshots and read back by an independent
// reader (xlrd), failures that leave existing files alone, and the save dialog flow.

#include "db/Session.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "grid/XlsFormats.h"
#include "grid/XlsWriter.h"
#include "supervision/SaveGridAsXls.h"
#include "testlib/Obstacles.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace grid;

namespace {

// The checks build a GridSnapshot by hand or take one from a live DataGrid, pass it to WriteXls or
// SaveGridAsXls, and look at the result through ReadBack, which runs a Python script and parses
// the JSON it prints; At then picks one cell out of that JSON. DealsSnapshot is the shared
// fixture, and cellsReadBack relies on its exact row and column positions. The executable has a
// second role: started with ExportArgument, it runs no tests but one export through ExportDeals,
// so that failureSaysWhy can have the export fail in a process of its own.
const QColor HeaderFill(174, 168, 217);

// Debian's python3 has python3-xlrd; a python3 earlier on PATH may not.
QString Python()
{
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    // An empty result, when there is no python3 at all, makes the process fail to start, which
    // initTestCase reports before the other tests run.
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QString ReaderScript()
{
    // The environment variable wins, so the script is found wherever the executable runs from;
    // without it Qt's own search for test data is used.
    const QString dir = qEnvironmentVariable("VOSTREL_SOURCE_DIR");
    return dir.isEmpty() ? QFINDTESTDATA("read_xls.py") : dir + QStringLiteral("/tests/read_xls.py");
}

// The workbook as xlrd reads it; rows limited to the first and last `ends` rows when > 0.
QJsonObject ReadBack(const QString& path, int ends = 0)
{
    QProcess p;
    QStringList args{ReaderScript(), path};
    // With ends at 0 the script gets no limit and sends all rows. With a limit, nrows still gives
    // the sheet's full count and the rows keep their own numbers, which sheetsSplit and
    // manyGroupRows rely on when they ask for the last row.
    if (ends > 0)
        args << QStringLiteral("--ends") << QString::number(ends);
    p.start(Python(), args);
    // Two minutes rather than Qt's default of 30 seconds, as sheets here reach 65,536 rows. On
    // failure the script's error text goes to the test log, because the empty object returned
    // tells the caller nothing about the cause.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// One cell as the script describes it. The type is one of its words, such as "number", "text",
// "date" or "empty"; dates and times have the type "date" and carry their value as ISO text.
struct Cell
{
    QString type;
    QJsonValue value;
    QString format;
    bool bold = false;
    // Stays an invalid colour when the script reports no fill, and so does not compare equal to
    // HeaderFill.
    QColor fill;
};

// Rows are keyed by their number as text, counted from 0 like the columns. A row or column that is
// not in the JSON gives an empty array here instead of an error.
Cell At(const QJsonObject& sheet, int row, int col)
{
    const QJsonObject rows = sheet.value(QStringLiteral("rows")).toObject();
    const QJsonArray cells = rows.value(QString::number(row)).toArray();
    const QJsonArray c = cells.at(col).toArray();
    // A cell that was not sent comes back with an empty type, while a blank cell that was sent has
    // the type "empty". Compare the type, not the value's text, where the two must be told apart.
    if (c.size() < 5)
        return {};
    // The order of the array is fixed by the script: type, value, format, bold, fill. The fill is
    // a red, green, blue triple when there is one.
    Cell cell{c[0].toString(), c[1], c[2].toString(), c[3].toBool(), {}};
    if (c[4].isArray())
        cell.fill = QColor(c[4][0].toInt(), c[4][1].toInt(), c[4][2].toInt());
    return cell;
}

// The reader gives the end of a range as one past the last row or column, hence the added ones:
// Merge(0, 0, 0, 3), the first row over four columns, becomes [0, 1, 0, 4]. The arguments are both
// rows first, then both columns.
QJsonArray Merge(int r1, int r2, int c1, int c2) // inclusive, as the writer states ranges
{
    return QJsonArray{r1, r2 + 1, c1, c2 + 1};
}

SheetColumn Column(const QString& caption, DisplayKind kind, const QString& format = {}, int width = 64)
{
    SheetColumn c;
    c.caption = caption;
    c.kind = kind;
    c.format = format;
    c.widthPx = width;
    return c;
}

SheetRow DataRow(QVector<QVariant> cells)
{
    SheetRow r;
    r.cells = std::move(cells);
    return r;
}

// A deals-like grid: a root band over two sub-bands, and a band without sub-bands.
GridSnapshot DealsSnapshot()
{
    GridSnapshot s;
    s.title = QStringLiteral("Сделки");
    // Two band rows and one row of column captions put the first snapshot row at sheet row 3;
    // cellsReadBack counts from there.
    s.bandLevels = 2;
    // A band is given as caption, level, first column and number of columns. "Сделка" covers
    // columns 0 to 3 and has both level 1 bands under it; "Время" covers columns 4 and 5 with
    // nothing under it, so its merged cell has to span both band rows.
    s.bands = {{QStringLiteral("Сделка"), 0, 0, 4},
               {QStringLiteral("Покупатель"), 1, 0, 2},
               {QStringLiteral("Продавец"), 1, 2, 2},
               {QStringLiteral("Время"), 0, 4, 2}};
    s.columns = {Column(QStringLiteral("№"), DisplayKind::Number, QStringLiteral(",0;-,0"), 40),
                 Column(QStringLiteral("Банк"), DisplayKind::Text, {}, 150),
                 Column(QStringLiteral("Сумма"), DisplayKind::Number, QStringLiteral(",0.00;-,0.00"), 100),
                 Column(QStringLiteral("Курс"), DisplayKind::Number, QStringLiteral(",0.00;-,0.00")),
                 Column(QStringLiteral("День"), DisplayKind::Date, QStringLiteral("dd.mm.yyyy")),
                 Column(QStringLiteral("Время сделки"), DisplayKind::Time)};
    SheetRow group;
    group.isGroup = true;
    group.groupText = QStringLiteral("Инструмент : USD/UZS");
    // The first column holds a qlonglong in one row and a double in the other, and 1234567 is too
    // wide for its 40 pixels. The second row adds negative numbers, a null rate, a leap day and a
    // time one second after midnight.
    s.rows = {group,
              DataRow({qlonglong(1234567), QStringLiteral("Банк «Ипак Йули»"), 1500000.5, 10950.25, QDate(2019, 8, 12),
                       QTime(14, 5, 30)}),
              DataRow({-7.0, QStringLiteral("Café"), -250.75, QVariant(), QDate(2024, 2, 29), QTime(0, 0, 1)})};
    s.hasFooter = true;
    // The footer and its formats run parallel to the columns. The sum matches the rows above:
    // 1500000.5 - 250.75 = 1499749.75.
    s.footer = {qlonglong(2), QVariant(), 1499749.75, QVariant(), QVariant(), QVariant()};
    s.footerFormat = {QStringLiteral(",0;-,0"), {}, QStringLiteral(",0.00;-,0.00"), {}, {}, {}};
    return s;
}

const char* const ExportArgument = "--export-deals";

// Run by a copy of this executable: exports the deals into <folder>/deals.xls and prints the
// failure text (ending with 1) when the export fails.
int ExportDeals(int argc, char* argv[])
{
    // The folder has to follow ExportArgument on the command line, as it is read from position 2
    // without a check. No widgets are involved, so a core application is enough.
    QCoreApplication app(argc, argv);
    try {
        WriteXls(DealsSnapshot(), QDir(app.arguments().at(2)).filePath(QStringLiteral("deals.xls")));
    } catch (const std::exception& e) {
        // No line break is added after the text: failureSaysWhy splits the output at line breaks
        // and expects exactly two lines, so a trailing one would count as a third.
        std::fputs(e.what(), stdout);
        return 1;
    }
    return 0;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase, and skips
// them if that one fails. A slot ending in _data supplies the rows for the slot it is named after,
// which then runs once per row.
class TestXlsExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cellsReadBack();
    void numbersKeepTheirValue();
    void sheetsSplit_data();
    void sheetsSplit();
    void longSharedStrings();
    void manyGroupRows();
    void replacesExistingFile();
    void failureLeavesTarget_data();
    void failureLeavesTarget();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void gridFromDatabase();
    void saveDialogFlow_data();
    void saveDialogFlow();
    void saveDialogCancel();
    void saveDialogFailurePropagates();
    void libreOfficeReadsIt();

private:
    // Kept out of the slots section, since Qt Test would otherwise take it for a test.
    QString exportThroughDialog(QWidget* window, DataGrid* grid, const QString& typed);
};

void TestXlsExport::initTestCase()
{
    // Uses the same interpreter as ReadBack, so a missing module is reported once and by name
    // rather than as an empty workbook in one test after another.
    QProcess p;
    p.start(Python(), {QStringLiteral("-c"), QStringLiteral("import xlrd")});
    QVERIFY2(p.waitForFinished() && p.exitCode() == 0, "python3-xlrd is needed to read the files back");
}

void TestXlsExport::cellsReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deals.xls"));
    const GridSnapshot s = DealsSnapshot();
    WriteXls(s, path);

    const QJsonObject book = ReadBack(path);
    // 0 means dates counted from 1900. In the other system, from 1904, the same day numbers would
    // stand for dates 1,462 days later.
    QCOMPARE(book[QStringLiteral("datemode")].toInt(), 0);
    const QJsonArray sheets = book[QStringLiteral("sheets")].toArray();
    QCOMPARE(sheets.size(), 1);
    const QJsonObject sheet = sheets[0].toObject();
    QCOMPARE(sheet[QStringLiteral("name")].toString(), s.title);
    // Two band rows, one caption row, three snapshot rows (a group and two deals) and the footer
    // make rows 0 to 6. The frozen part is the first three of them.
    QCOMPARE(sheet[QStringLiteral("nrows")].toInt(), 2 + 1 + 3 + 1);
    QCOMPARE(sheet[QStringLiteral("ncols")].toInt(), 6);
    QCOMPARE(sheet[QStringLiteral("frozen_rows")].toInt(), 3);

    // Band captions, merged over their columns; a band without sub-bands reaches down.
    QCOMPARE(At(sheet, 0, 0).value.toString(), QStringLiteral("Сделка"));
    QCOMPARE(At(sheet, 1, 0).value.toString(), QStringLiteral("Покупатель"));
    QCOMPARE(At(sheet, 1, 2).value.toString(), QStringLiteral("Продавец"));
    QCOMPARE(At(sheet, 0, 4).value.toString(), QStringLiteral("Время"));
    // Besides the four bands, the group row is merged over all six columns. The size check after
    // the loop rules out further ranges, for example over single cells.
    const QJsonArray merged = sheet[QStringLiteral("merged")].toArray();
    for (const QJsonArray& m :
         {Merge(0, 0, 0, 3), Merge(1, 1, 0, 1), Merge(1, 1, 2, 3), Merge(0, 1, 4, 5), Merge(3, 3, 0, 5)})
        QVERIFY2(merged.contains(m), qPrintable(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    QCOMPARE(merged.size(), 5);

    // Column captions in the header look: bold on the grid's header colour.
    for (int c = 0; c < s.columns.size(); ++c) {
        const Cell h = At(sheet, 2, c);
        QCOMPARE(h.value.toString(), s.columns[c].caption);
        QVERIFY(h.bold);
        QCOMPARE(h.fill, HeaderFill);
    }
    QCOMPARE(At(sheet, 1, 5).fill, HeaderFill); // covered band cells keep the look

    // Group row: its text in the first cell.
    QCOMPARE(At(sheet, 3, 0).value.toString(), s.rows[0].groupText);

    // Values in their own types with the columns' formats.
    for (int r = 1; r < s.rows.size(); ++r) {
        // Snapshot row 0 is the group at sheet row 3, so the deals at r = 1 and 2 are on sheet
        // rows 4 and 5.
        const int row = 3 + r;
        const QVector<QVariant>& cells = s.rows[r].cells;
        // The rate in column 3 is left out because it is null in the second deal; that cell is
        // checked after the loop.
        for (int c : {0, 2}) {
            const Cell n = At(sheet, row, c);
            QCOMPARE(n.type, QStringLiteral("number"));
            QCOMPARE(n.value.toDouble(), cells[c].toDouble());
            // The expected code comes from the program's own ExcelFormatCode, so this shows only
            // that the cell got its column's format. The footer checks below compare the same two
            // formats with literal codes.
            QCOMPARE(n.format, ExcelFormatCode(XlsValueKind::Number, DisplayKind::Number, s.columns[c].format));
            QVERIFY(!n.bold);
        }
        QCOMPARE(At(sheet, row, 1).type, QStringLiteral("text"));
        QCOMPARE(At(sheet, row, 1).value.toString(), cells[1].toString());
        const Cell day = At(sheet, row, 4);
        QCOMPARE(day.type, QStringLiteral("date"));
        QCOMPARE(day.value.toString(), cells[4].toDate().toString(Qt::ISODate));
        QCOMPARE(day.format, QStringLiteral("dd.mm.yyyy"));
        // The time column has no format in the snapshot and must still get one that shows a time.
        const Cell time = At(sheet, row, 5);
        QCOMPARE(time.type, QStringLiteral("date"));
        QCOMPARE(time.value.toString(), cells[5].toTime().toString(Qt::ISODate));
        QCOMPARE(time.format, QStringLiteral("hh:mm:ss"));
    }
    QCOMPARE(At(sheet, 5, 3).type, QStringLiteral("empty")); // a null value stays empty

    // Footer: the summaries as numbers with their formats, in the header look.
    const Cell count = At(sheet, 6, 0);
    QCOMPARE(count.type, QStringLiteral("number"));
    QCOMPARE(count.value.toDouble(), 2.0);
    QCOMPARE(count.format, QStringLiteral("#,##0;-#,##0"));
    const Cell sum = At(sheet, 6, 2);
    QCOMPARE(sum.value.toDouble(), s.footer[2].toDouble());
    QCOMPARE(sum.format, QStringLiteral("#,##0.00;-#,##0.00"));
    QVERIFY(sum.bold);
    QCOMPARE(At(sheet, 6, 1).fill, HeaderFill);

    // Column widths follow the grid's pixels (about 7 px to Excel's character), widened
    // where a value would not fit and Excel would show "###" instead.
    const QJsonArray widths = sheet[QStringLiteral("widths")].toArray();
    // Widths are in 1/256 of a character. The allowance of one pixel is for rounding down: 40
    // pixels are 1462 units, and 1462 * 7 / 256 in whole numbers gives 39.
    for (int c = 0; c < s.columns.size(); ++c)
        QVERIFY(widths[c].toInt() * 7 / 256 >= s.columns[c].widthPx - 1);
    QVERIFY(qAbs(widths[1].toInt() * 7.0 / 256 - s.columns[1].widthPx) < 1); // text keeps the grid's width
    // "1,234,567" is 9 characters, or 2304 units, while its 40 pixels give only 1462. The date
    // needs 2560 units and its 64 pixels give 2340. So both columns pass only if the writer
    // widened them.
    QVERIFY(widths[0].toInt() >= QStringLiteral("1,234,567").size() * 256);
    QVERIFY(widths[4].toInt() >= QStringLiteral("12.08.2019").size() * 256);
}

void TestXlsExport::numbersKeepTheirValue()
{
    // Numbers go out in the compact RK form only where it keeps the value exactly; runs of
    // them share a record, broken by text and by numbers that need the full form.
    const QList<QVariant> values{0.0,
                                 -0.5,
                                 1.0,
                                 -1.0,
                                 536870911.0,
                                 536870912.0,
                                 -536870912.0,
                                 -536870913.0,
                                 0.07,
                                 12345.67,
                                 5368709.11,
                                 1234567.89,
                                 0.1 + 0.2,
                                 1e300,
                                 -1e-300,
                                 3.14159265358979,
                                 2.5,
                                 1e15 + 0.25,
                                 qlonglong(9007199254740993LL),
                                 QStringLiteral("текст"),
                                 42.0};
    // The values sit at the edges of RK. 536870911 is 2^29 - 1, the largest whole number its
    // integer form holds, and 5368709.11 is that same number divided by 100, the form RK has for
    // two decimals. Numbers such as 0.1 + 0.2 or 1e300 fit neither.
    GridSnapshot s;
    for (int c = 0; c < values.size(); ++c)
        s.columns.append(Column(QString::number(c), DisplayKind::Number, QStringLiteral(",0.00;-,0.00")));
    // The reversed row breaks the runs in other places: the text is second to last in the first
    // row and second in this one.
    QVector<QVariant> reversed(values.rbegin(), values.rend());
    s.rows = {DataRow(QVector<QVariant>(values.begin(), values.end())), DataRow(reversed)};

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbers.xls"));
    WriteXls(s, path);
    const QJsonObject sheet = ReadBack(path)[QStringLiteral("sheets")].toArray()[0].toObject();
    for (int r = 0; r < s.rows.size(); ++r) {
        for (int c = 0; c < values.size(); ++c) {
            // 9007199254740993 is 2^53 + 1, which a double cannot hold. Both sides are compared as
            // doubles, so 9007199254740992 is expected back.
            const QVariant& v = s.rows[r].cells[c];
            const Cell cell = At(sheet, 1 + r, c);
            if (v.typeId() == QMetaType::QString) {
                QCOMPARE(cell.value.toString(), v.toString());
                continue;
            }
            QCOMPARE(cell.type, QStringLiteral("number"));
            // Exactly, not within QCOMPARE's tolerance for doubles.
            QVERIFY2(cell.value.toDouble() == v.toDouble(), qPrintable(QStringLiteral("%1 read as %2")
                                                                           .arg(v.toDouble(), 0, 'g', 17)
                                                                           .arg(cell.value.toDouble(), 0, 'g', 17)));
            QCOMPARE(cell.format, QStringLiteral("#,##0.00;-#,##0.00"));
        }
    }
}

void TestXlsExport::sheetsSplit_data()
{
    QTest::addColumn<int>("bandLevels");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("footer");
    QTest::addColumn<int>("sheets");
    // The boundary: one caption row leaves 65,535 data rows on a sheet.
    QTest::newRow("exactly full") << 0 << 65535 << false << 1;
    // The footer needs a row of its own, so the second sheet has the header and the footer but no
    // data.
    QTest::newRow("footer spills") << 0 << 65535 << true << 2;
    // Two header rows leave 65,534 data rows on the first sheet; the other 4,466 and the footer go
    // to the second.
    QTest::newRow("70,000 under a band") << 1 << 70000 << true << 2;
}

void TestXlsExport::sheetsSplit()
{
    QFETCH(int, bandLevels);
    QFETCH(int, rows);
    QFETCH(bool, footer);
    QFETCH(int, sheets);

    GridSnapshot s;
    s.bandLevels = bandLevels;
    if (bandLevels)
        s.bands = {{QStringLiteral("Все сделки"), 0, 0, 3}};
    s.columns = {Column(QStringLiteral("№"), DisplayKind::Number, QStringLiteral(",0;-,0")),
                 Column(QStringLiteral("Банк"), DisplayKind::Text), Column(QStringLiteral("День"), DisplayKind::Date)};
    const QDate first(2019, 1, 1);
    s.rows.reserve(rows);
    for (int i = 0; i < rows; ++i)
        s.rows.append(DataRow({qlonglong(i + 1), QStringLiteral("Банк %1").arg(i % 50), first.addDays(i % 3000)}));
    // The footer values below are filled in even when there is to be no footer, so the "exactly
    // full" case also shows that this flag decides, as one more row would need a second sheet.
    s.hasFooter = footer;
    s.footer = {qlonglong(rows), QVariant(), QVariant()};
    s.footerFormat = {QStringLiteral(",0;-,0"), {}, {}};

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.xls"));
    WriteXls(s, path);
    // Three rows are just enough: under a band the header takes rows 0 and 1 and the first data
    // row is row 2. At the end, the footer and the last data row are within the last three.
    const int ends = 3;
    const QJsonArray read = ReadBack(path, ends)[QStringLiteral("sheets")].toArray();
    QCOMPARE(read.size(), sheets);

    const int header = bandLevels + 1;
    int next = 1; // the id expected in the next data row
    for (int i = 0; i < sheets; ++i) {
        const QJsonObject sheet = read[i].toObject();
        // The snapshot has no title here, so the sheets get numbered default names; with a title,
        // cellsReadBack finds the title as the name.
        QCOMPARE(sheet[QStringLiteral("name")].toString(), QStringLiteral("Лист%1").arg(i + 1));
        const int nrows = sheet[QStringLiteral("nrows")].toInt();
        QVERIFY(nrows <= XlsMaxSheetRows);
        // Every sheet repeats the header.
        if (bandLevels)
            QCOMPARE(At(sheet, 0, 0).value.toString(), QStringLiteral("Все сделки"));
        QCOMPARE(At(sheet, header - 1, 1).value.toString(), QStringLiteral("Банк"));
        const bool last = i == sheets - 1;
        // What is left after the header and, on the last sheet, the footer. Under a band this is
        // 65,534 and then 4,466, so the ids run from 1 to 65534 and from 65535 to 70000.
        const int dataRows = nrows - header - (last && footer ? 1 : 0);
        if (dataRows > 0) {
            QCOMPARE(At(sheet, header, 0).value.toDouble(), double(next));
            const int lastDataRow = header + dataRows - 1;
            const int lastId = next + dataRows - 1;
            QCOMPARE(At(sheet, lastDataRow, 0).value.toDouble(), double(lastId));
            QCOMPARE(At(sheet, lastDataRow, 2).value.toString(),
                     first.addDays((lastId - 1) % 3000).toString(Qt::ISODate));
        }
        next += std::max(0, dataRows);
        if (last && footer) {
            QCOMPARE(At(sheet, nrows - 1, 0).value.toDouble(), double(rows));
            QVERIFY(At(sheet, nrows - 1, 0).bold);
        }
    }
    QCOMPARE(next - 1, rows); // no row lost, none repeated
}

void TestXlsExport::longSharedStrings()
{
    // Enough text to spread the shared string table over many CONTINUE records, with strings
    // split across records in both the one-byte and the two-byte form.
    GridSnapshot s;
    s.columns = {Column(QStringLiteral("Текст"), DisplayKind::Text)};
    QStringList texts;
    for (int i = 0; i < 3000; ++i) {
        // Odd rows hold Cyrillic and need two bytes a character. Even rows have "é", which is
        // outside ASCII but still fits the one-byte form.
        const QString base = i % 2 ? QStringLiteral("Строка №%1 ").arg(i) : QStringLiteral("Line é%1 ").arg(i);
        texts << base.repeated(1 + i % 7);
    }
    // A record holds at most 8,224 bytes, so the 40,000 bytes of the first long text need at least
    // five and the 20,000 of the second at least three. Both stay below Excel's limit of 32,767
    // characters in a cell.
    texts << QStringLiteral("Ж").repeated(20000) << QStringLiteral("x").repeated(20000) << QString()
          << QStringLiteral("Line é1 "); // an empty cell and a repeat
    for (const QString& t : texts)
        s.rows.append(DataRow({t}));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("strings.xls"));
    WriteXls(s, path);
    const QJsonObject sheet = ReadBack(path)[QStringLiteral("sheets")].toArray()[0].toObject();
    QCOMPARE(sheet[QStringLiteral("nrows")].toInt(), 1 + texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(At(sheet, 1 + i, 0).value.toString(), texts[i]);
}

void TestXlsExport::manyGroupRows()
{
    // More merged group rows than one MERGEDCELLS record holds.
    GridSnapshot s;
    s.columns = {Column(QStringLiteral("Банк"), DisplayKind::Text),
                 Column(QStringLiteral("Сумма"), DisplayKind::Number)};
    // A range takes 8 bytes after a 2-byte count, so a record of 8,224 bytes holds 1,027 of them
    // and 2,500 need three records. A range lost between records would show in the count below.
    const int groups = 2500;
    for (int g = 0; g < groups; ++g) {
        SheetRow group;
        group.isGroup = true;
        group.level = g % 2;
        group.groupText = QStringLiteral("Банк : %1").arg(g);
        s.rows << group << DataRow({QStringLiteral("Банк %1").arg(g), double(g)});
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("groups.xls"));
    WriteXls(s, path);
    const QJsonObject sheet = ReadBack(path, 3)[QStringLiteral("sheets")].toArray()[0].toObject();
    const QJsonArray merged = sheet[QStringLiteral("merged")].toArray();
    QCOMPARE(merged.size(), groups);
    // One caption row and 5,000 rows make 5,001, so this is row 4999, the last group, and its data
    // row follows it. In the snapshot, group g is at index 2 * g, here 4998.
    const int last = sheet[QStringLiteral("nrows")].toInt() - 2;
    QCOMPARE(At(sheet, last, 0).value.toString(), s.rows[2 * groups - 2].groupText);
    QVERIFY(merged.contains(Merge(last, last, 0, 1)));
    QCOMPARE(At(sheet, last + 1, 1).value.toDouble(), double(groups - 1));
}

void TestXlsExport::replacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deals.xls"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();

    WriteXls(DealsSnapshot(), path);
    const QJsonArray sheets = ReadBack(path)[QStringLiteral("sheets")].toArray();
    QCOMPARE(sheets.size(), 1);
    // Also shows that no temporary file is left beside the target.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("deals.xls")});
}

void TestXlsExport::failureLeavesTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("target is a folder") << "folder";
}

void TestXlsExport::failureLeavesTarget()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path;
    QString folder = dir.path();
    QByteArray before;
    if (kind == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("no/such/folder/deals.xls"));
    } else if (kind == QLatin1String("readonly")) {
        if (geteuid() == 0) {
            // Permissions do not stop root; /proc takes no new files from anyone.
            folder = QStringLiteral("/proc");
            path = QStringLiteral("/proc/vostrel-export.xls");
        } else {
            path = dir.filePath(QStringLiteral("deals.xls"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            before = "an earlier export";
            f.write(before);
            f.close();
            // The folder can still be listed and the file read, but no file can be created,
            // renamed or removed in it. The file itself keeps its write permission, so writing
            // straight into it would succeed and destroy the earlier export.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
    } else {
        path = dir.filePath(QStringLiteral("deals.xls"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("deals.xls")));
    }
    // Taken after the setup and before the export, so the comparison further down sees just what
    // the export did.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QString message;
    try {
        WriteXls(DealsSnapshot(), path);
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    // Done before the first check, because a failing check leaves the function at once and the
    // temporary folder could then not be emptied.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY(message.startsWith(QStringLiteral("Не удалось записать файл")));
    // Nothing half-written is left behind and an existing file is untouched.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
    // Filled only where an earlier export was put in place, which is the read-only folder when not
    // running as root.
    if (!before.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

// A failed export says in Russian what failed and why: the folder (also for an existing file
// in a read-only folder), the file itself, or the disk; the system's text on a second line.
// The file as it was, and nothing half-written beside it.
void TestXlsExport::failureSaysWhy_data()
{
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("reason");
    using testlib::Obstacle;
    QTest::newRow("existing file, read-only file system")
        << int(Obstacle::ReadOnlyFileSystem) << "на диске, доступном только для чтения";
    QTest::newRow("existing file, folder without write rights")
        << int(Obstacle::ReadOnlyFolder) << "нет прав на запись в папку";
    QTest::newRow("read-only file") << int(Obstacle::ReadOnlyFile) << "файл защищён от записи";
    QTest::newRow("disk full") << int(Obstacle::FullDisk) << "недостаточно места на диске";
}

void TestXlsExport::failureSaysWhy()
{
    QFETCH(int, obstacle);
    QFETCH(QString, reason);
    const QMap<QString, QByteArray> files{{QStringLiteral("deals.xls"), QByteArray("an earlier export")}};
    // Starts a copy of this executable with ExportArgument, which main turns over to ExportDeals.
    // The obstacle therefore affects that process and not the test itself.
    const std::optional<testlib::ObstacleRun> r = testlib::RunAgainstObstacle(
        testlib::Obstacle(obstacle), files, QStringLiteral("deals.xls"), {QLatin1String(ExportArgument)});
    if (!r)
        QSKIP("no mount namespace can be made here");
    QCOMPARE(r->run.exitCode, 1);
    const QStringList lines = r->run.output.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Не удалось записать файл \"")) && lines[0].contains(reason),
             qPrintable(r->run.output));
    QVERIFY2(!lines[1].trimmed().isEmpty(), qPrintable(r->run.output));
    // Comparing the whole map covers both the old content and the absence of any further file.
    QCOMPARE(r->files, files);
}

void TestXlsExport::gridFromDatabase()
{
    // A real grid over a real result: the raw values that the database layer and the grid
    // hand over arrive in their own types.
    db::Session session;
    session.setSslMode(QStringLiteral("disable"));
    session.setConnectString(testlib::TestDb::instance().terminalConnectString());
    session.connect();
    db::Statement st(&session);
    // The aliases are in lower case while the columns below ask for ID, AMOUNT and so on, so the
    // lookup has to work across that difference. The values cover an integer, a text, a numeric, a
    // date and a timestamp.
    st.setSql(
        QStringLiteral("select g as id, 'Банк ' || g as name, g * 1000.25 as amount, date '2019-08-12' + g as day, "
                       "timestamp '2019-08-12 10:00:00' + g * interval '1 minute' as at "
                       "from generate_series(1, 5) g"));
    st.open();

    // Declared after the statement and the session, so it is destroyed before them.
    DataGrid grid;
    // The last value is the parent: -1 for a root band, otherwise the number addBand returned. The
    // root over its two sub-bands gives two band rows, as in DealsSnapshot.
    const int root = grid.addBand({QStringLiteral("Сделки участников"), 0, -1});
    const int buyer = grid.addBand({QStringLiteral("Покупатель"), 0, root});
    const int deal = grid.addBand({QStringLiteral("Сделка"), 0, root});
    // One format serves both the cells and the summary, so the footer's sum must come out with the
    // column's format.
    auto column = [&](const QString& caption, const QString& field, DisplayKind kind, const QString& format, int band,
                      SummaryKind summary = SummaryKind::None) {
        GridColumn c;
        c.caption = caption;
        c.field = field;
        c.kind = kind;
        c.format = format;
        c.band = band;
        c.summary = summary;
        c.summaryFormat = format;
        grid.addColumn(c);
    };
    column(QStringLiteral("№"), QStringLiteral("ID"), DisplayKind::Number, QStringLiteral(",0;-,0"), buyer,
           SummaryKind::Count);
    column(QStringLiteral("Банк"), QStringLiteral("NAME"), DisplayKind::Text, {}, buyer);
    column(QStringLiteral("Сумма"), QStringLiteral("AMOUNT"), DisplayKind::Number, QStringLiteral(",0.00;-,0.00"), deal,
           SummaryKind::Sum);
    column(QStringLiteral("День"), QStringLiteral("DAY"), DisplayKind::Date, QStringLiteral("dd.mm.yyyy"), deal);
    column(QStringLiteral("Время"), QStringLiteral("AT"), DisplayKind::Time, {}, deal);
    grid.setFooterVisible(true);
    grid.setDataSource(&st);
    QCOMPARE(grid.rowCount(), 5);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grid.xls"));
    WriteXls(grid.snapshot(), path);
    const QJsonObject sheet = ReadBack(path)[QStringLiteral("sheets")].toArray()[0].toObject();
    // Two band rows, the captions, five rows and the footer: data is on rows 3 to 7 and the footer
    // on row 8.
    QCOMPARE(sheet[QStringLiteral("nrows")].toInt(), 2 + 1 + 5 + 1);
    QCOMPARE(At(sheet, 0, 0).value.toString(), QStringLiteral("Сделки участников"));
    QCOMPARE(At(sheet, 1, 2).value.toString(), QStringLiteral("Сделка"));
    QCOMPARE(At(sheet, 2, 4).value.toString(), QStringLiteral("Время"));
    double sum = 0;
    for (int g = 1; g <= 5; ++g) {
        const int row = 2 + g;
        QCOMPARE(At(sheet, row, 0).type, QStringLiteral("number"));
        QCOMPARE(At(sheet, row, 0).value.toDouble(), double(g));
        QCOMPARE(At(sheet, row, 1).value.toString(), QStringLiteral("Банк %1").arg(g));
        QCOMPARE(At(sheet, row, 2).type, QStringLiteral("number"));
        QCOMPARE(At(sheet, row, 2).value.toDouble(), g * 1000.25);
        sum += g * 1000.25;
        QCOMPARE(At(sheet, row, 3).type, QStringLiteral("date"));
        QCOMPARE(At(sheet, row, 3).value.toString(), QDate(2019, 8, 12).addDays(g).toString(Qt::ISODate));
        const Cell at = At(sheet, row, 4);
        QCOMPARE(at.type, QStringLiteral("date"));
        // The column holds a timestamp, so the value read back may have the date in front of the
        // time; only its end is compared, "10:01:00" for the first row.
        QVERIFY2(at.value.toString().endsWith(QTime(10, g).toString(Qt::ISODate)), qPrintable(at.value.toString()));
        QCOMPARE(at.format, QStringLiteral("hh:mm:ss"));
    }
    QCOMPARE(At(sheet, 8, 0).value.toDouble(), 5.0);
    QCOMPARE(At(sheet, 8, 2).value.toDouble(), sum);
    QCOMPARE(At(sheet, 8, 2).format, QStringLiteral("#,##0.00;-#,##0.00"));
}

QString TestXlsExport::exportThroughDialog(QWidget* window, DataGrid* grid, const QString& typed)
{
    QString seenName;
    // SaveGridAsXls does not return while its dialog is open, so the dialog is worked from the
    // first function while the second one is still running. An exception from the export passes
    // through here to the caller.
    testlib::WithModal(
        "QFileDialog",
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            seenName = modal->objectName();
            if (!dialog)
                return;
            QCOMPARE(dialog->parentWidget(), window);
            // Overwriting is not asked about in the dialog, so the "existing file" row of
            // saveDialogFlow meets no further question.
            QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Excel files (*.xls)")});
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("xls"));
            // An empty name stands for the user cancelling.
            if (typed.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field, as a user would.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // The field is looked up by the object name it has in Qt's own file dialog; a native
            // dialog would have no such child.
            QVERIFY(edit);
            edit->setText(typed);
            QTest::keyClick(edit, Qt::Key_Return);
            // The dialog has to be closed before failing, or SaveGridAsXls would go on waiting for
            // it.
            if (dialog->isVisible()) {
                dialog->reject();
                QFAIL("the dialog did not take the typed name");
            }
        },
        [&] { SaveGridAsXls(window, grid); });
    return seenName;
}

void TestXlsExport::saveDialogFlow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "deals"
                                  << "deals.xls";
    QTest::newRow("another extension") << "deals.txt"
                                       << "deals.xls";
    // Only the last extension is replaced; the earlier dot belongs to the name.
    QTest::newRow("two dots") << "deals.2019.csv"
                              << "deals.2019.xls";
    QTest::newRow("existing file") << "old.xls"
                                   << "old.xls";
}

void TestXlsExport::saveDialogFlow()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QFile old(dir.filePath(QStringLiteral("old.xls")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("not a workbook");
    old.close();

    QWidget window;
    auto* grid = new DataGrid(&window);
    GridColumn amount;
    amount.caption = QStringLiteral("Сумма");
    amount.field = QStringLiteral("AMOUNT");
    amount.kind = DisplayKind::Number;
    amount.format = QStringLiteral(",0.00;-,0.00");
    grid->addColumn(amount);
    window.show();

    const QString dialogName = exportThroughDialog(&window, grid, dir.filePath(typed));
    QCOMPARE(dialogName, QStringLiteral("SaveGridAsXlsDialog"));
    QVERIFY(window.findChildren<QFileDialog*>().isEmpty()); // freed after the export
    // No cursor left on the stack means that any busy cursor set during the export was taken back.
    QVERIFY(!QApplication::overrideCursor());

    // old.xls is there in every case, so the folder holds it and the new workbook, or just one
    // file when they are the same.
    QStringList expected{written};
    if (written != QLatin1String("old.xls"))
        expected.prepend(QStringLiteral("old.xls"));
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    // For "old.xls" this also proves the replacement, since its earlier content was not a
    // workbook. The grid has no data source, so the column caption is the first row.
    const QJsonArray sheets = ReadBack(dir.filePath(written))[QStringLiteral("sheets")].toArray();
    QCOMPARE(sheets.size(), 1);
    QCOMPARE(At(sheets[0].toObject(), 0, 0).value.toString(), QStringLiteral("Сумма"));
}

void TestXlsExport::saveDialogCancel()
{
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the dialog opens in the working folder
    QWidget window;
    auto* grid = new DataGrid(&window);
    window.show();
    const QString dialogName = exportThroughDialog(&window, grid, QString());
    // Set back before the checks: a failing one would return and leave later tests in a folder
    // that is about to be deleted.
    QDir::setCurrent(cwd);
    QCOMPARE(dialogName, QStringLiteral("SaveGridAsXlsDialog"));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(window.findChildren<QFileDialog*>().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
}

void TestXlsExport::saveDialogFailurePropagates()
{
    // The typed name is free, but with ".xls" it names a folder: the write fails.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.xls")));
    QWidget window;
    auto* grid = new DataGrid(&window);
    window.show();
    QString message;
    try {
        // "taken.txt" becomes "taken.xls", which is the folder made above. The dialog and the
        // cursor must be cleaned up on this path too, although the export ends with an exception.
        exportThroughDialog(&window, grid, dir.filePath(QStringLiteral("taken.txt")));
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось записать файл")), qPrintable(message));
    QVERIFY(window.findChildren<QFileDialog*>().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
}

void TestXlsExport::libreOfficeReadsIt()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deals.xls"));
    const GridSnapshot s = DealsSnapshot();
    WriteXls(s, path);
    QProcess p;
    // A profile inside the temporary folder keeps this run apart from a LibreOffice the user may
    // have open, which could otherwise take over the request.
    p.start(soffice, {QStringLiteral("--headless"),
                      QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                      QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                      QStringLiteral("--outdir"), dir.path(), path});
    QVERIFY(p.waitForFinished(120000));
    QFile csv(dir.filePath(QStringLiteral("deals.csv")));
    // Opening deals.csv is what shows that the conversion worked; the process's exit code is not
    // looked at.
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    QVERIFY(text.contains(QStringLiteral("Банк «Ипак Йули»")));
    QVERIFY(text.contains(QStringLiteral("Сделка")));
    // The CSV has cells as they are displayed, so this also checks the date format; without one
    // the day would appear as the number 43689.
    QVERIFY(text.contains(QStringLiteral("12.08.2019")));
}

int main(int argc, char* argv[])
{
    // Decided before anything else is set up: the exporting copy needs no display, and Qt Test
    // would not accept this argument as one of its own.
    if (argc > 1 && qstrcmp(argv[1], ExportArgument) == 0)
        return ExportDeals(argc, argv);
    QApplication app(argc, argv);
    TestXlsExport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_xls_export.moc"
