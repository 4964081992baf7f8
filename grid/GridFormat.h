#pragma once

#include "grid/GridTypes.h"

#include <QLocale>
#include <QString>
#include <QVariant>

namespace grid {

// Formats a number with a display format of the form ",0;-,0" or ",0.00;-,0.00" using the
// locale's group and decimal separators.
QString FormatNumber(double value, const QString& format, const QLocale& locale);

// A cell's raw value as the column shows it: number formats, dates, times; an empty value
// gives an empty text.
QString FormatCell(const QVariant& value, const GridColumn& column, const QLocale& locale);

// A Delphi-style date/time pattern ("dd.mm.yyyy", "hh:nn:ss") as a QDateTime pattern
// ("dd.MM.yyyy", "HH:mm:ss"); "m" after an hour means minutes.
QString QtDateTimePattern(const QString& delphiPattern);

// True for the QVariant types that hold numbers: the integer and floating-point types. A bool
// is not a number here: the grid shows it as text, and the sheet writes what the grid shows.
// Every place that treats a value as a number (display, sorting, summaries, the .xls cells and
// their column widths) asks this one question.
bool IsNumeric(const QVariant& value);

} // namespace grid
