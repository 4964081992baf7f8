#pragma once

#include <QString>

// Opens the terminal's log for this run: "<executable name>.log" beside the settings file, or
// in the user's data folder when that file cannot be written there. Its level is the
// deployment setting LOG_LEVEL (VOSTREL_LOG_LEVEL): debug, info, warning, error or off;
// info when unset or not one of these. With "off" no file is opened.
void StartLog();

// Where StartLog puts the log: in preferredFolder when a file there can be opened for
// writing, else in fallbackFolder (created when missing); empty when neither can be written.
// The file is opened for the log when found.
QString OpenLogIn(const QString& preferredFolder, const QString& fallbackFolder, const QString& fileName);
