/*
 * Turns raw cell values into display text and translates date patterns for Qt. FormatCell picks a
 * formatter from the column's kind and the value's actual type. Numbers with a format go through
 * FormatNumber, which chooses among the positive, negative and zero sections, parses the chosen
 * one and passes the magnitude to FormatAbsolute. Date and time patterns pass through
 * QtDateTimePattern before QLocale renders them. The functions share no state; the locale comes in
 * as an argument.
 */
#include "grid/GridFormat.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <cmath>

namespace grid {

namespace {

// One section of a number format: literal text around a digit pattern.
struct NumberSection
{
    QString prefix;
    QString suffix;
    bool grouping = false;
    int minIntDigits = 0;
    int minDecimals = 0;
    // '0' marks a mandatory decimal and '#' an optional one: "0.0##" gives minDecimals 1 and
    // maxDecimals 3.
    int maxDecimals = 0;
};

// Splits a format at ';' outside quoted literals.
QStringList SplitSections(const QString& format)
{
    // Quotes stay in the pieces because ParseSection needs them to tell literals from
    // placeholders. The last piece is added even when empty, so an empty format still yields one
    // section.
    QStringList sections;
    QString current;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            current += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            current += c;
        } else if (c == u';') {
            sections << current;
            current.clear();
        } else {
            current += c;
        }
    }
    sections << current;
    return sections;
}

bool IsPlaceholder(QChar c)
{
    return c == u'0' || c == u'#' || c == u'.' || c == u',';
}

// Reads a section as prefix, one digit pattern, suffix. The first other character after the
// pattern closes it, and later placeholders are then plain text: "0 #" means one integer digit and
// the suffix " #".
NumberSection ParseSection(const QString& text)
{
    NumberSection s;
    bool inPattern = false;
    bool afterPattern = false;
    bool afterPoint = false;
    QChar quote;
    for (QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (inPattern || afterPattern ? s.suffix : s.prefix) += c;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            if (inPattern) {
                inPattern = false;
                afterPattern = true;
            }
            continue;
        }
        if (IsPlaceholder(c) && !afterPattern) {
            inPattern = true;
            if (c == u'.') {
                afterPoint = true;
            } else if (c == u',') {
                if (!afterPoint)
                    s.grouping = true;
            } else if (afterPoint) {
                // A '0' raises the minimum to its own position, so a '#' before it becomes
                // mandatory too: ".#0" gives a minimum and a maximum of 2.
                ++s.maxDecimals;
                if (c == u'0')
                    s.minDecimals = s.maxDecimals;
            } else if (c == u'0') {
                ++s.minIntDigits;
            }
            continue;
        }
        if (inPattern) {
            inPattern = false;
            afterPattern = true;
        }
        (afterPattern ? s.suffix : s.prefix) += c;
    }
    return s;
}

QString FormatAbsolute(double absValue, const NumberSection& s, const QLocale& baseLocale)
{
    QLocale locale = baseLocale;
    locale.setNumberOptions(s.grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    QString text = locale.toString(absValue, 'f', s.maxDecimals);
    const QString point = locale.decimalPoint();
    const QString zero = locale.zeroDigit();
    int pointPos = s.maxDecimals > 0 ? text.lastIndexOf(point) : -1;
    if (pointPos >= 0) {
        // Optional decimals ('#') are dropped when they are trailing zeros.
        int decimals = s.maxDecimals;
        // With "0.##", 1.5 starts as "1.50" and ends as "1.5"; 2 starts as "2.00", loses both
        // zeros and then the point as well.
        while (decimals > s.minDecimals && text.endsWith(zero)) {
            text.chop(zero.size());
            --decimals;
        }
        if (decimals == 0)
            text.truncate(pointPos);
    }
    const int intEnd = pointPos >= 0 ? pointPos : text.size();
    // Without a '0' in the integer part a lone zero is dropped: "#.00" shows 0.5 as ".50", and "#"
    // shows 0 as an empty text.
    if (s.minIntDigits == 0 && text.left(intEnd) == zero)
        text.remove(0, zero.size());
    else if (!s.grouping) {
        // Pads only ungrouped numbers, since zeros put in front here would get no group
        // separators: "000" shows 7 as "007".
        for (int digits = intEnd; digits < s.minIntDigits; ++digits)
            text.prepend(zero);
    }
    return s.prefix + text + s.suffix;
}

// Serves only to choose the section and the sign; the digits shown are made by QLocale from the
// unrounded value.
double RoundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QString FormatDate(const QDate& date, const QString& pattern, const QLocale& locale)
{
    if (pattern.isEmpty())
        return locale.toString(date, QLocale::ShortFormat);
    return locale.toString(date, QtDateTimePattern(pattern));
}

QString FormatTime(const QTime& time, const QString& pattern, const QLocale& locale)
{
    return locale.toString(time, pattern.isEmpty() ? QStringLiteral("HH:mm:ss") : QtDateTimePattern(pattern));
}

QString FormatDateTime(const QDateTime& value, const QString& pattern, const QLocale& locale)
{
    if (!pattern.isEmpty())
        return locale.toString(value, QtDateTimePattern(pattern));
    // Like the classic date-time text: the time part is left out at midnight.
    QString text = locale.toString(value.date(), QLocale::ShortFormat);
    if (value.time() != QTime(0, 0))
        text += u' ' + locale.toString(value.time(), QStringLiteral("HH:mm:ss"));
    return text;
}

QString PlainNumber(const QVariant& value, const QLocale& baseLocale)
{
    QLocale locale = baseLocale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // A double carries 15 decimal digits reliably, so 0.1 + 0.2 reads as 0.3 without binary
        // noise at the end.
        return locale.toString(value.toDouble(), 'g', 15);
    // Unsigned values have their own branch because the largest 64-bit ones do not fit
    // toLongLong().
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return locale.toString(value.toULongLong());
    default:
        return locale.toString(value.toLongLong());
    }
}

} // namespace

bool IsNumeric(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

QString FormatNumber(double value, const QString& format, const QLocale& locale)
{
    if (std::isnan(value))
        return QString();
    if (format.isEmpty())
        return PlainNumber(value, locale);
    const QStringList sections = SplitSections(format);
    const NumberSection positive = ParseSection(sections.value(0));
    // The sign is decided on the value as shown, so that -0.001 shown with two decimals
    // reads "0.00" rather than "-0.00".
    const double shown = RoundTo(value, positive.maxDecimals);
    // The rounded value decides here, so -0.001 with "0.00;-0.00;nil" counts as zero and shows
    // "nil".
    if (shown == 0.0 && sections.size() >= 3 && !sections.at(2).isEmpty())
        return FormatAbsolute(0.0, ParseSection(sections.at(2)), locale);
    if (shown < 0.0) {
        // The negative section brings its own sign as literal text, as in ",0;-,0", so only the
        // magnitude is passed on. When it is missing or empty, the locale's minus goes in front of
        // the positive section instead.
        if (sections.size() >= 2 && !sections.at(1).isEmpty()) {
            const NumberSection negative = ParseSection(sections.at(1));
            // The negative section may show fewer decimals than the positive one. With "0.0;-0",
            // -0.4 is still negative at one decimal but would read "-0" here, so it is shown as
            // "0.0".
            if (RoundTo(-value, negative.maxDecimals) != 0.0)
                return FormatAbsolute(-value, negative, locale);
            return FormatAbsolute(0.0, positive, locale);
        }
        return locale.negativeSign() + FormatAbsolute(-value, positive, locale);
    }
    // The literal 0.0 removes the sign of a negative zero or of a tiny negative value.
    return FormatAbsolute(shown == 0.0 ? 0.0 : value, positive, locale);
}

// Reads the pattern as runs of one repeated letter, ignoring case. Separators do not end the
// "after an hour" state, but another date or time part does: "hh:mm dd.mm.yyyy" becomes "HH:mm
// dd.MM.yyyy".
QString QtDateTimePattern(const QString& delphi)
{
    QString out;
    bool afterHour = false;
    int i = 0;
    auto literal = [&out](QChar c) {
        if (c.isLetter())
            out += u'\'' + QString(c) + u'\'';
        else if (c == u'\'')
            out += QStringLiteral("''");
        else
            out += c;
    };
    while (i < delphi.size()) {
        const QChar c = delphi.at(i).toLower();
        int run = 1;
        while (i + run < delphi.size() && delphi.at(i + run).toLower() == c)
            ++run;
        // "m" means minutes only right after an hour: another part in between ends that.
        if (QStringView(u"dynsz").contains(c))
            afterHour = false;
        switch (c.unicode()) {
        case 'd':
            out += QString(qMin(run, 4), u'd');
            break;
        case 'y':
            // Qt has only two-digit and four-digit years, so other run lengths are brought to one
            // of these.
            out += run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            break;
        case 'h':
            out += QString(qMin(run, 2), u'H');
            afterHour = true;
            break;
        case 'n':
            out += QString(qMin(run, 2), u'm');
            break;
        case 'm':
            // Minutes have at most two digits, so "mmm" is a month name even after an hour.
            if (afterHour && run <= 2)
                out += QString(run, u'm');
            else
                out += QString(qMin(run, 4), u'M');
            afterHour = false;
            break;
        case 's':
            out += QString(qMin(run, 2), u's');
            break;
        case 'z':
            out += run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
            break;
        default:
            for (int k = 0; k < run; ++k)
                literal(delphi.at(i + k));
            break;
        }
        i += run;
    }
    return out;
}

// The column's kind applies only when the value's type fits it. Otherwise the first switch is left
// by break, and the second one formats by the value's own type.
QString FormatCell(const QVariant& value, const GridColumn& column, const QLocale& locale)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (column.kind) {
    case DisplayKind::Number:
        if (IsNumeric(value)) {
            // Skipping the conversion to double keeps 64-bit integers exact; above 2^53 a double
            // would lose digits.
            if (column.format.isEmpty())
                return PlainNumber(value, locale);
            return FormatNumber(value.toDouble(), column.format, locale);
        }
        if (value.typeId() == QMetaType::QString) {
            bool ok = false;
            const double number = value.toString().toDouble(&ok);
            if (ok)
                return FormatNumber(number, column.format, locale);
        }
        break;
    case DisplayKind::Date:
        if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime)
            return FormatDate(value.toDate(), column.format, locale);
        break;
    case DisplayKind::Time:
        if (value.typeId() == QMetaType::QTime || value.typeId() == QMetaType::QDateTime)
            return FormatTime(value.toTime(), column.format, locale);
        break;
    case DisplayKind::DateTime:
        if (value.typeId() == QMetaType::QDateTime)
            return FormatDateTime(value.toDateTime(), column.format, locale);
        // The date is taken at the start of its day, so without a pattern the time part is
        // normally left out.
        if (value.typeId() == QMetaType::QDate)
            return FormatDateTime(value.toDate().startOfDay(), column.format, locale);
        break;
    case DisplayKind::Text:
        break;
    }
    // A value of another type than the column expects shows in its own type's default look.
    switch (value.typeId()) {
    case QMetaType::QDate:
        return FormatDate(value.toDate(), QString(), locale);
    case QMetaType::QTime:
        return FormatTime(value.toTime(), QString(), locale);
    case QMetaType::QDateTime:
        return FormatDateTime(value.toDateTime(), QString(), locale);
    default:
        if (IsNumeric(value))
            return PlainNumber(value, locale);
        return value.toString();
    }
}

} // namespace grid
