/*
 * Chooses the log's level and place at start-up, then writes the first entries. StartLog() sets
 * the level before it opens a file and reports problems only afterwards, so that these messages
 * can reach the file.
 */
#include "app/LogSetup.h"

#include "app/BuildInfo.h"
#include "app/Settings.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString OpenLogIn(const QString& preferredFolder, const QString& fallbackFolder, const QString& fileName)
{
    const QString preferred = QDir(preferredFolder).filePath(fileName);
    // Opening the file is itself the test for write access, and on success the log is already in
    // use.
    if (platform::OpenLogFile(preferred))
        return preferred;
    if (fallbackFolder.isEmpty() || !QDir().mkpath(fallbackFolder))
        return QString();
    const QString fallback = QDir(fallbackFolder).filePath(fileName);
    return platform::OpenLogFile(fallback) ? fallback : QString();
}

void StartLog()
{
    const QString configured = DeploymentValue(DeploymentKeys::LogLevel);
    const std::optional<platform::LogLevel> level = platform::ParseLogLevel(configured);
    platform::SetLogLevel(level.value_or(platform::LogLevel::Info));
    // An unknown level is an empty optional, which does not equal Off, so the log is still opened
    // at info.
    if (level == platform::LogLevel::Off)
        return;

    // Only the last suffix is replaced: settings in "a.b.ini" give the log "a.b.log".
    const QFileInfo settings(SettingsFilePath());
    const QString path = OpenLogIn(settings.absolutePath(),
                                   QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                   settings.completeBaseName() + QStringLiteral(".log"));
    if (path.isEmpty())
        qCWarning(lcApp, "no log file could be opened beside the settings file or in the user's data folder");
    if (!configured.isEmpty() && !level)
        qCWarning(lcApp, "LOG_LEVEL \"%s\" is none of debug, info, warning, error, off: info is used",
                  qUtf8Printable(configured));
    qCInfo(lcApp, "terminal %s (commit %s) started; log level %s", buildinfo::Version(), buildinfo::Commit(),
           level && !configured.isEmpty() ? qUtf8Printable(configured.trimmed().toLower()) : "info");
}
