#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <Qt>

namespace grid {

// How a column shows its values.
enum class DisplayKind { Number, Text, Date, Time, DateTime };
enum class SummaryKind { None, Count, Sum, Average };

// Custom roles of the grid's model: raw values for sorting, footers and the export.
enum Role { RawValueRole = Qt::UserRole + 1, IsGroupRowRole, SourceRowRole };

struct GridColumn
{
    QString caption;
    QString field; // result column name, case-insensitive
    DisplayKind kind = DisplayKind::Text;
    QString format;                 // ",0;-,0", ",0.00;-,0.00", "dd.mm.yyyy"; empty = default
    Qt::Alignment cellAlign = {};   // empty = numbers right, everything else left
    Qt::Alignment headerAlign = {}; // empty = left
    int width = -1;                 // listed width in px; -1 = the grid's default width (64)
    int band = 0;                   // index of the (leaf) band the column lies in
    SummaryKind summary = SummaryKind::None;
    QString summaryFormat;           // display format of the footer value
    Qt::Alignment summaryAlign = {}; // empty = right for numbers
};

struct GridBand
{
    QString caption;
    int width = 0;   // fixed width in px that its columns share in proportion; 0 = sum of columns
    int parent = -1; // index of the root band for a sub-band; -1 for a top band
};

// The grid as it shows itself, for the spreadsheet export.
struct SheetBand
{
    QString caption;
    int level = 0;       // 0 = top band row
    int firstColumn = 0; // index into GridSnapshot::columns (visible columns only)
    int columnCount = 0;
};

struct SheetColumn
{
    QString caption;
    DisplayKind kind = DisplayKind::Text;
    QString format; // the column's display format
    int widthPx = 64;
    Qt::Alignment align = {};
};

struct SheetRow
{
    bool isGroup = false; // a group row: groupText spans the row
    int level = 0;        // nesting depth of group rows
    QString groupText;
    QVector<QVariant> cells; // raw values: double / qlonglong, QString, QDate, QTime, QDateTime
};

struct GridSnapshot
{
    QString title;      // sheet name hint
    int bandLevels = 0; // 0 = no band rows
    QList<SheetBand> bands;
    QList<SheetColumn> columns; // visible columns in display order
    QList<SheetRow> rows;       // rows as shown: collapsed groups contribute their group row only
    bool hasFooter = false;
    QVector<QVariant> footer; // per column; null = no summary
    QVector<QString> footerFormat;
};

} // namespace grid
