#include "app/AppIcon.h"
#include "app/BuildInfo.h"
#include "app/LogSetup.h"
#include "app/Messages.h"
#include "session/U_Avtorizatsiya.h"
#include "session/U_Connection.h"
#include "shell/U_Main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>

// Start-up: connection dialog, login dialog, then the main window until it closes. A dialog
// closed without success ends the program at once, quietly, with exit code 0.
// "--version" alone prints the version and the build's commit and ends, without a display,
// for package managers and support; every other argument is left to the toolkit as before.
int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vostrel %s (commit %s)\n", buildinfo::Version(), buildinfo::Commit());
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    QApplication::setApplicationVersion(QString::fromLatin1(buildinfo::Version()));
    // Desktops match the windows to the launcher entry of the installed terminal by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(VOSTREL_APP_ID));
    QApplication::setWindowIcon(AppIcon());
    StartLog();
    // Numbers and dates follow the user's locale; a machine left in the bare C locale gets
    // the Russian conventions of the rest of the interface instead of English month names.
    if (QLocale::system().language() == QLocale::C)
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The toolkit's own texts (file dialog, calendar, context menus) in the interface's language.
    QTranslator toolkitTexts;
    if (toolkitTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkitTexts);

    if (!RunConnectionDialog())
        return 0;
    // When the exchange ends the trader's session (unused too long, ended by an operator),
    // the main window closes and the login dialog comes back; otherwise closing the main
    // window ends the program.
    do {
        if (!RunLoginDialog())
            return 0;
        auto* mainWindow = new TFrmMain();
        mainWindow->setAttribute(Qt::WA_DeleteOnClose);
        mainWindow->show();
        QApplication::exec();
    } while (TakeLoginAgain());
    return 0;
}
