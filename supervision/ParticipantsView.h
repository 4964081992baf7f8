#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class NullableDateEdit;
namespace db {
class Statement;
}
namespace grid {
class DataGrid;
}

// What the participants' bids and deals views share: the tool bar with the current-day box
// and the date range, the refresh rule with its messages, the export and closing. A view
// adds its grid's columns and its query; the query has the parameters P_FROM, P_TO and
// P_INTERVAL.
class TParticipantsView : public QWidget
{
    Q_OBJECT
public:
    QFrame* pnLine1_Tools;
    QCheckBox* chbShowOneDay;
    QLabel* lbFROM;
    NullableDateEdit* cxFROM;
    QLabel* lbTO;
    NullableDateEdit* cxTO;
    QPushButton* btRefresh;
    QPushButton* btExcel;
    grid::DataGrid* cxGrid3;

    void btRefreshClick();
    void chbShowOneDayClick();
    void btExcelClick();

    // Keeps the grid's layout (column widths, sorting) for the trader's next view of its kind.
    ~TParticipantsView() override;

    // The designed client size, so that an MDI frame opens the view at that size.
    QSize sizeHint() const override { return m_clientSize; }

protected:
    TParticipantsView(QWidget* parent, const QString& objectName, const QString& caption, QSize clientSize);

    // Binds the view's query to the grid and opens it once with no day chosen, so the grid
    // starts empty. A database error here propagates: the view is not created.
    void bindQuery(db::Statement* query);

private:
    db::Statement* m_query = nullptr;
    QSize m_clientSize;
};
