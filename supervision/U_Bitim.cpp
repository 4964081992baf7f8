/*
 * Supplies the columns, footer totals and query of the deals view; the tool bar, date range,
 * refresh and export come from TParticipantsView. The constructor groups the columns under a tree
 * of bands, one part common to the deal and one for each side, and then hands the query to
 * bindQuery. From there the base class drives the statement through P_FROM, P_TO and P_INTERVAL,
 * so the SQL has to keep those three names.
 */
#include "supervision/U_Bitim.h"

#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "supervision/ViewParts.h"

namespace {

// A trader's full name is "US_FAM||' '||US_ISM||' '||US_SHAR". In PostgreSQL || yields NULL
// when one part is NULL, where Oracle takes NULL as an empty text; concat() joins the same
// parts the Oracle way, so a missing part leaves its blank and the rest still shows.
const QStringList SqlBitim = {
    QStringLiteral("SELECT B.BI_ID, B.BI_DAY, B.BI_TIME,"),
    QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = B.BI_CVI) AS TOOLNAME,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = B.BI_SBANK) AS ZA_SBANKNAME,"),
    QStringLiteral("       (SELECT concat(US_FAM, ' ', US_ISM, ' ', US_SHAR) FROM MON_VAR_USER"),
    QStringLiteral("         WHERE US_ID = B.BI_STRAYDER) AS STRAYDERNAME,"),
    QStringLiteral("       B.BI_SZAY,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = B.BI_BBANK) AS ZA_BBANKNAME,"),
    QStringLiteral("       (SELECT concat(US_FAM, ' ', US_ISM, ' ', US_SHAR) FROM MON_VAR_USER"),
    QStringLiteral("         WHERE US_ID = B.BI_BTRAYDER) AS BTRAYDERNAME,"),
    QStringLiteral("       B.BI_BZAY, B.BI_KOL, B.BI_KURS, B.BI_BITIMNARXI, B.BI_SKOMIS, B.BI_BKOMIS"),
    QStringLiteral("  FROM SU_BITIM B"),
    QStringLiteral(
        " WHERE ((B.BI_DAY BETWEEN TO_DATE(:P_FROM, 'dd.mm.yyyy') AND TO_DATE(:P_TO, 'dd.mm.yyyy')) AND :P_INTERVAL=0)"),
    QStringLiteral("    OR ((B.BI_DAY = TO_DATE(:P_FROM, 'dd.mm.yyyy')) AND :P_INTERVAL=1)"),
    QStringLiteral(" ORDER BY B.BI_ID"),
};

// Takes the column by value and returns the changed copy, so it can wrap a Column() call directly
// inside addColumn. Without an align argument the summary gets an empty alignment, as the sum and
// average columns below do.
grid::GridColumn withSummary(grid::GridColumn column, grid::SummaryKind kind, const QString& format,
                             Qt::Alignment align = {})
{
    column.summary = kind;
    column.summaryFormat = format;
    column.summaryAlign = align;
    return column;
}

} // namespace

// The base constructor runs first and creates cxGrid3, which is why the body can configure the
// grid at once.
TFrmBitim::TFrmBitim(QWidget* parent)
    : TParticipantsView(parent, QStringLiteral("FrmBitim"), QStringLiteral("Сделки участников"), QSize(1920, 799))
{
    using grid::DisplayKind;
    using grid::SummaryKind;
    using viewparts::AmountFormat;
    using viewparts::Column;
    using viewparts::IdFormat;
    const Qt::Alignment centre = Qt::AlignHCenter;

    cxGrid3->setHeaderFontPixelSize(13);
    cxGrid3->setColumnAutoWidth(true);
    cxGrid3->setHeaderWrap(true);
    cxGrid3->setColumnChooserEnabled(true);
    // The summaries attached with withSummary below are shown in this footer.
    cxGrid3->setFooterVisible(true);

    // addBand returns the index that child bands and columns refer to, so a parent has to be added
    // before its children: root first, then the three groups under it, then the columns.
    const int root = cxGrid3->addBand({QStringLiteral("Сделки участников"), 1900, -1});
    const int common = cxGrid3->addBand({QStringLiteral("Общие"), 0, root});
    const int seller = cxGrid3->addBand({QStringLiteral("Продавец"), 0, root});
    const int buyer = cxGrid3->addBand({QStringLiteral("Покупатель"), 0, root});

    // Counts the deals, so the footer uses the whole-number format of the codes: three rows show
    // 3, whatever their BI_ID values are.
    cxGrid3->addColumn(withSummary(Column(QStringLiteral("Код сделки"), QStringLiteral("BI_ID"), DisplayKind::Number,
                                          IdFormat, centre, 88, common),
                                   SummaryKind::Count, IdFormat, centre));
    cxGrid3->addColumn(
        Column(QStringLiteral("Опер. день"), QStringLiteral("BI_DAY"), DisplayKind::Date, QString(), {}, 110, common));
    cxGrid3->addColumn(Column(QStringLiteral("Время регистрации"), QStringLiteral("BI_TIME"), DisplayKind::Time,
                              viewparts::TimeFormat, centre, 140, common));
    cxGrid3->addColumn(Column(QStringLiteral("Инструмент"), QStringLiteral("TOOLNAME"), DisplayKind::Text, QString(),
                              centre, 115, common));
    cxGrid3->addColumn(withSummary(
        Column(QStringLiteral("Объём"), QStringLiteral("BI_KOL"), DisplayKind::Number, AmountFormat, {}, 150, common),
        SummaryKind::Sum, AmountFormat));
    // The average is not tied to BI_KOL: deals of 100 at 10 and 300 at 20 average to 15, where
    // weighting by volume would give 17.5.
    cxGrid3->addColumn(withSummary(
        Column(QStringLiteral("Курс"), QStringLiteral("BI_KURS"), DisplayKind::Number, AmountFormat, {}, 120, common),
        SummaryKind::Average, AmountFormat));
    // The amount is read from BI_BITIMNARXI as stored; nothing here multiplies volume by rate.
    cxGrid3->addColumn(withSummary(Column(QStringLiteral("Сумма сделки"), QStringLiteral("BI_BITIMNARXI"),
                                          DisplayKind::Number, AmountFormat, {}, 150, common),
                                   SummaryKind::Sum, AmountFormat));

    // The seller and buyer groups use the same captions, so only the band tells them apart on
    // screen. The field and the band must change together: BI_S and ZA_S names go with seller,
    // BI_B and ZA_B names with buyer.
    cxGrid3->addColumn(Column(QStringLiteral("Наименование участника"), QStringLiteral("ZA_SBANKNAME"),
                              DisplayKind::Text, QString(), {}, 220, seller));
    cxGrid3->addColumn(Column(QStringLiteral("Трейдер"), QStringLiteral("STRAYDERNAME"), DisplayKind::Text, QString(),
                              {}, 200, seller));
    cxGrid3->addColumn(
        Column(QStringLiteral("Заявка"), QStringLiteral("BI_SZAY"), DisplayKind::Number, IdFormat, centre, -1, seller));
    // Each side's commission has a sum of its own; the two are not added together anywhere in this
    // view.
    cxGrid3->addColumn(withSummary(Column(QStringLiteral("Комиссия"), QStringLiteral("BI_SKOMIS"), DisplayKind::Number,
                                          AmountFormat, {}, 120, seller),
                                   SummaryKind::Sum, AmountFormat));

    cxGrid3->addColumn(Column(QStringLiteral("Наименование участника"), QStringLiteral("ZA_BBANKNAME"),
                              DisplayKind::Text, QString(), {}, 220, buyer));
    cxGrid3->addColumn(Column(QStringLiteral("Трейдер"), QStringLiteral("BTRAYDERNAME"), DisplayKind::Text, QString(),
                              {}, 200, buyer));
    cxGrid3->addColumn(
        Column(QStringLiteral("Заявка"), QStringLiteral("BI_BZAY"), DisplayKind::Number, IdFormat, centre, -1, buyer));
    cxGrid3->addColumn(withSummary(Column(QStringLiteral("Комиссия"), QStringLiteral("BI_BKOMIS"), DisplayKind::Number,
                                          AmountFormat, {}, 120, buyer),
                                   SummaryKind::Sum, AmountFormat));

    // Comes last because bindQuery opens the query at once and the grid should have its columns by
    // then. With P_INTERVAL 0, P_FROM 01.09.2020 and P_TO 03.09.2020 the query returns all three
    // days, both ends included; with P_INTERVAL 1 it returns 01.09.2020 only and ignores P_TO.
    // While the dates are NULL neither branch is true, so no rows come back.
    SE_BITIM = NewStatement(this, "SE_BITIM", SqlBitim.join(QLatin1Char('\n')));
    bindQuery(SE_BITIM);
}
