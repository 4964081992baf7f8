/*
 * Shows a caller's query in a grid under a tool strip that filters it by date and exports the
 * grid. The constructor builds the widgets without data; bindQuery then attaches the query and
 * opens it, and has to run before the refresh button is used. Refreshing closes the query, sets
 * its parameters from the tool strip or the session's trading day, and opens it again. The grid's
 * layout is restored when the query is bound and saved on destruction.
 */
#include "supervision/ParticipantsView.h"

#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "app/ViewLayout.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "supervision/NullableDateEdit.h"
#include "supervision/SaveGridAsXls.h"
#include "supervision/ViewParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

TParticipantsView::TParticipantsView(QWidget* parent, const QString& objectName, const QString& caption,
                                     QSize clientSize)
    : QWidget(parent), m_clientSize(clientSize)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(clientSize);

    const QFont toolFont = TahomaFont(11, true);

    pnLine1_Tools = new QFrame(this);
    pnLine1_Tools->setObjectName(QStringLiteral("pnLine1_Tools"));
    pnLine1_Tools->setFixedHeight(41);
    pnLine1_Tools->setFrameShape(QFrame::StyledPanel);

    chbShowOneDay = new QCheckBox(QStringLiteral("Показать текуший день"), pnLine1_Tools);
    chbShowOneDay->setObjectName(QStringLiteral("chbShowOneDay"));
    chbShowOneDay->setFont(toolFont);
    // Set before the toggled signal is connected, so chbShowOneDayClick does not run for it; the
    // date fields are therefore disabled by hand further down to match.
    chbShowOneDay->setChecked(true);

    lbFROM = new QLabel(QStringLiteral("с"), pnLine1_Tools);
    lbFROM->setObjectName(QStringLiteral("lbFROM"));
    lbFROM->setFont(toolFont);
    cxFROM = new NullableDateEdit(pnLine1_Tools);
    cxFROM->setObjectName(QStringLiteral("cxFROM"));
    cxFROM->setFixedWidth(137);

    lbTO = new QLabel(QStringLiteral("по"), pnLine1_Tools);
    lbTO->setObjectName(QStringLiteral("lbTO"));
    lbTO->setFont(toolFont);
    cxTO = new NullableDateEdit(pnLine1_Tools);
    cxTO->setObjectName(QStringLiteral("cxTO"));
    cxTO->setFixedWidth(137);

    btRefresh = viewparts::Button(pnLine1_Tools, "btRefresh", QStringLiteral("Обновить"), 120, 30);
    btRefresh->setFont(toolFont);
    btExcel = viewparts::Button(pnLine1_Tools, "btExcel", QStringLiteral("Excel"), 120, 30);
    btExcel->setFont(toolFont);

    auto* tools = new QHBoxLayout(pnLine1_Tools);
    tools->setContentsMargins(8, 0, 8, 0);
    tools->setSpacing(8);
    tools->addWidget(chbShowOneDay);
    tools->addSpacing(16);
    tools->addWidget(lbFROM);
    tools->addWidget(cxFROM);
    tools->addSpacing(8);
    tools->addWidget(lbTO);
    tools->addWidget(cxTO);
    tools->addSpacing(16);
    tools->addWidget(btRefresh);
    tools->addWidget(btExcel);
    tools->addStretch(1);

    // Each date field is named by its label, for screen readers.
    for (auto [label, date] : {std::pair{lbFROM, cxFROM}, std::pair{lbTO, cxTO}}) {
        label->setBuddy(date->lineEdit());
        // The buddy rule finds labels beside a widget only: the inner edit is named here.
        date->setAccessibleName(label->text());
        date->lineEdit()->setAccessibleName(label->text());
    }

    lbFROM->setEnabled(false);
    cxFROM->setEnabled(false);
    lbTO->setEnabled(false);
    cxTO->setEnabled(false);

    // The grid is created before the query so that, as children are destroyed in creation
    // order, it lets go of the query before the query goes away.
    cxGrid3 = new grid::DataGrid(this);
    cxGrid3->setObjectName(QStringLiteral("cxGrid3"));
    cxGrid3->setEmptyText(viewparts::EmptyText);
    cxGrid3->setGroupByBoxVisible(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnLine1_Tools);
    layout->addWidget(cxGrid3, 1);
    viewparts::NameForScreenReaders(this, pnLine1_Tools, cxGrid3);

    connect(btRefresh, &QPushButton::clicked, this, Guarded([this] { btRefreshClick(); }));
    connect(btExcel, &QPushButton::clicked, this, Guarded([this] { btExcelClick(); }));
    // Bound to toggled rather than clicked, so the date fields also follow a change of the check
    // mark made from code.
    connect(chbShowOneDay, &QCheckBox::toggled, this, Guarded([this] { chbShowOneDayClick(); }));
}

// Declares the parameters that btRefreshClick later sets by name; no values are given to them
// here. The dates are declared as text because they are passed on as the strings the fields show,
// such as "05.03.2024".
void TParticipantsView::bindQuery(db::Statement* query)
{
    m_query = query;
    m_query->declareParam(QStringLiteral("P_FROM"), db::ParamType::Text);
    m_query->declareParam(QStringLiteral("P_TO"), db::ParamType::Text);
    m_query->declareParam(QStringLiteral("P_INTERVAL"), db::ParamType::Integer);
    cxGrid3->setDataSource(m_query);
    // The saved layout is applied once the grid has its data source and before the query is opened
    // here.
    viewlayout::RestoreView(this);
    m_query->open();
}

TParticipantsView::~TParticipantsView()
{
    // The child widgets still exist in this body, since the QWidget base destroys them only
    // afterwards, so the grid's layout can still be read.
    viewlayout::SaveView(this);
}

// P_INTERVAL selects the filter: 1 asks for the single day in P_FROM, 0 for the range from P_FROM
// to P_TO. With the box checked, the day is SessionContext.OperDay as it stands at the click, not
// the computer's own date, so a new trading day is picked up by the next refresh.
void TParticipantsView::btRefreshClick()
{
    if (chbShowOneDay->isChecked()) {
        // P_TO keeps whatever it held: the single-day branch of the filter ignores it.
        m_query->close();
        m_query->setParam(QStringLiteral("P_FROM"), SessionContext.OperDay);
        m_query->setParam(QStringLiteral("P_INTERVAL"), 1);
        m_query->open();
        return;
    }
    // Both checks come before the query is closed, so a missing date leaves the rows already shown
    // in place. The focus set on the date field passes to its inner line edit through the focus
    // proxy.
    if (cxFROM->text().isEmpty()) {
        ShowMessage(this, QStringLiteral("Начальное дата не указано!!!"), Caption::TradingSystem);
        cxFROM->setFocus();
        return;
    }
    if (cxTO->text().isEmpty()) {
        ShowMessage(this, QStringLiteral("Конечное дата не указано!!!"), Caption::TradingSystem);
        cxTO->setFocus();
        return;
    }
    m_query->close();
    m_query->setParam(QStringLiteral("P_FROM"), cxFROM->text());
    m_query->setParam(QStringLiteral("P_TO"), cxTO->text());
    m_query->setParam(QStringLiteral("P_INTERVAL"), 0);
    m_query->open();
}

// Only switches the labels and date fields on or off. Dates already entered are kept, and the rows
// stay as they are until the refresh button is pressed.
void TParticipantsView::chbShowOneDayClick()
{
    const bool range = !chbShowOneDay->isChecked();
    lbFROM->setEnabled(range);
    cxFROM->setEnabled(range);
    lbTO->setEnabled(range);
    cxTO->setEnabled(range);
}

void TParticipantsView::btExcelClick()
{
    // The export is given the grid, not the query, and nothing is queried again here first.
    SaveGridAsXls(this, cxGrid3);
}
