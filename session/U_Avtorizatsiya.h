#pragma once

#include "app/Dialogs.h"

#include <QByteArray>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class QKeyEvent;
namespace db {
class Statement;
}

// The second stage of start-up: the trader's login, checked by the server, with the client
// version check and, where the server demands it, the hardware token check.
class TfrmAvtorizatsiya : public FormDialog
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
    db::Statement* PL_SESSION_KEY;

    void btLogInClick();
    void btCancelClick();
    // Key handler of both edits: Enter logs in, as a press of btLogIn would.
    void edPasswordKeyPress(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow() override;
};

// Creates the login dialog, shows it modally and returns whether the trader logged in.
bool RunLoginDialog();

// The key a login travels with (the session credential setting during the login, until the
// exchange hands out the session's own): 128 random bits from the system's generator, as
// hex. Also for other clients that log in as the terminal does.
QByteArray NewLoginKey();

// The COM class that the iKEY1000 token driver registers.
inline const QString TokenDriverClassId = QStringLiteral("{3D5A26E5-FAC1-11D3-8D1E-00A0C99FF62A}");

// Whether the token's driver is installed: its COM class registration on Windows, elsewhere
// the registration entry named by the deployment setting TOKEN_DRIVER_ENTRY.
bool IsTokenDriverInstalled();
