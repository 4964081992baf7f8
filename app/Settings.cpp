#include "app/Settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QDir>
#include <QStringList>
#include <stdexcept>

namespace {

QString besideExecutable(const QString& fileName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

} // namespace

QString SettingsFilePath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString suffix = exe.suffix();
    QString base = exe.absoluteFilePath();
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return base + QStringLiteral(".INI");
}

QString ReadSetting(const QString& section, const QString& key)
{
    QSettings file(SettingsFilePath(), QSettings::IniFormat);
    return file.value(section + QLatin1Char('/') + key).toString();
}

void WriteSetting(const QString& section, const QString& key, const QString& value)
{
    const QString path = SettingsFilePath();
    QSettings file(path, QSettings::IniFormat);
    file.setValue(section + QLatin1Char('/') + key, value);
    file.sync();
    if (file.status() != QSettings::NoError)
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл настроек %1").arg(QDir::toNativeSeparators(path)).toStdString());
}

QString DeploymentFilePath()
{
    return besideExecutable(QStringLiteral("vostrel.deploy"));
}

DeploymentSettings ReadDeploymentSettings()
{
    QSettings file(DeploymentFilePath(), QSettings::IniFormat);
    auto read = [&](const char* env, const char* key) {
        const QByteArray fromEnv = qgetenv(env);
        if (!fromEnv.isEmpty())
            return QString::fromUtf8(fromEnv);
        // A value with commas comes back from the INI reader as a list.
        const QVariant v = file.value(QStringLiteral("DEPLOYMENT/") + QLatin1String(key));
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                    : v.toString();
    };
    DeploymentSettings s;
    s.account = read("VOSTREL_DB_ACCOUNT", "ACCOUNT");
    s.password = read("VOSTREL_DB_PASSWORD", "PASSWORD");
    s.database = read("VOSTREL_DB_NAME", "NAME");
    s.sslMode = read("VOSTREL_DB_SSLMODE", "SSLMODE");
    if (s.sslMode.isEmpty())
        s.sslMode = QStringLiteral("prefer");
    s.tokenDriverEntry = read("VOSTREL_TOKEN_DRIVER_ENTRY", "TOKEN_DRIVER_ENTRY");
    const QString regulators = read("VOSTREL_REGULATORS", "REGULATORS");
    for (const QString& part : regulators.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int code = part.trimmed().toInt(&ok);
        if (ok)
            s.regulators << code;
    }

    auto require = [](const QString& value, const char* env, const char* key) {
        if (value.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Не задана настройка развёртывания %1 (переменная окружения %2 или ключ "
                               "[DEPLOYMENT] %1 в файле %3)")
                    .arg(QLatin1String(key), QLatin1String(env), DeploymentFilePath())
                    .toStdString());
    };
    require(s.account, "VOSTREL_DB_ACCOUNT", "ACCOUNT");
    require(s.password, "VOSTREL_DB_PASSWORD", "PASSWORD");
    require(s.database, "VOSTREL_DB_NAME", "NAME");
    return s;
}
