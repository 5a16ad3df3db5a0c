// A settings folder that other users can reach is refused at start: the
// client runs on settings in memory, tells the user once, and still
// connects, keeping the tunnel's configuration in the private runtime
// folder; nothing in the refused folder is read or written. With the runtime
// folder refused as well, the connect ends in a banner that names the folder.
// A tunnel outlives its client, so the next start finds it whichever folder
// either start could use, even where it cannot write what it found (a full
// disk). Copies on two settings folders share the runtime folder but never
// each other's tunnels.
#include "EndToEndRig.h"

#include "DemoAccount.h"
#include "DiskFaults.h"
#include "PreferredLanguages.h"
#include "ConfigurationStore.h"
#include "UserDefaults.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QString settingsFolder()
{
    return QFileInfo(UserDefaults::defaultPath()).absolutePath();
}

// What the refused folder holds, to show that nothing there changed.
struct FolderContents {
    QStringList names;
    QByteArray settings;

    static FolderContents read()
    {
        QFile settings(UserDefaults::defaultPath());
        return {QDir(settingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray()};
    }
    friend bool operator==(const FolderContents&, const FolderContents&) = default;
};

// Signed in before, then opened to other users: a 0755 folder holding a
// 0644 settings file.
bool refuseSettingsFolder(EndToEndRig& rig)
{
    rig.signIn();
    return setMode(settingsFolder(), 0755) && setMode(UserDefaults::defaultPath(), 0644);
}

bool openSettingsFolder()
{
    return setMode(settingsFolder(), 0700) && setMode(UserDefaults::defaultPath(), 0600);
}

// Signs in as on the welcome screen. The backend's address was in the
// settings that could not be read, so it is given in memory, as the demo's
// command line gives it.
bool signIn(EndToEndRig& rig, ClientViewModel& client)
{
    client.setApiURL(rig.backend().baseUrl().toString());
    return rig.run(client.saveAndVerifyAPIKey(QString::fromLatin1(DemoAccount::kDemoKey)));
}

// Points the next client at another settings folder, as a copy started with
// another XDG_CONFIG_HOME would be; the rig restores the variable as it ends.
void useConfigHome(const QString& path)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
}

// A new client of the current settings folder, signed in, the folder private
// or refused.
ClientViewModel* startSignedIn(EndToEndRig& rig, bool refused)
{
    if (!refused)
        rig.signIn();
    else if (!refuseSettingsFolder(rig))
        return nullptr;
    ClientViewModel& client = rig.startClient();
    if (refused && !signIn(rig, client))
        return nullptr;
    return &client;
}

// Every error text the client put up for the banner, in order.
class ErrorLog : public QObject {
public:
    explicit ErrorLog(ClientViewModel& client)
    {
        if (client.lastError())
            texts.append(*client.lastError());
        QObject::connect(&client, &ClientViewModel::lastErrorChanged, this, [this, &client] {
            if (client.lastError())
                texts.append(*client.lastError());
        });
    }
    QStringList texts;
};

} // namespace

class EndToEndRefusedFolderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void connectsWithTheTunnelKeptInTheRuntimeFolder()
    {
        EndToEndRig rig;
        rig.installProvider();
        QVERIFY(refuseSettingsFolder(rig));
        const FolderContents before = FolderContents::read();

        ClientViewModel& client = rig.startClient();
        ErrorLog errors(client);
        QCOMPARE(errors.texts.size(), 1);
        QVERIFY2(errors.texts.first().contains(settingsFolder()), qPrintable(errors.texts.first()));
        QVERIFY(signIn(rig, client));
        rig.run(client.connect());

        // Told once, at start; the connect and every save after it add nothing.
        QVERIFY2(errors.texts.size() == 1, qPrintable(errors.texts.join(QLatin1String(" | "))));
        QVERIFY(client.tunnelStatus().connected);
        QCOMPARE(rig.runningProviders().size(), 1);
        const QString store = vpn::paths::runtimeStore();
        QVERIFY(QFileInfo::exists(store));
        QCOMPARE(QFile::permissions(store) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(FolderContents::read(), before);

        // The tunnel outlives the client: the next one, still refused the
        // folder, finds it in the runtime folder, shows it and ends it.
        const QList<qint64> providers = rig.runningProviders();
        ClientViewModel& next = rig.startClient();
        rig.run(next.onAppear());
        QVERIFY(next.tunnelStatus().connected);
        QCOMPARE(rig.runningProviders(), providers);
        rig.run(next.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
        QCOMPARE(FolderContents::read(), before);
    }

    // Start, connect and quit with the settings folder in one state, then
    // start again with it in the other: the second client shows the tunnel,
    // its connect keeps to the one provider, and its disconnect ends it.
    void tunnelIsFoundWhicheverFolderEitherStartCouldUse_data()
    {
        QTest::addColumn<bool>("refusedFirst");
        QTest::addColumn<bool>("refusedNext");
        QTest::newRow("refused, then private") << true << false;
        QTest::newRow("private, then refused") << false << true;
        QTest::newRow("private at both starts") << false << false;
    }

    void tunnelIsFoundWhicheverFolderEitherStartCouldUse()
    {
        QFETCH(bool, refusedFirst);
        QFETCH(bool, refusedNext);
        EndToEndRig rig;
        rig.installProvider();
        rig.signIn();
        QVERIFY(!refusedFirst || refuseSettingsFolder(rig));

        ClientViewModel& first = rig.startClient();
        QVERIFY(!refusedFirst || signIn(rig, first));
        rig.run(first.refreshOptions());
        rig.run(first.connect());
        QVERIFY2(first.tunnelStatus().connected, qPrintable(first.lastError().value_or(QString())));
        const QList<qint64> providers = rig.runningProviders();
        QCOMPARE(providers.size(), 1);
        rig.stopClient();

        QVERIFY(refusedNext ? refuseSettingsFolder(rig) : openSettingsFolder());
        const FolderContents before = FolderContents::read();
        ClientViewModel& next = rig.startClient();
        rig.run(next.onAppear());
        QVERIFY(next.tunnelStatus().connected);
        QCOMPARE(rig.runningProviders(), providers);

        QVERIFY(!refusedNext || signIn(rig, next));
        rig.run(next.refreshOptions());
        rig.run(next.connect());
        QVERIFY2(next.tunnelStatus().connected, qPrintable(next.lastError().value_or(QString())));
        QCOMPARE(rig.runningProviders(), providers);

        rig.run(next.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
        QVERIFY(!next.tunnelStatus().connected);
        if (refusedNext)
            QCOMPARE(FolderContents::read(), before);
        // A tunnel's key stays in the runtime folder only while the settings
        // folder cannot hold it.
        QCOMPARE(QFileInfo::exists(vpn::paths::runtimeStore()), refusedNext);
    }

    // Copies on two settings folders run side by side in one login session,
    // each with its own tunnel: neither shows, ends or removes the other's.
    // Control: the next copy on the same folder shows the tunnel.
    void copiesOnTwoSettingsFoldersKeepToTheirOwnTunnels_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("twoFolders");
        QTest::newRow("two private folders") << false << true;
        QTest::newRow("two refused folders") << true << true;
        QTest::newRow("one folder") << false << false;
    }

    void copiesOnTwoSettingsFoldersKeepToTheirOwnTunnels()
    {
        QFETCH(bool, refused);
        QFETCH(bool, twoFolders);
        EndToEndRig rig;
        rig.installProvider();
        const QString homeA = qEnvironmentVariable("XDG_CONFIG_HOME");
        const QString homeB = twoFolders ? homeA + QStringLiteral("-b") : homeA;

        ClientViewModel* a = startSignedIn(rig, refused);
        QVERIFY(a);
        rig.run(a->refreshOptions());
        rig.run(a->connect());
        QVERIFY2(a->tunnelStatus().connected, qPrintable(a->lastError().value_or(QString())));
        const QList<qint64> providersA = rig.runningProviders();
        QCOMPARE(providersA.size(), 1);
        rig.stopClient();

        useConfigHome(homeB);
        ClientViewModel* b = startSignedIn(rig, refused && twoFolders);
        QVERIFY(b);
        rig.run(b->onAppear());
        QCOMPARE(b->tunnelStatus().connected, !twoFolders);
        if (!twoFolders) {
            rig.run(b->disconnect());
            QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
            return;
        }
        rig.run(b->refreshOptions());
        rig.run(b->connect());
        QVERIFY2(b->tunnelStatus().connected, qPrintable(b->lastError().value_or(QString())));
        QList<qint64> providersB = rig.runningProviders();
        QCOMPARE(providersB.size(), 2);
        providersB.removeOne(providersA.first());
        QCOMPARE(providersB.size(), 1);
        rig.stopClient();

        // Each copy's next start shows its own tunnel, and ends that alone.
        useConfigHome(homeA);
        ClientViewModel& nextA = rig.startClient();
        rig.run(nextA.onAppear());
        QVERIFY(nextA.tunnelStatus().connected);
        rig.run(nextA.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders() == providersB; }));
        rig.stopClient();

        useConfigHome(homeB);
        ClientViewModel& nextB = rig.startClient();
        rig.run(nextB.onAppear());
        QVERIFY(nextB.tunnelStatus().connected);
        rig.run(nextB.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
    }

    // A tunnel's configuration kept in the runtime folder while the settings
    // folder was refused cannot be moved into that folder on a full disk:
    // the next start shows the tunnel and ends it all the same, tells the
    // failure once, and a start with room moves the configuration.
    void aFullDiskNeverHidesTheRunningTunnel()
    {
        EndToEndRig rig;
        rig.installProvider();
        QVERIFY(refuseSettingsFolder(rig));
        ClientViewModel& first = rig.startClient();
        QVERIFY(signIn(rig, first));
        rig.run(first.connect());
        QVERIFY2(first.tunnelStatus().connected, qPrintable(first.lastError().value_or(QString())));
        const QList<qint64> providers = rig.runningProviders();
        QCOMPARE(providers.size(), 1);
        rig.stopClient();

        // The settings folder, private again, on a disk that is full.
        SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("A small disk needs the right to mount (run as root).");
        const QString settingsCopy = disk.filePath(QStringLiteral("settings.json"));
        QVERIFY(QFile::copy(UserDefaults::defaultPath(), settingsCopy));
        QVERIFY(setMode(settingsCopy, 0600));
        QVERIFY(disk.fill());
        const QByteArray folder = QFile::encodeName(settingsFolder());
        QCOMPARE(::mount(QFile::encodeName(disk.path()).constData(), folder.constData(), nullptr, MS_BIND, nullptr), 0);
        const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });

        ClientViewModel& next = rig.startClient();
        ErrorLog errors(next);
        rig.run(next.onAppear());
        QVERIFY2(next.tunnelStatus().connected, qPrintable(errors.texts.join(QLatin1String(" | "))));
        QCOMPARE(rig.runningProviders(), providers);
        rig.run(next.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
        const QString storeName = QFileInfo(vpn::paths::defaultStore()).fileName();
        const auto toldMove = [&] {
            return errors.texts.filter(storeName).size();
        };
        QVERIFY(EndToEndRig::waitUntil([&] { return toldMove() > 0; }));
        QCOMPARE(toldMove(), 1);
        QVERIFY(QFileInfo::exists(vpn::paths::runtimeStore()));
        rig.stopClient();

        // With room again, the next start moves the configuration, whole.
        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        const QList<vpn::StoredConfiguration> kept = vpn::ConfigurationStore(vpn::paths::runtimeStore()).readAll();
        QCOMPARE(kept.size(), 1);
        rig.run(rig.startClient().onAppear());
        QVERIFY(!QFileInfo::exists(vpn::paths::runtimeStore()));
        QCOMPARE(vpn::ConfigurationStore(vpn::paths::defaultStore()).readAll(), kept);
    }

    void connectNamesTheFolderWhenTheRuntimeFolderIsRefusedToo()
    {
        EndToEndRig rig;
        rig.installProvider();
        QVERIFY(refuseSettingsFolder(rig));
        const QString runtime = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("kelo-vpn"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(setMode(runtime, 0755));
        // The rig finds its providers there as it ends.
        const auto restore = qScopeGuard([&] { setMode(runtime, 0700); });
        const FolderContents before = FolderContents::read();

        ClientViewModel& client = rig.startClient();
        QVERIFY(signIn(rig, client));
        rig.run(client.connect());

        QVERIFY(!client.tunnelStatus().connected);
        QCOMPARE(client.lastError(),
                 std::optional(QStringLiteral("The folder %1 cannot be used because other users have access to it "
                                              "(mode 0755).")
                                   .arg(settingsFolder())));
        QVERIFY(!client.isBusy());
        QCOMPARE(FolderContents::read(), before);
        QVERIFY(!QFileInfo::exists(vpn::paths::runtimeStore()));
    }
};

QTEST_GUILESS_MAIN(EndToEndRefusedFolderTest)
#include "tst_e2e_refusedfolder.moc"
