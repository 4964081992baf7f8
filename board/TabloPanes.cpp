/*
 * Describes the board's five panes as data: each pane function hands out one constant record
 * holding the SELECT, the caption and the grid columns. A column finds its data by field name, so
 * an alias in the SELECT and the name in the column list have to change together. Names are
 * fetched by scalar subqueries, which keep a row with a blank name when the lookup has no match.
 * DeclarePaneParams gives the bind variables their types, the day as text and the bank as an
 * integer.
 */
#include "board/TabloPanes.h"

#include "db/Statement.h"

#include <QStringList>

namespace tablo {

namespace {

using grid::DisplayKind;
using grid::GridColumn;

// The part after the semicolon serves negative numbers and brings its own minus sign. Ids are
// formatted as numbers too, with the same grouping of digits as amounts but no decimals.
const QString IdFormat = QStringLiteral(",0;-,0");
const QString AmountFormat = QStringLiteral(",0.00;-,0.00");
const QString TimeFormat = QStringLiteral("hh:nn:ss");
constexpr Qt::Alignment Centre = Qt::AlignHCenter | Qt::AlignVCenter;
// No alignment flags at all, for places where a pane states no alignment of its own.
constexpr Qt::Alignment Default = {};

// The helpers below fix kind and format together, so a pane cannot pair a time with an amount
// format. The two alignments have the same type, cell first and header second, so swapping them
// would compile unnoticed.
GridColumn Column(const QString& caption, const char* field, DisplayKind kind, const QString& format,
                  Qt::Alignment cell, Qt::Alignment header, int width)
{
    GridColumn column;
    column.caption = caption;
    column.field = QString::fromLatin1(field);
    column.kind = kind;
    column.format = format;
    column.cellAlign = cell;
    column.headerAlign = header;
    column.width = width;
    return column;
}

GridColumn Id(const QString& caption, const char* field, Qt::Alignment cell, Qt::Alignment header, int width)
{
    return Column(caption, field, DisplayKind::Number, IdFormat, cell, header, width);
}

// Takes an alignment for the header only; the cells get Default, unlike those of ids and texts,
// where the pane chooses.
GridColumn Amount(const QString& caption, const char* field, Qt::Alignment header, int width)
{
    return Column(caption, field, DisplayKind::Number, AmountFormat, Default, header, width);
}

GridColumn Time(const QString& caption, const char* field, int width)
{
    return Column(caption, field, DisplayKind::Time, TimeFormat, Centre, Centre, width);
}

GridColumn Text(const QString& caption, const char* field, Qt::Alignment cell, Qt::Alignment header, int width)
{
    return Column(caption, field, DisplayKind::Text, QString(), cell, header, width);
}

QString Lines(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Rows of one day with IN_PUB=1, not narrowed to a bank, so there is no :P_BANK here. The SELECT
// has no ORDER BY, so the server may return the rows in any order.
const PaneSpec& InfoPane()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the other panes do the same.
    static const PaneSpec pane{
        Lines({
            QStringLiteral("SELECT I.*,"),
            QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = I.IN_TOOL) IN_TOOLNAME"),
            QStringLiteral("  FROM SU_INFO I"),
            QStringLiteral(" WHERE I.IN_PUB=1 AND I.IN_DAY=TO_DATE(:P_DAY, 'dd.mm.yyyy')"),
        }),
        QStringLiteral("Информация о заключенных сделках"),
        {
            Id(QStringLiteral("Код информации"), "IN_ID", Centre, Centre, 206),
            Time(QStringLiteral("Время ввода информации"), "IN_TIME", 290),
            Text(QStringLiteral("Инструмент"), "IN_TOOLNAME", Centre, Centre, 203),
            Amount(QStringLiteral("Сумма по сделке"), "IN_OBYOM", Centre, 204),
            Amount(QStringLiteral("Курс"), "IN_KURS", Centre, 117),
        }};
    return pane;
}

// Preliminary bids of all banks, the dealer's own included, provided RE_PUB is 1 and the state is
// 1 or 2. The amount column reads RE_OSTAT, the remainder, and not RE_KOL: a bid entered for 1000
// with 400 left shows 400.
const PaneSpec& ReklamaPane()
{
    static const PaneSpec pane{
        Lines({
            QStringLiteral("SELECT R.*,"),
            QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = R.RE_BANK) RE_BANKNAME,"),
            QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = R.RE_CVI) RE_TOOLNAME,"),
            QStringLiteral("       (SELECT V.ZA_NAME FROM SU_ZAYVID V WHERE V.ZA_ID = R.RE_BS) RE_ZAYVIDNAME"),
            QStringLiteral("  FROM SU_REKLAMA R"),
            QStringLiteral(" WHERE R.RE_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy') AND RE_PUB=1 AND RE_SOST IN (1, 2)"),
            QStringLiteral(" ORDER BY R.RE_ID"),
        }),
        QStringLiteral("Информация о предварительных заявках"),
        {
            Id(QStringLiteral("Код заявки"), "RE_ID", Centre, Centre, 112),
            Text(QStringLiteral("Наименование банка"), "RE_BANKNAME", Default, Centre, 275),
            Text(QStringLiteral("Купля-продажа"), "RE_ZAYVIDNAME", Default, Centre, 139),
            Amount(QStringLiteral("Сумма заявки"), "RE_OSTAT", Centre, 204),
            Text(QStringLiteral("Инструмент"), "RE_TOOLNAME", Centre, Centre, 181),
            Amount(QStringLiteral("Курс"), "RE_KURS", Centre, 114),
        }};
    return pane;
}

// The halves of the union are matched by position and take their column names from the first, so a
// field added to one must be added at the same place in the other. The bank is filtered once,
// outside the union. Neither visibility nor state is filtered, so the participant also sees bids
// that the pane of preliminary bids leaves out.
const PaneSpec& MyZayPane()
{
    // Preliminary (ZA_RZ 0) and firm (ZA_RZ 1) bids of the day in one shape; both kinds
    // share one numbering, so ordering by id interleaves them as they were entered.
    static const PaneSpec pane{
        Lines({
            QStringLiteral("SELECT Z.*,"),
            QStringLiteral("       DECODE(Z.ZA_RZ, 0, 'П', 1, 'З') ZA_ZAYTYPENAME,"),
            QStringLiteral("       (SELECT US_FAM FROM MON_VAR_USER WHERE US_ID = Z.ZA_TRAYDER) ZA_TRAYDERNAME,"),
            QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = Z.ZA_TOOL) ZA_TOOLNAME,"),
            QStringLiteral("       (SELECT SO_NAME FROM SU_ZAYSOST WHERE SO_ID = Z.ZA_SOST) ZA_ZAYSOSTNAME,"),
            QStringLiteral("       (SELECT PU_NAME FROM SU_ZAYPUB WHERE PU_ID = Z.ZA_PUB) ZA_ZAYPUBNAME,"),
            QStringLiteral("       (SELECT V.ZA_NAME FROM SU_ZAYVID V WHERE V.ZA_ID = Z.ZA_BS) ZA_ZAYVIDNAME"),
            QStringLiteral("  FROM (SELECT R.RE_ID ZA_ID, 0 ZA_RZ, R.RE_DAY ZA_DAY, R.RE_TIME ZA_TIME,"),
            QStringLiteral("               R.RE_BANK ZA_BANK, R.RE_TRAYDER ZA_TRAYDER, R.RE_BS ZA_BS,"),
            QStringLiteral("               R.RE_CVI ZA_TOOL, R.RE_KOL ZA_KOL, R.RE_OSTAT ZA_OSTAT,"),
            QStringLiteral("               R.RE_KURS ZA_KURS, R.RE_SOST ZA_SOST, R.RE_PUB ZA_PUB"),
            QStringLiteral("          FROM SU_REKLAMA R"),
            QStringLiteral("         WHERE R.RE_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy')"),
            QStringLiteral("        UNION"),
            QStringLiteral("        SELECT T.TA_ID ZA_ID, 1 ZA_RZ, T.TA_DAY ZA_DAY, T.TA_TIME ZA_TIME,"),
            QStringLiteral("               T.TA_BANK ZA_BANK, T.TA_TRAYDER ZA_TRAYDER, T.TA_BS ZA_BS,"),
            QStringLiteral("               T.TA_CVI ZA_TOOL, T.TA_KOL ZA_KOL, T.TA_OSTAT ZA_OSTAT,"),
            QStringLiteral("               T.TA_KURS ZA_KURS, T.TA_SOST ZA_SOST, T.TA_PUB ZA_PUB"),
            QStringLiteral("          FROM SU_TAKLIF T"),
            QStringLiteral("         WHERE T.TA_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy')) Z"),
            QStringLiteral(" WHERE Z.ZA_BANK=:P_BANK"),
            QStringLiteral(" ORDER BY Z.ZA_ID"),
        }),
        QStringLiteral("Мои заявки"),
        {
            Id(QStringLiteral("Код заявки"), "ZA_ID", Centre, Centre, 75),
            Time(QStringLiteral("Время ввода"), "ZA_TIME", 94),
            Text(QStringLiteral("Трейдер"), "ZA_TRAYDERNAME", Default, Centre, 157),
            Text(QStringLiteral("Купля-продажа"), "ZA_ZAYVIDNAME", Default, Default, 128),
            Amount(QStringLiteral("Сумма заявки"), "ZA_KOL", Centre, 97),
            Amount(QStringLiteral("Остаток"), "ZA_OSTAT", Centre, 72),
            Text(QStringLiteral("Инструмент"), "ZA_TOOLNAME", Centre, Centre, 96),
            Amount(QStringLiteral("Курс"), "ZA_KURS", Centre, 80),
            Text(QStringLiteral("Состояние"), "ZA_ZAYSOSTNAME", Default, Centre, 101),
            Text(QStringLiteral("Видимость"), "ZA_ZAYPUBNAME", Default, Centre, 99),
            Text(QStringLiteral("Тип заявки"), "ZA_ZAYTYPENAME", Default, Default, 21),
        }};
    return pane;
}

// Firm bids that answer the bank's own preliminary ones: TA_REKLAMA must name a SU_REKLAMA row of
// :P_BANK for the same day. ZA_BANK is the bank that made the offer, not the one asked for. If
// bank 5 holds preliminary bid 41, firm bid 42 with TA_REKLAMA 41 is listed for bank 5, showing 42
// as its code and 41 in the last column. A firm bid with a null TA_REKLAMA matches nothing and
// stays out.
const PaneSpec& MeZayPane()
{
    static const PaneSpec pane{
        Lines({
            QStringLiteral("SELECT Z.*,"),
            QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = Z.ZA_BANK) ZA_BANKNAME,"),
            QStringLiteral("       (SELECT US_FAM FROM MON_VAR_USER WHERE US_ID = Z.ZA_TRAYDER) ZA_TRAYDERNAME,"),
            QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = Z.ZA_TOOL) ZA_TOOLNAME,"),
            QStringLiteral("       (SELECT SO_NAME FROM SU_ZAYSOST WHERE SO_ID = Z.ZA_SOST) ZA_ZAYSOSTNAME,"),
            QStringLiteral("       (SELECT PU_NAME FROM SU_ZAYPUB WHERE PU_ID = Z.ZA_PUB) ZA_ZAYPUBNAME,"),
            QStringLiteral("       (SELECT V.ZA_NAME FROM SU_ZAYVID V WHERE V.ZA_ID = Z.ZA_BS) ZA_ZAYVIDNAME"),
            QStringLiteral("  FROM (SELECT T.TA_ID ZA_ID, T.TA_DAY ZA_DAY, T.TA_TIME ZA_TIME,"),
            QStringLiteral("               T.TA_REKLAMA ZA_REKLAMA, T.TA_BANK ZA_BANK, T.TA_TRAYDER ZA_TRAYDER,"),
            QStringLiteral("               T.TA_BS ZA_BS, T.TA_CVI ZA_TOOL, T.TA_KOL ZA_KOL, T.TA_OSTAT ZA_OSTAT,"),
            QStringLiteral("               T.TA_KURS ZA_KURS, T.TA_SOST ZA_SOST, T.TA_PUB ZA_PUB"),
            QStringLiteral("          FROM SU_TAKLIF T"),
            QStringLiteral("         WHERE T.TA_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy') AND T.TA_PUB=1"),
            QStringLiteral("           AND T.TA_REKLAMA IN (SELECT RE_ID FROM SU_REKLAMA"),
            QStringLiteral(
                "                                 WHERE RE_BANK=:P_BANK AND RE_DAY=TO_DATE(:P_DAY, 'dd.mm.yyyy'))) Z"),
            QStringLiteral(" ORDER BY Z.ZA_ID"),
        }),
        QStringLiteral("Мне заявки"),
        {
            Id(QStringLiteral("Код заявки"), "ZA_ID", Centre, Centre, 120),
            Text(QStringLiteral("Наименование банка"), "ZA_BANKNAME", Default, Centre, 170),
            Text(QStringLiteral("Купля-продажа"), "ZA_ZAYVIDNAME", Default, Centre, 168),
            Amount(QStringLiteral("Сумма заявки"), "ZA_OSTAT", Centre, 169),
            Text(QStringLiteral("Инструмент"), "ZA_TOOLNAME", Centre, Centre, 168),
            Amount(QStringLiteral("Курс"), "ZA_KURS", Centre, 121),
            Text(QStringLiteral("Состояние"), "ZA_ZAYSOSTNAME", Default, Centre, 109),
            Id(QStringLiteral("Мой код заявки"), "ZA_REKLAMA", Centre, Default, -1),
        }};
    return pane;
}

// The bank is the seller in the first half (BI_SBANK, BI_SKOMIS) and the buyer in the second
// (BI_BBANK, BI_BKOMIS). Deal 7 with the bank on both sides gives two rows with BI_ID 7, so the id
// alone does not identify a row, and the order within the pair is not fixed. The day is filtered
// outside the union and so covers both halves.
const PaneSpec& DealPane()
{
    // A deal with the participant on both sides appears once per side: the two halves of
    // the union differ in BI_BUYSALE and the commission.
    static const PaneSpec pane{
        Lines({
            QStringLiteral("SELECT T.*"),
            QStringLiteral("  FROM (SELECT B1.*, 'П' BI_BUYSALE, B1.BI_SKOMIS BI_KOMIS,"),
            QStringLiteral("               (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = B1.BI_CVI) BI_TOOLNAME"),
            QStringLiteral("          FROM SU_BITIM B1"),
            QStringLiteral("         WHERE B1.BI_SBANK = :P_BANK"),
            QStringLiteral("        UNION"),
            QStringLiteral("        SELECT B2.*, 'К' BI_BUYSALE, B2.BI_BKOMIS BI_KOMIS,"),
            QStringLiteral("               (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = B2.BI_CVI) BI_TOOLNAME"),
            QStringLiteral("          FROM SU_BITIM B2"),
            QStringLiteral("         WHERE B2.BI_BBANK = :P_BANK) T"),
            QStringLiteral(" WHERE T.BI_DAY=TO_DATE(:P_DAY, 'dd.mm.yyyy')"),
            QStringLiteral(" ORDER BY T.BI_ID"),
        }),
        QStringLiteral("Мои сделки"),
        {
            Id(QStringLiteral("Код сделки"), "BI_ID", Centre, Centre, 103),
            Time(QStringLiteral("Время заключения сделки"), "BI_TIME", 195),
            Text(QStringLiteral("Купля-продажа"), "BI_BUYSALE", Centre, Centre, 126),
            Text(QStringLiteral("Инструмент"), "BI_TOOLNAME", Centre, Centre, 113),
            Amount(QStringLiteral("Объём"), "BI_KOL", Centre, 147),
            Amount(QStringLiteral("Курс"), "BI_KURS", Centre, 118),
            Amount(QStringLiteral("Сумма"), "BI_BITIMNARXI", Centre, 114),
            Amount(QStringLiteral("Комиссия"), "BI_KOMIS", Centre, 109),
        }};
    return pane;
}

// All five SELECTs take :P_DAY, but InfoPane and ReklamaPane have no :P_BANK, hence the check. The
// names come from the statement, so it must already hold its SELECT when this is called.
void DeclarePaneParams(db::Statement* select)
{
    // Text, because the SELECTs convert it themselves with TO_DATE and the mask dd.mm.yyyy. The
    // bound value has to be written in that form, and the session's own date format then plays no
    // part.
    select->declareParam(QStringLiteral("P_DAY"), db::ParamType::Text);
    if (select->paramNames().contains(QStringLiteral("P_BANK")))
        select->declareParam(QStringLiteral("P_BANK"), db::ParamType::Integer);
}

} // namespace tablo
