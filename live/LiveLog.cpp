/*
 * Defines lcLive with a threshold that drops debug and info messages by default.
 */
#include "live/LiveLog.h"

Q_LOGGING_CATEGORY(lcLive, "vostrel.live", QtWarningMsg)
