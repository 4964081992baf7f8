#pragma once

#include "board/U_NewZay.h"

#include <QVector>
#include <QWidget>

class QPushButton;
class PaneSplitter;

namespace db {
class Statement;
}
namespace grid {
class DataGrid;
}

// Trading board of the operational day: five panes (deal information, preliminary bids, my
// bids, bids to me, my deals), each a grid over one statement with a strip of action buttons.
class TFrmTablo : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmTablo(QWidget* parent = nullptr);
    // Keeps the layout (pane heights, sorting) for the trader's next board.
    ~TFrmTablo() override;

    // Re-reads the five panes in order; a pane whose query fails stays closed and the error
    // propagates, leaving the panes after it as they were.
    void UpdateData();

    QWidget* pnLine1;
    QWidget* pnLine1_Tools;
    QPushButton* btRefresh;
    grid::DataGrid* cxGrid1;
    PaneSplitter* Splitter1;

    QWidget* pnLine2;
    QWidget* pnLine2_Tools;
    QPushButton* btPredlogat;
    grid::DataGrid* cxGrid2;
    PaneSplitter* Splitter2;

    QWidget* pnLine3;
    QWidget* pnLine3_Tools;
    QPushButton* btNewZay;
    QPushButton* btSnyat;
    QPushButton* btPublic;
    grid::DataGrid* cxGrid3;
    PaneSplitter* Splitter3;

    QWidget* pnLine4;
    QWidget* pnLine4_Tools;
    QPushButton* btAccept;
    QPushButton* btCancel;
    grid::DataGrid* cxGrid4;
    PaneSplitter* Splitter4;

    QWidget* pnLine5;
    QWidget* pnLine5_Tools;
    grid::DataGrid* cxGrid5;

    db::Statement* SE_INFO;
    db::Statement* SE_REKLAMA;
    db::Statement* SE_MYZAY;
    db::Statement* SE_MEZAY;
    db::Statement* SE_DEAL;
    db::Statement* PL_SnyatZay;
    db::Statement* PL_Public;
    db::Statement* PL_DEAL;

    // Heights of panes 1 to 4 as given at creation or by their splitters; the layout shrinks
    // them in proportion while the window is too short for them.
    QVector<int> wantedPaneHeights() const;
    void setWantedPaneHeights(const QVector<int>& heights);

    void btRefreshClick();
    void btPredlogatClick();
    void btNewZayClick();
    void btSnyatClick();
    void btPublicClick();
    void btAcceptClick();
    // Enter or a double-click on a row of the bids to me: asks, then accepts that row.
    void askAccept();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void pnLine1Resize();
    void createStatements();
    void createPanes();
    void layoutPanes();
    // The shared pattern of the three row actions: call, then either the refusal text or a
    // refresh followed by the server's text.
    void runRowAction(db::Statement* call);
    QString acceptQuestion() const;
    void acceptCurrent();
    void openBidDialog(bool preliminary, int reklama, int buySale, const TFrmNewZay::OfferContext* context = nullptr);
};
