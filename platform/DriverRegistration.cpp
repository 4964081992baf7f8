#include "platform/DriverRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform {

bool IsDriverRegistered(const QString& classId, const QString& registrationEntry)
{
#ifdef Q_OS_WIN
    // WINDOWS-ONLY, never compiled here (packaging/windows/BUILD.md).
    Q_UNUSED(registrationEntry);
    // No particular registry view is asked for: the process sees the view of its own
    // architecture, where drivers for libraries it can load register their classes.
    const std::wstring path = (QStringLiteral("CLSID\\") + classId).toStdWString();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
#else
    Q_UNUSED(classId);
    if (registrationEntry.trimmed().isEmpty())
        return false;
    // A relative entry is taken beside the executable, like the deployment file itself.
    const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(registrationEntry);
    return QFileInfo::exists(path);
#endif
}

} // namespace platform
