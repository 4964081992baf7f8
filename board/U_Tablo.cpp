#include "board/U_Tablo.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "board/DealerConfirm.h"
#include "board/PaneFit.h"
#include "board/PaneSplitter.h"
#include "board/TabloKeys.h"
#include "board/TabloLayout.h"
#include "board/TabloPanes.h"
#include "board/U_NewZay.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "platform/Log.h"
#include "server/ServerCall.h"
#include "server/TerminalCalls.h"
#include "session/U_DM.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int PaneHeight = 200;
constexpr int ToolStripHeight = 41;
constexpr int BandWidth = 1000;
// The least height a pane keeps when a splitter is dragged, and the least that pane 5 keeps
// below the dragged one.
constexpr int MinPaneHeight = 30;
// What pane 5 keeps when the window is too short for the panes above it at their heights.
constexpr int LastPaneKeeps = 120;
// The height a pane was given (at creation or by its splitter), kept on the pane.
constexpr const char* WantedHeight = "wantedHeight";

QPushButton* MakeButton(QWidget* strip, const char* name, const QString& caption, int left, int width = 120)
{
    auto* button = Place(PlainButton(strip, caption), name, left, 6, width, 30);
    button->setFont(TahomaFont(11, true));
    return button;
}

// A pane panel: its tool strip along the top and the grid below it.
QWidget* MakePane(QWidget* parent, const QString& name, QWidget*& strip, grid::DataGrid*& grid, const QString& gridName,
                  const QString& viewName, const tablo::PaneSpec& spec, db::Statement* statement)
{
    auto* pane = new QWidget(parent);
    pane->setObjectName(name);
    strip = new QWidget(pane);
    strip->setObjectName(name + QStringLiteral("_Tools"));
    strip->setFixedHeight(ToolStripHeight);

    grid = new grid::DataGrid(pane);
    grid->setObjectName(gridName);
    grid->setBanded(true);
    grid::GridBand band;
    band.caption = spec.bandCaption;
    band.width = BandWidth;
    const int bandIndex = grid->addBand(band);
    for (grid::GridColumn column : spec.columns) {
        column.band = bandIndex;
        grid->addColumn(column);
    }
    grid->setGroupByBoxVisible(false);
    // The band and its columns take the width the pane has, in the proportions of the
    // listed widths, so that no column hides behind a scroll bar on a narrow screen.
    grid->setColumnAutoWidth(true);
    grid->setEmptyText(QStringLiteral("Нет данных"));
    grid->setHeaderFontPixelSize(15);
    grid->setDataSource(statement);
    if (grid->view())
        grid->view()->setObjectName(viewName);

    // The caption is all that tells two panes apart, for a screen reader as on the screen.
    pane->setAccessibleName(spec.bandCaption);
    strip->setAccessibleName(QStringLiteral("Кнопки панели «%1»").arg(spec.bandCaption));
    grid->setAccessibleCaption(spec.bandCaption);

    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip);
    layout->addWidget(grid, 1);
    return pane;
}

} // namespace

TFrmTablo::TFrmTablo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmTablo"));
    setWindowTitle(QStringLiteral("Табло инструментов"));
    setAccessibleName(windowTitle()); // in the MDI area the board is no window itself
    // The main window opens every board maximised in its MDI area.
    setProperty("openMaximized", true);
    // Closing a board destroys it, and with it the bid dialogs it owns.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(800, 600);
    setFont(TahomaFont(11));

    createStatements();
    createPanes();
    tablo::InstallKeys(this);
    tablo::RestoreLayout(this);
}

TFrmTablo::~TFrmTablo()
{
    tablo::SaveLayout(this);
}

void TFrmTablo::createStatements()
{
    SE_INFO = NewStatement(this, "SE_INFO", tablo::InfoPane().sql);
    SE_REKLAMA = NewStatement(this, "SE_REKLAMA", tablo::ReklamaPane().sql);
    SE_MYZAY = NewStatement(this, "SE_MYZAY", tablo::MyZayPane().sql);
    SE_MEZAY = NewStatement(this, "SE_MEZAY", tablo::MeZayPane().sql);
    SE_DEAL = NewStatement(this, "SE_DEAL", tablo::DealPane().sql);
    for (db::Statement* select : {SE_INFO, SE_REKLAMA, SE_MYZAY, SE_MEZAY, SE_DEAL})
        tablo::DeclarePaneParams(select);

    // Every bid action here acts at most once (the calls' declarations say so).
    PL_SnyatZay = NewCall(this, "PL_SnyatZay", server::SnyatZayCall());
    PL_Public = NewCall(this, "PL_Public", server::PublicZayCall());
    PL_DEAL = NewCall(this, "PL_DEAL", server::GoDealCall());
}

void TFrmTablo::createPanes()
{
    pnLine1 = MakePane(this, QStringLiteral("pnLine1"), pnLine1_Tools, cxGrid1, QStringLiteral("cxGrid1"),
                       QStringLiteral("cxGrid1DBBandedTableView1"), tablo::InfoPane(), SE_INFO);
    pnLine2 = MakePane(this, QStringLiteral("pnLine2"), pnLine2_Tools, cxGrid2, QStringLiteral("cxGrid2"),
                       QStringLiteral("cxGrid2DBBandedTableView1"), tablo::ReklamaPane(), SE_REKLAMA);
    pnLine3 = MakePane(this, QStringLiteral("pnLine3"), pnLine3_Tools, cxGrid3, QStringLiteral("cxGrid3"),
                       QStringLiteral("cxGrid3DBBandedTableView1"), tablo::MyZayPane(), SE_MYZAY);
    pnLine4 = MakePane(this, QStringLiteral("pnLine4"), pnLine4_Tools, cxGrid4, QStringLiteral("cxGrid4"),
                       QStringLiteral("cxGrid4DBBandedTableView1"), tablo::MeZayPane(), SE_MEZAY);
    pnLine5 = MakePane(this, QStringLiteral("pnLine5"), pnLine5_Tools, cxGrid5, QStringLiteral("cxGrid5"),
                       QStringLiteral("cxGridDBBandedTableView1"), tablo::DealPane(), SE_DEAL);

    btRefresh = MakeButton(pnLine1_Tools, "btRefresh", QStringLiteral("Обновить"), 16);
    btPredlogat = MakeButton(pnLine2_Tools, "btPredlogat", QStringLiteral("Предлогать"), 16);
    btNewZay = MakeButton(pnLine3_Tools, "btNewZay", QStringLiteral("Новая заявка"), 16);
    btSnyat = MakeButton(pnLine3_Tools, "btSnyat", QStringLiteral("Снять заявку"), 160);
    btPublic = MakeButton(pnLine3_Tools, "btPublic", QStringLiteral("Опубликовать/Скрыть"), 304, 200);
    btAccept = MakeButton(pnLine4_Tools, "btAccept", QStringLiteral("Принять"), 16);
    btCancel = MakeButton(pnLine4_Tools, "btCancel", QStringLiteral("Отклонить"), 160);
    btCancel->setVisible(false);

    connect(btRefresh, &QPushButton::clicked, this, Guarded([this] { btRefreshClick(); }));
    connect(btPredlogat, &QPushButton::clicked, this, Guarded([this] { btPredlogatClick(); }));
    connect(btNewZay, &QPushButton::clicked, this, Guarded([this] { btNewZayClick(); }));
    connect(btSnyat, &QPushButton::clicked, this, Guarded([this] { btSnyatClick(); }));
    connect(btPublic, &QPushButton::clicked, this, Guarded([this] { btPublicClick(); }));
    connect(btAccept, &QPushButton::clicked, this, Guarded([this] { btAcceptClick(); }));

    Splitter1 = new PaneSplitter(pnLine1, this);
    Splitter2 = new PaneSplitter(pnLine2, this);
    Splitter3 = new PaneSplitter(pnLine3, this);
    Splitter4 = new PaneSplitter(pnLine4, this);
    const QList<QWidget*> panes{pnLine1, pnLine2, pnLine3, pnLine4, pnLine5};
    const QList<QWidget*> splitters{Splitter1, Splitter2, Splitter3, Splitter4};
    for (int i = 0; i < splitters.size(); ++i)
        splitters[i]->setAccessibleName(QStringLiteral("Граница панелей «%1» и «%2»")
                                            .arg(panes[i]->accessibleName(), panes[i + 1]->accessibleName()));
    int index = 1;
    for (PaneSplitter* splitter : {Splitter1, Splitter2, Splitter3, Splitter4}) {
        splitter->setObjectName(QStringLiteral("Splitter%1").arg(index++));
        connect(splitter, &PaneSplitter::heightRequested, this, [this](QWidget* pane, int height) {
            // Pane 5 takes what remains; it never drops below the least pane height.
            int others = 4 * PaneSplitter::Thickness;
            for (QWidget* p : {pnLine1, pnLine2, pnLine3, pnLine4})
                if (p != pane)
                    others += p->height();
            height = qMin(height, this->height() - others - MinPaneHeight);
            pane->setProperty(WantedHeight, qMax(height, MinPaneHeight));
            layoutPanes();
        });
    }
    for (QWidget* pane : {pnLine1, pnLine2, pnLine3, pnLine4})
        pane->setProperty(WantedHeight, PaneHeight);
    pnLine1->installEventFilter(this);
    layoutPanes();
}

// Panes 1 to 4 keep their heights from the top down, the way top-aligned panels do; pane 5
// fills what remains. A window too short for them all shrinks panes 1 to 4 in proportion, so
// that pane 5 ("Мои сделки") keeps a few rows in sight; the heights asked for stay and come
// back when the window grows again.
void TFrmTablo::layoutPanes()
{
    const int w = width();
    int y = 0;
    const QList<QWidget*> panes{pnLine1, pnLine2, pnLine3, pnLine4};
    const QList<PaneSplitter*> splitters{Splitter1, Splitter2, Splitter3, Splitter4};
    const QVector<int> heights = tablo::FitPaneHeights(wantedPaneHeights(), height(), PaneSplitter::Thickness,
                                                       MinPaneHeight, LastPaneKeeps);
    for (int i = 0; i < panes.size(); ++i) {
        panes[i]->setGeometry(0, y, w, heights[i]);
        y += heights[i];
        splitters[i]->setGeometry(0, y, w, PaneSplitter::Thickness);
        y += PaneSplitter::Thickness;
    }
    pnLine5->setGeometry(0, y, w, qMax(0, height() - y));
}

QVector<int> TFrmTablo::wantedPaneHeights() const
{
    QVector<int> heights;
    for (QWidget* pane : {pnLine1, pnLine2, pnLine3, pnLine4})
        heights << pane->property(WantedHeight).toInt();
    return heights;
}

void TFrmTablo::setWantedPaneHeights(const QVector<int>& heights)
{
    const QList<QWidget*> panes{pnLine1, pnLine2, pnLine3, pnLine4};
    for (int i = 0; i < panes.size() && i < heights.size(); ++i)
        panes[i]->setProperty(WantedHeight, qMax(heights[i], MinPaneHeight));
    layoutPanes();
}

void TFrmTablo::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanes();
}

bool TFrmTablo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnLine1 && event->type() == QEvent::Resize)
        pnLine1Resize();
    return QWidget::eventFilter(watched, event);
}

void TFrmTablo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window system's own show (restoring from minimised) is no new opening of the board.
    if (!event->spontaneous()) {
        const db::Session::WaitInsideLibpq whileShown(CurrentSession());
        RunGuarded([this] { FormShow(); });
    }
}

void TFrmTablo::FormShow()
{
    UpdateData();
}

void TFrmTablo::pnLine1Resize()
{
    for (grid::DataGrid* grid : {cxGrid1, cxGrid2, cxGrid3, cxGrid4, cxGrid5})
        grid->setBandWidth(0, BandWidth);
}

void TFrmTablo::UpdateData()
{
    // The five panes in one round trip to the exchange, opened in this order.
    const QList<db::Statement*> panes{SE_INFO, SE_REKLAMA, SE_MYZAY, SE_MEZAY, SE_DEAL};
    for (db::Statement* select : panes) {
        select->setParam(QStringLiteral("P_DAY"), SessionContext.OperDay);
        if (select != SE_INFO && select != SE_REKLAMA)
            select->setParam(QStringLiteral("P_BANK"), SessionContext.ClientCode);
    }
    db::Statement::openAll(panes);
}

void TFrmTablo::btRefreshClick()
{
    UpdateData();
}

void TFrmTablo::runRowAction(db::Statement* call)
{
    call->execute();
    const server::ResultPair result = server::ReadResultPair(*call);
    qCInfo(lcBoard, "%s bid %lld: code %d, %s", qUtf8Printable(call->objectName()),
           call->param(QStringLiteral("P_ZAY")).toLongLong(), result.code, qUtf8Printable(result.message));
    if (!result.done()) {
        ShowMessage(this, result.message, Caption::SystemInfo);
        return;
    }
    UpdateData();
    ShowMessage(this, result.message, Caption::SystemInfo);
}

void TFrmTablo::btSnyatClick()
{
    if (SE_MYZAY->rowCount() == 0)
        return;
    const int zay = SE_MYZAY->field(QStringLiteral("ZA_ID")).toInt();
    const int rz = SE_MYZAY->field(QStringLiteral("ZA_RZ")).toInt();
    PL_SnyatZay->close();
    PL_SnyatZay->setParam(QStringLiteral("P_ZAY"), zay);
    PL_SnyatZay->setParam(QStringLiteral("P_TREYDER"), SessionContext.UserCode);
    PL_SnyatZay->setParam(QStringLiteral("P_PRED"), rz == 0 ? 1 : 0);
    runRowAction(PL_SnyatZay);
}

void TFrmTablo::btPublicClick()
{
    if (SE_MYZAY->rowCount() == 0)
        return;
    const int zay = SE_MYZAY->field(QStringLiteral("ZA_ID")).toInt();
    const int rz = SE_MYZAY->field(QStringLiteral("ZA_RZ")).toInt();
    PL_Public->close();
    PL_Public->setParam(QStringLiteral("P_ZAY"), zay);
    PL_Public->setParam(QStringLiteral("P_TREYDER"), SessionContext.UserCode);
    PL_Public->setParam(QStringLiteral("P_PRED"), rz == 0 ? 1 : 0);
    runRowAction(PL_Public);
}

void TFrmTablo::btAcceptClick()
{
    if (SE_MEZAY->rowCount() == 0)
        return;
    if (dealer::ConfirmationWanted() && !dealer::Ask(this, acceptQuestion()))
        return;
    acceptCurrent();
}

void TFrmTablo::askAccept()
{
    if (SE_MEZAY->rowCount() == 0)
        return;
    if (dealer::Ask(this, acceptQuestion()))
        acceptCurrent();
}

// The firm bid of pane 4's current row as the dealer sees it: its side, instrument, amount,
// rate and the bank that offers it.
QString TFrmTablo::acceptQuestion() const
{
    const auto text = [this](const char* field) { return SE_MEZAY->field(QLatin1String(field)).toString(); };
    const auto number = [this](const char* field) { return SE_MEZAY->field(QLatin1String(field)).toDouble(); };
    const auto id = [this](const char* field) {
        return QString::number(SE_MEZAY->field(QLatin1String(field)).toLongLong());
    };
    return QStringLiteral("Принять твёрдую заявку № %1?\n\n%2 %3\nСумма: %4\nКурс: %5\nКонтрагент: %6\n"
                          "Ваша предварительная заявка № %7")
        .arg(id("ZA_ID"), text("ZA_ZAYVIDNAME"), text("ZA_TOOLNAME"), dealer::Money(number("ZA_OSTAT")),
             dealer::Money(number("ZA_KURS")), text("ZA_BANKNAME"), id("ZA_REKLAMA"));
}

void TFrmTablo::acceptCurrent()
{
    const int zay = SE_MEZAY->field(QStringLiteral("ZA_ID")).toInt();
    const int reklama = SE_MEZAY->field(QStringLiteral("ZA_REKLAMA")).toInt();
    PL_DEAL->close();
    PL_DEAL->setParam(QStringLiteral("P_REK_TREYDER"), SessionContext.UserCode);
    PL_DEAL->setParam(QStringLiteral("P_REKLAMA"), reklama);
    PL_DEAL->setParam(QStringLiteral("P_ZAY"), zay);
    runRowAction(PL_DEAL);
}

void TFrmTablo::btNewZayClick()
{
    openBidDialog(true, 0, 0);
}

void TFrmTablo::btPredlogatClick()
{
    if (SE_REKLAMA->rowCount() == 0)
        return;
    const int reklama = SE_REKLAMA->field(QStringLiteral("RE_ID")).toInt();
    const int buySale = SE_REKLAMA->field(QStringLiteral("RE_BS")).toInt();
    // The row as the dealer sees it, for the dialog to name what the offer answers.
    TFrmNewZay::OfferContext context;
    context.id = reklama;
    context.bank = SE_REKLAMA->field(QStringLiteral("RE_BANKNAME")).toString();
    context.side = SE_REKLAMA->field(QStringLiteral("RE_ZAYVIDNAME")).toString();
    context.tool = SE_REKLAMA->field(QStringLiteral("RE_TOOLNAME")).toString();
    context.toolId = SE_REKLAMA->field(QStringLiteral("RE_CVI")).toInt();
    context.amount = SE_REKLAMA->field(QStringLiteral("RE_OSTAT")).toDouble();
    context.rate = SE_REKLAMA->field(QStringLiteral("RE_KURS")).toDouble();
    openBidDialog(false, reklama, buySale, &context);
}

void TFrmTablo::openBidDialog(bool preliminary, int reklama, int buySale, const TFrmNewZay::OfferContext* context)
{
    QPointer<TFrmTablo> self(this);
    QPointer<TFrmNewZay> dialog(new TFrmNewZay(this));
    dialog->Predvaritelniy = preliminary;
    if (!preliminary) {
        dialog->Reklama = reklama;
        dialog->BuySale = buySale;
        if (context)
            dialog->setOfferContext(*context);
    }
    dialog->exec();
    // One dialog per opening: it is never shown again.
    delete dialog.data();
    if (self)
        UpdateData();
}
