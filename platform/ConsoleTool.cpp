#include "platform/ConsoleTool.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform {

QString PingProgram()
{
    return QStringLiteral("ping");
}

std::optional<QStringList> PingArguments(const QString& host)
{
#ifdef Q_OS_WIN
    if (host.startsWith(QLatin1Char('-')))
        return std::nullopt;
    return QStringList{host};
#else
    return QStringList{QStringLiteral("-c"), QStringLiteral("4"), QStringLiteral("--"), host};
#endif
}

QStringDecoder ConsoleOutputDecoder()
{
#ifdef Q_OS_WIN
    // ping.exe writes in the console's OEM code page (CP866 on a Russian system), not in
    // the ANSI code page that QStringDecoder::System stands for.
    QStringDecoder oem(QStringLiteral("CP%1").arg(GetOEMCP()).toLatin1().constData());
    if (oem.isValid())
        return oem;
#endif
    return QStringDecoder(QStringDecoder::System);
}

} // namespace platform
