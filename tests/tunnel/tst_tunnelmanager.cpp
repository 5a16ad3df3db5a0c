/*
 * Tests NetworkExtensionTunnelManager against FakePreferences, a fake preference store that logs
 * each operation as "loadAll", "save new", "load N", "remove N", "stop N", "message N" or "start
 * N". N is the label the fake gives a configuration in the order it was added. init() builds fresh
 * preferences and a manager whose status hook appends every reported status to a shared list. Each
 * test seeds configurations and scripts failures with failNext or session behaviour, then runs
 * manager tasks to their end with awaitTask. It then compares the log, the saved configurations
 * and the hook list. settle() is called before the hook is read, because status changes are
 * delivered through the event loop.
 */
#include "AppConfiguration.h"
#include "AwaitTask.h"
#include "FakeVpn.h"
#include "NetworkExtensionTunnelManager.h"
#include "VpnError.h"

#include <QTest>

using vpn::Status;

Q_DECLARE_METATYPE(std::optional<PeerStatsResponse>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(FakePreferences::Operation)

namespace {

// Builds a complete WireGuard payload in which only host and private key vary. Two payloads
// therefore differ in serverAddress and in the toJson and wgQuickConfig text that the update tests
// compare.
WGConfigPayload payload(const QString& host, const QString& privateKey = QStringLiteral("cHJpdmF0ZQ=="))
{
    // Assigned one by one: the optional fields keep their defaults.
    WGConfigPayload config;
    config.dns1 = QStringLiteral("1.1.1.1");
    config.dns2 = QStringLiteral("8.8.8.8");
    config.mtu = QStringLiteral("1280");
    config.hostName = host;
    config.port = 51820;
    config.clientIP = QStringLiteral("10.8.0.2/32");
    config.clientPrivateKey = privateKey;
    config.serverPublicKey = QStringLiteral("c2VydmVy");
    config.allowedIPs = QStringList{QStringLiteral("0.0.0.0/0")};
    config.persistentKeepAlive = QStringLiteral("25");
    return config;
}

// A configuration counts as ours only when its provider identifier is exactly this one. The
// upper-cased and space-padded variants in addForeignConfigurations must be left alone.
QString ourBundle()
{
    return AppConfiguration::tunnelBundleIdentifier();
}

// Lets queued status deliveries arrive.
void settle()
{
    // Three passes, so events posted while an earlier pass runs are handled too. The count is
    // fixed, so a longer chain of reposted events would stay queued.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Runs a task to its end and gives back the error text it failed with, or
// nothing when it succeeded.
std::optional<QString> failureOf(QCoro::Task<> task)
{
    // Only AppError is turned into text; any other exception leaves the test function and fails
    // the test.
    try {
        awaitTask(std::move(task));
    } catch (const AppError& error) {
        return error.description();
    }
    return std::nullopt;
}

// Notes when a task has finished, so a test can look while it still runs.
QCoro::Task<> flagWhenDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    // Any std::exception is swallowed, so the flag is set whether the task succeeded or failed.
    try {
        co_await task;
    } catch (const std::exception&) {
    }
    *done = true;
}

// Configurations the manager must never touch: another provider, near misses
// of our identifier, another VPN kind and one without a protocol.
QList<QUuid> addForeignConfigurations(FakePreferences& preferences)
{
    // Adds six configurations in a fixed order. Later labels depend on that count: ours added
    // after them alone is 7, and 8 when one of ours came first.
    return {
        preferences.addTunnelConfiguration(QStringLiteral("com.example.other.tunnel")),
        preferences.addTunnelConfiguration(ourBundle().toUpper()),
        preferences.addTunnelConfiguration(ourBundle() + QLatin1Char(' ')),
        preferences.addTunnelConfiguration(QString()),
        preferences.addOtherConfiguration(),
        preferences.addConfiguration(std::monostate{}),
    };
}

} // namespace

class TunnelManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void freshSystemHasNoTunnelUntilPrepared();
    void prepareFailures_data();
    void prepareFailures();
    void firstLoadKeepsFirstMatchAndRemovesDuplicates_data();
    void firstLoadKeepsFirstMatchAndRemovesDuplicates();
    void statusAfterExternalDeletionKeepsCachedConnection();
    void recoverStuckSessionRemovesEveryMatch_data();
    void recoverStuckSessionRemovesEveryMatch();
    void recoverWithUnreadableStoreForgetsCachedConfiguration();
    void runtimeStats_data();
    void runtimeStats();
    void connectOutcomes_data();
    void connectOutcomes();
    void oneObserverPerConnection();
    void updateConfigMessagesRunningProvider();
    void updateConfigFallsBackToPrepare_data();
    void updateConfigFallsBackToPrepare();
    void updateConfigPassesSendFailure();
    void destroyedManagerIsLeftAlone();

private:
    void makeManager();

    std::shared_ptr<FakePreferences> m_preferences;
    std::unique_ptr<NetworkExtensionTunnelManager> m_manager;
    // The hook lambda holds its own reference to this list. A test can therefore keep an old
    // manager's list after makeManager() replaces this pointer.
    std::shared_ptr<QList<Status>> m_hook;
};

void TunnelManagerTest::init()
{
    m_preferences = std::make_shared<FakePreferences>();
    makeManager();
}

void TunnelManagerTest::cleanup()
{
    // The manager goes before the preferences it shares. settle() then drains deliveries still
    // queued from this test before init() builds the next fixture.
    m_manager.reset();
    m_preferences.reset();
    settle();
}

void TunnelManagerTest::makeManager()
{
    // Both managers share m_preferences, so a manager made later in a test sees the
    // configurations, sessions and log left by the one before.
    m_manager = std::make_unique<NetworkExtensionTunnelManager>(m_preferences);
    m_hook = std::make_shared<QList<Status>>();
    // Each manager gets a fresh list, captured by shared pointer so the lambda keeps it alive.
    m_manager->setStatusDidChange([hook = m_hook](Status status) { *hook << status; });
}

void TunnelManagerTest::freshSystemHasNoTunnelUntilPrepared()
{
    const QList<QUuid> foreign = addForeignConfigurations(*m_preferences);
    const auto foreignBefore = m_preferences->saved();

    // Only foreign configurations exist, so the manager finds none of its own. status() reports
    // invalid and disconnect() has nothing to stop, which leaves a single loadAll in the log.
    QCOMPARE(awaitTask(m_manager->status()), Status::invalid);
    m_manager->disconnect();
    QCOMPARE(m_preferences->log(), QStringList{"loadAll"});

    m_preferences->clearLog();
    const WGConfigPayload config = payload(QStringLiteral("vpn1.example"));
    QCOMPARE(failureOf(m_manager->prepare(config)), std::nullopt);
    // prepare() loads everything, saves a new configuration and reads it back. It is labelled 7
    // because the six foreign ones were added first.
    QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "save new", "load 7"}));

    const QList<FakeConfigurationData> saved = m_preferences->saved();
    QCOMPARE(saved.size(), foreign.size() + 1);
    // The foreign configurations come through unchanged and stay ahead of the new one.
    QCOMPARE(saved.mid(0, foreign.size()), foreignBefore);
    const FakeConfigurationData ours = saved.last();
    QCOMPARE(ours.localizedDescription, QStringLiteral("KELO VPN"));
    QVERIFY(ours.enabled);
    // The expected protocol carries the payload's JSON under "wireguard", the host as
    // serverAddress and disconnectOnSleep set to false.
    vpn::TunnelProviderProtocol expected;
    expected.providerBundleIdentifier = ourBundle();
    expected.serverAddress = QStringLiteral("vpn1.example");
    expected.providerConfiguration.insert(QStringLiteral("wireguard"), config.toJson());
    expected.disconnectOnSleep = false;
    QCOMPARE(ours.protocol, vpn::ProtocolConfiguration(expected));

    // Observed from now on.
    m_preferences->session(ours.identifier)->setStatus(Status::connecting);
    // The change made on the fake session reaches the hook only once the queued delivery runs, and
    // status() then reads the same value.
    settle();
    QCOMPARE(*m_hook, QList<Status>{Status::connecting});
    QCOMPARE(awaitTask(m_manager->status()), Status::connecting);
}

void TunnelManagerTest::prepareFailures_data()
{
    QTest::addColumn<FakePreferences::Operation>("failing");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<int>("savedAfterFailure");

    // Each row fails one step of prepare(). savedAfterFailure is 1 only when the save went through
    // before the read-back failed.
    QTest::newRow("load all") << FakePreferences::Operation::loadAll << QStringList{"loadAll"} << 0;
    QTest::newRow("save") << FakePreferences::Operation::save << QStringList{"loadAll", "save new"} << 0;
    QTest::newRow("read back") << FakePreferences::Operation::load << QStringList{"loadAll", "save new", "load 1"} << 1;
}

// A failing step fails prepare() with the store's own text; the next attempt
// goes on with the same configuration object (a saved one is not saved twice
// as new).
void TunnelManagerTest::prepareFailures()
{
    QFETCH(FakePreferences::Operation, failing);
    QFETCH(QStringList, expectedLog);
    QFETCH(int, savedAfterFailure);

    // Only the next call of that operation fails, so the retry below runs without a scripted
    // failure.
    m_preferences->failNext(failing, QStringLiteral("Store unreadable"));
    QCOMPARE(failureOf(m_manager->prepare(payload(QStringLiteral("vpn1.example")))),
             std::optional<QString>(QStringLiteral("Store unreadable")));
    QCOMPARE(m_preferences->log(), expectedLog);
    QCOMPARE(m_preferences->identifiers().size(), savedAfterFailure);

    QCOMPARE(failureOf(m_manager->prepare(payload(QStringLiteral("vpn1.example")))), std::nullopt);
    // Whichever step failed, exactly one configuration exists after the retry.
    QCOMPARE(m_preferences->identifiers().size(), 1);
}

void TunnelManagerTest::firstLoadKeepsFirstMatchAndRemovesDuplicates_data()
{
    QTest::addColumn<bool>("firstRemovalFails");
    QTest::addColumn<QStringList>("left");

    // Ours are labels 1, 3 and 5. Normally 3 and 5 are removed; when the first removal fails, 3
    // stays but 5 is still removed.
    QTest::newRow("removals succeed") << false << QStringList{"1", "2", "4"};
    QTest::newRow("first removal fails") << true << QStringList{"1", "2", "3", "4"};
}

void TunnelManagerTest::firstLoadKeepsFirstMatchAndRemovesDuplicates()
{
    QFETCH(bool, firstRemovalFails);
    QFETCH(QStringList, left);

    m_preferences->addTunnelConfiguration(ourBundle());
    m_preferences->addTunnelConfiguration(QStringLiteral("com.example.other.tunnel"));
    m_preferences->addTunnelConfiguration(ourBundle());
    m_preferences->addOtherConfiguration();
    m_preferences->addTunnelConfiguration(ourBundle());
    const QList<QUuid> all = m_preferences->identifiers();
    // Only the first match's session is connected, so status() reports connected only if the
    // manager picks label 1.
    m_preferences->session(all[0])->setStatus(Status::connected);

    // status() alone never removes anything.
    QCOMPARE(awaitTask(m_manager->status()), Status::connected);
    QCOMPARE(awaitTask(m_manager->status()), Status::connected);
    QCOMPARE(m_preferences->identifiers(), all);

    // A fresh manager's first load removes the later matches, one by one.
    makeManager();
    // The log is cleared so it shows only the fresh manager's first load.
    m_preferences->clearLog();
    if (firstRemovalFails)
        m_preferences->failNext(FakePreferences::Operation::remove);
    // runtimeStats() here serves to trigger the first load. No reply is scripted on the session,
    // so the result is nullopt.
    QCOMPARE(awaitTask(m_manager->runtimeStats()), std::nullopt);
    // The log is the same in both rows: a failed removal is still logged and does not stop the
    // next one.
    QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "remove 3", "remove 5", "message 1"}));
    QStringList labels;
    for (const QUuid& identifier : m_preferences->identifiers())
        labels << m_preferences->label(identifier);
    QCOMPARE(labels, left);

    // The kept configuration is cached and observed.
    m_preferences->clearLog();
    QCOMPARE(awaitTask(m_manager->runtimeStats()), std::nullopt);
    // There is no loadAll this time; the configuration kept by the first load is messaged
    // directly.
    QCOMPARE(m_preferences->log(), QStringList{"message 1"});
    m_preferences->session(all[0])->setStatus(Status::disconnected);
    settle();
    QCOMPARE(*m_hook, QList<Status>{Status::disconnected});
}

void TunnelManagerTest::statusAfterExternalDeletionKeepsCachedConnection()
{
    const QUuid ours = m_preferences->addTunnelConfiguration(ourBundle());
    m_preferences->session(ours)->setStatus(Status::connected);
    QCOMPARE(awaitTask(m_manager->status()), Status::connected);

    // The configuration is dropped outside the manager. status() then reports invalid, yet
    // disconnect() still stops label 1 through the connection cached earlier.
    m_preferences->removeExternally(ours);
    QCOMPARE(awaitTask(m_manager->status()), Status::invalid);
    m_preferences->clearLog();
    m_manager->disconnect();
    QCOMPARE(m_preferences->log(), QStringList{"stop 1"});
}

void TunnelManagerTest::recoverStuckSessionRemovesEveryMatch_data()
{
    QTest::addColumn<bool>("firstRemovalFails");
    QTest::addColumn<int>("matchesLeft");

    // When the first removal fails, label 1 stays and one match is left; label 8 is still stopped
    // and removed.
    QTest::newRow("removals succeed") << false << 0;
    QTest::newRow("first removal fails") << true << 1;
}

void TunnelManagerTest::recoverStuckSessionRemovesEveryMatch()
{
    QFETCH(bool, firstRemovalFails);
    QFETCH(int, matchesLeft);

    const QUuid first = m_preferences->addTunnelConfiguration(ourBundle());
    const QList<QUuid> foreign = addForeignConfigurations(*m_preferences);
    const QUuid second = m_preferences->addTunnelConfiguration(ourBundle());
    // Every session, the foreign ones included, is set to connecting, so the checks below show
    // that only ours are stopped.
    for (const QUuid& identifier : m_preferences->identifiers())
        m_preferences->session(identifier)->setStatus(Status::connecting);
    // The six foreign entries sit at indexes 1 to 6, behind label 1.
    const auto foreignBefore = m_preferences->saved().mid(1, foreign.size());
    QCOMPARE(awaitTask(m_manager->status()), Status::connecting);

    m_preferences->clearLog();
    if (firstRemovalFails)
        m_preferences->failNext(FakePreferences::Operation::remove);
    awaitTask(m_manager->recoverStuckSession());
    // Recovery loads everything, then for each match in order stops its session and removes it.
    // The log is the same whether or not the first removal fails.
    QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "stop 1", "remove 1", "stop 8", "remove 8"}));
    QCOMPARE(m_preferences->session(first)->stopCount(), 1);
    QCOMPARE(m_preferences->session(second)->stopCount(), 1);
    for (const QUuid& identifier : foreign) {
        QCOMPARE(m_preferences->session(identifier)->stopCount(), 0);
        QCOMPARE(m_preferences->session(identifier)->status(), Status::connecting);
    }
    // The foreign entries are left intact and in order; after a failed removal, label 1 still sits
    // ahead of them at index 0.
    QCOMPARE(m_preferences->saved().mid(firstRemovalFails ? 1 : 0), foreignBefore);
    QCOMPARE(m_preferences->saved().size(), foreign.size() + matchesLeft);

    if (matchesLeft == 0) {
        QCOMPARE(awaitTask(m_manager->status()), Status::invalid);
        m_preferences->clearLog();
        QCOMPARE(failureOf(m_manager->prepare(payload(QStringLiteral("vpn2.example")))), std::nullopt);
        // With both matches gone, prepare() saves a fresh configuration. It is labelled 9, not a
        // reused 1 or 8.
        QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "save new", "load 9"}));
    }
}

void TunnelManagerTest::recoverWithUnreadableStoreForgetsCachedConfiguration()
{
    m_preferences->addTunnelConfiguration(ourBundle());
    QCOMPARE(awaitTask(m_manager->status()), Status::disconnected);

    // The recovery's loadAll fails. The manager then drops its cached configuration, so
    // disconnect() logs no stop, and the store keeps its one entry.
    m_preferences->failNext(FakePreferences::Operation::loadAll);
    awaitTask(m_manager->recoverStuckSession());
    m_preferences->clearLog();
    m_manager->disconnect();
    QCOMPARE(m_preferences->log(), QStringList{});
    QCOMPARE(m_preferences->identifiers().size(), 1);
}

void TunnelManagerTest::runtimeStats_data()
{
    // A local enum stored as an int column. runtimeStats() tests the values 0 and 1, so the order
    // of these names matters.
    enum Reply { data, noData, sendFails };
    QTest::addColumn<int>("reply");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<std::optional<PeerStatsResponse>>("expected");

    // A well-formed reply and the PeerStatsResponse it must decode to: ok, received bytes, sent
    // bytes, last handshake time and no error.
    const QByteArray good = R"({"ok":true,"rx_bytes":1200,"tx_bytes":3400,"last_handshake_time_sec":1765540000})";
    const PeerStatsResponse figures{true, 1200, 3400, 1765540000, std::nullopt};

    QTest::newRow("figures") << int(data) << good << Status::connected << std::optional(figures);
    QTest::newRow("reasserting") << int(data) << good << Status::reasserting << std::optional(figures);
    // ok false is not treated as a failure: the reply is decoded and returned together with its
    // error text.
    QTest::newRow("ok false is passed on")
        << int(data)
        << QByteArray(R"({"ok":false,"rx_bytes":0,"tx_bytes":0,"last_handshake_time_sec":0,"error":"no peer"})")
        << Status::connected << std::optional(PeerStatsResponse{false, 0, 0, 0, QStringLiteral("no peer")});
    // Truncated, incomplete, mistyped or empty replies all give nullopt rather than throwing.
    QTest::newRow("invalid JSON") << int(data) << QByteArray(R"({"ok":true,"rx_bytes":)") << Status::connected
                                  << std::optional<PeerStatsResponse>();
    QTest::newRow("missing field") << int(data)
                                   << QByteArray(R"({"ok":true,"rx_bytes":1,"last_handshake_time_sec":2})")
                                   << Status::connected << std::optional<PeerStatsResponse>();
    QTest::newRow("wrong type") << int(data)
                                << QByteArray(R"({"ok":"yes","rx_bytes":1,"tx_bytes":1,"last_handshake_time_sec":2})")
                                << Status::connected << std::optional<PeerStatsResponse>();
    QTest::newRow("empty reply") << int(data) << QByteArray() << Status::connected << std::optional<PeerStatsResponse>();
    QTest::newRow("no data") << int(noData) << QByteArray() << Status::connected << std::optional<PeerStatsResponse>();
    // A disconnected tunnel gets nullopt even though a good reply is scripted.
    QTest::newRow("stopped tunnel") << int(data) << good << Status::disconnected << std::optional<PeerStatsResponse>();
    QTest::newRow("send fails") << int(sendFails) << good << Status::connected << std::optional<PeerStatsResponse>();
}

void TunnelManagerTest::runtimeStats()
{
    QFETCH(int, reply);
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(std::optional<PeerStatsResponse>, expected);

    const QUuid ours = m_preferences->addTunnelConfiguration(ourBundle());
    const FakeSessionStatePtr session = m_preferences->session(ours);
    session->setStatus(status);
    // 0, 1 and any other value stand for data, noData and sendFails from the enum in
    // runtimeStats_data.
    if (reply == 0)
        session->replyWith(bytes);
    else if (reply == 1)
        session->replyWithNoData();
    else
        session->failMessagesWith(QStringLiteral("provider unreachable"));

    // Asked twice: the cached configuration answers the same way again.
    QCOMPARE(awaitTask(m_manager->runtimeStats()), expected);
    QCOMPARE(awaitTask(m_manager->runtimeStats()), expected);
    const QByteArray request(R"({"action":"status"})");
    // Fixes the exact bytes of the request: 19 characters with no whitespace.
    QCOMPARE(request.size(), 19);
    // Every row, the stopped tunnel and the failed sends included, records the same status request
    // twice.
    QCOMPARE(session->messages(), (QList<QByteArray>{request, request}));
}

void TunnelManagerTest::connectOutcomes_data()
{
    QTest::addColumn<bool>("providerSession");
    QTest::addColumn<QString>("startFailure");
    QTest::addColumn<bool>("loadFails");
    QTest::addColumn<std::optional<QString>>("expectedError");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QList<Status>>("expectedHook");

    // In the started row the session moves to connecting by itself, and the hook then also sees
    // the test's connected.
    QTest::newRow("started") << true << QString() << false << std::optional<QString>()
                             << QStringList{"loadAll", "load 1", "start 1"}
                             << QList<Status>{Status::connecting, Status::connected};
    // A refused start surfaces the provider's own text, and the hook sees only the later
    // connected.
    QTest::newRow("start refused") << true << QStringLiteral("Provider refused") << false
                                   << std::optional<QString>(QStringLiteral("Provider refused"))
                                   << QStringList{"loadAll", "load 1", "start 1"} << QList<Status>{Status::connected};
    // When the read-back after loadAll fails, no start is attempted.
    QTest::newRow("read-back fails") << true << QString() << true
                                     << std::optional<QString>(QStringLiteral("Store unreadable"))
                                     << QStringList{"loadAll", "load 1"} << QList<Status>{Status::connected};
    // A plain connection rather than a tunnel provider session fails with the manager's own error
    // after the read-back, without any start.
    QTest::newRow("no provider session") << false << QString() << false
                                         << std::optional<QString>(QStringLiteral("Tunnel session unavailable"))
                                         << QStringList{"loadAll", "load 1"} << QList<Status>{Status::connected};
}

// Whatever the outcome, the configuration is observed afterwards: the hook
// sees the test move the status to connected.
void TunnelManagerTest::connectOutcomes()
{
    QFETCH(bool, providerSession);
    QFETCH(QString, startFailure);
    QFETCH(bool, loadFails);
    QFETCH(std::optional<QString>, expectedError);
    QFETCH(QStringList, expectedLog);
    QFETCH(QList<Status>, expectedHook);

    const QUuid ours = m_preferences->addConfiguration(
        FakePreferences::tunnelProtocol(ourBundle(), QStringLiteral("vpn1.example")),
        providerSession ? FakePreferences::ConnectionKind::tunnelProviderSession : FakePreferences::ConnectionKind::plain);
    const FakeSessionStatePtr session = m_preferences->session(ours);
    if (!startFailure.isEmpty())
        session->setStartFailure(startFailure);
    if (loadFails)
        m_preferences->failNext(FakePreferences::Operation::load, QStringLiteral("Store unreadable"));

    std::optional<QString> error;
    try {
        awaitTask(m_manager->connect());
    } catch (const TunnelManagerError& managerError) {
        // The manager's own error carries the domain and code asserted here. Errors from the
        // platform layer are caught by the next clause and keep their own text.
        QCOMPARE(managerError.domain(), QStringLiteral("DAZORID"));
        QCOMPARE(managerError.code(), qint64(1));
        error = managerError.description();
    } catch (const vpn::VpnError& platformError) {
        error = platformError.description();
    }
    QCOMPARE(error, expectedError);
    QCOMPARE(m_preferences->log(), expectedLog);

    // Any status delivery left over from connect() is drained first. The test's change to
    // connected must then reach the hook in every row.
    settle();
    session->setStatus(Status::connected);
    settle();
    QCOMPARE(*m_hook, expectedHook);
}

void TunnelManagerTest::oneObserverPerConnection()
{
    QVERIFY(!failureOf(m_manager->prepare(payload(QStringLiteral("vpn1.example")))));
    const FakeSessionStatePtr session = m_preferences->session(m_preferences->identifiers().first());

    // The same cached object, subscribed again and again.
    QVERIFY(!failureOf(m_manager->connect()));
    // Two connects and a second prepare on the same configuration still leave one observer, so the
    // first connect's connecting is reported once.
    QVERIFY(!failureOf(m_manager->connect()));
    QVERIFY(!failureOf(m_manager->prepare(payload(QStringLiteral("vpn1.example")))));
    settle();
    QCOMPARE(*m_hook, QList<Status>{Status::connecting});

    // Each status() caches a new object of the same configuration and the
    // observer moves to it: still one report per change.
    QCOMPARE(awaitTask(m_manager->status()), Status::connecting);
    // The hook is cleared only after both status() calls, so a change reported through both an old
    // and a new object would show up twice.
    QCOMPARE(awaitTask(m_manager->status()), Status::connecting);
    m_hook->clear();
    session->setStatus(Status::connected);
    settle();
    QCOMPARE(*m_hook, QList<Status>{Status::connected});

    // The hook reads the status when the change is delivered.
    m_hook->clear();
    session->setStatus(Status::reasserting);
    session->setStatus(Status::disconnecting);
    settle();
    // Both queued deliveries read the status current at delivery time, so the intermediate
    // reasserting never reaches the hook.
    QCOMPARE(*m_hook, (QList<Status>{Status::disconnecting, Status::disconnecting}));
}

void TunnelManagerTest::updateConfigMessagesRunningProvider()
{
    const WGConfigPayload first = payload(QStringLiteral("vpn1.example"));
    QVERIFY(!failureOf(m_manager->prepare(first)));
    QVERIFY(!failureOf(m_manager->connect()));
    const QUuid ours = m_preferences->identifiers().first();
    const FakeSessionStatePtr session = m_preferences->session(ours);
    session->setStatus(Status::connected);
    // Replies are held back, so the update stays pending until releaseHeldReplies() runs.
    session->holdReplies();
    m_preferences->clearLog();

    const WGConfigPayload next = payload(QStringLiteral("vpn2.example"), QStringLiteral("bmV4dA=="));
    auto done = std::make_shared<bool>(false);
    // The outer task is not kept; only the shared flag tells when the update has finished.
    flagWhenDone(m_manager->updateConfig(next), done);
    settle();
    QVERIFY(!*done); // waits for the provider's answer
    session->releaseHeldReplies(std::nullopt);
    // QTRY_VERIFY keeps processing events until the flag is set or its timeout passes.
    QTRY_VERIFY(*done);

    // A running provider gets the new payload as its wg-quick text in one message. No load or save
    // is logged, and the stored configuration keeps the first payload and host.
    QCOMPARE(m_preferences->log(), QStringList{"message 1"});
    QCOMPARE(session->messages(), QList<QByteArray>{next.wgQuickConfig().toUtf8()});
    const auto saved = m_preferences->saved(ours);
    QVERIFY(saved);
    const auto* protocol = std::get_if<vpn::TunnelProviderProtocol>(&saved->protocol);
    QVERIFY(protocol);
    QCOMPARE(protocol->providerConfiguration.value(QStringLiteral("wireguard")), first.toJson());
    QCOMPARE(protocol->serverAddress, QStringLiteral("vpn1.example"));
}

void TunnelManagerTest::updateConfigFallsBackToPrepare_data()
{
    QTest::addColumn<bool>("loadAllFails");
    QTest::addColumn<bool>("providerSession");
    QTest::addColumn<QStringList>("expectedLog");

    // When the first loadAll fails, the fallback loads again and saves over label 1 instead of
    // adding a configuration. A plain connection cannot be messaged, so it is saved and read back
    // too.
    QTest::newRow("configuration cannot be loaded")
        << true << true << QStringList{"loadAll", "loadAll", "save 1", "load 1"};
    QTest::newRow("no provider session") << false << false << QStringList{"loadAll", "save 1", "load 1"};
}

void TunnelManagerTest::updateConfigFallsBackToPrepare()
{
    QFETCH(bool, loadAllFails);
    QFETCH(bool, providerSession);
    QFETCH(QStringList, expectedLog);

    const QUuid ours = m_preferences->addConfiguration(
        FakePreferences::tunnelProtocol(ourBundle(), QStringLiteral("vpn1.example")),
        providerSession ? FakePreferences::ConnectionKind::tunnelProviderSession : FakePreferences::ConnectionKind::plain);
    if (loadAllFails)
        m_preferences->failNext(FakePreferences::Operation::loadAll);

    const WGConfigPayload next = payload(QStringLiteral("vpn2.example"));
    QCOMPARE(failureOf(m_manager->updateConfig(next)), std::nullopt);
    QCOMPARE(m_preferences->log(), expectedLog);
    // In neither row does a message reach the session; the new payload is stored instead.
    QVERIFY(m_preferences->session(ours)->messages().isEmpty());
    const auto saved = m_preferences->saved(ours);
    QVERIFY(saved);
    const auto* protocol = std::get_if<vpn::TunnelProviderProtocol>(&saved->protocol);
    QVERIFY(protocol);
    QCOMPARE(protocol->providerConfiguration.value(QStringLiteral("wireguard")), next.toJson());
}

void TunnelManagerTest::updateConfigPassesSendFailure()
{
    const QUuid ours = m_preferences->addTunnelConfiguration(ourBundle());
    // A send failure does not lead to the fallback: the provider's text is returned, and nothing
    // is saved.
    m_preferences->session(ours)->failMessagesWith(QStringLiteral("provider unreachable"));

    QCOMPARE(failureOf(m_manager->updateConfig(payload(QStringLiteral("vpn2.example")))),
             std::optional<QString>(QStringLiteral("provider unreachable")));
    QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "message 1"}));
}

void TunnelManagerTest::destroyedManagerIsLeftAlone()
{
    QVERIFY(!failureOf(m_manager->prepare(payload(QStringLiteral("vpn1.example")))));
    const FakeSessionStatePtr session = m_preferences->session(m_preferences->identifiers().first());

    // Operations under way when the manager goes end without touching it.
    auto prepared = m_manager->prepare(payload(QStringLiteral("vpn2.example")));
    // The second prepare is still pending when makeManager() replaces the first manager.
    const auto firstHook = m_hook;
    makeManager();
    auto status = m_manager->status();
    auto recovered = m_manager->recoverStuckSession();
    const auto hook = m_hook;
    m_manager.reset();

    // The prepare cut short by the first manager's destruction fails with the CancellationError
    // text.
    QCOMPARE(failureOf(std::move(prepared)), std::optional<QString>(CancellationError().description()));
    // A status() cut short reports invalid rather than failing.
    QCOMPARE(awaitTask(std::move(status)), Status::invalid);
    awaitTask(std::move(recovered));
    // The second prepare reuses the cached configuration and reaches only save 1. The status() and
    // recoverStuckSession() calls on the second manager each log only a loadAll.
    QCOMPARE(m_preferences->log(), (QStringList{"loadAll", "save new", "load 1", "save 1", "loadAll", "loadAll"}));

    session->setStatus(Status::connected);
    settle();
    // Neither manager's hook hears the change made after both are gone.
    QCOMPARE(*firstHook, QList<Status>{});
    QCOMPARE(*hook, QList<Status>{});
}

QTEST_GUILESS_MAIN(TunnelManagerTest)
#include "tst_tunnelmanager.moc"
