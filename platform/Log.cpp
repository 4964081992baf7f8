/*
 * Routes Qt's messages through one handler that strips registered secrets, appends the line to the
 * log file if one is open, and passes the stripped text on to the handler it replaced. The file,
 * its options, the secrets and the replaced handler sit in one shared state guarded by a mutex.
 * Functions ending in Locked expect the caller to hold that mutex. Opening a file or adding a
 * secret installs the handler, while SetLogLevel works separately, through Qt's category filter.
 */
#include "platform/Log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <exception>
#include <memory>

// Without a log file only warnings and errors of the terminal's categories are shown; the
// log's level opens the rest.
Q_LOGGING_CATEGORY(lcApp, "vostrel.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDb, "vostrel.db", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSession, "vostrel.session", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBoard, "vostrel.board", QtWarningMsg)
Q_LOGGING_CATEGORY(lcExport, "vostrel.export", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLive, "vostrel.live", QtWarningMsg)

namespace platform {

namespace {

struct LogState
{
    QMutex mutex;
    std::unique_ptr<QFile> file;
    LogFileOptions options;
    QtMessageHandler previous = nullptr;
    QStringList secrets; // longest first, so that a secret holding another goes whole
};

// Created on first use, so logging works even from the constructors of other static objects.
LogState& state()
{
    static LogState s;
    return s;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The handler stays for the rest of the run once a file or a secret needs it; installed
// again if another handler has taken its place meanwhile (Qt Test installs its own).
void installLocked(LogState& s)
{
    const QtMessageHandler current = qInstallMessageHandler(handler);
    // Keeping our own handler as previous would make it call itself without end.
    if (current != handler)
        s.previous = current;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO ";
    case QtWarningMsg:
        return "WARN ";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "?    ";
}

QString redactLocked(const LogState& s, QString text)
{
    // With "abc" and "abcdef" registered, replacing the short one first would leave "***def" in
    // the text.
    for (const QString& secret : s.secrets)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// Moves path to path.1, path.1 to path.2 and so on, dropping the oldest, and starts afresh.
void rotateLocked(LogState& s)
{
    // The name is taken and the file closed first, since Windows does not normally rename an open
    // file.
    const QString path = s.file->fileName();
    s.file->close();
    const int keep = qMax(0, s.options.keep);
    if (keep == 0) {
        QFile::remove(path);
    } else {
        // QFile::rename does not overwrite, so each target must be free beforehand. With keep = 3:
        // path.3 is removed, .2 becomes .3, .1 becomes .2, and path becomes .1.
        QFile::remove(path + QLatin1Char('.') + QString::number(keep));
        for (int i = keep - 1; i >= 1; --i)
            QFile::rename(path + QLatin1Char('.') + QString::number(i),
                          path + QLatin1Char('.') + QString::number(i + 1));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    // Append mode keeps the old content if the rename failed. The reopening itself can fail, which
    // is why handler() checks isOpen() again before writing.
    s.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    QtMessageHandler previous = nullptr;
    QString redacted;
    {
        QMutexLocker lock(&s.mutex);
        previous = s.previous;
        // Done before simplified() below, which could alter the blanks inside a secret and so hide
        // it from the search.
        redacted = redactLocked(s, message);
        if (s.file && s.file->isOpen()) {
            const QByteArray line =
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8()
                + levelName(type) + ' ' + (context.category ? context.category : "default") + ": "
                + redacted.simplified().toUtf8() + '\n'; // one line per message
            // An empty file is never rotated, so a single line longer than maxBytes is still
            // written. With a limit of 1048576, a file of 1048500 bytes rotates before a line of
            // 100.
            if (s.file->size() > 0 && s.file->size() + line.size() > s.options.maxBytes)
                rotateLocked(s);
            if (s.file->isOpen()) {
                s.file->write(line);
                // Flushed line by line so that the last messages survive a crash of the program.
                s.file->flush();
            }
        }
    }
    // Called after the mutex is released, so the other handler may be slow or use this log's
    // functions without blocking on it.
    if (previous)
        previous(type, context, redacted);
}

} // namespace

std::optional<LogLevel> ParseLogLevel(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("debug"))
        return LogLevel::Debug;
    if (t == QLatin1String("info"))
        return LogLevel::Info;
    if (t == QLatin1String("warning"))
        return LogLevel::Warning;
    if (t == QLatin1String("error"))
        return LogLevel::Error;
    if (t == QLatin1String("off"))
        return LogLevel::Off;
    return std::nullopt;
}

void SetLogLevel(LogLevel level)
{
    const auto rule = [](const char* type, bool on) {
        return QStringLiteral("vostrel.*.%1=%2\n")
            .arg(QLatin1String(type), on ? QStringLiteral("true") : QStringLiteral("false"));
    };
    // Relies on the enum running from Debug to Off. Warning, for instance, turns debug and info
    // off and leaves warning and critical on; Off exceeds every level compared here, so all four
    // are off.
    QLoggingCategory::setFilterRules(rule("debug", level <= LogLevel::Debug) + rule("info", level <= LogLevel::Info)
                                     + rule("warning", level <= LogLevel::Warning)
                                     + rule("critical", level <= LogLevel::Error));
}

bool OpenLogFile(const QString& path, const LogFileOptions& options)
{
    // Opened before the shared state is touched, so a failure leaves the current log working.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.file = std::move(file);
    s.options = options;
    installLocked(s);
    return true;
}

void CloseLogFile()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    // Only the file goes; the handler and the secrets stay, so messages passed on are still
    // stripped.
    s.file.reset();
}

QString LogFilePath()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.file ? s.file->fileName() : QString();
}

void AddLogSecret(const QString& secret)
{
    // An empty search text matches between all characters and would fill every message with
    // asterisks.
    if (secret.isEmpty())
        return;
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.secrets.contains(secret))
        return;
    // Finds the place after all secrets at least as long: with lengths 9, 6 and 6, one of 7 goes
    // to index 1.
    qsizetype at = 0;
    while (at < s.secrets.size() && s.secrets[at].size() >= secret.size())
        ++at;
    s.secrets.insert(at, secret);
    // Needed even without a log file, so that console output is stripped too.
    installLocked(s);
}

QString RedactSecrets(QString text)
{
    LogState& s = state();
    // The mutex is not recursive; code that already holds it must call redactLocked instead.
    QMutexLocker lock(&s.mutex);
    return redactLocked(s, std::move(text));
}

QString CurrentExceptionText()
{
    try {
        // Rethrows the exception being handled to learn its type; with none active, this would end
        // the program.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace platform
