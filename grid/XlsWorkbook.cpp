// Lays out a grid snapshot as the records of a BIFF8 workbook stream.
//
// Sheet layout: one row per band level (each band's caption merged over its columns, and
// down over levels where it has no sub-bands), the column caption row, then the rows as the
// grid shows them (a group row is its text in the first cell, merged across the row), then
// the footer with the summaries. Header rows are frozen. A sheet holds 65,536 rows; a
// longer grid continues on further sheets, each with the header rows again, and the footer
// ends the last sheet.

#include "grid/GridFormat.h"
#include "grid/XlsBiff.h"
#include "grid/XlsFormats.h"
#include "grid/XlsLayout.h"
#include "grid/XlsWriter.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace grid {

namespace {

using namespace xls;

constexpr int MaxColumns = 256;
constexpr int MaxMergesPerRecord = 1027; // 8 bytes each within one record's 8224
constexpr int FirstCustomFormat = 164;
constexpr int FirstCellXf = 16; // after the 15 style XFs and the default cell XF
constexpr quint16 DefaultCellXf = 15;
// FONT index 4 is skipped by every reader of the format: the fifth record is index 5.
constexpr quint16 FontHeader = 5;
constexpr quint16 FontGroup = 6;
// Palette slot given the grid's header colour RGB(174,168,217).
constexpr quint8 HeaderColour = 0x1F;
constexpr quint8 AutoBorderColour = 0x40, AutoBackColour = 0x41;
constexpr quint32 HeaderRgb = 174 | (168 << 8) | (217 << 16);

// Excel's default palette, entries 8 to 63, as 0xRRGGBB.
constexpr std::array<quint32, 56> DefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

enum class Look : quint8 { Cell, Header, Group };

struct XfSpec
{
    quint16 font = 0;
    quint16 format = 0;
    quint8 hAlign = 0; // 0 general, 1 left, 2 centre, 3 right
    Look look = Look::Cell;
    quint8 indent = 0;
    bool wrap = false;

    bool operator==(const XfSpec&) const = default;
};

// What a cell value becomes: its number format kind, or text.
enum class CellKind { Text, Number, Date, Time, DateTime, Count };

quint8 HorizontalAlign(Qt::Alignment a)
{
    if (a & Qt::AlignLeft)
        return 1;
    if (a & Qt::AlignHCenter)
        return 2;
    if (a & Qt::AlignRight)
        return 3;
    return 0;
}

void WriteBof(BiffBuffer& b, quint16 type)
{
    const qsizetype d = b.beginRecord(rec::Bof);
    b.u16(0x0600); // BIFF8
    b.u16(type);
    b.u16(0x0DBB); // build and year of the application that wrote the file
    b.u16(0x07CC);
    b.u32(0);
    b.u32(6); // lowest BIFF version that reads every record
    b.endRecord(d);
}

void WriteEof(BiffBuffer& b)
{
    b.endRecord(b.beginRecord(rec::Eof));
}

void WriteFont(BiffBuffer& b, const QString& name, quint16 twips, bool bold)
{
    const qsizetype d = b.beginRecord(rec::Font);
    b.u16(twips);
    b.u16(bold ? 0x0001 : 0); // the old bold flag, still read by some readers
    b.u16(0x7FFF);            // automatic colour
    b.u16(bold ? 700 : 400);
    b.u16(0);
    b.u8(0);
    b.u8(0);
    b.u8(204); // Cyrillic character set
    b.u8(0);
    b.shortString(name);
    b.endRecord(d);
}

// One XF record. typeProt: bit 0 locked, bit 2 style XF, bits 4-15 parent style.
void WriteXf(BiffBuffer& b, quint16 font, quint16 format, quint16 typeProt, quint8 align, quint8 indent, quint8 used,
             Look look)
{
    const qsizetype d = b.beginRecord(rec::Xf);
    b.u16(font);
    b.u16(format);
    b.u16(typeProt);
    b.u8(align);
    b.u8(0); // rotation
    b.u8(indent & 0x0F);
    b.u8(used);
    if (look == Look::Header) {
        // Thin borders all round and a solid fill in the header colour.
        b.u16(0x1111);
        b.u16(AutoBorderColour | (AutoBorderColour << 7));
        b.u32(AutoBorderColour | (AutoBorderColour << 7) | (1u << 26));
        b.u16(HeaderColour | (AutoBackColour << 7));
    } else {
        b.u16(0);
        b.u16(0);
        b.u32(0);
        b.u16(AutoBorderColour | (AutoBackColour << 7));
    }
    b.endRecord(d);
}

// Builds the workbook stream of one snapshot: the sheets first, collecting their strings,
// number formats and XFs, then the workbook globals that describe them.
class WorkbookBuilder
{
public:
    explicit WorkbookBuilder(const GridSnapshot& s) : m_s(s), m_columns(int(s.columns.size()))
    {
        if (m_columns > MaxColumns)
            throw std::runtime_error(QStringLiteral("Таблица содержит %1 столбцов, а лист Excel вмещает не более %2.")
                                         .arg(m_columns)
                                         .arg(MaxColumns)
                                         .toStdString());
        m_cellXf.fill({}, m_columns);
        m_layout = PlanSheetLayout(s);
        m_headerRows = m_layout.headerRows;
        m_headerXf = xf({FontHeader, 0, 2, Look::Header, 0, true});
    }

    QList<QByteArray> build();

private:
    void writeSheet(qsizetype first, qsizetype count, bool footer);
    void writeCell(quint16 row, quint16 col, const QVariant& v, const quint16* xfs);
    void writeNumber(quint16 row, quint16 col, quint16 xf, double value);
    void writeLabel(quint16 row, quint16 col, quint16 xf, const QString& text);
    quint16 formatIndex(const QString& code);
    quint16 xf(const XfSpec& spec);
    const quint16* cellXfs(int column);
    const quint16* footerXfs(int column);
    QByteArray globals(const QVector<qsizetype>& sheetOffsets, const QStringList& names);

    const GridSnapshot& m_s;
    const int m_columns;
    SheetLayout m_layout;
    int m_headerRows = 1;
    QVector<std::array<quint16, int(CellKind::Count)>> m_cellXf;
    QVector<std::array<quint16, int(CellKind::Count)>> m_footerXf;
    quint16 m_headerXf = 0;
    QVector<quint16> m_groupXf; // per nesting level, made on demand

    BiffBuffer m_sheets;
    RkRun m_run; // numbers of the current row waiting to go out as one MULRK
    SharedStrings m_sst;
    QStringList m_formats;
    QVector<XfSpec> m_xfs;
};

quint16 WorkbookBuilder::formatIndex(const QString& code)
{
    if (code == QLatin1String("General"))
        return 0;
    qsizetype i = m_formats.indexOf(code);
    if (i < 0) {
        i = m_formats.size();
        m_formats.append(code);
    }
    return quint16(FirstCustomFormat + i);
}

quint16 WorkbookBuilder::xf(const XfSpec& spec)
{
    qsizetype i = m_xfs.indexOf(spec);
    if (i < 0) {
        i = m_xfs.size();
        m_xfs.append(spec);
    }
    return quint16(FirstCellXf + i);
}

const quint16* WorkbookBuilder::cellXfs(int column)
{
    auto& xfs = m_cellXf[column];
    if (xfs[0] == 0) {
        const SheetColumn& col = m_s.columns.at(column);
        const quint8 align = HorizontalAlign(col.align);
        xfs[int(CellKind::Text)] = xf({0, 0, align, Look::Cell, 0});
        const XlsValueKind kinds[] = {XlsValueKind::Number, XlsValueKind::Date, XlsValueKind::Time,
                                      XlsValueKind::DateTime};
        for (int k = 0; k < 4; ++k) {
            const quint16 format = formatIndex(ExcelFormatCode(kinds[k], col.kind, col.format));
            xfs[k + 1] = xf({0, format, align, Look::Cell, 0});
        }
    }
    return xfs.data();
}

const quint16* WorkbookBuilder::footerXfs(int column)
{
    if (m_footerXf.isEmpty())
        m_footerXf.fill({}, m_columns);
    auto& xfs = m_footerXf[column];
    if (xfs[0] == 0) {
        const QString format = m_s.footerFormat.value(column);
        const DisplayKind kind = m_s.columns.at(column).kind;
        xfs[int(CellKind::Text)] = xf({FontHeader, 0, 0, Look::Header, 0});
        xfs[int(CellKind::Number)] = xf(
            {FontHeader, formatIndex(ExcelFormatCode(XlsValueKind::Number, DisplayKind::Number, format)), 0,
             Look::Header, 0});
        const XlsValueKind kinds[] = {XlsValueKind::Date, XlsValueKind::Time, XlsValueKind::DateTime};
        for (int k = 0; k < 3; ++k)
            xfs[k + 2] = xf({FontHeader, formatIndex(ExcelFormatCode(kinds[k], kind, format)), 0, Look::Header, 0});
    }
    return xfs.data();
}

// Writes one value in its own type: numbers, dates and times as numbers with a format,
// everything else as shared text. Empty values leave the cell empty.
void WorkbookBuilder::writeNumber(quint16 row, quint16 col, quint16 xf, double value)
{
    quint32 rk;
    if (EncodeRk(value, rk)) {
        m_run.add(m_sheets, row, col, xf, rk);
    } else {
        m_run.flush(m_sheets);
        m_sheets.number(row, col, xf, value);
    }
}

void WorkbookBuilder::writeLabel(quint16 row, quint16 col, quint16 xf, const QString& text)
{
    m_run.flush(m_sheets);
    m_sheets.labelSst(row, col, xf, m_sst.add(text));
}

void WorkbookBuilder::writeCell(quint16 row, quint16 col, const QVariant& v, const quint16* xfs)
{
    static const QDate Epoch(1899, 12, 30);
    // Excel counts 1900 as a leap year, so serial numbers are right from 1 March 1900 on.
    static const QDate FirstExactDate(1900, 3, 1);
    if (!v.isValid() || v.isNull())
        return;
    if (IsNumeric(v)) {
        const double d = v.toDouble();
        if (std::isfinite(d))
            writeNumber(row, col, xfs[int(CellKind::Number)], d);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QDate: {
        const QDate date = v.toDate();
        if (date >= FirstExactDate)
            writeNumber(row, col, xfs[int(CellKind::Date)], double(Epoch.daysTo(date)));
        else if (date.isValid())
            writeLabel(row, col, xfs[int(CellKind::Text)], (date.toString(QStringLiteral("dd.MM.yyyy"))));
        return;
    }
    case QMetaType::QTime: {
        const QTime time = v.toTime();
        if (time.isValid())
            writeNumber(row, col, xfs[int(CellKind::Time)], time.msecsSinceStartOfDay() / 86400000.0);
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (dt.date() >= FirstExactDate)
            writeNumber(row, col, xfs[int(CellKind::DateTime)],
                        double(Epoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0);
        else if (dt.isValid())
            writeLabel(row, col, xfs[int(CellKind::Text)], (dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
        return;
    }
    default: {
        const QString text = v.toString();
        if (!text.isEmpty())
            writeLabel(row, col, xfs[int(CellKind::Text)], text);
        return;
    }
    }
}

void WorkbookBuilder::writeSheet(qsizetype first, qsizetype count, bool footer)
{
    BiffBuffer& b = m_sheets;
    const bool firstSheet = b.size() == 0;
    const int usedRows = m_headerRows + int(count) + (footer ? 1 : 0);
    WriteBof(b, 0x0010);

    for (int c = 0; c < m_columns; ++c) {
        const qsizetype d = b.beginRecord(rec::ColInfo);
        b.u16(quint16(c));
        b.u16(quint16(c));
        b.u16(quint16(m_layout.widths.at(c)));
        b.u16(DefaultCellXf);
        b.u16(0);
        b.u16(0);
        b.endRecord(d);
    }

    qsizetype d = b.beginRecord(rec::Dimensions);
    b.u32(0);
    b.u32(quint32(usedRows));
    b.u16(0);
    b.u16(quint16(m_columns));
    b.u16(0);
    b.endRecord(d);

    for (int level = 0; level < m_headerRows; ++level) {
        if (m_layout.headerHeights.at(level) == 0)
            continue;
        d = b.beginRecord(rec::Row);
        b.u16(quint16(level));
        b.u16(0);
        b.u16(quint16(m_columns));
        b.u16(quint16(m_layout.headerHeights.at(level)));
        b.u16(0);
        b.u16(0);
        b.u32(0x0100 | 0x0040 | (DefaultCellXf << 16)); // height set by hand
        b.endRecord(d);
    }

    // Header: band rows, then the column captions.
    for (int level = 0; level < m_headerRows - 1; ++level) {
        for (int c = 0; c < m_columns; ++c) {
            const int band = m_layout.bandAt[level][c];
            if (m_layout.isBandCaption(level, c) && !m_s.bands.at(band).caption.isEmpty())
                b.labelSst(quint16(level), quint16(c), m_headerXf, m_sst.add(m_s.bands.at(band).caption));
            else
                b.blank(quint16(level), quint16(c), m_headerXf);
        }
    }
    const auto captionRow = quint16(m_headerRows - 1);
    for (int c = 0; c < m_columns; ++c) {
        const QString& caption = m_s.columns.at(c).caption;
        if (caption.isEmpty())
            b.blank(captionRow, quint16(c), m_headerXf);
        else
            b.labelSst(captionRow, quint16(c), m_headerXf, m_sst.add(caption));
    }

    QVector<CellRange> merges = m_layout.headerMerges;
    quint16 row = quint16(m_headerRows);
    for (qsizetype i = first; i < first + count; ++i, ++row) {
        const SheetRow& r = m_s.rows.at(i);
        if (r.isGroup) {
            if (m_columns == 0)
                continue;
            const int level = std::clamp(r.level, 0, 15);
            if (m_groupXf.size() <= level)
                m_groupXf.resize(level + 1);
            if (m_groupXf[level] == 0)
                m_groupXf[level] = xf({FontGroup, 0, 1, Look::Group, quint8(level)});
            if (!r.groupText.isEmpty())
                b.labelSst(row, 0, m_groupXf[level], m_sst.add(r.groupText));
            else
                b.blank(row, 0, m_groupXf[level]);
            if (m_columns > 1)
                merges.append({row, row, 0, quint16(m_columns - 1)});
            continue;
        }
        const qsizetype cells = std::min<qsizetype>(r.cells.size(), m_columns);
        for (int c = 0; c < cells; ++c)
            writeCell(row, quint16(c), r.cells.at(c), cellXfs(c));
        m_run.flush(b);
    }
    if (footer) {
        for (int c = 0; c < m_columns; ++c) {
            const QVariant v = m_s.footer.value(c);
            if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty())) {
                m_run.flush(b);
                b.blank(row, quint16(c), footerXfs(c)[int(CellKind::Text)]);
            } else {
                writeCell(row, quint16(c), v, footerXfs(c));
            }
        }
        m_run.flush(b);
    }

    d = b.beginRecord(rec::Window2);
    // Grid lines, headings, zeros, automatic grid colour, outline symbols; the header rows
    // frozen; the first sheet selected and shown.
    b.u16(0x01BE | (firstSheet ? 0x0600 : 0));
    b.u16(0);
    b.u16(0);
    b.u16(AutoBorderColour);
    b.u16(0);
    b.u16(0);
    b.u16(0);
    b.u32(0);
    b.endRecord(d);

    d = b.beginRecord(rec::Pane);
    b.u16(0);
    b.u16(quint16(m_headerRows));
    b.u16(quint16(m_headerRows));
    b.u16(0);
    b.u8(2); // the lower pane is active
    b.u8(0);
    b.endRecord(d);

    for (qsizetype i = 0; i < merges.size(); i += MaxMergesPerRecord) {
        const qsizetype n = std::min<qsizetype>(MaxMergesPerRecord, merges.size() - i);
        d = b.beginRecord(rec::MergedCells);
        b.u16(quint16(n));
        for (qsizetype k = i; k < i + n; ++k) {
            b.u16(merges[k].firstRow);
            b.u16(merges[k].lastRow);
            b.u16(merges[k].firstCol);
            b.u16(merges[k].lastCol);
        }
        b.endRecord(d);
    }
    WriteEof(b);
}

QByteArray WorkbookBuilder::globals(const QVector<qsizetype>& sheetOffsets, const QStringList& names)
{
    BiffBuffer b;
    WriteBof(b, 0x0005);

    qsizetype d = b.beginRecord(rec::CodePage);
    b.u16(1200); // UTF-16
    b.endRecord(d);

    d = b.beginRecord(rec::Window1);
    b.u16(0);
    b.u16(0);
    b.u16(16000);
    b.u16(9000);
    b.u16(0x0038); // scroll bars and sheet tabs shown
    b.u16(0);      // first sheet active
    b.u16(0);
    b.u16(1);
    b.u16(600);
    b.endRecord(d);

    d = b.beginRecord(rec::Date1904);
    b.u16(0); // dates count from 1900
    b.endRecord(d);

    for (int i = 0; i < 4; ++i)
        WriteFont(b, QStringLiteral("Arial"), 200, false);
    WriteFont(b, QStringLiteral("Tahoma"), 200, true);
    WriteFont(b, QStringLiteral("Arial"), 200, true);

    for (int i = 0; i < m_formats.size(); ++i) {
        d = b.beginRecord(rec::Format);
        b.u16(quint16(FirstCustomFormat + i));
        b.longString(m_formats.at(i));
        b.endRecord(d);
    }

    // Style XFs: "Normal" and the 14 outline styles Excel expects; then the default cell XF.
    WriteXf(b, 0, 0, 0xFFF5, 0x20, 0, 0x00, Look::Cell);
    for (int i = 1; i < 15; ++i)
        WriteXf(b, i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, 0xFFF5, 0x20, 0, 0xF4, Look::Cell);
    WriteXf(b, 0, 0, 0x0001, 0x20, 0, 0x00, Look::Cell);
    for (const XfSpec& x : m_xfs) {
        const quint8 vertical = x.look == Look::Header ? 1 : 2; // centred or bottom
        const quint8 align = quint8(x.hAlign | (x.wrap ? 0x08 : 0) | (vertical << 4));
        WriteXf(b, x.font, x.format, 0x0001, align, x.indent, 0xFC, x.look);
    }

    d = b.beginRecord(rec::Style);
    b.u16(0x8000); // built-in style of XF 0
    b.u8(0);       // "Normal"
    b.u8(0xFF);
    b.endRecord(d);

    d = b.beginRecord(rec::Palette);
    b.u16(quint16(DefaultPalette.size()));
    for (size_t i = 0; i < DefaultPalette.size(); ++i) {
        const quint32 rgb = (i + 8 == HeaderColour) ? HeaderRgb
                                                    : ((DefaultPalette[i] >> 16) & 0xFF) | (DefaultPalette[i] & 0xFF00)
                                                          | ((DefaultPalette[i] & 0xFF) << 16);
        b.u32(rgb);
    }
    b.endRecord(d);

    QVector<qsizetype> offsetFields;
    for (const QString& name : names) {
        d = b.beginRecord(rec::BoundSheet);
        offsetFields.append(b.size());
        b.u32(0); // the sheet's BOF position, filled in below
        b.u8(0);  // visible
        b.u8(0);  // worksheet
        b.shortString(name);
        b.endRecord(d);
    }

    m_sst.write(b);
    WriteEof(b);

    for (qsizetype i = 0; i < offsetFields.size(); ++i)
        b.patchU32(offsetFields[i], quint32(b.size() + sheetOffsets[i]));
    return b.bytes;
}

QList<QByteArray> WorkbookBuilder::build()
{
    const qsizetype items = m_s.rows.size();
    const qsizetype perSheet = XlsMaxSheetRows - m_headerRows;
    // The footer takes a row of the last sheet; it never pushes data rows off.
    const qsizetype rowSlots = items + (m_s.hasFooter ? 1 : 0);
    const int sheets = int(std::max<qsizetype>(1, (rowSlots + perSheet - 1) / perSheet));
    m_sheets.bytes.reserve(items * m_columns * 14 + 65536);

    QVector<qsizetype> offsets;
    QStringList names;
    for (int i = 0; i < sheets; ++i) {
        const qsizetype first = i * perSheet;
        const qsizetype count = std::clamp<qsizetype>(items - first, 0, perSheet);
        names.append(SheetName(m_s.title, i + 1, sheets));
        offsets.append(m_sheets.size());
        writeSheet(first, count, m_s.hasFooter && i == sheets - 1);
    }
    QByteArray head = globals(offsets, names);
    // Streams under 4096 bytes would go to the compound file's mini stream, which some
    // versions of Excel refuse for the workbook.
    const qsizetype size = head.size() + m_sheets.size();
    if (size < 4096)
        m_sheets.bytes.append(QByteArray(4096 - size, '\0'));
    return {head, m_sheets.bytes};
}

} // namespace

QList<QByteArray> BuildXlsWorkbook(const GridSnapshot& snapshot)
{
    return WorkbookBuilder(snapshot).build();
}

} // namespace grid
