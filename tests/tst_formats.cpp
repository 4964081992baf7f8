// Formats and number reading without a database: number formats and their sections, a cell's
// text by column kind and value type, the one rule for which values are numbers, date
// patterns, the spreadsheet's format codes, the number editor's reading of typed text, and
// the date field's return to its last date after a text that is none.
#include "board/NumberEdit.h"
#include "grid/GridFormat.h"
#include "grid/XlsFormats.h"
#include "supervision/NullableDateEdit.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>

using grid::DisplayKind;
using grid::GridColumn;
using grid::XlsValueKind;

namespace {

// Any name but "ru" gives US English, so a misspelt locale in a row does not fail by itself but
// runs as "en".
QLocale LocaleNamed(const QString& name)
{
    return name == QLatin1String("ru") ? QLocale(QLocale::Russian, QLocale::Russia)
                                       : QLocale(QLocale::English, QLocale::UnitedStates);
}

// The no-break space that groups digits in the Russian texts. It is written as an escape because
// in the source it would look like an ordinary blank, which compares as different.
const QString Nb = QStringLiteral("\u00A0");

} // namespace

// Checks the rules by which values become text and typed text becomes values. Nearly all of it is
// table-driven: a _data slot fills rows and the slot of the same name runs once per row, so a new
// case is normally just a new row. Enum values travel through the tables as int and are cast back
// before the call. Locales travel as short names that LocaleNamed turns into a QLocale, which
// keeps the results independent of the machine's own locale. The last pair drives a real date
// field with key presses instead of calling a function.
class TstFormats : public QObject
{
    Q_OBJECT

private slots:
    // A format holds up to three sections parted by semicolons: for positive, negative and zero
    // values. The rows pin which section is chosen and what happens when one is absent.
    void numberFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("no format: plain, ungrouped") << "en"
                                                     << "" << 1234.5 << "1234.5";
        // NaN gives an empty text even with a format that demands digits.
        QTest::newRow("not a number shows nothing") << "en"
                                                    << ",0.00" << nan << "";
        // Without a negative section the first one formats the magnitude and a minus is put before
        // it.
        QTest::newRow("one section: sign in front") << "en"
                                                    << ",0.00" << -1234.5 << "-1,234.50";
        // The negative section gets the magnitude only; the sign is whatever the section itself
        // writes, here the brackets.
        QTest::newRow("negative section") << "en"
                                          << ",0.00;(,0.00)" << -1234.5 << "(1,234.50)";
        // The two sections differ in decimals to show which one is used: -0.4 in "-,0" rounds to
        // 0, so the value falls back to the first section and gives "0.00", not "-0".
        QTest::newRow("negative rounding to zero shows as zero") << "en"
                                                                 << ",0.00;-,0" << -0.4 << "0.00";
        QTest::newRow("zero section") << "ru"
                                      << ",0.00;-,0.00;ноль" << 0.0 << "ноль";
        // With a third section the same fallback goes there: -0.001 rounds to 0.00 at two decimals
        // and is shown as "zero".
        QTest::newRow("zero section for what rounds to zero") << "en"
                                                              << ",0.00;-,0.00;zero" << -0.001 << "zero";
        // "#" after the point is a digit shown only when needed; with none left the point goes as
        // well, so 2 is not "2.".
        QTest::newRow("optional decimals dropped") << "en"
                                                   << ",0.##" << 2.0 << "2";
        QTest::newRow("optional decimals kept") << "en"
                                                << ",0.##" << 1.5 << "1.5";
        QTest::newRow("no grouping") << "en"
                                     << "0.00" << 1234.5 << "1234.50";
        // With no "0" before the point the whole part of 0.5 is left out altogether.
        QTest::newRow("no whole digit asked") << "en"
                                              << "#.00" << 0.5 << ".50";
        QTest::newRow("leading zeros") << "en"
                                       << "000" << 7.0 << "007";
        QTest::newRow("literal prefix") << "ru"
                                        << "Итого: ,0" << 1234.0 << "Итого: 1" + Nb + "234";
        // The point in the suffix comes after the number's digits and is plain text, not a second
        // decimal point.
        QTest::newRow("literal suffix") << "en"
                                        << ",0 руб." << 5.0 << "5 руб.";
        // Quotes protect the semicolon from the split into sections and are themselves dropped
        // from the output.
        QTest::newRow("quoted semicolon is no section") << "en"
                                                        << "\"x;y\",0" << 5.0 << "x;y5";
        QTest::newRow("ru separators") << "ru"
                                       << ",0.00" << 1234567.891 << "1" + Nb + "234" + Nb + "567,89";
    }

    void numberFormat()
    {
        QFETCH(QString, locale);
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(grid::FormatNumber(value, format, LocaleNamed(locale)), expected);
    }

    void cellText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        const int number = int(DisplayKind::Number), text = int(DisplayKind::Text), date = int(DisplayKind::Date),
                  time = int(DisplayKind::Time), dateTime = int(DisplayKind::DateTime);
        const QDate day(2026, 2, 3);
        QTest::newRow("no value") << "en" << number << ",0" << QVariant() << "";
        // This variant has a type but no value. It must be blank like an invalid one, since
        // converting it would give 0.
        QTest::newRow("null double") << "en" << number << ",0" << QVariant(QMetaType::fromType<double>()) << "";
        // fromValue keeps the type short; the plain constructor would have made it an int and
        // tested nothing new.
        QTest::newRow("short") << "en" << number << ",0" << QVariant::fromValue<short>(-1234) << "-1,234";
        // All 13 digits must appear, with no exponent form.
        QTest::newRow("big integer, no format")
            << "en" << number << "" << QVariant(qlonglong(1234567890123)) << "1234567890123";
        // Text in a number column is read and formatted if it is a number, although IsNumeric says
        // false for the same kind of value.
        QTest::newRow("number held as text")
            << "en" << number << ",0.00" << QVariant(QStringLiteral("1234.5")) << "1,234.50";
        QTest::newRow("text that is no number")
            << "en" << number << ",0.00" << QVariant(QStringLiteral("abc")) << "abc";
        // QVariant can convert a bool to a number, so without a check of the type this would come
        // out as "1.00".
        QTest::newRow("bool is text, not a number") << "en" << number << ",0.00" << QVariant(true) << "true";
        QTest::newRow("number in a text column") << "en" << text << "" << QVariant(1234.5) << "1234.5";
        QTest::newRow("date in a text column") << "ru" << text << "" << QVariant(day) << "03.02.2026";
        // The column's kind decides: a date column drops the time of a timestamp.
        QTest::newRow("date of a timestamp")
            << "en" << date << "dd.mm.yyyy" << QVariant(QDateTime(day, QTime(8, 1, 2))) << "03.02.2026";
        // The reverse case: a bare day has no time, and no made-up 00:00:00 is added.
        QTest::newRow("day in a date-time column") << "ru" << dateTime << "" << QVariant(day) << "03.02.2026";
        QTest::newRow("timestamp") << "ru" << dateTime << "" << QVariant(QDateTime(day, QTime(8, 1, 2)))
                                   << "03.02.2026 08:01:02";
        QTest::newRow("timestamp with a pattern")
            << "en" << dateTime << "dd.mm.yy hh:nn" << QVariant(QDateTime(day, QTime(8, 1, 2))) << "03.02.26 08:01";
        // Text is not parsed as a time; it passes through as it is.
        QTest::newRow("text in a time column") << "en" << time << "" << QVariant(QStringLiteral("12:00")) << "12:00";
    }

    void cellText()
    {
        QFETCH(QString, locale);
        QFETCH(int, kind);
        QFETCH(QString, format);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        GridColumn column;
        column.kind = DisplayKind(kind);
        column.format = format;
        QCOMPARE(grid::FormatCell(value, column, LocaleNamed(locale)), expected);
    }

    // Display, sorting, summaries and the .xls cells all ask IsNumeric.
    void whichValuesAreNumbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("numeric");
        QTest::newRow("int") << QVariant(1) << true;
        QTest::newRow("uint") << QVariant(1u) << true;
        QTest::newRow("qlonglong") << QVariant(qlonglong(1)) << true;
        QTest::newRow("qulonglong") << QVariant(qulonglong(1)) << true;
        QTest::newRow("double") << QVariant(1.5) << true;
        QTest::newRow("float") << QVariant(1.5f) << true;
        QTest::newRow("short") << QVariant::fromValue<short>(1) << true;
        QTest::newRow("ushort") << QVariant::fromValue<ushort>(1) << true;
        QTest::newRow("long") << QVariant::fromValue<long>(1) << true;
        QTest::newRow("ulong") << QVariant::fromValue<ulong>(1) << true;
        // A bool converts to a number just as text like "5" does, so being convertible is not
        // enough to count as numeric.
        QTest::newRow("bool") << QVariant(true) << false;
        QTest::newRow("text of a number") << QVariant(QStringLiteral("5")) << false;
        QTest::newRow("date") << QVariant(QDate(2026, 1, 1)) << false;
        QTest::newRow("no value") << QVariant() << false;
    }

    void whichValuesAreNumbers()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, numeric);
        QCOMPARE(grid::IsNumeric(value), numeric);
    }

    // The main difference is the letter m. Qt keeps "MM" for months and "mm" for minutes, while
    // the classic pattern ignores case and uses m for both, so the meaning has to come from the
    // neighbouring parts.
    void dateTimePattern_data()
    {
        QTest::addColumn<QString>("classic");
        QTest::addColumn<QString>("qt");
        QTest::newRow("day") << "dd.mm.yyyy"
                             << "dd.MM.yyyy";
        QTest::newRow("capitals") << "DD.MM.YYYY"
                                  << "dd.MM.yyyy";
        QTest::newRow("short year, single digits") << "d/m/yy"
                                                   << "d/M/yy";
        QTest::newRow("minutes as n") << "hh:nn:ss"
                                      << "HH:mm:ss";
        QTest::newRow("m after an hour is minutes") << "hh:mm"
                                                    << "HH:mm";
        // The hour affects only an m that follows it directly; here a day stands between, so mm is
        // the month again.
        QTest::newRow("month after a time") << "hh:nn dd.mm"
                                            << "HH:mm dd.MM";
        QTest::newRow("month name") << "d mmmm yyyy"
                                    << "d MMMM yyyy";
        QTest::newRow("milliseconds") << "hh:nn:ss.zzz"
                                      << "HH:mm:ss.zzz";
        // Unquoted, t would make Qt print the time zone.
        QTest::newRow("other letters are literal") << "dd t"
                                                   << "dd 't'";
    }

    void dateTimePattern()
    {
        QFETCH(QString, classic);
        QFETCH(QString, qt);
        QCOMPARE(grid::QtDateTimePattern(classic), qt);
    }

    // The value column is the type the cell holds and the column column is the kind declared for
    // the grid; the two can differ, and the rows show which one decides.
    void excelFormatCodes_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("excel");
        const int num = int(XlsValueKind::Number), date = int(XlsValueKind::Date), time = int(XlsValueKind::Time),
                  stamp = int(XlsValueKind::DateTime);
        // The leading comma that asks for grouping becomes "#,##0" in each section.
        QTest::newRow("ids") << num << int(DisplayKind::Number) << ",0;-,0"
                             << "#,##0;-#,##0";
        QTest::newRow("amounts") << num << int(DisplayKind::Number) << ",0.00;-,0.00"
                                 << "#,##0.00;-#,##0.00";
        QTest::newRow("no format") << num << int(DisplayKind::Number) << ""
                                   << "General";
        // A format that already has the spreadsheet's grouping must not get it twice.
        QTest::newRow("excel style kept") << num << int(DisplayKind::Number) << "#,##0.00"
                                          << "#,##0.00";
        // Only the letters are put in quotes; the colon and the blank stay outside.
        QTest::newRow("literal text") << num << int(DisplayKind::Number) << "Итого: ,0"
                                      << "\"Итого\": #,##0";
        QTest::newRow("number in text column") << num << int(DisplayKind::Text) << ""
                                               << "General";
        QTest::newRow("day") << date << int(DisplayKind::Date) << "dd.mm.yyyy"
                             << "dd.mm.yyyy";
        QTest::newRow("day default") << date << int(DisplayKind::Date) << ""
                                     << "dd.mm.yyyy";
        // Slashes become points, so the day has the same separator as the default pattern.
        QTest::newRow("day slashes") << date << int(DisplayKind::Date) << "d/m/yy"
                                     << "d.m.yy";
        QTest::newRow("time default") << time << int(DisplayKind::Time) << ""
                                      << "hh:mm:ss";
        // The spreadsheet has no n for minutes; it reads m after an hour as minutes.
        QTest::newRow("time minutes as n") << time << int(DisplayKind::Time) << "hh:nn"
                                           << "hh:mm";
        QTest::newRow("stamp") << stamp << int(DisplayKind::DateTime) << "dd.mm.yyyy hh:nn:ss"
                               << "dd.mm.yyyy hh:mm:ss";
        // The default follows the column's kind, not the value: a timestamp shows only its day
        // here and only its time in the next row.
        QTest::newRow("stamp in date column") << stamp << int(DisplayKind::Date) << ""
                                              << "dd.mm.yyyy";
        QTest::newRow("stamp in time column") << stamp << int(DisplayKind::Time) << ""
                                              << "hh:mm:ss";
        // Single quotes are the classic style. The letter is quoted again in the spreadsheet's
        // double quotes, and the point stays outside them.
        QTest::newRow("year word") << date << int(DisplayKind::Date) << "yyyy 'г.'"
                                   << "yyyy \"г\".";
    }

    void excelFormatCodes()
    {
        QFETCH(int, value);
        QFETCH(int, column);
        QFETCH(QString, format);
        QFETCH(QString, excel);
        QCOMPARE(grid::ExcelFormatCode(XlsValueKind(value), DisplayKind(column), format), excel);
    }

    // How the number editor reads a text, apart from its widget: separators, signs, grouping
    // and the limits of an amount.
    void readsNumbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("empty");
        // Blank text is a success with value 0, and only the empty flag tells it from a typed 0.
        QTest::newRow("blank is empty") << "en"
                                        << " \t" << true << 0.0 << true;
        // A separator that occurs twice can only be grouping, which leaves the point as the
        // decimal one.
        QTest::newRow("grouped with decimals") << "en"
                                               << "1,234,567.89" << true << 1234567.89 << false;
        // The blank already groups, so the comma is decimal even in the English locale.
        QTest::newRow("blank groups, comma decimal") << "en"
                                                     << "1 234,5" << true << 1234.5 << false;
        QTest::newRow("no-break space groups") << "ru"
                                               << "1" + Nb + "234" << true << 1234.0 << false;
        QTest::newRow("minus sign character") << "en"
                                              << "\u22125" << true << -5.0 << false;
        QTest::newRow("negative, ru") << "ru"
                                      << "-1 234,5" << true << -1234.5 << false;
        QTest::newRow("leading zeros") << "en"
                                       << "007" << true << 7.0 << false;
        QTest::newRow("decimals only") << "en"
                                       << "0,05" << true << 0.05 << false;
        // 17 digits are typed, but without the four zeros 13 remain, which is the limit.
        QTest::newRow("leading zeros do not count as digits")
            << "en"
            << "00001234567890123" << true << 1234567890123.0 << false;
        // Every group after the first needs exactly three digits; "34" has two.
        QTest::newRow("irregular groups") << "en"
                                          << "12,34,567" << false << 0.0 << false;
        QTest::newRow("sign alone") << "en"
                                    << "-" << false << 0.0 << false;
        QTest::newRow("separator alone") << "en"
                                         << "." << false << 0.0 << false;
        QTest::newRow("plus sign") << "en"
                                   << "+5" << false << 0.0 << false;
        QTest::newRow("apostrophe groups") << "en"
                                           << "1'234" << false << 0.0 << false;
        // This could mean 1.234 or 1234, so it is refused even in English, where the comma usually
        // groups.
        QTest::newRow("one comma and three digits is no amount") << "en"
                                                                 << "1,234" << false << 0.0 << false;
        // "." and "," both decimal in either locale; one exact number or none, never a guess.
        for (const char* loc : {"en", "ru"}) {
            const QString l = QString::fromLatin1(loc);
            // The locale is put into the row's name so that the two passes do not produce the same
            // names. None of these texts is blank, so the empty flag is fixed at false.
            auto row = [&](const char* name, const QString& text, bool ok, double value) {
                QTest::newRow(qPrintable(l + QLatin1Char(' ') + QString::fromUtf8(name)))
                    << l << text << ok << value << false;
            };
            row("12650.5", QStringLiteral("12650.5"), true, 12650.5);
            row("12650,5", QStringLiteral("12650,5"), true, 12650.5);
            row("12 650,5", QStringLiteral("12 650,5"), true, 12650.5);
            // With two different separators the last one is decimal and the other groups; the next
            // row has them swapped.
            row("12,650.5", QStringLiteral("12,650.5"), true, 12650.5);
            row("12.650,5", QStringLiteral("12.650,5"), true, 12650.5);
            row("narrow no-break space groups", QStringLiteral("1\u202F234,25"), true, 1234.25);
            row("repeated point grouping", QStringLiteral("1.234.567"), true, 1234567.0);
            row("pasted with blanks at the ends", QStringLiteral(" \t12 650,50\r\n"), true, 12650.5);
            row("leading separator", QStringLiteral(",5"), true, 0.5);
            row("trailing separator", QStringLiteral("12."), true, 12.0);
            row("1.2.3", QStringLiteral("1.2.3"), false, 0.0);
            // Unicode counts this character as a digit, so a general digit test would let it in;
            // only 0 to 9 are accepted.
            row("arabic-indic digit", QStringLiteral("\u0663"), false, 0.0);
            // A lone point before three digits is as ambiguous as a lone comma, and is refused in
            // both locales.
            row("three decimals", QStringLiteral("12.345"), false, 0.0);
            row("12,650: decimals or grouping?", QStringLiteral("12,650"), false, 0.0);
            row("letter", QStringLiteral("12650x"), false, 0.0);
            row("blank groups irregular", QStringLiteral("12 65"), false, 0.0);
            // The first group may have at most three digits.
            row("first group too long", QStringLiteral("1234,567.5"), false, 0.0);
            // A blank and a comma cannot both group within one number.
            row("two kinds of grouping", QStringLiteral("1 234,567.5"), false, 0.0);
            row("decimal separator twice", QStringLiteral("1,5.0,5"), false, 0.0);
            row("blank in the decimals", QStringLiteral("12,6 5"), false, 0.0);
            // One digit above the limit of 13 whole digits; the next row sits exactly on it.
            row("14 whole digits", QStringLiteral("12345678901234"), false, 0.0);
            row("13 whole digits", QStringLiteral("1234567890123"), true, 1234567890123.0);
            row("two numbers", QStringLiteral("12 650,5 13"), false, 0.0);
        }
    }

    void readsNumbers()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        QFETCH(bool, empty);
        // Both outputs start with values that no row expects, so a call that leaves either one
        // unset fails. On refused text too, the value must come back as 0 and the flag as false.
        double read = -1;
        bool isEmpty = !empty;
        QCOMPARE(NumberEdit::Parse(text, LocaleNamed(locale), &read, &isEmpty), ok);
        QCOMPARE(read, value);
        QCOMPARE(isEmpty, empty);
    }

    // A typed text that is no date gives way to the last date accepted (or to nothing);
    // a date typed in full or in short is accepted and shown in full.
    void typedDateAcceptedOrRestored_data()
    {
        QTest::addColumn<QDate>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QDate>("after");
        // How many times dateChanged is expected from the typing and the Return key together.
        QTest::addColumn<int>("changes");
        const QDate day(2026, 12, 17);
        // Complete in form but not in the calendar, so the old date returns without a signal.
        QTest::newRow("no such day") << day << "31.02.2026"
                                     << "17.12.2026" << day << 0;
        QTest::newRow("half a date") << day << "12.13"
                                     << "17.12.2026" << day << 0;
        // With no earlier date to return to, the field goes blank instead of keeping the wrong
        // text.
        QTest::newRow("no date before") << QDate() << "99.99"
                                        << "" << QDate() << 0;
        QTest::newRow("short form") << day << "1.2.2026"
                                    << "01.02.2026" << QDate(2026, 2, 1) << 1;
        QTest::newRow("full form") << QDate() << "05.03.2027"
                                   << "05.03.2027" << QDate(2027, 3, 5) << 1;
        // Retyping the current date is accepted, but nothing has changed, so there is no signal.
        QTest::newRow("same date again") << day << "17.12.2026"
                                         << "17.12.2026" << day << 0;
        // An emptied field is a valid answer meaning no date, not a bad text to be undone, so the
        // old date must not come back.
        QTest::newRow("emptied") << day << ""
                                 << "" << QDate() << 1;
    }

    void typedDateAcceptedOrRestored()
    {
        QFETCH(QDate, before);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QDate, after);
        QFETCH(int, changes);
        NullableDateEdit edit;
        edit.setDate(before);
        // Made after setDate, so a signal from the starting date is not counted.
        QSignalSpy changed(&edit, &NullableDateEdit::dateChanged);
        QLineEdit* line = edit.lineEdit();
        line->clear();
        QTest::keyClicks(line, typed);
        // Shows that the field let every key through unchanged. If it had blocked or rewritten
        // some, the checks below would be judging a different text.
        QCOMPARE(line->text(), typed);
        // Return ends the editing; the field then accepts the text or restores the last date.
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(edit.text(), shown);
        QCOMPARE(edit.date(), after);
        QCOMPARE(changed.size(), changes);
    }
};

// The date field is a widget and needs a QApplication, which the guiless main does not create.
QTEST_MAIN(TstFormats)
#include "tst_formats.moc"
