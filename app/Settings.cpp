/*
 * Resolves setting names to strings from two profile files and the process environment. User
 * settings pass through ReadSetting and WriteSetting, which go to the file again at each call,
 * while deployment values pass through DeploymentValue, which asks the environment and then a list
 * held in a function-local static. Deployment() gathers those values into one struct with
 * defaults, DeploymentForConnection() adds a check of the three it cannot do without, and
 * ConnectionAddresses() parses the host list on its own. The paths derive from the executable's
 * location, so the QCoreApplication object must exist before a path is asked for.
 */
#include "app/Settings.h"

#include "app/BuildInfo.h"
#include "app/ProfileText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <stdexcept>

namespace {

// The terminal's own keys of the user settings file.
const QString SectionDatabase = QStringLiteral("DATABASE");
const QString KeyHost = QStringLiteral("HOST");
const QString KeyPort = QStringLiteral("PORT");
const QString SectionAuthorization = QStringLiteral("AUTHORIZATION");
const QString KeyLogin = QStringLiteral("LOGIN");

const QString SectionDeployment = QStringLiteral("DEPLOYMENT");
const QString DeploymentFileName = QStringLiteral("vostrel.deploy");

QString besideExecutable(const QString& fileName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

// WriteSetting and RemoveSetting both come through here, so creating the folder and wording the
// error are done in one place.
void changeSettingsFile(const std::function<void(ProfileText&)>& change)
{
    const QString path = SettingsFilePath();
    // An installed terminal's configuration folder may not exist yet on a first run.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ChangeProfileFile(path, QStringLiteral("Не удалось записать файл настроек %1").arg(QDir::toNativeSeparators(path)),
                      change);
}

// The deployment file's section, read at the first access and kept for the run.
const QList<QPair<QString, QString>>& deploymentFile()
{
    // The path is resolved and the file loaded when control first reaches this line; an edit of
    // the file after that is not seen until a restart. If loading throws, the static stays
    // uninitialised and the next call tries again.
    static const QList<QPair<QString, QString>> keys = LoadProfileFile(DeploymentFilePath()).section(SectionDeployment);
    return keys;
}

} // namespace

FileLayout BuildFileLayout()
{
    return buildinfo::Packaged() ? FileLayout::Installed : FileLayout::Portable;
}

QString UserConfigFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("vostrel"));
}

QString SettingsFilePath()
{
    return SettingsFilePath(BuildFileLayout());
}

QString SettingsFilePath(FileLayout layout)
{
    // The name follows the running executable, so a renamed copy gets settings of its own. Only
    // the last extension is replaced: "desk.v2.exe" has the suffix "exe", loses four characters
    // and becomes "desk.v2.INI".
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString suffix = exe.suffix();
    QString name = exe.fileName();
    if (!suffix.isEmpty())
        name.chop(suffix.size() + 1);
    name += QStringLiteral(".INI");
    const QDir folder = layout == FileLayout::Installed ? QDir(UserConfigFolder()) : exe.absoluteDir();
    return folder.filePath(name);
}

QString ReadSetting(const QString& section, const QString& key)
{
    // A missing key and a key with an empty value look the same to the caller.
    return LoadProfileFile(SettingsFilePath()).value(section, key).value_or(QString());
}

QList<QPair<QString, QString>> ReadSettingsSection(const QString& section)
{
    return LoadProfileFile(SettingsFilePath()).section(section);
}

// Each call is a complete change of the file, so saving the host and then the port makes two; if
// the second throws, the first stays written.
void WriteSetting(const QString& section, const QString& key, const QString& value)
{
    changeSettingsFile([&](ProfileText& text) { text.setValue(section, key, value); });
}

void RemoveSetting(const QString& section, const QString& key)
{
    changeSettingsFile([&](ProfileText& text) { text.remove(section, key); });
}

QString SavedServerHost()
{
    return ReadSetting(SectionDatabase, KeyHost).trimmed();
}

QString SavedServerPort()
{
    return ReadSetting(SectionDatabase, KeyPort).trimmed();
}

QString SavedUserName()
{
    return ReadSetting(SectionAuthorization, KeyLogin).trimmed();
}

void SaveServerHost(const QString& host)
{
    WriteSetting(SectionDatabase, KeyHost, host);
}

void SaveServerPort(const QString& port)
{
    WriteSetting(SectionDatabase, KeyPort, port);
}

void SaveUserName(const QString& userName)
{
    WriteSetting(SectionAuthorization, KeyLogin, userName);
}

QString DeploymentFilePath()
{
    return DeploymentFilePath(BuildFileLayout());
}

QString DeploymentFilePath(FileLayout layout)
{
    if (layout == FileLayout::Portable)
        return besideExecutable(DeploymentFileName);
    // The user's own file first, then the one the machine's administrator put for everybody.
    const QString found = QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                 QStringLiteral("vostrel/") + DeploymentFileName);
    // A path comes back even when neither file exists, which lets DeploymentForConnection name a
    // place for the file in its error text.
    return found.isEmpty() ? QDir(UserConfigFolder()).filePath(DeploymentFileName) : found;
}

QString DeploymentValue(const DeploymentKey& key)
{
    const QString fromEnvironment = qEnvironmentVariable(key.environment);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The first matching name wins when a key is repeated in the section.
    for (const auto& [name, value] : deploymentFile())
        if (name.compare(QLatin1String(key.key), Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

DeploymentSettings Deployment()
{
    namespace K = DeploymentKeys;
    DeploymentSettings s;
    s.account = DeploymentValue(K::Account);
    s.password = DeploymentValue(K::Password);
    s.database = DeploymentValue(K::Database);
    // TLS with the server's certificate and name verified unless the deployment says
    // otherwise (the local demo on the loopback says "disable").
    s.sslMode = DeploymentValue(K::SslMode);
    // Only an empty value is replaced; any other text goes on unchanged.
    if (s.sslMode.isEmpty())
        s.sslMode = QStringLiteral("verify-full");
    s.sslRootCert = DeploymentValue(K::SslRootCert);
    s.tokenDriverEntry = DeploymentValue(K::TokenDriverEntry);
    s.support = DeploymentValue(K::Support);
    s.hosts = DeploymentValue(K::Hosts);
    // Text that is not a whole number, or one outside 1..600, leaves the struct's default in
    // force: "600" is taken, while "0", "601" and "30s" all give 15.
    bool timeoutOk = false;
    const int timeout = DeploymentValue(K::CallTimeout).toInt(&timeoutOk);
    if (timeoutOk && timeout >= 1 && timeout <= 600)
        s.callTimeoutSeconds = timeout;
    // Parts that are not integers are dropped without an error and order is kept, so "12, x,,34"
    // gives 12 and 34. The number of codes is not checked here.
    for (const QString& part : DeploymentValue(K::Regulators).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int code = part.trimmed().toInt(&ok);
        if (ok)
            s.regulators << code;
    }
    return s;
}

DeploymentSettings DeploymentForConnection()
{
    const DeploymentSettings s = Deployment();
    // The checks run in the order of the calls below and the first empty value throws, so the
    // message names one setting even when several are missing. The three arguments are substituted
    // in one step, so a "%1" inside the file path would not be expanded again.
    auto require = [](const QString& value, const DeploymentKey& key) {
        if (value.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Не задана настройка развёртывания %1 (переменная окружения %2 или ключ "
                               "[DEPLOYMENT] %1 в файле %3)")
                    .arg(QLatin1String(key.key), QLatin1String(key.environment), DeploymentFilePath())
                    .toStdString());
    };
    require(s.account, DeploymentKeys::Account);
    require(s.password, DeploymentKeys::Password);
    require(s.database, DeploymentKeys::Database);
    return s;
}

QList<ServerAddress> ConnectionAddresses(const QString& host, const QString& port, const QString& hosts)
{
    // The dialog's address goes in as given; the format rules below apply to the entries of HOSTS
    // only.
    QList<ServerAddress> addresses{{host, port}};
    for (const QString& part : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        // Starts with the dialog's port, which stays unless the entry carries one of its own.
        ServerAddress address{entry, port};
        // Where the port follows: after "]" of a bracketed v6 address, else after the one
        // colon of a name or v4 address; a bare v6 address (several colons) has none.
        int portColon = -1;
        bool valid = true;
        if (entry.startsWith(QLatin1Char('['))) {
            const int close = entry.indexOf(QLatin1Char(']'));
            // Requiring close > 1 refuses both a missing "]" (-1) and empty brackets (1), and it
            // must come first because the later tests index from close. For "[::1]:5433" close is
            // 4, the host is "::1" and the port colon is at 5.
            valid = close > 1 && (close + 1 == entry.size() || entry.at(close + 1) == QLatin1Char(':'));
            address.host = entry.mid(1, close - 1);
            if (valid && close + 1 < entry.size())
                portColon = close + 1;
        } else if (entry.count(QLatin1Char(':')) == 1) {
            portColon = entry.indexOf(QLatin1Char(':'));
            address.host = entry.left(portColon);
            // Refuses ":5433", which has a port but no host.
            valid = !address.host.isEmpty();
        }
        if (valid && portColon >= 0) {
            bool ok = false;
            const int number = entry.mid(portColon + 1).toInt(&ok);
            // A colon with nothing after it fails here too, since empty text does not convert;
            // "db1:" is an error, not a request for the dialog's port.
            valid = ok && number >= 1 && number <= 65535;
            // Rewriting the number gives one spelling per port: "05433" becomes "5433", which the
            // string comparison below needs to recognise a repeat.
            address.port = QString::number(number);
        }
        // One bad entry rejects the whole list instead of being skipped.
        if (!valid)
            throw std::runtime_error(
                QStringLiteral("Неверный адрес «%1» в настройке развёртывания %2 (ожидается адрес:порт)")
                    .arg(entry, QLatin1String(DeploymentKeys::Hosts.key))
                    .toStdString());
        // Repeats within HOSTS are dropped as well, the earliest keeping its place. With the
        // dialog's db1 and 5432, "db1, db2:5433" gives db1:5432, then db2:5433. Host names are
        // compared with regard to case.
        if (!addresses.contains(address))
            addresses << address;
    }
    return addresses;
}
