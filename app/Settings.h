#pragma once

#include <QList>
#include <QString>

// The settings file beside the executable: the executable's path with its extension
// replaced by ".INI" (appended when the name has no extension). Every access opens the file,
// reads or writes, and releases it; nothing is cached.
QString SettingsFilePath();
// Value of [section] key, or an empty text when the file or key is absent.
QString ReadSetting(const QString& section, const QString& key);
// Writes [section] key=value; throws std::runtime_error when the file cannot be written.
void WriteSetting(const QString& section, const QString& key, const QString& value);

// Deployment settings: environment variables VOSTREL_DB_ACCOUNT, VOSTREL_DB_PASSWORD,
// VOSTREL_DB_NAME, VOSTREL_DB_SSLMODE, VOSTREL_REGULATORS, VOSTREL_TOKEN_DRIVER_ENTRY, else
// the file "vostrel.deploy" (INI, section DEPLOYMENT, keys ACCOUNT, PASSWORD, NAME, SSLMODE,
// REGULATORS, TOKEN_DRIVER_ENTRY) beside the executable.
struct DeploymentSettings
{
    QString account;
    QString password;
    QString database;
    QString sslMode;          // "prefer" when unset
    QList<int> regulators;    // the two regulator participant codes
    QString tokenDriverEntry; // file whose presence registers the token driver (non-Windows)
};
QString DeploymentFilePath();
// Reads the deployment settings; throws std::runtime_error naming the missing setting
// when the account, password or database is absent.
DeploymentSettings ReadDeploymentSettings();
