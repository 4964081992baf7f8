#pragma once

#include <QLoggingCategory>
#include <QString>
#include <optional>

// One log category per area of the terminal. Without a log file (tests, tools) only warnings
// and errors of these categories reach the console.
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // vostrel.app: start-up and errors reported to the user
Q_DECLARE_LOGGING_CATEGORY(lcDb)      // vostrel.db: connection, reconnection, failed statements
Q_DECLARE_LOGGING_CATEGORY(lcSession) // vostrel.session: connection dialog, login, main window
Q_DECLARE_LOGGING_CATEGORY(lcBoard)   // vostrel.board: bid actions and their verdicts
Q_DECLARE_LOGGING_CATEGORY(lcExport)  // vostrel.export: .xls export
Q_DECLARE_LOGGING_CATEGORY(lcLive)    // vostrel.live: live updates

// The terminal's log: one file that rotates when it grows, written by a message handler that
// removes every registered secret from each message before it is written anywhere.
namespace platform {

enum class LogLevel { Debug, Info, Warning, Error, Off };

// "debug", "info", "warning", "error" or "off", in any case and with blanks around;
// nothing for any other text.
std::optional<LogLevel> ParseLogLevel(const QString& text);

// The least severe message of the terminal's categories that is written.
void SetLogLevel(LogLevel level);

struct LogFileOptions
{
    qint64 maxBytes = 1024 * 1024; // the file rotates once it has grown past this size
    int keep = 3;                  // rotated files kept: path.1 (newest) .. path.<keep>
};

// Opens path for appending and writes every message there (and on to the handler installed
// before, normally the console) from now on; secrets are removed from both. Returns false, and leaves the log as it was,
// when the file cannot be opened for writing. Replaces a log file opened before.
bool OpenLogFile(const QString& path, const LogFileOptions& options = LogFileOptions());
// Closes the log file; messages go on to the handler installed before, secrets removed.
void CloseLogFile();
// The open log file, empty when there is none.
QString LogFilePath();

// A text that must never reach the log: a password, an account name, a database name.
// Every message has each registered secret replaced by "***" before it is written.
void AddLogSecret(const QString& secret);
// text with every registered secret replaced.
QString RedactSecrets(QString text);

// Inside a catch block: the text of the exception being handled.
QString CurrentExceptionText();

} // namespace platform
