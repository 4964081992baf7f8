#include "board/NumberEdit.h"

#include "grid/GridFormat.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>

namespace {

bool IsBlank(QChar c, const QLocale& locale)
{
    const QString group = locale.groupSeparator();
    return c.isSpace() || (group.size() == 1 && group.at(0) == c && c != u'.' && c != u',');
}

bool AllDigits(QStringView text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The whole part, grouped by `group` (0 = not grouped): the first group of one to three
// digits, every later one of exactly three.
bool ReadWhole(QStringView text, QChar group, QString* digits)
{
    if (group.isNull()) {
        if (!AllDigits(text))
            return false;
        *digits = text.toString();
        return true;
    }
    const QList<QStringView> parts = text.split(group);
    for (int i = 0; i < parts.size(); ++i) {
        const QStringView part = parts.at(i);
        const bool sized = i == 0 ? (part.size() >= 1 && part.size() <= 3) : part.size() == 3;
        if (!sized || !AllDigits(part))
            return false;
        *digits += part;
    }
    return true;
}

// Reads one number. Blanks (and the locale's own group separator) group digits; of "." and
// ",", one that occurs once, after any of the other, is the decimal separator, and one that
// occurs more than once, or before the other, groups digits. Grouping has to be regular, so
// "1.2.3" or "12 65" are no numbers rather than 123 or 1265.
bool Read(const QString& input, const QLocale& locale, double* number, bool* empty)
{
    *number = 0.0;
    const QString text = input.trimmed();
    *empty = text.isEmpty();
    if (text.isEmpty())
        return true;

    QStringView body(text);
    bool negative = false;
    const QString minus = locale.negativeSign();
    if (body.startsWith(u'-') || body.startsWith(QChar(0x2212))) {
        negative = true;
        body = body.mid(1);
    } else if (!minus.isEmpty() && body.startsWith(minus)) {
        negative = true;
        body = body.mid(minus.size());
    }

    QString normal; // blanks folded to one group mark ' '
    int dots = 0, commas = 0, blanks = 0, lastDot = -1, lastComma = -1;
    for (QChar c : body) {
        if (c >= u'0' && c <= u'9') {
            normal += c;
        } else if (c == u'.') {
            lastDot = int(normal.size());
            ++dots;
            normal += c;
        } else if (c == u',') {
            lastComma = int(normal.size());
            ++commas;
            normal += c;
        } else if (IsBlank(c, locale)) {
            ++blanks;
            normal += u' ';
        } else {
            return false;
        }
    }

    QChar decimal, group;
    if (dots > 0 && commas > 0) {
        decimal = lastDot > lastComma ? u'.' : u',';
        group = decimal == u'.' ? u',' : u'.';
        if ((decimal == u'.' ? dots : commas) != 1)
            return false;
    } else if (dots + commas == 1) {
        decimal = dots ? u'.' : u',';
    } else if (dots > 1 || commas > 1) {
        group = dots ? u'.' : u',';
    }
    if (blanks > 0) {
        if (!group.isNull())
            return false; // two kinds of grouping
        group = u' ';
    }

    const int point = decimal.isNull() ? -1 : int(normal.indexOf(decimal));
    const QStringView whole = point < 0 ? QStringView(normal) : QStringView(normal).left(point);
    const QStringView fraction = point < 0 ? QStringView() : QStringView(normal).mid(point + 1);
    QString wholeDigits;
    if (!(whole.isEmpty() && point >= 0) && !ReadWhole(whole, group, &wholeDigits))
        return false;
    if (!AllDigits(fraction) || fraction.size() > NumberEdit::MaxDecimals)
        return false;
    if (wholeDigits.isEmpty() && fraction.isEmpty())
        return false;
    while (wholeDigits.startsWith(u'0'))
        wholeDigits.remove(0, 1);
    if (wholeDigits.size() > NumberEdit::MaxWholeDigits)
        return false;

    bool ok = false;
    const QString plain = (wholeDigits.isEmpty() ? QStringLiteral("0") : wholeDigits) + u'.'
                          + (fraction.isEmpty() ? QStringLiteral("0") : fraction.toString());
    const double value = plain.toDouble(&ok);
    if (!ok)
        return false;
    *number = negative ? -value : value;
    return true;
}

} // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // No validator: a validator drops the keys it refuses, and a dropped separator turns
    // "12650.5" into 126505. What is typed stays; a text that is no number shows in red.
    connect(this, &QLineEdit::textChanged, this, [this] { updateLook(); });
}

bool NumberEdit::Parse(const QString& text, const QLocale& locale, double* value, bool* empty)
{
    double number = 0;
    bool isEmpty = false;
    const bool ok = Read(text, locale, &number, &isEmpty);
    if (empty)
        *empty = isEmpty;
    if (value)
        *value = ok ? number : 0.0;
    return ok;
}

void NumberEdit::setDisplayFormat(const QString& format)
{
    m_format = format;
    if (!hasFocus())
        showDisplayText();
}

bool NumberEdit::isEmpty() const
{
    return text().trimmed().isEmpty();
}

bool NumberEdit::isValid() const
{
    return Parse(text(), m_locale, nullptr);
}

double NumberEdit::value() const
{
    double number = 0;
    Parse(text(), m_locale, &number);
    return number;
}

void NumberEdit::setValue(double value)
{
    QLocale plain = m_locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    setText(plain.toString(value, 'f', MaxDecimals));
    if (!hasFocus())
        showDisplayText();
}

void NumberEdit::clearValue()
{
    clear();
}

void NumberEdit::showDisplayText()
{
    if (isEmpty()) {
        clear();
        return;
    }
    if (!isValid())
        return; // kept as typed, for the trader to see and correct
    setText(grid::FormatNumber(value(), m_format, m_locale));
}

void NumberEdit::showEditText()
{
    if (isEmpty() || !isValid())
        return;
    QLocale plain = m_locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = plain.toString(value(), 'f', MaxDecimals);
    // Trailing zero decimals are noise while typing.
    const QString point = m_locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(m_locale.zeroDigit()))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    setText(text);
}

void NumberEdit::focusInEvent(QFocusEvent* event)
{
    showEditText();
    QLineEdit::focusInEvent(event);
}

void NumberEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    showDisplayText();
}

void NumberEdit::keyPressEvent(QKeyEvent* event)
{
    // The keypad's decimal key types the locale's decimal separator, whatever the layout
    // puts on it, as the keypad does in Windows number fields.
    if (event->modifiers().testFlag(Qt::KeypadModifier)
        && (event->key() == Qt::Key_Period || event->key() == Qt::Key_Comma)) {
        insert(m_locale.decimalPoint());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void NumberEdit::updateLook()
{
    QPalette pal = palette();
    const QColor text = isValid() ? QApplication::palette(this).color(QPalette::Text) : QColor(Qt::red);
    for (auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Text, text);
    setPalette(pal);
}
