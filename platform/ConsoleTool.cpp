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
    // WINDOWS-ONLY, never compiled here (packaging/windows/BUILD.md): ping.exe takes the
    // host alone and has no "--" to end its options, so a host that looks like one is refused.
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
    // WINDOWS-ONLY, never compiled here (packaging/windows/BUILD.md).
    // ping.exe writes in the console's OEM code page (CP866 on a Russian system), not in
    // the ANSI code page that QStringDecoder::System stands for.
    QStringDecoder oem(QStringLiteral("CP%1").arg(GetOEMCP()).toLatin1().constData());
    if (oem.isValid())
        return oem;
#endif
    return QStringDecoder(QStringDecoder::System);
}

} // namespace platform
