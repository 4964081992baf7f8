#pragma once

#include <QtGlobal>

namespace platform {

// Waits until a connected (or connecting) socket can be read from, or written to, for at
// most `milliseconds` (0: only looks). True when it can, or when the socket is in error
// (the caller's next read or write then tells what happened); false when the time ran out.
// The thread blocks meanwhile: for short waits only.
//
// On Windows this is select() rather than WSAPoll(): WSAPoll does not report a refused
// non-blocking connect on older Windows 10 releases (the wait would run to its limit), while
// select() reports it in its exception set. One socket at a time, so select()'s set size
// does not matter there.
bool WaitForSocket(qintptr socket, bool write, int milliseconds);

} // namespace platform
