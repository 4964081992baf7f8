/*
 * Supplies the columns and the query that show two bid tables as one list; the tool bar, date
 * range, refresh and export come from TParticipantsView. The inner UNION maps SU_REKLAMA and
 * SU_TAKLIF to the same ZA_ names and marks each half with a constant ZA_RZ, and the outer query
 * then looks up display names and filters by day. The constructor only describes the grid and
 * passes the statement to bindQuery, after which the base class runs it.
 */
#include "supervision/U_ZayUchastnik.h"

#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "supervision/ViewParts.h"

namespace {

// Preliminary (ZA_RZ 0) and firm (ZA_RZ 1) bids in one list under common names.
// DECODE is orafce's (the oracle schema is on the terminal role's search path).
const QStringList SqlMyZay = {
    QStringLiteral("SELECT Z.*,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = Z.ZA_BANK) AS ZA_BANKNAME,"),
    QStringLiteral("       DECODE(ZA_RZ, 0, 'П', 1, 'З') AS ZA_ZAYTYPENAME,"),
    QStringLiteral("       (SELECT US_FAM FROM MON_VAR_USER WHERE US_ID = Z.ZA_TRAYDER) AS ZA_TRAYDERNAME,"),
    QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = Z.ZA_TOOL) AS ZA_TOOLNAME,"),
    QStringLiteral("       (SELECT SO_NAME FROM SU_ZAYSOST WHERE SO_ID = Z.ZA_SOST) AS ZA_ZAYSOSTNAME,"),
    QStringLiteral("       (SELECT PU_NAME FROM SU_ZAYPUB WHERE PU_ID = Z.ZA_PUB) AS ZA_ZAYPUBNAME,"),
    QStringLiteral("       (SELECT V.ZA_NAME FROM SU_ZAYVID V WHERE V.ZA_ID = Z.ZA_BS) AS ZA_ZAYVIDNAME"),
    QStringLiteral("  FROM (SELECT R.RE_ID AS ZA_ID, 0 AS ZA_RZ, R.RE_DAY AS ZA_DAY, R.RE_TIME AS ZA_TIME,"),
    QStringLiteral("               R.RE_BANK AS ZA_BANK, R.RE_TRAYDER AS ZA_TRAYDER, R.RE_BS AS ZA_BS,"),
    QStringLiteral("               R.RE_CVI AS ZA_TOOL, R.RE_KOL AS ZA_KOL, R.RE_OSTAT AS ZA_OSTAT,"),
    QStringLiteral("               R.RE_KURS AS ZA_KURS, R.RE_SOST AS ZA_SOST, R.RE_PUB AS ZA_PUB"),
    QStringLiteral("          FROM SU_REKLAMA R"),
    QStringLiteral("        UNION"),
    QStringLiteral("        SELECT T.TA_ID, 1, T.TA_DAY, T.TA_TIME,"),
    QStringLiteral("               T.TA_BANK, T.TA_TRAYDER, T.TA_BS,"),
    QStringLiteral("               T.TA_CVI, T.TA_KOL, T.TA_OSTAT,"),
    QStringLiteral("               T.TA_KURS, T.TA_SOST, T.TA_PUB"),
    QStringLiteral("          FROM SU_TAKLIF T) Z"),
    QStringLiteral(
        " WHERE ((Z.ZA_DAY BETWEEN TO_DATE(:P_FROM, 'dd.mm.yyyy') AND TO_DATE(:P_TO, 'dd.mm.yyyy')) AND :P_INTERVAL=0)"),
    QStringLiteral("    OR ((Z.ZA_DAY = TO_DATE(:P_FROM, 'dd.mm.yyyy')) AND :P_INTERVAL=1)"),
    QStringLiteral(" ORDER BY Z.ZA_ID"),
};

} // namespace

// The base constructor has already created cxGrid3 when this body starts; the body must finish the
// columns before it binds the query.
TFrmZayUchastnik::TFrmZayUchastnik(QWidget* parent)
    : TParticipantsView(parent, QStringLiteral("FrmZayUchastnik"), QStringLiteral("Заявки участников"),
                        QSize(1510, 799))
{
    using grid::DisplayKind;
    using viewparts::Column;
    const Qt::Alignment centre = Qt::AlignHCenter;

    cxGrid3->setHeaderFontPixelSize(15);
    cxGrid3->addBand({QStringLiteral("Заявки участников"), 1465, -1});
    // The code alone does not identify a bid, because it comes from RE_ID in one table and TA_ID
    // in the other. If both hold 15, two rows with 15 appear: their ZA_RZ values 0 and 1 differ,
    // so UNION does not merge them. The query sorts by this code only, which leaves the order
    // within such a pair open.
    cxGrid3->addColumn(Column(QStringLiteral("Код заявки"), QStringLiteral("ZA_ID"), DisplayKind::Number,
                              viewparts::IdFormat, centre, 62));
    cxGrid3->addColumn(
        Column(QStringLiteral("Опер. день"), QStringLiteral("ZA_DAY"), DisplayKind::Date, QString(), {}, -1));
    cxGrid3->addColumn(Column(QStringLiteral("Время ввода"), QStringLiteral("ZA_TIME"), DisplayKind::Time,
                              viewparts::TimeFormat, centre, 79));
    cxGrid3->addColumn(Column(QStringLiteral("Наименование участника"), QStringLiteral("ZA_BANKNAME"),
                              DisplayKind::Text, QString(), {}, 195));
    // Shows US_FAM alone, unlike the deals view, which joins three name fields.
    cxGrid3->addColumn(
        Column(QStringLiteral("Трейдер"), QStringLiteral("ZA_TRAYDERNAME"), DisplayKind::Text, QString(), {}, 121));
    // Looked up by ZA_BS in SU_ZAYVID, which has a ZA_ID column of its own; the V and Z prefixes
    // in the SQL keep it apart from the bid's code.
    cxGrid3->addColumn(Column(QStringLiteral("Купля-продажа"), QStringLiteral("ZA_ZAYVIDNAME"), DisplayKind::Text,
                              QString(), {}, 134));
    cxGrid3->addColumn(Column(QStringLiteral("Сумма заявки"), QStringLiteral("ZA_KOL"), DisplayKind::Number,
                              viewparts::AmountFormat, {}, 123));
    cxGrid3->addColumn(Column(QStringLiteral("Остаток"), QStringLiteral("ZA_OSTAT"), DisplayKind::Number,
                              viewparts::AmountFormat, {}, 91));
    cxGrid3->addColumn(
        Column(QStringLiteral("Инструмент"), QStringLiteral("ZA_TOOLNAME"), DisplayKind::Text, QString(), centre, 120));
    cxGrid3->addColumn(Column(QStringLiteral("Курс"), QStringLiteral("ZA_KURS"), DisplayKind::Number,
                              viewparts::AmountFormat, {}, 100));
    // State and visibility are names looked up from the codes ZA_SOST and ZA_PUB. A code without
    // an entry gives a NULL name, but the bid stays in the list.
    cxGrid3->addColumn(
        Column(QStringLiteral("Состояние"), QStringLiteral("ZA_ZAYSOSTNAME"), DisplayKind::Text, QString(), {}, 128));
    cxGrid3->addColumn(
        Column(QStringLiteral("Видимость"), QStringLiteral("ZA_ZAYPUBNAME"), DisplayKind::Text, QString(), {}, 126));
    // DECODE turns ZA_RZ 0 into 'П' and 1 into 'З'. It needs no default, since each half of the
    // UNION writes its own constant; a third source would need its own pair there.
    grid::GridColumn type = Column(QStringLiteral("Тип заявки"), QStringLiteral("ZA_ZAYTYPENAME"), DisplayKind::Text,
                                   QString(), {}, 27);
    // Column() centres every header, so a different alignment has to be set on the returned column
    // before it is added.
    type.headerAlign = Qt::AlignLeft;
    cxGrid3->addColumn(type);

    SE_MYZAY = NewStatement(this, "SE_MYZAY", SqlMyZay.join(QLatin1Char('\n')));
    // Opens the query straight away, so a database error leaves the constructor from here. The day
    // filter sits outside the UNION and therefore applies to both kinds of bid alike.
    bindQuery(SE_MYZAY);
}
