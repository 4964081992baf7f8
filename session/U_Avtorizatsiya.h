#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
namespace db {
class Statement;
}

// The second stage of start-up: the trader's login, checked by the server, with the client
// version check and, where the server demands it, the hardware token check.
class TfrmAvtorizatsiya : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAvtorizatsiya(QWidget* parent = nullptr);

    bool Authorized = false;

    QLabel* lbUserName;
    QLineEdit* edUserName;
    QLabel* lbPassword;
    QLineEdit* edPassword;
    QFrame* pnHorizantalLine;
    QPushButton* btLogIn;
    QPushButton* btCancel;

    db::Statement* PL_Avtor;
    db::Statement* PL_Version;
    db::Statement* PL_TOKEN_SN;

    void btLogInClick();
    void btCancelClick();
};

// Creates the login dialog, shows it modally and returns whether the trader logged in.
bool RunLoginDialog();
