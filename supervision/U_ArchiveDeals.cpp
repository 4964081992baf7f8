/*
 * Lists the deals in which one participant is the seller or the buyer, with buttons to load,
 * export and close. The constructor builds the grid, binds the query to it and opens it without a
 * participant; rows arrive when Button1Click sets P_BANK from the session and reopens the
 * statement. The export works on the grid rather than on the query, so it writes what was last
 * loaded. The layout is restored at the end of construction and saved on destruction.
 */
#include "supervision/U_ArchiveDeals.h"

#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/ViewLayout.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "supervision/SaveGridAsXls.h"
#include "supervision/ViewParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// P_BANK is tested against both sides of a deal: for participant 7, a deal with seller 7 and buyer
// 9 and one with seller 3 and buyer 7 both appear, and a deal with 7 on both sides appears once. A
// NULL P_BANK matches nothing, since a comparison with NULL is never true. There is no condition
// on BI_DAY, so the result grows with the table.
const QStringList SqlInfo = {
    QStringLiteral("SELECT B.*,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = B.BI_SBANK) AS F_SBANKNAME,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = B.BI_BBANK) AS F_BBANKNAME,"),
    QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = B.BI_CVI) AS F_TOOLNAME"),
    QStringLiteral("  FROM SU_BITIM B"),
    QStringLiteral(" WHERE (B.BI_SBANK=:P_BANK OR B.BI_BBANK=:P_BANK)"),
    QStringLiteral(" ORDER BY B.BI_ID"),
};

} // namespace

TFrmArchiveDeals::TFrmArchiveDeals(QWidget* parent) : QWidget(parent)
{
    using grid::DisplayKind;
    using viewparts::AmountFormat;
    using viewparts::Column;
    using viewparts::IdFormat;
    const Qt::Alignment centre = Qt::AlignHCenter;

    setObjectName(QStringLiteral("FrmArchiveDeals"));
    setWindowTitle(QStringLiteral("Архив сделок"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1105, 603);

    pnTools = new QFrame(this);
    pnTools->setObjectName(QStringLiteral("pnTools"));
    pnTools->setFixedHeight(40);
    pnTools->setFrameShape(QFrame::StyledPanel);
    Button1 = viewparts::Button(pnTools, "Button1", QStringLiteral("Обновить"), 161, 25);
    Button2 = viewparts::Button(pnTools, "Button2", QStringLiteral("Экспорт в Excel"), 161, 25);
    Button3 = viewparts::Button(pnTools, "Button3", QStringLiteral("Закрыть"), 161, 25);
    auto* tools = new QHBoxLayout(pnTools);
    tools->setContentsMargins(8, 0, 8, 0);
    tools->setSpacing(8);
    tools->addWidget(Button1);
    tools->addWidget(Button2);
    tools->addWidget(Button3);
    tools->addStretch(1);

    // Created before the query: children go in creation order, the grid first.
    cxGrid1 = new grid::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    viewparts::NameForScreenReaders(this, pnTools, cxGrid1);
    cxGrid1->setEmptyText(viewparts::EmptyText);
    cxGrid1->setGroupByBoxVisible(false);
    cxGrid1->setHeaderFontPixelSize(15);
    // The -1 means that the band has no parent; nested bands pass their parent's index here
    // instead.
    cxGrid1->addBand({QStringLiteral("Информация о заключенных сделках"), 1021, -1});
    cxGrid1->addColumn(
        Column(QStringLiteral("Код сделки"), QStringLiteral("BI_ID"), DisplayKind::Number, IdFormat, centre, 29));
    cxGrid1->addColumn(Column(QStringLiteral("Дата заключения сделки"), QStringLiteral("BI_DAY"), DisplayKind::Date,
                              QStringLiteral("dd.mm.yyyy"), centre, 57));
    // The F_ fields exist only as aliases in SqlInfo, so renaming one there means renaming it here
    // too.
    cxGrid1->addColumn(Column(QStringLiteral("Продовец"), QStringLiteral("F_SBANKNAME"), DisplayKind::Text, QString(),
                              Qt::AlignLeft, 201));
    cxGrid1->addColumn(Column(QStringLiteral("Покупатель"), QStringLiteral("F_BBANKNAME"), DisplayKind::Text, QString(),
                              Qt::AlignLeft, 275));
    cxGrid1->addColumn(
        Column(QStringLiteral("Инструмент"), QStringLiteral("F_TOOLNAME"), DisplayKind::Text, QString(), centre, 121));
    cxGrid1->addColumn(Column(QStringLiteral("Объём"), QStringLiteral("BI_KOL"), DisplayKind::Number, AmountFormat,
                              Qt::AlignRight, 214));
    cxGrid1->addColumn(Column(QStringLiteral("Курс"), QStringLiteral("BI_KURS"), DisplayKind::Number, AmountFormat,
                              Qt::AlignRight, 123));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnTools);
    layout->addWidget(cxGrid1, 1);

    SE_INFO = NewStatement(this, "SE_INFO", SqlInfo.join(QLatin1Char('\n')));
    // Declared once although the SQL uses it twice; the name has to match both :P_BANK places and
    // the setParam call in Button1Click.
    SE_INFO->declareParam(QStringLiteral("P_BANK"), db::ParamType::Integer);
    cxGrid1->setDataSource(SE_INFO);

    // The view is also the context object of these connections, so Qt drops them when it is
    // destroyed and the captured pointer is not used afterwards.
    connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded([this] { Button3Click(); }));

    // Comes after the addColumn calls, because the saved layout holds column widths and sorting
    // and needs the columns in place.
    viewlayout::RestoreView(this);
    // Opened once with no participant: the grid starts empty. A failure ends the creation.
    SE_INFO->open();
}

TFrmArchiveDeals::~TFrmArchiveDeals()
{
    viewlayout::SaveView(this);
}

// Closes the old result, sets the participant and then opens, so the new value is in place when
// the query runs. ClientCode is read at each click, not kept from construction.
void TFrmArchiveDeals::Button1Click()
{
    SE_INFO->close();
    SE_INFO->setParam(QStringLiteral("P_BANK"), SessionContext.ClientCode);
    SE_INFO->open();
}

// Replaces the extension of the chosen name, so "deals.txt" is written as "deals.xls", and
// overwrites an existing file without asking. A write error is logged and thrown on through this
// method.
void TFrmArchiveDeals::Button2Click()
{
    SaveGridAsXls(this, cxGrid1);
}

void TFrmArchiveDeals::Button3Click()
{
    viewparts::CloseView(this);
}
