/*
 * Translates the grid's display formats into Excel format codes and estimates how wide a value
 * looks under such a code. ExcelFormatCode() is the entry point: it checks that the column's
 * format suits the kind of value, then uses the number or the date translator, or a default. Both
 * translators split a format into codes and literal text, and the text goes through
 * AppendLiteral(), so that Excel does not take its letters for codes.
 */
#include "grid/XlsFormats.h"

#include <QStringList>

#include <cmath>

namespace grid {

namespace {

const QString DefaultDate = QStringLiteral("dd.mm.yyyy");
const QString DefaultTime = QStringLiteral("hh:mm:ss");

// Characters that Excel shows as themselves in a format code without quotes; '.' and ','
// only in date formats, where they are no digit codes.
const QString NumberPlain = QStringLiteral("-+()$: ");
const QString DatePlain = QStringLiteral("-+()$: .,");

// Appends literal text to an Excel format code, quoting what Excel would read as a code.
void AppendLiteral(QString& out, const QString& text, const QString& plain)
{
    // Gathers neighbouring characters so that they share one pair of quotes. In a number format "
    // руб." becomes a bare space and then "руб." in quotes, as '.' is plain only in dates.
    QString quoted;
    auto flush = [&] {
        if (!quoted.isEmpty())
            out += QLatin1Char('"') + quoted + QLatin1Char('"');
        quoted.clear();
    };
    for (QChar c : text) {
        if (plain.contains(c)) {
            flush();
            out += c;
        } else if (c == QLatin1Char('"')) {
            // A quote mark cannot stand inside quotes, so the open run is closed and the mark gets
            // a backslash.
            flush();
            out += QStringLiteral("\\\"");
        } else {
            quoted += c;
        }
    }
    flush();
}

// Splits at ';' outside quotes.
QStringList Sections(const QString& format)
{
    // Starts with one empty section, so last() is valid and the result is never empty. Quotes are
    // kept in the text for NumberSection() to read: 0;'a;b' gives two sections, the second being
    // 'a;b' with its quotes.
    QStringList sections(QString{});
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            sections.append(QString());
            continue;
        }
        sections.last() += c;
    }
    return sections;
}

bool IsPlaceholder(QChar c)
{
    return c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('.') || c == QLatin1Char(',');
}

// Splits the section into pieces, then adds the thousand separator, then joins them. For ",0.00"
// the comma just sets a flag and the pattern is "0.00"; its integer part "0" is padded to "###0"
// and becomes "#,##0", giving "#,##0.00".
QString NumberSection(const QString& section)
{
    // Pieces in order: literal text and digit patterns ("0", "#", ".", ",", "E+00").
    struct Piece
    {
        bool pattern;
        QString text;
    };
    QList<Piece> pieces;
    auto add = [&](bool pattern, QChar c) {
        if (pieces.isEmpty() || pieces.last().pattern != pattern)
            pieces.append({pattern, QString()});
        pieces.last().text += c;
    };
    bool thousands = false;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype end = section.indexOf(c, i + 1);
            // Without a closing quote the rest of the section is text, and i moves to the end to
            // stop the loop.
            const QString text = section.mid(i + 1, end < 0 ? -1 : end - i - 1);
            for (QChar t : text)
                add(false, t);
            i = end < 0 ? section.size() : end;
        } else if (IsPlaceholder(c)) {
            // Dropped from the pattern, so a format that is already "#,##0" is read as "###0" and
            // gets its one comma back.
            if (c == QLatin1Char(','))
                thousands = true;
            else
                add(true, c);
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < section.size()
                   && (section.at(i + 1) == QLatin1Char('+') || section.at(i + 1) == QLatin1Char('-'))
                   && !pieces.isEmpty() && pieces.last().pattern) {
            // The sign is taken along with the E; left to the next turn it would become literal
            // text and split the pattern. An E with no digits before it or no sign after it is
            // plain text.
            add(true, QLatin1Char('E'));
            add(true, section.at(++i));
        } else {
            add(false, c);
        }
    }
    // A comma anywhere in a section asks for thousand separators in the integer digits.
    if (thousands) {
        for (Piece& p : pieces) {
            if (!p.pattern)
                continue;
            // Counts the digits before '.' or E; the separator belongs there and not among the
            // decimals.
            qsizetype intEnd = 0;
            while (intEnd < p.text.size()
                   && (p.text.at(intEnd) == QLatin1Char('0') || p.text.at(intEnd) == QLatin1Char('#')))
                ++intEnd;
            QString digits = p.text.left(intEnd);
            // A pattern such as ".00" has no integer digits and becomes "#,##0.00".
            if (digits.isEmpty())
                digits = QStringLiteral("0");
            // Four digits are the least that leave one to the left of the comma.
            while (digits.size() < 4)
                digits.prepend(QLatin1Char('#'));
            digits.insert(digits.size() - 3, QLatin1Char(','));
            p.text = digits + p.text.mid(intEnd);
            // Only the first pattern of the section gets separators.
            break;
        }
    }
    QString out;
    for (const Piece& p : pieces) {
        if (p.pattern)
            out += p.text;
        else
            AppendLiteral(out, p.text, NumberPlain);
    }
    return out;
}

} // namespace

QString ExcelNumberFormat(const QString& format)
{
    if (format.trimmed().isEmpty())
        return QStringLiteral("General");
    QStringList out;
    // Sections are translated apart, so a comma affects its own section: ",0;-0" becomes
    // "#,##0;-0". An empty section stays empty.
    for (const QString& section : Sections(format))
        out.append(NumberSection(section));
    return out.join(QLatin1Char(';'));
}

// Reads the format from left to right, one run of equal letters at a time: "hh:nn:ss" gives hh,
// ':', mm, ':' and ss. Literal text waits in literal until the next code or the end, which keeps
// it in order and lets neighbouring pieces share quotes.
QString ExcelDateTimeFormat(const QString& format)
{
    QString out;
    QString literal;
    auto flushLiteral = [&] {
        AppendLiteral(out, literal, DatePlain);
        literal.clear();
    };
    auto code = [&](const QString& text) {
        flushLiteral();
        out += text;
    };
    // Codes are matched without regard to case, while literal text is copied from format and keeps
    // its capitals.
    const QString lower = format.toLower();
    for (qsizetype i = 0; i < lower.size();) {
        const QChar c = lower.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype end = lower.indexOf(c, i + 1);
            literal += format.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? lower.size() : end + 1;
            continue;
        }
        // The AM/PM forms are tested before single letters, or their m would be read as a month.
        if (lower.mid(i, 5) == QLatin1String("am/pm")) {
            code(QStringLiteral("AM/PM"));
            i += 5;
            continue;
        }
        if (lower.mid(i, 4) == QLatin1String("ampm")) {
            code(QStringLiteral("AM/PM"));
            i += 4;
            continue;
        }
        if (lower.mid(i, 3) == QLatin1String("a/p")) {
            code(QStringLiteral("A/P"));
            i += 3;
            continue;
        }
        qsizetype run = 1;
        while (i + run < lower.size() && lower.at(i + run) == c)
            ++run;
        // Gives 0 for a character outside Latin-1, such as a Cyrillic letter, which then falls to
        // the default case as text.
        const char letter = c.toLatin1();
        switch (letter) {
        case 'd':
            code(run == 5 ? DefaultDate : run >= 6 ? QStringLiteral("d mmmm yyyy") : QString(run, QLatin1Char('d')));
            break;
        case 'm':
            // Limited to four because Excel shows just the first letter of the month for five.
            code(QString(std::min<qsizetype>(run, 4), QLatin1Char('m')));
            break;
        case 'y':
            code(run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"));
            break;
        case 'h':
            code(QString(std::min<qsizetype>(run, 2), QLatin1Char('h')));
            break;
        case 'n':
            // Excel writes minutes with m too and tells them from months by an h before or an s
            // after.
            code(QString(std::min<qsizetype>(run, 2), QLatin1Char('m')));
            break; // minutes
        case 's':
            code(QString(std::min<qsizetype>(run, 2), QLatin1Char('s')));
            break;
        case 'z':
            // Excel writes fractions of a second as zeros after the point: "ss.zzz" becomes
            // "ss.000".
            code(QString(std::min<qsizetype>(run, 3), QLatin1Char('0')));
            break;
        case 't':
            code(run == 1 ? QStringLiteral("h:mm") : QStringLiteral("h:mm:ss"));
            break;
        case 'c':
            code(DefaultDate + QStringLiteral(" h:mm:ss"));
            break;
        case '/':
            literal += QString(run, QLatin1Char('.'));
            break; // the Russian date separator
        default:
            literal += format.mid(i, run);
            break;
        }
        i += run;
    }
    flushLiteral();
    return out;
}

// Counts characters without formatting the value. For -1234.5 under "#,##0.00" there are 4 digits,
// 1 separator, 3 for the point and decimals and 1 for the sign: 9, as in -1,234.50.
int ExcelShownLength(const QString& code, double value, bool dateTime)
{
    if (code == QLatin1String("General"))
        return int(QString::number(value, 'g', 10).size());
    const QStringList sections = Sections(code);
    // Excel uses the second section for negative numbers, if there is one.
    const QString& section = value < 0 && sections.size() > 1 ? sections.at(1) : sections.first();
    int literal = 0, decimals = 0;
    bool inQuote = false, afterPoint = false;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (c == QLatin1Char('"')) {
            inQuote = !inQuote;
        } else if (c == QLatin1Char('\\') && !inQuote) {
            continue; // the next character is shown as it is
        } else if (dateTime || inQuote) {
            // In a date code each letter counts as one character, so "dd.mm.yyyy" gives 10.
            ++literal;
        } else if (c == QLatin1Char('.')) {
            afterPoint = true;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            decimals += afterPoint ? 1 : 0;
        } else if (c != QLatin1Char(',')) {
            ++literal;
        }
    }
    if (dateTime)
        return literal;
    const double magnitude = std::fabs(value);
    // Below 1 a single digit is counted, which also keeps zero away from log10().
    const int digits = magnitude >= 1 ? int(std::floor(std::log10(magnitude))) + 1 : 1;
    const int groups = section.contains(QLatin1Char(',')) ? (digits - 1) / 3 : 0;
    // With a separate negative section the minus is part of its text and already counted in
    // literal.
    const int sign = value < 0 && sections.size() < 2 ? 1 : 0;
    return digits + groups + (decimals ? decimals + 1 : 0) + sign + literal;
}

QString ExcelFormatCode(XlsValueKind value, DisplayKind column, const QString& format)
{
    const bool hasFormat = !format.trimmed().isEmpty();
    switch (value) {
    case XlsValueKind::Number:
        // A number in a column of another kind gets "General", since a date format would show it
        // as a date.
        return column == DisplayKind::Number ? ExcelNumberFormat(format) : QStringLiteral("General");
    case XlsValueKind::Date:
        if (hasFormat && (column == DisplayKind::Date || column == DisplayKind::DateTime))
            return ExcelDateTimeFormat(format);
        return DefaultDate;
    case XlsValueKind::Time:
        if (hasFormat && column == DisplayKind::Time)
            return ExcelDateTimeFormat(format);
        return DefaultTime;
    case XlsValueKind::DateTime:
        // Shown as the column shows it: a time column shows the time of day only.
        if (hasFormat
            && (column == DisplayKind::Date || column == DisplayKind::DateTime || column == DisplayKind::Time))
            return ExcelDateTimeFormat(format);
        // Without a usable format the column still decides which half of the value is shown; other
        // columns show both.
        if (column == DisplayKind::Date)
            return DefaultDate;
        if (column == DisplayKind::Time)
            return DefaultTime;
        return DefaultDate + QLatin1Char(' ') + DefaultTime;
    }
    return QStringLiteral("General");
}

} // namespace grid
