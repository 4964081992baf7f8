/*
 * Works out the shape of an exported sheet before it is written: which band covers each header
 * cell, which header cells are merged, how wide the columns are and how high the header rows.
 * PlanSheetLayout() runs the steps in a fixed order, as header heights depend on both the band map
 * and the finished widths. SheetName() stands apart and turns a title into a name that Excel
 * accepts.
 */
#include "grid/XlsLayout.h"

#include "grid/GridFormat.h"
#include "grid/XlsFormats.h"
#include "grid/XlsWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace grid::xls {

namespace {

constexpr int MaxSheetName = 31;

// Fills bandAt, which holds for each band level and column the index of the band there, or -1. The
// column captions are one more header row, below the levels, with no entry in bandAt.
void PlanHeader(const GridSnapshot& s, SheetLayout& l)
{
    const int levels = std::max(0, s.bandLevels);
    l.headerRows = levels + 1;
    // Equality is refused too, so that at least one row is left below the header.
    if (l.headerRows >= XlsMaxSheetRows)
        throw std::runtime_error("Слишком много строк заголовка для листа Excel.");
    l.bandAt.fill(QVector<int>(l.columns, -1), levels);
    for (int i = 0; i < s.bands.size(); ++i) {
        const SheetBand& band = s.bands.at(i);
        // Bands are cut to the sheet: first column -1 with 3 columns covers columns 0 and 1. One
        // with nothing left, or on a level that does not exist, is skipped.
        const int first = std::max(0, band.firstColumn);
        const int last = std::min(l.columns, band.firstColumn + band.columnCount) - 1;
        if (band.level < 0 || band.level >= levels || last < first)
            continue;
        for (int c = first; c <= last; ++c)
            l.bandAt[band.level][c] = i;
    }
    // A band without sub-bands below it reaches down to the column captions.
    for (int level = 1; level < levels; ++level) {
        for (int c = 0; c < l.columns; ++c) {
            if (l.bandAt[level][c] >= 0)
                continue;
            // Levels are filled from the top, so a band copied down to level 1 can go on to level
            // 2 in the next round.
            const int above = l.bandAt[level - 1][c];
            if (above < 0)
                continue;
            const SheetBand& band = s.bands.at(above);
            // The band goes down only if all its columns are free here. With a sub-band under half
            // of them, the other half stays at -1, because the band's cells would no longer form a
            // rectangle to merge.
            bool free = true;
            for (int k = std::max(0, band.firstColumn); k < std::min(l.columns, band.firstColumn + band.columnCount);
                 ++k)
                free = free && l.bandAt[level][k] < 0;
            if (free) {
                for (int k = std::max(0, band.firstColumn);
                     k < std::min(l.columns, band.firstColumn + band.columnCount); ++k)
                    l.bandAt[level][k] = above;
            }
        }
    }
    // Finds the rectangle each band covers after the filling above; run earlier, it would miss the
    // levels a band was extended to. A band of a single cell needs no merge.
    for (int i = 0; i < s.bands.size(); ++i) {
        int top = -1, bottom = -1, left = -1, right = -1;
        for (int level = 0; level < levels; ++level) {
            for (int c = 0; c < l.columns; ++c) {
                if (l.bandAt[level][c] != i)
                    continue;
                top = top < 0 ? level : top;
                bottom = level;
                left = left < 0 ? c : std::min(left, c);
                right = std::max(right, c);
            }
        }
        if (top >= 0 && (bottom > top || right > left))
            l.headerMerges.append({quint16(top), quint16(bottom), quint16(left), quint16(right)});
    }
}

// Column widths: the grid's, but never so narrow that Excel shows "###" instead of a number
// or a date that the grid shows.
void PlanWidths(const GridSnapshot& s, SheetLayout& l)
{
    // Sums up the values of one column, so that a width is worked out once per column and not for
    // each cell. Text leaves no trace here and so never widens a column.
    struct Extent
    {
        double largest = 0; // magnitude
        bool negative = false, numbers = false, dates = false, times = false, stamps = false;
        void add(const QVariant& v)
        {
            if (IsNumeric(v)) {
                const double d = v.toDouble();
                // Infinity and NaN have no count of digits and would spoil the maximum.
                if (std::isfinite(d)) {
                    numbers = true;
                    largest = std::max(largest, std::fabs(d));
                    negative = negative || d < 0;
                }
                return;
            }
            switch (v.typeId()) {
            case QMetaType::QDate:
                dates = true;
                break;
            case QMetaType::QTime:
                times = true;
                break;
            case QMetaType::QDateTime:
                stamps = true;
                break;
            default:
                break;
            }
        }
        int chars(DisplayKind kind, const QString& format) const
        {
            int n = 0;
            if (numbers) {
                const QString code = ExcelFormatCode(XlsValueKind::Number, kind, format);
                // The largest magnitude and the minus sign may come from different cells: 5000 and
                // -3 are measured as -5000, which leaves room for both.
                n = std::max(n, ExcelShownLength(code, negative ? -largest : largest, false));
            }
            const std::pair<bool, XlsValueKind> other[] = {
                {dates, XlsValueKind::Date}, {times, XlsValueKind::Time}, {stamps, XlsValueKind::DateTime}};
            for (const auto& [present, value] : other) {
                // The value passed is 0 because the length of a date depends on its code alone.
                if (present)
                    n = std::max(n, ExcelShownLength(ExcelFormatCode(value, kind, format), 0, true));
            }
            return n;
        }
    };
    QVector<Extent> cells(l.columns), footer(l.columns);
    for (const SheetRow& row : s.rows) {
        // Group rows are left out, and cells beyond the last column are ignored.
        const qsizetype n = row.isGroup ? 0 : std::min<qsizetype>(row.cells.size(), l.columns);
        for (qsizetype c = 0; c < n; ++c)
            cells[c].add(row.cells.at(c));
    }
    if (s.hasFooter) {
        for (int c = 0; c < std::min<int>(l.columns, s.footer.size()); ++c)
            footer[c].add(s.footer.at(c));
    }
    l.widths.resize(l.columns);
    for (int c = 0; c < l.columns; ++c) {
        const SheetColumn& col = s.columns.at(c);
        // Excel's width unit is 1/256 of a digit of its default font, about 7 px, with 5 px
        // of padding; the footer's bold font takes about one character more.
        const int grid = (std::max(0, col.widthPx) * 256 + 3) / 7;
        // Footer values are measured as numbers with their own format, whatever the column's kind.
        const int shown = std::max(cells[c].chars(col.kind, col.format),
                                   footer[c].chars(DisplayKind::Number, s.footerFormat.value(c))
                                       + (footer[c].numbers ? 1 : 0));
        // One character is added as a margin: 9 characters need 2560 units, so a 60 px column,
        // 2194 units from the grid, is widened. With nothing to measure, the grid's width stands.
        const int needed = shown > 0 ? shown * 256 + 256 : 0;
        // Excel allows a column at most 255 characters.
        l.widths[c] = std::min(255 * 256, std::max(grid, needed));
    }

    // Header captions wrap within their cells, as in the grid; rows that need more than
    // one line get the height for it, since Excel does not fit rows to text on opening.
    auto lines = [](const QString& caption, int width) {
        // One character is taken off for padding, and at least one is left to divide by. At width
        // 2560 a line holds 9 characters, so a caption of 20 counts as 23 and takes 3 lines.
        const double perLine = std::max(1.0, width / 256.0 - 1.0);
        return std::clamp(int(std::ceil(caption.size() * 1.15 / perLine)), 1, 4);
    };
    l.headerHeights.fill(0, l.headerRows);
    for (int level = 0; level < l.headerRows; ++level) {
        int most = 1;
        for (int c = 0; c < l.columns; ++c) {
            // The caption row is handled first because bandAt has no row for it.
            if (level == l.headerRows - 1) {
                most = std::max(most, lines(s.columns.at(c).caption, l.widths.at(c)));
                continue;
            }
            const int band = l.bandAt[level][c];
            const bool captionCell = l.isBandCaption(level, c);
            // A band that spans several levels has their joint height, so it does not stretch any
            // of them. The first test also keeps level + 1 within bandAt.
            const bool oneLevel = level + 1 >= l.headerRows - 1 || l.bandAt[level + 1][c] != band;
            if (!captionCell || !oneLevel)
                continue;
            // A band's caption wraps within the joint width of its columns.
            int width = 0;
            for (int k = c; k < l.columns && l.bandAt[level][k] == band; ++k)
                width += l.widths.at(k);
            most = std::max(most, lines(s.bands.at(band).caption, width));
        }
        // Rows with one line keep the height 0 they were filled with.
        if (most > 1)
            l.headerHeights[level] = most * 260;
    }
}

} // namespace

// True for the top left cell of a band's area, where neither the cell to the left nor the one
// above belongs to the same band. The level must be a band level, not the caption row.
bool SheetLayout::isBandCaption(int level, int column) const
{
    const int band = bandAt[level][column];
    return band >= 0 && (column == 0 || bandAt[level][column - 1] != band)
           && (level == 0 || bandAt[level - 1][column] != band);
}

SheetLayout PlanSheetLayout(const GridSnapshot& snapshot)
{
    SheetLayout layout;
    layout.columns = int(snapshot.columns.size());
    // Has to come first: PlanWidths() reads headerRows and bandAt.
    PlanHeader(snapshot, layout);
    PlanWidths(snapshot, layout);
    return layout;
}

// Sheet names: at most 31 characters, none of []:*?/\, no quote at either end.
QString SheetName(const QString& title, int number, int count)
{
    QString base = title;
    for (QChar c : QStringLiteral("[]:*?/\\"))
        base.remove(c);
    // Runs before the quotes are stripped, so that a quote behind outer spaces is at the end and
    // gets found.
    base = base.simplified();
    while (base.startsWith(QLatin1Char('\'')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('\'')))
        base.chop(1);
    // A title made up of forbidden characters leaves nothing, and the sheet is named by its
    // number.
    if (base.isEmpty())
        return QStringLiteral("Лист%1").arg(number);
    if (count == 1)
        return base.left(MaxSheetName);
    // The number is never cut off: " 12" takes 3 characters and leaves 28 for the title. Trimming
    // avoids two spaces where the cut falls after a word.
    const QString suffix = QStringLiteral(" %1").arg(number);
    return base.left(MaxSheetName - suffix.size()).trimmed() + suffix;
}

} // namespace grid::xls
