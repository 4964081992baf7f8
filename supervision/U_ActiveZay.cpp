/*
 * Builds a view with one refresh button above a grid that is fed by a single query. The
 * constructor does all the wiring and ends by opening the query, so a finished view already holds
 * its rows; a refresh closes and reopens the same statement. The grid's layout is restored during
 * construction and saved in the destructor.
 */
#include "supervision/U_ActiveZay.h"

#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/ViewLayout.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "supervision/ViewParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The server's day is the VS_DAY of the first row SU_SYSTEM yields: Oracle's "ROWNUM=1"
// is written "LIMIT 1" here, which picks that same first row.
const QStringList SqlInfo = {
    QStringLiteral("SELECT S.*,"),
    QStringLiteral("       (SELECT US_FAM FROM MON_VAR_USER WHERE US_ID = S.SE_USER) AS SE_TRAYDER,"),
    QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK"),
    QStringLiteral("         WHERE BA_ID = (SELECT US_BANK FROM MON_VAR_USER WHERE US_ID = S.SE_USER)) AS SE_BANK"),
    QStringLiteral("  FROM MON_VAR_SESSION S"),
    QStringLiteral(" WHERE S.SE_ACTIVE=1 AND S.SE_DAY=(SELECT VS_DAY FROM SU_SYSTEM LIMIT 1)"),
    QStringLiteral(" ORDER BY S.SE_ID"),
};

} // namespace

TFrmActiveZay::TFrmActiveZay(QWidget* parent) : QWidget(parent)
{
    using grid::DisplayKind;
    using viewparts::Column;

    setObjectName(QStringLiteral("FrmActiveZay"));
    setWindowTitle(QStringLiteral("Активкые участники"));
    // Closing the view deletes it, which runs the destructor and so saves the layout; the view
    // therefore has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(852, 412);

    pnLine1_Tools = new QFrame(this);
    pnLine1_Tools->setObjectName(QStringLiteral("pnLine1_Tools"));
    pnLine1_Tools->setFixedHeight(41);
    pnLine1_Tools->setFrameShape(QFrame::StyledPanel);
    btRefresh = viewparts::Button(pnLine1_Tools, "btRefresh", QStringLiteral("Обновить"), 120, 30);
    btRefresh->setFont(TahomaFont(11, true));
    auto* tools = new QHBoxLayout(pnLine1_Tools);
    tools->setContentsMargins(8, 0, 8, 0);
    tools->addWidget(btRefresh);
    tools->addStretch(1);

    // Created before the query: children go in creation order, the grid first.
    cxGrid1 = new grid::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    // Needs the window title set above: while the view has no accessible name, the helper takes
    // the title for it and for the grid's caption.
    viewparts::NameForScreenReaders(this, pnLine1_Tools, cxGrid1);
    cxGrid1->setBanded(false);
    cxGrid1->setGroupByBoxVisible(false);
    cxGrid1->setHeaderFontPixelSize(15);
    cxGrid1->addColumn(Column(QStringLiteral("Код сессии"), QStringLiteral("SE_ID"), DisplayKind::Number,
                              viewparts::IdFormat, Qt::AlignHCenter, 120));
    cxGrid1->addColumn(Column(QStringLiteral("Время входа в систему"), QStringLiteral("SE_IN"), DisplayKind::DateTime,
                              QString(), Qt::AlignLeft, 250));
    // SE_BANK is reached in two steps, from the session's user to US_BANK and from there to
    // BA_NAME. A session whose user is not found keeps its row, with the name left NULL.
    cxGrid1->addColumn(Column(QStringLiteral("Наименование участника"), QStringLiteral("SE_BANK"), DisplayKind::Text,
                              QString(), Qt::AlignLeft, 200));
    cxGrid1->addColumn(Column(QStringLiteral("Трейдер"), QStringLiteral("SE_TRAYDER"), DisplayKind::Text, QString(),
                              Qt::AlignLeft, 200));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnLine1_Tools);
    layout->addWidget(cxGrid1, 1);

    SE_INFO = NewStatement(this, "SE_INFO", SqlInfo.join(QLatin1Char('\n')));
    cxGrid1->setDataSource(SE_INFO);

    connect(btRefresh, &QPushButton::clicked, this, Guarded([this] { btRefreshClick(); }));

    viewlayout::RestoreView(this);
    // The view shows the sessions of the moment it opens; a failure here ends the creation.
    SE_INFO->open();
}

TFrmActiveZay::~TFrmActiveZay()
{
    // Belongs in the destructor's body: the grid is a child widget, and the QWidget base deletes
    // children only after this body has run.
    viewlayout::SaveView(this);
}

void TFrmActiveZay::btRefreshClick()
{
    // The day is a subselect in the SQL, so running the query again also picks up a changed
    // VS_DAY.
    SE_INFO->close();
    SE_INFO->open();
}
