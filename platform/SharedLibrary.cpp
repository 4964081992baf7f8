#include "platform/SharedLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace platform {

QString SharedLibraryFileName(const QString& baseName)
{
#ifdef Q_OS_WIN
    return baseName + QStringLiteral(".dll");
#else
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
#endif
}

bool LoadSharedLibrary(const QString& fileName, QLibrary& library)
{
    // Windows searches the executable's folder first by itself; the dynamic loader of other
    // systems does not, so the folder is tried explicitly on every system.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    if (QFileInfo::exists(beside)) {
        library.setFileName(beside);
        if (library.load())
            return true;
    }
    library.setFileName(fileName);
    return library.load();
}

} // namespace platform
