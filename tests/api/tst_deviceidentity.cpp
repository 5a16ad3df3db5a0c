/*
 * Tests a device identifier derived from a seed that is kept in two places: a secret store and a
 * user-defaults store. A digest check pins the seed-to-identifier function to fixed seeds. A
 * table-driven test sets up both stores for each row and calls stableHWID through a recording
 * wrapper. It then checks the exact sequence of store calls, the returned identifier, the seed
 * left in defaults and the secret store item. Each row also calls stableHWID a second time to
 * confirm the result repeats.
 */
#include "DeviceIdentity.h"
#include "support/RecordingSecretStore.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QString kSeedA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kSeedB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
// printf '%s' <seed> | sha256sum | cut -c1-32
const QString kHwidA = QStringLiteral("c812e1edb64417d6090dcfbaf16c21cd");
const QString kHwidB = QStringLiteral("6316e01c9e1d33dec091e5469b8fe3f6");

// These are the entries expected in the recorder's call list, one per store operation; whole lists
// are compared, so the order of the operations matters.
const QString kRead = QStringLiteral("read zud.aravuzu.daroreririrava/stable_hwid_seed");
const QString kUpdate = QStringLiteral("update zud.aravuzu.daroreririrava/stable_hwid_seed");
const QString kAdd = QStringLiteral("add zud.aravuzu.daroreririrava/stable_hwid_seed");

// "-" in a table cell stands for "no item" or "no value".
const QByteArray kNone = "-";

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Identifiers are 32 lowercase hex characters, and the third case shows that an empty seed
    // still yields a full-length value.
    void digestIsTheFirstHalfOfSha256InLowerHex()
    {
        QCOMPARE(DeviceIdentity::digest(kSeedA), kHwidA);
        QCOMPARE(DeviceIdentity::digest(kSeedB), kHwidB);
        QCOMPARE(DeviceIdentity::digest(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb924"));
    }

    // Which copy of the seed wins, what is written back, and which calls the
    // secret store sees. An empty expected seed means a new one is made.
    void seedPrecedence_data()
    {
        QTest::addColumn<QByteArray>("keychainItem");
        QTest::addColumn<bool>("keychainLocked");
        QTest::addColumn<QByteArray>("defaultsSeed");
        QTest::addColumn<QString>("expectedHwid");
        QTest::addColumn<QStringList>("expectedCalls");

        // A kNone cell means nothing is set, while an empty QByteArray("") really stores an item
        // with no bytes. Rows with keychainLocked set make read, update and add all fail.
        QTest::newRow("keychain wins over a different defaults seed")
            << kSeedA.toUtf8() << false << kSeedB.toUtf8() << kHwidA << QStringList{kRead};
        QTest::newRow("defaults reset, keychain kept") << kSeedA.toUtf8() << false << kNone << kHwidA << QStringList{kRead};
        // When the item is missing, writing the seed back records an update followed by an add.
        QTest::newRow("keychain item lost: restored by add")
            << kNone << false << kSeedA.toUtf8() << kHwidA << QStringList{kRead, kUpdate, kAdd};
        QTest::newRow("empty keychain item: overwritten by update")
            << QByteArray("") << false << kSeedA.toUtf8() << kHwidA << QStringList{kRead, kUpdate};
        QTest::newRow("keychain item not UTF-8: overwritten by update")
            << QByteArray("\xc3\x28\xff", 3) << false << kSeedA.toUtf8() << kHwidA << QStringList{kRead, kUpdate};
        // The store holds seed B, but the read fails, so defaults seed A wins and the result is
        // kHwidA. Unlike the lost-item row, no add follows the update here.
        QTest::newRow("locked keychain: defaults copy used")
            << kSeedB.toUtf8() << true << kSeedA.toUtf8() << kHwidA << QStringList{kRead, kUpdate};
        QTest::newRow("both lost: new seed") << kNone << false << kNone << QString() << QStringList{kRead, kUpdate, kAdd};
        QTest::newRow("empty defaults copy counts as lost")
            << kNone << false << QByteArray("") << QString() << QStringList{kRead, kUpdate, kAdd};
        QTest::newRow("locked keychain, no defaults: new seed")
            << kNone << true << kNone << QString() << QStringList{kRead, kUpdate};
    }

    void seedPrecedence()
    {
        QFETCH(QByteArray, keychainItem);
        QFETCH(bool, keychainLocked);
        QFETCH(QByteArray, defaultsSeed);
        QFETCH(QString, expectedHwid);
        QFETCH(QStringList, expectedCalls);

        // Fresh defaults and a fresh in-memory store for each row keep the rows independent.
        UserDefaults defaults(std::nullopt);
        auto inner = std::make_shared<InMemorySecretStore>();
        // Setup goes through this reference rather than the recorder, so setup writes never appear
        // in the recorded calls.
        InMemorySecretStore& keychain = *inner;
        RecordingSecretStore recorder(inner);
        if (keychainItem != kNone)
            keychain.setItem(DeviceIdentity::keychainService, DeviceIdentity::keychainAccount, keychainItem);
        keychain.setReadFails(keychainLocked);
        keychain.setUpdateFails(keychainLocked);
        keychain.setAddFails(keychainLocked);
        if (defaultsSeed != kNone)
            defaults.set(DeviceIdentity::defaultsKey, QString::fromUtf8(defaultsSeed));

        const QString hwid = DeviceIdentity::stableHWID(defaults, recorder);
        QCOMPARE(recorder.calls(), expectedCalls);
        // The format check applies even when a new seed was made and its identifier can't be known
        // in advance.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(hwid).hasMatch());

        const std::optional<QString> storedSeed = defaults.string(DeviceIdentity::defaultsKey);
        // Every row, including the locked ones, must leave a seed in defaults.
        QVERIFY(storedSeed);
        // An empty expected identifier marks the rows where a new seed is generated. That seed
        // must be a lowercase version-4 UUID, and the identifier must be its digest.
        if (expectedHwid.isEmpty()) {
            const QRegularExpression uuid(
                QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
            QVERIFY2(uuid.match(*storedSeed).hasMatch(), qPrintable(*storedSeed));
            QCOMPARE(hwid, DeviceIdentity::digest(*storedSeed));
        } else {
            QCOMPARE(hwid, expectedHwid);
            QCOMPARE(DeviceIdentity::digest(*storedSeed), expectedHwid);
        }
        // For locked rows the store was set to fail, so its contents aren't compared. Otherwise
        // the item must equal the defaults seed; for example, the empty and non-UTF-8 items end up
        // replaced by seed A.
        if (!keychainLocked)
            QCOMPARE(keychain.item(DeviceIdentity::keychainService, DeviceIdentity::keychainAccount),
                     std::optional<QByteArray>(storedSeed->toUtf8()));

        // Every later call gives the same identifier.
        QCOMPARE(DeviceIdentity::stableHWID(defaults, recorder), hwid);
    }
};

// Runs the test class with a non-GUI application object.
QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "tst_deviceidentity.moc"
