#pragma once

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <optional>

namespace platform {

// The system's ping tool, found on the search path.
QString PingProgram();

// Arguments that make ping check host and end by itself (four echo requests on Unix, the
// Windows tool's own default). The host is always one argument that the tool cannot take
// for an option: after "--" on Unix. The Windows tool knows no "--", so there a host that
// begins with "-" (which no DNS name or IP address does) is not run at all: nullopt.
std::optional<QStringList> PingArguments(const QString& host);

// A decoder for what console tools write: the locale's encoding on Unix, the console (OEM)
// code page on Windows. It keeps its state between calls, so a character whose bytes arrive
// in two pieces comes out whole.
QStringDecoder ConsoleOutputDecoder();

} // namespace platform
