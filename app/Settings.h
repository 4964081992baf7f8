#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The one owner of the terminal's two settings sources:
// - the user settings file beside the executable (installed: in the user's configuration
//   folder, see FileLayout), which the user and the operator may also
//   edit by hand: read at every access, changed one key at a time, everything else in the
//   file kept byte for byte;
// - the deployment settings (environment first, then the deployment file), fixed for a run.

// ---- User settings file --------------------------------------------------------------------

// Where the terminal keeps its two files. A portable copy (any build but the packages') keeps
// them beside its executable. The packaged build's executable sits in a system folder that
// users cannot write (/usr/bin, Program Files), so it keeps them in the user's configuration
// folder instead (FileLayout::Installed), under the same names.
enum class FileLayout { Portable, Installed };
// The layout of this build: Installed for the packages (buildinfo::Packaged()).
FileLayout BuildFileLayout();
// The terminal's folder in the user's configuration folder: $XDG_CONFIG_HOME/vostrel
// (~/.config/vostrel), %LOCALAPPDATA%\vostrel on Windows.
QString UserConfigFolder();

// The executable's file name with its extension replaced by ".INI" (appended when the name
// has no extension): beside the executable or, installed, in the user's configuration folder.
// No other location is used.
QString SettingsFilePath();
QString SettingsFilePath(FileLayout layout);

// Value of [section] key with blanks at both ends removed; empty when the file, the section
// or the key is absent. Section and key names match without regard to case. Any feature may
// keep a section of its own in this file through these functions.
QString ReadSetting(const QString& section, const QString& key);
// Every key of [section] with its value, in file order.
QList<QPair<QString, QString>> ReadSettingsSection(const QString& section);
// Writes [section] key=value: only that key's value changes (added at the end of its
// section, or the section at the end of the file, when missing); the file is replaced
// through a temporary file. Throws std::runtime_error with a Russian text when the file
// cannot be written (read-only file, folder without write rights, disk full).
void WriteSetting(const QString& section, const QString& key, const QString& value);
// Removes [section] key's line, in the same way; nothing when it is absent.
void RemoveSetting(const QString& section, const QString& key);

// The terminal's own keys, read with blanks at both ends removed (also inside quotes). The
// address and port are stored exactly as typed; the user name is the last successful login's.
QString SavedServerHost();
QString SavedServerPort();
QString SavedUserName();
void SaveServerHost(const QString& host);
void SaveServerPort(const QString& port);
void SaveUserName(const QString& userName);

// ---- Deployment settings -------------------------------------------------------------------

// A deployment setting: its environment variable, which wins when set and not empty, and its
// key in section [DEPLOYMENT] of the deployment file.
struct DeploymentKey
{
    const char* environment;
    const char* key;
};

namespace DeploymentKeys {
inline constexpr DeploymentKey Account{"VOSTREL_DB_ACCOUNT", "ACCOUNT"};
inline constexpr DeploymentKey Password{"VOSTREL_DB_PASSWORD", "PASSWORD"};
inline constexpr DeploymentKey Database{"VOSTREL_DB_NAME", "NAME"};
inline constexpr DeploymentKey SslMode{"VOSTREL_DB_SSLMODE", "SSLMODE"};
inline constexpr DeploymentKey SslRootCert{"VOSTREL_DB_SSLROOTCERT", "SSLROOTCERT"};
inline constexpr DeploymentKey Regulators{"VOSTREL_REGULATORS", "REGULATORS"};
inline constexpr DeploymentKey TokenDriverEntry{"VOSTREL_TOKEN_DRIVER_ENTRY", "TOKEN_DRIVER_ENTRY"};
inline constexpr DeploymentKey Support{"VOSTREL_SUPPORT", "SUPPORT"};
inline constexpr DeploymentKey LogLevel{"VOSTREL_LOG_LEVEL", "LOG_LEVEL"};
inline constexpr DeploymentKey Hosts{"VOSTREL_DB_HOSTS", "HOSTS"};
inline constexpr DeploymentKey CallTimeout{"VOSTREL_CALL_TIMEOUT", "CALL_TIMEOUT"};
} // namespace DeploymentKeys

// "vostrel.deploy" (a profile file like the user settings file): beside the executable or,
// installed, the first that exists of the user's configuration folder's and the system's
// ($XDG_CONFIG_DIRS: /etc/xdg/vostrel/vostrel.deploy; %PROGRAMDATA%\vostrel on Windows), the
// user's when there is none.
QString DeploymentFilePath();
QString DeploymentFilePath(FileLayout layout);

// One deployment setting's value (blanks at both ends removed); empty when unset. The
// deployment file is read once per process, at the first access (after the application
// object exists); the environment is consulted at every access.
QString DeploymentValue(const DeploymentKey& key);

struct DeploymentSettings
{
    QString account;
    QString password;
    QString database;
    QString sslMode;             // "verify-full" when unset
    QString sslRootCert;         // certificate authorities for verifying the server; may be empty
    QList<int> regulators;       // the two regulator participant codes
    QString tokenDriverEntry;    // file whose presence registers the token driver (non-Windows)
    QString support;             // the support contact shown by the network check; may be empty
    QString hosts;               // the exchange's members "host:port,host:port,..."; may be empty
    int callTimeoutSeconds = 15; // a call without an answer for this long is abandoned (1..600)
};

// Every deployment setting; a missing one is empty.
DeploymentSettings Deployment();
// The same for opening the database session: throws std::runtime_error naming the missing
// setting when the account, password or database is absent.
DeploymentSettings DeploymentForConnection();

// ---- Server addresses ----------------------------------------------------------------------

// One address the session may connect to.
struct ServerAddress
{
    QString host;
    QString port;
    bool operator==(const ServerAddress&) const = default;
};

// The addresses the session tries, in order: the connection dialog's own first, then every
// entry of the deployment setting HOSTS (an exchange of several members: a primary and its
// standbys) that differs from it. An entry is "host:port", "[v6 address]:port" or a bare
// host, which takes the dialog's port. Throws std::runtime_error naming the setting when an
// entry's port is no port number.
QList<ServerAddress> ConnectionAddresses(const QString& host, const QString& port, const QString& hosts);
