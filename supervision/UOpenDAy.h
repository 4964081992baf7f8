#pragma once

#include <QWidget>

class QDateEdit;
class QLabel;
class QPushButton;
namespace db {
class Statement;
}

// Sets the market's operational day on the server: the one change the terminal makes by a
// statement of its own rather than a package procedure.
class TfrmOpenDay : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmOpenDay(QWidget* parent = nullptr);

    QLabel* Label1;
    QDateEdit* DateTimePicker1;
    QPushButton* Button1;
    QPushButton* Button2;
    db::Statement* SE_UPDATE_DAY;

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
};
