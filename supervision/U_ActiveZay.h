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

// The regulator's list of who is logged in: the active sessions of the server's
// operational day.
class TFrmActiveZay : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmActiveZay(QWidget* parent = nullptr);
    // Keeps the grid's layout (column widths, sorting) for the trader's next view of its kind.
    ~TFrmActiveZay() override;

    QFrame* pnLine1_Tools;
    QPushButton* btRefresh;
    grid::DataGrid* cxGrid1;
    db::Statement* SE_INFO;

    // The designed client size, so that an MDI frame opens the view at that size.
    QSize sizeHint() const override { return QSize(852, 412); }

    void btRefreshClick();
};
