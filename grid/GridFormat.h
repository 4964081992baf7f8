#pragma once

#include "grid/GridTypes.h"

#include <QLocale>
#include <QString>
#include <QVariant>

namespace grid {

// A cell's raw value as the column shows it: number formats, dates, times; an empty value
// gives an empty text.
QString FormatCell(const QVariant& value, const GridColumn& column, const QLocale& locale);

// A Delphi-style date/time pattern ("dd.mm.yyyy", "hh:nn:ss") as a QDateTime pattern
// ("dd.MM.yyyy", "HH:mm:ss"); "m" after an hour means minutes.
QString QtDateTimePattern(const QString& delphiPattern);

// True for the QVariant types that hold numbers.
bool IsNumeric(const QVariant& value);

} // namespace grid
