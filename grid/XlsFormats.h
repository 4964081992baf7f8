#pragma once

#include "grid/GridTypes.h"

#include <QString>

namespace grid {

// Which kind of value a spreadsheet cell holds; decides the number format a cell needs.
enum class XlsValueKind { Number, Date, Time, DateTime };

// Translates a column's display format into an Excel number format code.
// Numbers: ",0;-,0" -> "#,##0;-#,##0", ",0.00;-,0.00" -> "#,##0.00;-#,##0.00"; an empty
// format gives "General". Dates and times use the grid's day/month/year/hour/minute/second
// letters ("dd.mm.yyyy", "hh:nn:ss"); an empty format gives "dd.mm.yyyy", "hh:mm:ss" or
// both. A display format meant for another kind of value is ignored.
QString ExcelFormatCode(XlsValueKind value, DisplayKind column, const QString& format);

// About how many characters Excel shows for value under an Excel format code (the digits
// of a number with its separators, sign and literal text; the letters of a date format).
int ExcelShownLength(const QString& code, double value, bool dateTime);

// The number part alone, for tests: ",0.00" -> "#,##0.00".
QString ExcelNumberFormat(const QString& format);
QString ExcelDateTimeFormat(const QString& format);

} // namespace grid
