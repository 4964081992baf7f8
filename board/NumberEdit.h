#pragma once

#include <QLineEdit>
#include <QLocale>

// A number editor for amounts and rates: while it has the focus it shows the plain number
// being typed; otherwise the number in its display format (",0.00;-,0.00"). It accepts
// digits, a leading minus, the locale's decimal separator and digit grouping, at most two
// decimals and 13 whole digits: input it could not hold exactly is refused as typed, never
// rounded into another number. Empty means no number; value() then gives 0.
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
    double value() const;
    void setValue(double value);
    void clearValue();

    // Parses text as the editor accepts it; false when it is not a number the editor holds.
    static bool Parse(const QString& text, const QLocale& locale, double* value, bool* empty = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showDisplayText();
    void showEditText();

    QString m_format = QStringLiteral(",0.00;-,0.00");
    QLocale m_locale;
};
