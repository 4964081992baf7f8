#include "board/NumberEdit.h"

#include "grid/GridTypes.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>

#include <algorithm>

namespace {

// A space-like group separator (French, Russian) is also accepted as the plain space that a
// keyboard types.
bool IsGroupChar(QChar c, const QString& group)
{
    if (group.contains(c))
        return true;
    const bool spaceGroup = group == QStringLiteral("\u00A0") || group == QStringLiteral("\u202F")
                            || group == QStringLiteral(" ");
    return spaceGroup && (c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F));
}

enum class Verdict { Invalid, Partial, Complete };

// Checks text against what the editor holds; on Complete or Partial *number is the value
// (0 for a lone minus or an empty text).
Verdict Check(const QString& input, const QLocale& locale, double* number, bool* empty)
{
    const QString text = input.trimmed();
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    const QString minus = locale.negativeSign();
    *number = 0.0;
    *empty = text.isEmpty();
    if (text.isEmpty())
        return Verdict::Complete;

    QString plain;   // digits and '.' only, for the conversion
    int pos = 0;
    bool negative = false;
    if (text.startsWith(minus) || text.startsWith(u'-')) {
        negative = true;
        pos = text.startsWith(minus) ? int(minus.size()) : 1;
    }
    QString wholeDigits;
    int decimals = -1; // -1 = no decimal separator yet
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c >= u'0' && c <= u'9') {
            if (decimals < 0)
                wholeDigits += c;
            else
                ++decimals;
            plain += c;
            ++pos;
        } else if (decimals < 0 && text.mid(pos).startsWith(point)) {
            decimals = 0;
            plain += u'.';
            pos += int(point.size());
        } else if (decimals < 0 && IsGroupChar(c, group)) {
            ++pos; // grouping in the whole part carries no value
        } else {
            return Verdict::Invalid;
        }
    }
    while (wholeDigits.startsWith(u'0'))
        wholeDigits.remove(0, 1);
    const int whole = int(wholeDigits.size());
    if (whole > NumberEdit::MaxWholeDigits || decimals > NumberEdit::MaxDecimals)
        return Verdict::Invalid;
    const bool hasDigit = std::any_of(plain.begin(), plain.end(), [](QChar c) { return c.isDigit(); });
    if (!hasDigit)
        return Verdict::Partial; // "-", "," on the way to a number
    bool ok = false;
    const double value = plain.startsWith(u'.') ? (QStringLiteral("0") + plain).toDouble(&ok) : plain.toDouble(&ok);
    if (!ok)
        return Verdict::Invalid;
    *number = negative ? -value : value;
    return Verdict::Complete;
}

class NumberValidator : public QValidator
{
public:
    NumberValidator(const QLocale& locale, QObject* parent) : QValidator(parent), m_locale(locale) {}

    State validate(QString& input, int&) const override
    {
        double number = 0;
        bool empty = false;
        switch (Check(input, m_locale, &number, &empty)) {
        case Verdict::Invalid: return Invalid;
        case Verdict::Partial: return Intermediate;
        case Verdict::Complete: return Acceptable;
        }
        return Invalid;
    }

private:
    QLocale m_locale;
};

} // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setValidator(new NumberValidator(m_locale, this));
}

bool NumberEdit::Parse(const QString& text, const QLocale& locale, double* value, bool* empty)
{
    double number = 0;
    bool isEmpty = false;
    const Verdict verdict = Check(text, locale, &number, &isEmpty);
    if (empty)
        *empty = isEmpty;
    if (value)
        *value = number;
    return verdict != Verdict::Invalid;
}

void NumberEdit::setDisplayFormat(const QString& format)
{
    m_format = format;
    if (!hasFocus())
        showDisplayText();
}

bool NumberEdit::isEmpty() const
{
    double number = 0;
    bool empty = false;
    Check(text(), m_locale, &number, &empty);
    return empty;
}

double NumberEdit::value() const
{
    double number = 0;
    bool empty = false;
    // A text the editor does not hold (set from code past the validator) counts as no number.
    if (Check(text(), m_locale, &number, &empty) == Verdict::Invalid)
        return 0.0;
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
    setText(grid::FormatNumber(value(), m_format, m_locale));
}

void NumberEdit::showEditText()
{
    if (isEmpty())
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
