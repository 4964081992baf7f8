#pragma once

#include "app/Dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

// The first stage of start-up: asks for the database server's address and port, opens the
// one database session with them and remembers them in the settings file.
class TfrmConnection : public FormDialog
{
    Q_OBJECT
public:
    explicit TfrmConnection(QWidget* parent = nullptr);

    bool Connected = false;

    QLabel* lbNetworkAdressOfDbServer;
    QLineEdit* edNetworkAdressOfDbServer;
    QPushButton* btPing;
    QLabel* lbPortOSForExchangeDataWithServer;
    QLineEdit* edPortOSForExchangeDataWithServer;
    QFrame* pnHorizantalLine;
    QPushButton* btConnect;
    QPushButton* btCancel;

    void btConnectClick();
    void btPingClick();
    void btCancelClick();

private:
    void FormCreate();
    void FormShow() override;
};

// Creates the connection dialog, shows it modally and returns whether it connected.
bool RunConnectionDialog();
