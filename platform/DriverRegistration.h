#pragma once

#include <QString>

namespace platform {

// Whether a device driver is registered on this machine. On Windows: its COM class key
// HKEY_CLASSES_ROOT\CLSID\<classId> opens for reading (no value is read). Elsewhere, where
// there is no such registry, the deployment names a registration entry: the driver counts
// as registered exactly when that file or folder exists; an empty name means not registered.
bool IsDriverRegistered(const QString& classId, const QString& registrationEntry);

} // namespace platform
