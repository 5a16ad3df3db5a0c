// The per-user configuration store on its own: what another program wrote
// into it survives, a file that is not one is set aside or refused, its lock,
// and a write that cannot complete.
#include "ConfigurationStore.h"
#include "FilePreferences.h"
#include "PrivateDirectory.h"
#include "VpnError.h"
#include "VpnFixtures.h"
#include "VpnPaths.h"
#include "support/DiskFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vpn;
using namespace vpnfixtures;

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool isNamedPipe(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// The description of the store error `action` throws; empty when it throws none.
QString storeErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const VpnError& error) {
        return error.description();
    }
    return {};
}

// Runs `body` without the capabilities that let this process open any file
// (a test run as root has them), then takes them back. False when they could
// not be given up; a process that never had them runs `body` as it is.
bool withoutFileAccessOverride(const std::function<void()>& body)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    if (::syscall(SYS_capget, &header, saved) != 0)
        return false;
    __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, reduced) != 0)
        return false;
    body();
    return ::syscall(SYS_capset, &header, saved) == 0;
}

} // namespace

class TestVpnStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // The store lives in this test's own directory, also when it runs
        // outside CTest: cleanup() deletes it, and it must never reach the
        // user's real one.
        QVERIFY(m_dir.isValid());
        QCOMPARE(preparePrivateDirectory(m_dir.filePath(QStringLiteral("config"))), std::nullopt);
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        QVERIFY(paths::defaultStore().startsWith(m_dir.path()));
    }

    void cleanup()
    {
        QDir(QFileInfo(paths::defaultStore()).absolutePath()).removeRecursively();
    }

    void storeKeepsConfigurationsAndForeignEntries()
    {
        // A store written by someone else: a configuration of another kind, an
        // entry this code cannot read, and a value that is no entry at all.
        const QJsonObject other{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"description", "Office"},
                                {"enabled", false},
                                {"protocol", QJsonObject{{"kind", "ikev2"}, {"serverAddress", "vpn.example"}}}};
        const QJsonArray foreign{other, QJsonObject{{"id", "not-a-uuid"}, {"future", true}}, 42};
        QCOMPARE(preparePrivateDirectory(QFileInfo(paths::defaultStore()).absolutePath()), std::nullopt);
        QFile file(paths::defaultStore());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"version", 1}, {"configurations", foreign}}).toJson());
        file.close();

        FilePreferences preferences;
        // A NUL, invalid UTF-8, JSON and a line end: kept byte for byte.
        const QByteArray rawBytes = QByteArray::fromHex("00ff7b22706f7274223a317d0d0a80");
        ConfigurationPtr saved = savedConfiguration(preferences, rawBytes);
        QVERIFY(!saved->identifier().isNull());
        const QUuid identifier = saved->identifier();
        saved->setLocalizedDescription(QStringLiteral("Renamed"));
        run(preferences.save(saved));
        QCOMPARE(saved->identifier(), identifier);

        const auto first = run(preferences.loadAll());
        const auto second = run(preferences.loadAll());
        QCOMPARE(first.size(), 2);
        QVERIFY(first.at(1) != second.at(1));
        QCOMPARE(first.at(0)->localizedDescription(), QStringLiteral("Office"));
        QCOMPARE(first.at(0)->protocolConfiguration(), ProtocolConfiguration(OtherProtocol{"ikev2", "vpn.example"}));
        QVERIFY(!sessionOf(first.at(0)));
        QCOMPARE(first.at(0)->connection()->status(), Status::disconnected);

        QCOMPARE(first.at(1)->identifier(), identifier);
        QCOMPARE(first.at(1)->localizedDescription(), QStringLiteral("Renamed"));
        QVERIFY(first.at(1)->isEnabled());
        auto expected = providerProtocol(rawBytes);
        QCOMPARE(first.at(1)->protocolConfiguration(), ProtocolConfiguration(expected));
        QCOMPARE(sessionOf(first.at(1))->status(), Status::disconnected);

        // The foreign entries are still in the file, untouched; the file is private.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray written = QJsonDocument::fromJson(file.readAll()).object().value("configurations").toArray();
        file.close();
        QCOMPARE(written.size(), 4);
        QCOMPARE(written.at(0).toObject(), other);
        QCOMPARE(written.at(1).toObject().value("future"), QJsonValue(true));
        QCOMPARE(written.at(2), QJsonValue(42));
        QCOMPARE(QFile::permissions(paths::defaultStore()) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(paths::defaultStore()) & 0x7000,
                 QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    void corruptStoreIsMovedAsideAndReported()
    {
        const QByteArray garbage("{\"configurations\": [ not json");
        QCOMPARE(preparePrivateDirectory(QFileInfo(paths::defaultStore()).absolutePath()), std::nullopt);
        QFile file(paths::defaultStore());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();

        FilePreferences preferences;
        const auto error = [&]() -> std::optional<VpnError> {
            try {
                run(preferences.loadAll());
            } catch (const VpnError& e) {
                return e;
            }
            return std::nullopt;
        }();
        QVERIFY(error);
        QCOMPARE(error->code(), VpnError::Code::configurationReadWriteFailed);
        QVERIFY2(error->description().contains(QStringLiteral("moved to")), qPrintable(error->description()));

        const QDir directory(QFileInfo(paths::defaultStore()).absolutePath());
        const QStringList aside = directory.entryList({QStringLiteral("*.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(directory.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        QVERIFY(run(preferences.loadAll()).isEmpty());
    }

    void storeLockTellsAnUnusableLockFileFromAHeldOne()
    {
        const QString storePath = paths::defaultStore();
        const QString lockPath = storePath + QStringLiteral(".lock");
        const ConfigurationStore store(storePath);
        QVERIFY(store.readAll().isEmpty());
        // Taking the lock writes nothing.
        QCOMPARE(QFileInfo(lockPath).size(), 0);

        // Held through a descriptor of its own, as another process holds it.
        const int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const QString held = storeErrorOf([&] { store.readAll(); });
        ::close(holder);
        QVERIFY2(held.endsWith(QStringLiteral("is locked by another process.")), qPrintable(held));
        QVERIFY(store.readAll().isEmpty());

        // A lock file nobody may open: a permission problem, not a lock.
        QVERIFY(QFile::setPermissions(lockPath, QFileDevice::Permissions()));
        std::optional<QString> denied;
        const bool dropped = withoutFileAccessOverride([&] { denied = storeErrorOf([&] { store.readAll(); }); });
        if (!dropped)
            QSKIP("this process may open any file and cannot give that up (no capset)");
        QVERIFY(denied);
        QVERIFY2(denied->endsWith(QStringLiteral("cannot be used: permission denied.")), qPrintable(*denied));
    }

    // A write that cannot be completed leaves the store, and the private key
    // in it, byte for byte, and says why.
    void storeWriteThatCannotCompleteLeavesTheStore_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<int>("error");
        QTest::newRow("file size limit") << false << EFBIG;
        QTest::newRow("full disk") << true << ENOSPC;
    }

    void storeWriteThatCannotCompleteLeavesTheStore()
    {
        QFETCH(bool, fullDisk);
        QFETCH(int, error);
        std::optional<SmallDisk> disk;
        if (fullDisk) {
            disk.emplace();
            if (!disk->isMounted())
                QSKIP("No tmpfs can be mounted here: that needs CAP_SYS_ADMIN.");
        }
        const QString path = disk ? disk->filePath(QStringLiteral("vpn/store.json")) : paths::defaultStore();
        const ConfigurationStore store(path);
        const StoredConfiguration first{QUuid::createUuid(), QStringLiteral("KELO VPN"), true,
                                        providerProtocol(wireguardJson(51820))};
        store.write(first);
        const QByteArray before = contentsOf(path);
        StoredConfiguration second = first;
        second.identifier = QUuid::createUuid();

        QString failure;
        {
            std::optional<FileSizeLimit> limit;
            if (disk)
                QVERIFY(disk->fill());
            else
                limit.emplace(16);
            failure = storeErrorOf([&] { store.write(second); });
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        QVERIFY2(failure.contains(QStringLiteral(" (%1)").arg(reason)), qPrintable(failure));
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(store.readAll(), QList<StoredConfiguration>{first});
    }

    // The runtime folder's store moves into the settings folder's whole and
    // ahead of its entries, as the newer of the two: an entry replaces its
    // namesake, one this code cannot read moves too, and the source goes
    // only once the target is written. A move that cannot write leaves both.
    void movingAStoreKeepsEveryEntryAndPutsItFirst()
    {
        const QString folder = QFileInfo(paths::defaultStore()).absolutePath();
        QCOMPARE(preparePrivateDirectory(folder), std::nullopt);
        const ConfigurationStore target(paths::defaultStore());
        const ConfigurationStore source(folder + QStringLiteral("/runtime/store.json"));
        const StoredConfiguration kept{QUuid::createUuid(), QStringLiteral("Office"), false,
                                       providerProtocol(wireguardJson(1))};
        StoredConfiguration older{QUuid::createUuid(), QStringLiteral("KELO VPN"), true,
                                  providerProtocol(wireguardJson(2))};
        target.replaceAll({kept, older});
        StoredConfiguration newer = older;
        newer.protocol = providerProtocol(wireguardJson(3));
        const StoredConfiguration added{QUuid::createUuid(), QStringLiteral("KELO VPN"), true,
                                        providerProtocol(wireguardJson(4))};
        const QJsonObject unreadable{{"id", "not-a-uuid"}, {"future", true}};
        QFile file(source.path());
        QCOMPARE(preparePrivateDirectory(QFileInfo(file).absolutePath()), std::nullopt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{
                                     {"version", 1},
                                     {"configurations", QJsonArray{ConfigurationStore::toJson(added), unreadable,
                                                                   ConfigurationStore::toJson(newer)}}})
                       .toJson());
        file.close();

        {
            const FileSizeLimit limit(16);
            QVERIFY(!storeErrorOf([&] { target.moveEntriesFrom(source); }).isEmpty());
        }
        QCOMPARE(target.readAll(), (QList<StoredConfiguration>{kept, older}));
        QCOMPARE(source.readAll(), (QList<StoredConfiguration>{added, newer}));

        target.moveEntriesFrom(source);
        QCOMPARE(target.readAll(), (QList<StoredConfiguration>{added, newer, kept}));
        QVERIFY(!QFileInfo::exists(source.path()));
        QVERIFY(contentsOf(target.path()).contains("\"future\": true"));
        // Nothing to move: nothing changes.
        target.moveEntriesFrom(source);
        QCOMPARE(target.readAll(), (QList<StoredConfiguration>{added, newer, kept}));
    }

    // A listing shows what it can read: where the runtime folder's store
    // cannot be moved in (a write fails), its entries are listed from there,
    // the failure is told once, and the next listing that can write moves
    // them.
    void listingThatCannotWriteListsWhatItRead()
    {
        const QByteArray runtimeHome = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtimeHome); });
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("config/run"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config/run"))));
        QCOMPARE(preparePrivateDirectory(appRuntimeDirectory()), std::nullopt);
        const StoredConfiguration own{QUuid::createUuid(), QStringLiteral("Office"), true,
                                      providerProtocol(wireguardJson(1))};
        const StoredConfiguration moved{QUuid::createUuid(), QStringLiteral("KELO VPN"), true,
                                        providerProtocol(wireguardJson(2))};
        ConfigurationStore(paths::defaultStore()).replaceAll({own});
        ConfigurationStore(paths::runtimeStore()).replaceAll({moved});
        const auto identifiers = [](const QList<ConfigurationPtr>& listed) {
            QList<QUuid> found;
            for (const ConfigurationPtr& configuration : listed)
                found << configuration->identifier();
            return found;
        };

        FilePreferences preferences;
        QStringList told;
        preferences.setListingProblemHandler([&told](const QString& description) { told << description; });
        {
            const FileSizeLimit limit(16);
            for (int listing = 0; listing < 2; ++listing)
                QCOMPARE(identifiers(run(preferences.loadAll())), (QList<QUuid>{moved.identifier, own.identifier}));
        }
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(paths::defaultStore()) && told.first().contains(QStringLiteral("File too large")),
                 qPrintable(told.first()));
        QCOMPARE(ConfigurationStore(paths::defaultStore()).readAll(), QList<StoredConfiguration>{own});

        QCOMPARE(identifiers(run(preferences.loadAll())), (QList<QUuid>{moved.identifier, own.identifier}));
        QCOMPARE(ConfigurationStore(paths::defaultStore()).readAll(), (QList<StoredConfiguration>{moved, own}));
        QVERIFY(!QFileInfo::exists(paths::runtimeStore()));
        QCOMPARE(told.size(), 1);
    }

    // A store path that is a named pipe is never waited on, moved or
    // written: reading and writing both say why.
    void storeThatIsNoFileIsRefusedWithoutWaiting()
    {
        const QString path = paths::defaultStore();
        QCOMPARE(preparePrivateDirectory(QFileInfo(path).absolutePath()), std::nullopt);
        const NamedPipe pipe(path);
        QVERIFY(pipe.isCreated());
        const ConfigurationStore store(path);
        const QString reading = storeErrorOf([&] { store.readAll(); });
        const QString writing = storeErrorOf([&] {
            store.write({QUuid::createUuid(), QStringLiteral("KELO VPN"), true, providerProtocol(wireguardJson(51820))});
        });
        QVERIFY(!pipe.blockedAReader());
        QVERIFY2(reading.contains(QStringLiteral("(Not a regular file)")), qPrintable(reading));
        QCOMPARE(writing, reading);
        QVERIFY(isNamedPipe(path));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.corrupt-*")}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestVpnStore)
#include "tst_vpnstore.moc"
