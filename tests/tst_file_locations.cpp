// Where the terminal keeps its user settings file and finds its deployment file: beside the
// executable for a portable copy, in the user's configuration folder for the packaged build
// (the deployment file also in the system's configuration folder). Database-free.
#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestFileLocations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portableBesideExecutable();
    void installedInUserConfigFolder();
    void installedDeploymentFile_data();
    void installedDeploymentFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_configHome;
    QByteArray m_configDirs;
    QString userFolder() const { return m_dir->filePath(QStringLiteral("home/.config")); }
    QString systemFolder() const { return m_dir->filePath(QStringLiteral("etc/xdg")); }
};

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[DEPLOYMENT]\n");
}

} // namespace

void TestFileLocations::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_configHome = qgetenv("XDG_CONFIG_HOME");
    m_configDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userFolder()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemFolder()));
}

void TestFileLocations::cleanup()
{
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_CONFIG_HOME", m_configHome);
    restore("XDG_CONFIG_DIRS", m_configDirs);
    m_dir.reset();
}

void TestFileLocations::portableBesideExecutable()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    QCOMPARE(SettingsFilePath(FileLayout::Portable), exeDir + QStringLiteral("/tst_file_locations.INI"));
    QCOMPARE(DeploymentFilePath(FileLayout::Portable), exeDir + QStringLiteral("/vostrel.deploy"));
    // A deployment file in the configuration folders plays no part for a portable copy.
    touch(userFolder() + QStringLiteral("/vostrel/vostrel.deploy"));
    QCOMPARE(DeploymentFilePath(FileLayout::Portable), exeDir + QStringLiteral("/vostrel.deploy"));
    // The suites are portable builds.
    QCOMPARE(SettingsFilePath(), SettingsFilePath(FileLayout::Portable));
}

void TestFileLocations::installedInUserConfigFolder()
{
    // The same file name as a portable copy's, in the user's configuration folder.
    QCOMPARE(UserConfigFolder(), userFolder() + QStringLiteral("/vostrel"));
    QCOMPARE(SettingsFilePath(FileLayout::Installed), userFolder() + QStringLiteral("/vostrel/tst_file_locations.INI"));
}

void TestFileLocations::installedDeploymentFile_data()
{
    QTest::addColumn<bool>("inUserFolder");
    QTest::addColumn<bool>("inSystemFolder");
    QTest::addColumn<QString>("expected"); // "user" or "system"

    QTest::newRow("user's only") << true << false << QStringLiteral("user");
    QTest::newRow("system's only") << false << true << QStringLiteral("system");
    QTest::newRow("both: the user's wins") << true << true << QStringLiteral("user");
    QTest::newRow("none: the user's is named") << false << false << QStringLiteral("user");
}

void TestFileLocations::installedDeploymentFile()
{
    QFETCH(bool, inUserFolder);
    QFETCH(bool, inSystemFolder);
    QFETCH(QString, expected);
    const QString user = userFolder() + QStringLiteral("/vostrel/vostrel.deploy");
    const QString system = systemFolder() + QStringLiteral("/vostrel/vostrel.deploy");
    if (inUserFolder)
        touch(user);
    if (inSystemFolder)
        touch(system);
    QCOMPARE(DeploymentFilePath(FileLayout::Installed), expected == QLatin1String("user") ? user : system);
}

QTEST_GUILESS_MAIN(TestFileLocations)
#include "tst_file_locations.moc"
