#pragma once

#include <QLoggingCategory>

// Diagnostics of the live market (listener connection, automatic refreshes); off unless
// QT_LOGGING_RULES="vostrel.live.debug=true" or similar turns them on. Nothing secret is
// logged: no connection parameters, no payloads beyond routing data.
Q_DECLARE_LOGGING_CATEGORY(lcLive)
