/*
 * Asks for the server's address and port and opens the database session that the program goes on
 * to use. Each attempt that passes the checks replaces the global FrmDM and connects its new
 * session. A failed connection leaves the dialog open for another try; a successful one saves the
 * entries and closes it. The outcome is kept in Connected, which RunConnectionDialog returns after
 * the modal loop ends.
 */
#include "session/U_Connection.h"

#include "app/Dialogs.h"
#include "app/ErrorReporter.h"
#include "app/Fonts.h"
#include "app/Messages.h"
#include "app/Settings.h"
#include "platform/Log.h"
#include "session/U_DM.h"
#include "session/U_Ping.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <memory>

TfrmConnection::TfrmConnection(QWidget* parent) : FormDialog(parent)
{
    setObjectName(QStringLiteral("frmConnection"));
    setWindowTitle(QStringLiteral(" Подключение"));
    MakeFixedToolWindow(this, 274, 186);
    setFont(TahomaFont(11));

    lbNetworkAdressOfDbServer = Place(new QLabel(QStringLiteral("Сетевой адрес сервера БД (DNS/IP) :"), this),
                                      "lbNetworkAdressOfDbServer", 20, 20);
    edNetworkAdressOfDbServer = Place(new QLineEdit(this), "edNetworkAdressOfDbServer", 20, 39, 231, 21);
    edNetworkAdressOfDbServer->setMaxLength(30);
    btPing = Place(PlainButton(this, QStringLiteral(" ?")), "btPing", 253, 40, 16, 18);
    lbPortOSForExchangeDataWithServer = Place(
        new QLabel(QStringLiteral("Порт ОС для взаимодействия с сервером:"), this), "lbPortOSForExchangeDataWithServer",
        20, 72);
    edPortOSForExchangeDataWithServer = Place(new QLineEdit(this), "edPortOSForExchangeDataWithServer", 20, 88, 231,
                                              21);
    edPortOSForExchangeDataWithServer->setMaxLength(5);
    // Lets in digits only. Empty text passes as well, so that the field can be cleared;
    // btConnectClick catches it.
    edPortOSForExchangeDataWithServer->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    pnHorizantalLine = Place(new QFrame(this), "pnHorizantalLine", 20, 128, 231, 2);
    pnHorizantalLine->setFrameShape(QFrame::HLine);
    pnHorizantalLine->setFrameShadow(QFrame::Sunken);
    btConnect = Place(PlainButton(this, QStringLiteral("Подключение")), "btConnect", 20, 146, 100, 25);
    btCancel = Place(PlainButton(this, QStringLiteral("Закрыть")), "btCancel", 151, 146, 100, 25);

    // Each edit is named by its label, for screen readers.
    lbNetworkAdressOfDbServer->setBuddy(edNetworkAdressOfDbServer);
    lbPortOSForExchangeDataWithServer->setBuddy(edPortOSForExchangeDataWithServer);
    // The button shows only a question mark, which tells a screen reader's user nothing.
    btPing->setAccessibleName(QStringLiteral("Проверка связи с сервером БД"));

    setTabOrder(edNetworkAdressOfDbServer, edPortOSForExchangeDataWithServer);
    setTabOrder(edPortOSForExchangeDataWithServer, btConnect);
    setTabOrder(btConnect, btCancel);
    // The ping button comes last although it stands beside the address, so that Tab leads from the
    // address straight to the port.
    setTabOrder(btCancel, btPing);

    connect(btConnect, &QPushButton::clicked, this, Guarded([this] { btConnectClick(); }));
    connect(btPing, &QPushButton::clicked, this, Guarded([this] { btPingClick(); }));
    connect(btCancel, &QPushButton::clicked, this, Guarded([this] { btCancelClick(); }));

    FormCreate();
}

void TfrmConnection::FormCreate()
{
    Connected = false;
}

void TfrmConnection::FormShow()
{
    edNetworkAdressOfDbServer->setText(SavedServerHost());
    edPortOSForExchangeDataWithServer->setText(SavedServerPort());
    // With both values saved the trader can connect at once by keyboard. If either is missing the
    // address gets the focus, even when only the port is empty.
    if (!edNetworkAdressOfDbServer->text().isEmpty() && !edPortOSForExchangeDataWithServer->text().isEmpty())
        btConnect->setFocus();
    else
        edNetworkAdressOfDbServer->setFocus();
}

void TfrmConnection::btConnectClick()
{
    // Trimmed first, so an address of blanks alone counts as empty.
    const QString host = edNetworkAdressOfDbServer->text().trimmed();
    if (host.isEmpty()) {
        ShowMessage(this, QStringLiteral("Сетевой адрес сервера БД не введен !!!"), Caption::Message);
        edNetworkAdressOfDbServer->setFocus();
        return;
    }
    const QString port = edPortOSForExchangeDataWithServer->text().trimmed();
    if (port.isEmpty()) {
        ShowMessage(this, QStringLiteral("Порт ОС для взаимодействия с сервером не введен !!!"), Caption::Message);
        edPortOSForExchangeDataWithServer->setFocus();
        return;
    }

    // A missing deployment setting is a fault of the installation, not of the server: say
    // which setting is missing instead of the general connection message.
    const DeploymentSettings deployment = DeploymentForConnection();

    // The replaced data module is no longer used by anyone; release it with its session.
    delete FrmDM;
    // The deployment settings were read before the old module was deleted: if reading them throws,
    // FrmDM still points to a live object.
    FrmDM = new TFrmDM();
    // The SSL mode, the certificate and the connect string must all be set before connect() is
    // called below.
    FrmDM->Sess->setSslMode(deployment.sslMode);
    // A relative certificate file is taken beside the executable.
    FrmDM->Sess->setSslRootCert(
        deployment.sslRootCert.isEmpty()
            ? QString()
            : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(deployment.sslRootCert));
    // With the deployment setting HOSTS the session knows every member of the exchange,
    // this dialog's address first, and connects to whichever of them is the primary.
    QStringList hosts, ports;
    // Both lists grow together, so the port at a given position belongs to the host at the same
    // position.
    for (const ServerAddress& address : ConnectionAddresses(host, port, deployment.hosts)) {
        hosts << address.host;
        ports << address.port;
    }
    // Hosts db1 and db2, both on port 5432, give "account/password@db1,db2:5432,5432:database".
    // The text contains the password, so it must not go into a log or a message.
    FrmDM->Sess->setConnectString(deployment.account + QLatin1Char('/') + deployment.password + QLatin1Char('@')
                                  + hosts.join(QLatin1Char(',')) + QLatin1Char(':') + ports.join(QLatin1Char(','))
                                  + QLatin1Char(':') + deployment.database);
    try {
        FrmDM->Sess->connect();
        // A return without an exception is not yet taken as success; the session itself is asked.
        Connected = FrmDM->Sess->isConnected();
    } catch (const std::exception& e) {
        // The trader sees the general message; the log keeps the server's own reason.
        qCWarning(lcSession, "connection dialog: connect failed: %s", e.what());
        Connected = false;
    }
    if (!Connected) {
        ShowMessage(this, QStringLiteral("Ошибка при подключении к серверу БД !!!"), Caption::Message);
        // FrmDM stays as the new, unconnected module; the next attempt deletes and replaces it.
        return;
    }

    // Reached only once connected, so a mistyped address never replaces the last one that worked.
    SaveServerHost(edNetworkAdressOfDbServer->text());
    SaveServerPort(edPortOSForExchangeDataWithServer->text());
    accept();
}

void TfrmConnection::btPingClick()
{
    const QString host = edNetworkAdressOfDbServer->text().trimmed();
    if (host.isEmpty()) {
        ShowMessage(this, QStringLiteral("Сетевой адрес сервера БД не введен !!!"), Caption::Message);
        return;
    }
    // Tests the address as it stands in the field, before it is saved or used to connect. exec()
    // blocks until the window closes, so the local owner can delete it on return.
    auto ping = std::make_unique<TfrmPing>();
    ping->Host = host;
    ping->exec();
}

void TfrmConnection::btCancelClick()
{
    // Connected is still false here, since a successful attempt has already closed the dialog.
    reject();
}

bool RunConnectionDialog()
{
    auto dialog = std::make_unique<TfrmConnection>();
    dialog->exec();
    // The flag is read before the dialog is destroyed. The session lives on in FrmDM, which does
    // not belong to the dialog.
    return dialog->Connected;
}
