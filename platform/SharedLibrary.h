#pragma once

#include <QString>

class QLibrary;

namespace platform {

// This system's file name of a shared library: "Mirtal_DLL" gives "Mirtal_DLL.dll" on
// Windows and "libMirtal_DLL.so" elsewhere.
QString SharedLibraryFileName(const QString& baseName);

// Loads a library by its bare file name, the executable's own folder first, then the
// system's usual search. The library is never unloaded (the QLibrary object may go, the
// module stays); loading it again only finds the module already in the process.
// Returns false when it cannot be loaded; library then holds the failed attempt.
bool LoadSharedLibrary(const QString& fileName, QLibrary& library);

} // namespace platform
