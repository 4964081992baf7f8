#include "app/Messages.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_Connection.h"
#include "shell/U_Main.h"

#include <QApplication>

// Start-up: connection dialog, login dialog, then the main window until it closes. A dialog
// closed without success ends the program at once, quietly, with exit code 0.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    QApplication::setApplicationDisplayName(AppTitle);

    if (!RunConnectionDialog())
        return 0;
    if (!RunLoginDialog())
        return 0;

    auto* mainWindow = new TFrmMain();
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow->show();
    QApplication::exec();
    return 0;
}
