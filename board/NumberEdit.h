#pragma once

#include <QLineEdit>
#include <QLocale>

// A number editor for amounts and rates: while it has the focus it shows the number as it is
// being typed; otherwise the number in its display format (",0.00;-,0.00"). Both "." and ","
// serve as the decimal separator whatever the locale, and digits may be grouped by blanks,
// by the locale's separator, or by whichever of "." and "," is not the decimal one. Nothing
// typed or pasted is dropped or rewritten: a text that does not read as exactly one number
// (at most two decimals and 13 whole digits) stays as typed, is drawn in red, and counts as
// no number, so that the dialog refuses it with the field's message. Empty means no number;
// value() then gives 0.
class NumberEdit : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int MaxDecimals = 2;
    static constexpr int MaxWholeDigits = 13;

    explicit NumberEdit(QWidget* parent = nullptr);

    void setDisplayFormat(const QString& format);
    QString displayFormat() const { return m_format; }

    bool isEmpty() const;
    // True when the text is empty or reads as exactly one number.
    bool isValid() const;
    // The number; 0 when the text is empty or does not read as a number.
    double value() const;
    void setValue(double value);
    void clearValue();

    // Reads text as the editor does; false when it is not exactly one number that the
    // editor holds. An empty text reads as 0 with *empty set.
    static bool Parse(const QString& text, const QLocale& locale, double* value, bool* empty = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showDisplayText();
    void showEditText();
    void updateLook();

    QString m_format = QStringLiteral(",0.00;-,0.00");
    QLocale m_locale;
};
