#pragma once

#include <QWidget>

class QFrame;
class QPushButton;
namespace db {
class Statement;
}
namespace grid {
class DataGrid;
}

// Every deal of the trader's own participant, as seller or buyer, over all days.
class TFrmArchiveDeals : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmArchiveDeals(QWidget* parent = nullptr);
    // Keeps the grid's layout (column widths, sorting) for the trader's next view of its kind.
    ~TFrmArchiveDeals() override;

    QFrame* pnTools;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    grid::DataGrid* cxGrid1;
    db::Statement* SE_INFO;

    // The designed client size, so that an MDI frame opens the view at that size.
    QSize sizeHint() const override { return QSize(1105, 603); }

    void Button1Click();
    void Button2Click();
    void Button3Click();
};
