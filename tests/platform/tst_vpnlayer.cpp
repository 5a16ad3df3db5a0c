#include "FilePreferences.h"
#include "Json.h"
#include "ProviderRegistry.h"
#include "PrivateDirectory.h"
#include "ProviderWire.h"
#include "SessionModels.h"
#include "VpnError.h"
#include "VpnFixtures.h"
#include "ProviderProcesses.h"
#include "VpnPaths.h"
#include "support/AwaitTask.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <csignal>
#include <optional>

#include <unistd.h>

using namespace vpn;
using namespace vpnfixtures;

namespace {

// Provider durations and the layer's reply deadlines run at 1/20 speed: the
// 10 s message deadline becomes 500 ms.
constexpr double kTimeScale = 0.05;
constexpr int kWait = 10'000;
const QByteArray kStatusMessage = QByteArrayLiteral(R"({"action":"status"})");
const QByteArray kWgQuick = QByteArrayLiteral("[Interface]\nAddress = 10.8.0.2/32\nDNS = 1.1.1.1, 8.8.8.8\nMTU = 1280\n"
                                              "PrivateKey = cHJpdmF0ZQ==\n[Peer]\nPublicKey = cHVibGlj\n"
                                              "AllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.7:51820\nPersistentKeepalive = 25");

std::optional<PeerStatsResponse> figures(TunnelProviderSession* session)
{
    const auto reply = run(session->sendProviderMessage(kStatusMessage));
    if (!reply)
        return std::nullopt;
    return decodeJson<PeerStatsResponse>(*reply);
}

// Why a task failed, or nothing when it ended well. A start compared with
// nothing fails the test with its reason, where a thrown one would end the
// test program and hide every case after it.
template<class T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const VpnError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

// The error a task throws, when it throws a VpnError.
template<class T>
std::optional<VpnError> vpnErrorOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const VpnError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Notes every statusChanged with its sender and the status read at delivery.
class StatusRecorder : public QObject {
    Q_OBJECT
public:
    explicit StatusRecorder(Connection* connection)
        : m_connection(connection)
    {
        connect(connection, &Connection::statusChanged, this, &StatusRecorder::record);
    }

    QList<Status> statuses;
    bool otherSender = false;

public Q_SLOTS:
    void record()
    {
        otherSender = otherSender || sender() != m_connection;
        statuses.append(m_connection->status());
    }

private:
    Connection* m_connection;
};

class TestVpnLayer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString logPath() const { return m_dir.filePath(QStringLiteral("provider.log")); }

    // Stand-ins for "<prefix>/share" directories, in $XDG_DATA_DIRS order.
    QStringList systemDataDirectories() const
    {
        return {m_dir.filePath(QStringLiteral("share-a")), m_dir.filePath(QStringLiteral("share-b"))};
    }

    void registerProvider(QJsonObject scenario)
    {
        scenario.insert(QStringLiteral("log"), logPath());
        // A provider outlives a test that crashed or timed out by a minute at most.
        scenario.insert(QStringLiteral("lifetimeMs"), 60'000 / kTimeScale);
        const QString path = m_dir.filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(scenario).toJson());
        file.close();
        ProviderRegistry::install(kBundle, ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE), path, kTimeScale});
    }

    QList<QByteArray> logLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast(); // after the last line end
        return lines;
    }

    // Starts a configuration with a valid payload and waits until it is
    // connected; null, with the test failed, when it does not get there.
    ConfigurationPtr runningTunnel(FilePreferences& preferences)
    {
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        [&] {
            QCOMPARE(failureOf(sessionOf(configuration)->startVPNTunnel()), QString());
            QTRY_COMPARE_WITH_TIMEOUT(sessionOf(configuration)->status(), Status::connected, kWait);
        }();
        return QTest::currentTestFailed() ? nullptr : configuration;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The store, the registry and the runtime directory all live in this
        // test's own directory, also when it runs outside CTest: cleanup()
        // deletes them, and it must never reach the user's real ones.
        QVERIFY(m_dir.isValid());
        for (const char* name : {"config", "data", "run"})
            QCOMPARE(preparePrivateDirectory(m_dir.filePath(QLatin1String(name))), std::nullopt);
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toLocal8Bit());
        // Entries installed system-wide (a real install under /usr/local) are
        // not this test's.
        qputenv("XDG_DATA_DIRS", systemDataDirectories().join(QLatin1Char(':')).toLocal8Bit());
        QVERIFY(paths::defaultStore().startsWith(m_dir.path()));
        QVERIFY(paths::runtimeDirectory().startsWith(m_dir.path()));
    }

    void cleanup()
    {
        // Never leave a provider behind: end every one this test started, by PID.
        const QDir runtime(paths::runtimeDirectory());
        for (const QString& name : runtime.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
            QFile file(runtime.filePath(name));
            const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
            if (pid > 0 && isProvider(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
            }
        }
        for (const QString& name : runtime.entryList(QDir::Files | QDir::System))
            QFile::remove(runtime.filePath(name));
        QDir(QFileInfo(paths::defaultStore()).absolutePath()).removeRecursively();
        ProviderRegistry::uninstall(kBundle);
        QFile::remove(logPath());
    }

    void unsavedAndRemovedConfigurationsReadInvalid()
    {
        FilePreferences preferences;
        ConfigurationPtr fresh = preferences.makeConfiguration();
        QCOMPARE(sessionOf(fresh)->status(), Status::invalid);
        QCOMPARE(vpnErrorOf(preferences.load(fresh))->code(), VpnError::Code::configurationInvalid);
        QCOMPARE(vpnErrorOf(preferences.save(fresh))->code(), VpnError::Code::configurationInvalid); // no protocol
        QCOMPARE(vpnErrorOf(sessionOf(fresh)->startVPNTunnel())->code(), VpnError::Code::configurationInvalid);

        ConfigurationPtr saved = savedConfiguration(preferences, wireguardJson(51820));
        // The store made its directory private.
        QCOMPARE(QFile::permissions(QFileInfo(paths::defaultStore()).absolutePath()) & 0x0077, QFileDevice::Permissions());
        ConfigurationPtr sameOne = run(preferences.loadAll()).value(0);
        StatusRecorder recorder(sessionOf(saved));
        StatusRecorder otherRecorder(sessionOf(sameOne));
        run(preferences.remove(saved));
        QCOMPARE(sessionOf(saved)->status(), Status::invalid);
        QCOMPARE(sessionOf(sameOne)->status(), Status::invalid);
        QTRY_COMPARE(recorder.statuses, QList<Status>{Status::invalid});
        QTRY_COMPARE(otherRecorder.statuses, QList<Status>{Status::invalid});
        QVERIFY(!recorder.otherSender);
        QCOMPARE(vpnErrorOf(preferences.load(sameOne))->code(), VpnError::Code::configurationInvalid);
        QVERIFY(vpnErrorOf(preferences.remove(saved)));
        QVERIFY(run(preferences.loadAll()).isEmpty());
    }

    void tunnelRunsOnAcrossRelaunchUntilStopped()
    {
        registerProvider({{"connectAfterMs", 400}});
        QUuid identifier;
        qint64 lastReceived = 0;
        {
            FilePreferences preferences;
            ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
            identifier = configuration->identifier();
            TunnelProviderSession* session = sessionOf(configuration);
            QVERIFY(session);
            QCOMPARE(session->status(), Status::disconnected);
            StatusRecorder recorder(session);

            QCOMPARE(failureOf(session->startVPNTunnel()), QString());
            QVERIFY(session->status() >= Status::connecting);
            QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::connected, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses.value(recorder.statuses.size() - 1), Status::connected, kWait);
            QCOMPARE(recorder.statuses.first(), Status::connecting);
            QVERIFY(!recorder.otherSender);

            const auto first = figures(session);
            const auto second = figures(session);
            QVERIFY(first && second);
            QVERIFY(first->ok);
            QVERIFY(first->lastHandshakeTimeSec > 0);
            QVERIFY(second->rxBytes > first->rxBytes);
            QVERIFY(second->txBytes > first->txBytes);
            lastReceived = second->rxBytes;
            QCOMPARE(run(session->sendProviderMessage(kWgQuick)), std::nullopt);
        }

        // Relaunch: every layer object is gone; the provider is not.
        const qint64 pid = providerPid(identifier);
        QVERIFY(alive(pid));
        FilePreferences preferences;
        const auto configurations = run(preferences.loadAll());
        QCOMPARE(configurations.size(), 1);
        QCOMPARE(configurations.first()->identifier(), identifier);
        TunnelProviderSession* session = sessionOf(configurations.first());
        QCOMPARE(session->status(), Status::connected);
        const auto third = figures(session);
        QVERIFY(third);
        QVERIFY(third->rxBytes > lastReceived);

        StatusRecorder recorder(session);
        session->stopVPNTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::disconnected, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses.value(recorder.statuses.size() - 1), Status::disconnected, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
        QVERIFY(!QFile::exists(paths::providerPidFile(paths::providerSocket(identifier))));

        // The provider saw every byte as sent.
        const QByteArray status = "message " + kStatusMessage.toBase64();
        const QList<QByteArray> expectedLog{"start", status, status, "message " + kWgQuick.toBase64(), status, "stop"};
        QCOMPARE(logLines(), expectedLog);
    }

    void refusedStartReportsTheReason_data()
    {
        QTest::addColumn<QByteArray>("wireguard");
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("reason");
        const QJsonObject plain;
        QTest::newRow("port 0") << wireguardJson(0) << plain << "the server port 0 is outside 1-65535";
        QTest::newRow("port 70000") << wireguardJson(70000) << plain << "the server port 70000 is outside 1-65535";
        QTest::newRow("not a payload") << QByteArray(R"({"dns1":"1.1.1.1"})") << plain << "The tunnel configuration is not usable: ";
        QTest::newRow("not JSON") << QByteArray("[Interface]") << plain << "The tunnel configuration is not usable: ";
        QTest::newRow("scripted refusal") << wireguardJson(51820) << QJsonObject{{"refuse", "Scripted refusal."}}
                                          << "Scripted refusal.";
    }

    void refusedStartReportsTheReason()
    {
        QFETCH(QByteArray, wireguard);
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, reason);
        registerProvider(scenario);
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguard);
        TunnelProviderSession* session = sessionOf(configuration);
        StatusRecorder recorder(session);

        const auto error = vpnErrorOf(session->startVPNTunnel());
        QVERIFY(error);
        QCOMPARE(error->code(), VpnError::Code::connectionFailed);
        QVERIFY2(error->description().contains(reason), qPrintable(error->description()));
        QCOMPARE(session->status(), Status::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses, (QList<Status>{Status::connecting, Status::disconnected}), kWait);
        // The refusing provider leaves nothing running.
        QTRY_VERIFY_WITH_TIMEOUT(providerPid(configuration->identifier()) == 0, kWait);
    }

    void startNeedsAnEnabledConfigurationAndAnInstalledProvider()
    {
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        const auto missing = vpnErrorOf(sessionOf(configuration)->startVPNTunnel());
        QVERIFY(missing);
        QCOMPARE(missing->code(), VpnError::Code::connectionFailed);
        QCOMPARE(missing->description(), QStringLiteral("No tunnel provider is installed for \"test.kelo.provider\"."));

        registerProvider({});
        configuration->setEnabled(false);
        run(preferences.save(configuration));
        QCOMPARE(vpnErrorOf(sessionOf(configuration)->startVPNTunnel())->code(), VpnError::Code::configurationDisabled);
        QCOMPARE(sessionOf(configuration)->status(), Status::disconnected);
        QVERIFY(vpnErrorOf(sessionOf(configuration)->sendProviderMessage(kStatusMessage)));
    }

    // The stand-in carries no packets, so without the scenario that tests
    // and the demo give it, it says why and exits, and a configuration that
    // launches it never comes up.
    void standInRefusesToRunWithoutItsScenario()
    {
        QProcess direct;
        direct.start(QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                     {QStringLiteral("--configuration"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                      QStringLiteral("--store"), paths::defaultStore(), QStringLiteral("--socket"),
                      m_dir.filePath(QStringLiteral("run/direct.sock"))});
        QVERIFY(direct.waitForFinished(kWait));
        QCOMPARE(direct.exitStatus(), QProcess::NormalExit);
        QVERIFY(direct.exitCode() != 0);
        QVERIFY(direct.readAllStandardError().contains("no --scenario given"));

        ProviderRegistry::install(kBundle, ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE), std::nullopt, kTimeScale});
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        StatusRecorder recorder(configuration->connection());
        const auto refused = vpnErrorOf(sessionOf(configuration)->startVPNTunnel());
        QVERIFY(refused);
        QCOMPARE(refused->code(), VpnError::Code::connectionFailed);
        QCOMPARE(sessionOf(configuration)->status(), Status::disconnected);
        QVERIFY(!recorder.statuses.contains(Status::connected));
    }

    void repliesWithoutFiguresStillComplete_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("never answers") << "silent" << false << 400;
        QTest::newRow("no data") << "noData" << false << 0;
        QTest::newRow("invalid JSON") << "invalidJson" << true << 0;
        QTest::newRow("ok false") << "notOk" << true << 0;
    }

    void repliesWithoutFiguresStillComplete()
    {
        QFETCH(QString, mode);
        QFETCH(bool, hasData);
        QFETCH(int, minimumMs);
        registerProvider({{"stats", mode}});
        FilePreferences preferences;
        const ConfigurationPtr configuration = runningTunnel(preferences);
        QVERIFY(configuration);
        TunnelProviderSession* session = sessionOf(configuration);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto reply = run(session->sendProviderMessage(kStatusMessage));
        QVERIFY(elapsed.elapsed() >= minimumMs);
        QVERIFY(elapsed.elapsed() < 5'000);
        QCOMPARE(reply.has_value(), hasData);
        if (mode == QLatin1String("invalidJson"))
            QVERIFY_THROWS_EXCEPTION(JsonDecodingError, decodeJson<PeerStatsResponse>(*reply));
        if (mode == QLatin1String("notOk")) {
            const auto stats = decodeJson<PeerStatsResponse>(*reply);
            QVERIFY(!stats.ok);
            QCOMPARE(stats.error, QStringLiteral("no handshake"));
        }
        // The link stays usable after a missed reply.
        QCOMPARE(session->status(), Status::connected);
    }

    void scriptedStatusSequences_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QList<Status>>("expected");
        QTest::newRow("reassert, then drop")
            << QJsonObject{{"reassertAfterMs", 2000}, {"reassertForMs", 2000}, {"dropAfterMs", 8000}}
            << QList<Status>{Status::connecting, Status::connected, Status::reasserting, Status::connected, Status::disconnected};
        QTest::newRow("crash") << QJsonObject{{"connectAfterMs", 2000}, {"crashAfterMs", 6000}}
                               << QList<Status>{Status::connecting, Status::connected, Status::disconnected};
    }

    void scriptedStatusSequences()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QList<Status>, expected);
        registerProvider(scenario);
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        TunnelProviderSession* session = sessionOf(configuration);
        StatusRecorder recorder(session);
        QCOMPARE(failureOf(session->startVPNTunnel()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses, expected, kWait);
        QVERIFY(!recorder.otherSender);
        // The provider says "disconnected" just before it exits; once its link
        // is gone a message can no longer be sent.
        QTRY_VERIFY_WITH_TIMEOUT(vpnErrorOf(session->sendProviderMessage(kStatusMessage)), kWait);

        // Files a crashed provider left behind do not make a new object think it runs.
        const auto reloaded = run(preferences.loadAll());
        QCOMPARE(sessionOf(reloaded.first())->status(), Status::disconnected);
    }

    // A provider ended by a signal (the end of the desktop session, the
    // demo's clean-up) ends as on a stop: its clients hear "disconnected",
    // its socket, PID and status files go, and it exits with 0.
    void providerEndsOnTerminationSignalsAsOnAStop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void providerEndsOnTerminationSignalsAsOnAStop()
    {
        QFETCH(int, signalNumber);
        registerProvider({});
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        const QString socketPath = paths::providerSocket(configuration->identifier());
        const QStringList files{socketPath, paths::providerPidFile(socketPath), paths::providerStatusFile(socketPath)};

        // Launched here rather than by the layer, so that this test is its
        // parent and sees how it exits; the layer links to it as to any
        // provider already running.
        QProcess provider;
        provider.start(QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                       {QStringLiteral("--configuration"), configuration->identifier().toString(QUuid::WithoutBraces),
                        QStringLiteral("--store"), paths::defaultStore(), QStringLiteral("--socket"), socketPath,
                        QStringLiteral("--scenario"), m_dir.filePath(QStringLiteral("scenario.json")),
                        QStringLiteral("--time-scale"), QString::number(kTimeScale)});
        QVERIFY(provider.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(providerPid(configuration->identifier()), provider.processId(), kWait);
        TunnelProviderSession* session = sessionOf(configuration);
        QCOMPARE(failureOf(session->startVPNTunnel()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::connected, kWait);
        for (const QString& path : files)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));

        StatusRecorder recorder(session);
        QCOMPARE(::kill(pid_t(provider.processId()), signalNumber), 0);
        QVERIFY(provider.waitForFinished(kWait));
        QCOMPARE(provider.exitStatus(), QProcess::NormalExit);
        QCOMPARE(provider.exitCode(), 0);
        for (const QString& path : files)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path + QStringLiteral(" is left behind")));
        // As after a stop: disconnected, with the provider's last push of
        // disconnecting before it when that push and the provider's going
        // reach the session apart. The announcement of connected may come
        // late, after the signal was sent.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.statuses.isEmpty() && recorder.statuses.last() == Status::disconnected, kWait);
        QList<Status> ending = recorder.statuses;
        while (ending.first() == Status::connected)
            ending.removeFirst();
        const QList<QList<Status>> endings{{Status::disconnected}, {Status::disconnecting, Status::disconnected}};
        QStringList seen;
        for (const Status status : recorder.statuses)
            seen.append(wire::statusName(status));
        QVERIFY2(endings.contains(ending), qPrintable(seen.join(QLatin1String(", "))));
    }

    void slowStartReadsConnectingThroughout()
    {
        registerProvider({{"startDelayMs", 4000}, {"connectAfterMs", QJsonValue::Null}});
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        TunnelProviderSession* session = sessionOf(configuration);
        QElapsedTimer elapsed;
        elapsed.start();
        QCoro::Task<> start = session->startVPNTunnel();
        QCOMPARE(session->status(), Status::connecting);
        QCOMPARE(failureOf(std::move(start)), QString());
        QVERIFY(elapsed.elapsed() >= 180);
        QCOMPARE(session->status(), Status::connecting);
        QTest::qWait(300);
        QCOMPARE(session->status(), Status::connecting);
        const auto stats = figures(session);
        QVERIFY(stats);
        QCOMPARE(stats->lastHandshakeTimeSec, 0);

        session->stopVPNTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::disconnected, kWait);
    }

    void startWhileStoppingWaitsForTheOldProvider()
    {
        registerProvider({{"stopDelayMs", 4000}});
        FilePreferences preferences;
        ConfigurationPtr configuration = runningTunnel(preferences);
        QVERIFY(configuration);
        TunnelProviderSession* session = sessionOf(configuration);
        const qint64 oldPid = providerPid(configuration->identifier());

        session->stopVPNTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::disconnecting, kWait);
        QCOMPARE(failureOf(session->startVPNTunnel()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(oldPid), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::connected, kWait);
        QVERIFY(providerPid(configuration->identifier()) != oldPid);
    }

    // The entry and its program are checked again right before a launch,
    // not only when the start begins: a registry folder opened to other
    // users while the start waits for the old provider to stop keeps the
    // new one from being launched.
    void launchChecksTheProviderAgain()
    {
        registerProvider({{"stopDelayMs", 4000}});
        FilePreferences preferences;
        ConfigurationPtr configuration = runningTunnel(preferences);
        QVERIFY(configuration);
        TunnelProviderSession* session = sessionOf(configuration);
        const qint64 oldPid = providerPid(configuration->identifier());

        session->stopVPNTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::disconnecting, kWait);
        QCoro::Task<> start = session->startVPNTunnel();
        // The start's first check runs on a worker; once it is done, the
        // start waits for the old provider to stop.
        QVERIFY(ProviderRegistry::lookupThreads().waitForDone(kWait));
        const QString folder = paths::providerRegistryDirectory().value_or(QString());
        const QFileDevice::Permissions permissions = QFile::permissions(folder);
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, permissions); });
        QVERIFY(QFile::setPermissions(folder, permissions | QFileDevice::WriteOther));

        const auto error = vpnErrorOf(std::move(start));
        QVERIFY(error);
        QVERIFY2(error->description().contains(folder + QLatin1Char(' '))
                     && error->description().contains(QStringLiteral("can be changed by other users")),
                 qPrintable(error->description()));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(oldPid), kWait);
        QCOMPARE(providerPid(configuration->identifier()), 0);
        QCOMPARE(session->status(), Status::disconnected);
    }

    void removingARunningConfigurationStopsItsProvider()
    {
        registerProvider({});
        FilePreferences preferences;
        ConfigurationPtr configuration = runningTunnel(preferences);
        QVERIFY(configuration);
        const qint64 pid = providerPid(configuration->identifier());
        QVERIFY(alive(pid));

        // Removal through an object that never linked (made before the start).
        FilePreferences other;
        run(other.remove(run(other.loadAll()).first()));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(configuration)->status(), Status::invalid, kWait);
        QVERIFY(run(preferences.loadAll()).isEmpty());
        QVERIFY(!QFile::exists(paths::providerRecord(paths::providerSocket(configuration->identifier()))));
    }

    // A provider runs on a private record of its configuration in the
    // runtime folder, so that a client on another store still finds the
    // tunnel: it lists it ahead of its own configurations and can stop it.
    // The record goes once its provider no longer serves.
    void runningTunnelIsFoundFromAnotherStore()
    {
        registerProvider({});
        const QString stores = m_dir.filePath(QStringLiteral("config/stores"));
        QCOMPARE(preparePrivateDirectory(stores), std::nullopt);
        FilePreferences starter(Clock::system(), stores + QStringLiteral("/first.json"));
        ConfigurationPtr started = runningTunnel(starter);
        QVERIFY(started);
        const QString socket = paths::providerSocket(started->identifier());
        const QString record = paths::providerRecord(socket);
        QCOMPARE(QFile::permissions(record) & 0x0077, QFileDevice::Permissions());
        const qint64 pid = providerPid(started->identifier());
        QCOMPARE(processesNaming(record), QStringList{QString::number(pid)});

        FilePreferences other(Clock::system(), stores + QStringLiteral("/other.json"));
        const ConfigurationPtr own = savedConfiguration(other, wireguardJson(1));
        const auto listed = run(other.loadAll());
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0)->identifier(), started->identifier());
        QCOMPARE(listed.at(1)->identifier(), own->identifier());
        QCOMPARE(sessionOf(listed.at(0))->status(), Status::connected);

        sessionOf(listed.at(0))->stopVPNTunnel();
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
        QCOMPARE(run(other.loadAll()).size(), 2);
        QVERIFY(!QFile::exists(record));

        // A provider killed outright leaves its record until the next listing.
        ConfigurationPtr restarted = runningTunnel(other);
        QVERIFY(restarted);
        const qint64 killed = providerPid(restarted->identifier());
        QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(killed), kWait);
        QVERIFY(QFile::exists(paths::providerRecord(paths::providerSocket(restarted->identifier()))));
        QCOMPARE(run(starter.loadAll()).size(), 1);
        QVERIFY(!QFile::exists(paths::providerRecord(paths::providerSocket(restarted->identifier()))));
    }

    // Copies on other settings folders share the runtime folder: a listing
    // neither adopts nor removes their records, nor a record that names no
    // settings folder, whether its provider serves or not.
    void recordsOfOtherSettingsFoldersAreLeftAlone()
    {
        registerProvider({});
        FilePreferences starter;
        ConfigurationPtr started = runningTunnel(starter);
        QVERIFY(started);
        const QString socket = paths::providerSocket(started->identifier());
        const QString record = paths::providerRecord(socket);
        const QString nameless = socket.chopped(int(qstrlen(".sock"))) + QStringLiteral(".tunnel.json");
        QVERIFY(QFile::copy(record, nameless));
        const qint64 pid = providerPid(started->identifier());

        const QByteArray ownHome = qgetenv("XDG_CONFIG_HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", ownHome); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config-other"))));
        FilePreferences other;
        QVERIFY(run(other.loadAll()).isEmpty());
        sessionOf(started)->stopVPNTunnel();
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
        QVERIFY(run(other.loadAll()).isEmpty());
        QVERIFY(QFile::exists(record));
        QVERIFY(QFile::exists(nameless));
        QDir(QFileInfo(paths::defaultStore()).absolutePath()).removeRecursively();

        qputenv("XDG_CONFIG_HOME", ownHome);
        QCOMPARE(run(starter.loadAll()).size(), 1);
        QVERIFY(!QFile::exists(record));
        QVERIFY(QFile::exists(nameless));
    }

    // A stop asked for while the start checks its provider launches
    // nothing; one asked for while the provider is being launched (here a
    // program that takes a moment before it becomes the provider) is not
    // lost, nor put off until after a start: the provider, once it listens,
    // is asked to stop instead. Either way the start fails.
    void stopBeforeTheProviderListensEndsTheStart_data()
    {
        QTest::addColumn<bool>("duringLaunch");
        QTest::newRow("during the check") << false;
        QTest::newRow("during the launch") << true;
    }
    void stopBeforeTheProviderListensEndsTheStart()
    {
        QFETCH(bool, duringLaunch);
        registerProvider({});
        if (duringLaunch) {
            const QString slowStart = m_dir.filePath(QStringLiteral("slow-start"));
            QFile script(slowStart);
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write("#!/bin/sh\nsleep 1\nexec '" KELO_PROVIDER_EXECUTABLE "' \"$@\"\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            const auto entry = ProviderRegistry::find(kBundle);
            QVERIFY(entry);
            ProviderRegistry::install(kBundle, ProviderEntry{slowStart, entry->scenario, kTimeScale});
        }
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        const QString socket = paths::providerSocket(configuration->identifier());
        TunnelProviderSession* session = sessionOf(configuration);
        // The check runs on a worker; with the lookup's one worker held, it
        // hangs as on a file system that no longer answers, until the test
        // lets it go.
        QThreadPool& lookups = ProviderRegistry::lookupThreads();
        const int workers = lookups.maxThreadCount();
        QSemaphore workerHeld;
        const auto releaseWorker = qScopeGuard([&] {
            workerHeld.release();
            lookups.waitForDone(kWait);
            lookups.setMaxThreadCount(workers);
        });
        if (!duringLaunch) {
            lookups.setMaxThreadCount(1);
            lookups.start([&workerHeld] { workerHeld.acquire(); });
        }
        QCoro::Task<> start = session->startVPNTunnel();
        if (duringLaunch)
            QTRY_VERIFY_WITH_TIMEOUT(!processesNaming(socket).isEmpty(), kWait);
        session->stopVPNTunnel();

        // The stop ends the start at once, whether or not its check is done.
        const auto error = vpnErrorOf(std::move(start));
        QVERIFY(error);
        QCOMPARE(error->description(), QStringLiteral("The tunnel was stopped before it came up."));
        workerHeld.release();
        if (duringLaunch)
            QTRY_COMPARE_WITH_TIMEOUT(logLines(), QList<QByteArray>{"stop"}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(processesNaming(socket).isEmpty(), kWait);
        QCOMPARE(logLines(), duringLaunch ? QList<QByteArray>{"stop"} : QList<QByteArray>{});
        QCOMPARE(session->status(), Status::disconnected);
    }

    // A provider that no longer reads its requests (stopped with SIGSTOP
    // while its start is under way) is ended as a process: the start fails,
    // the files the provider keeps next to its socket go, and the next start
    // launches a new provider that comes up.
    void terminatingAStoppedProviderLeavesTheNextStartWorking()
    {
        registerProvider({{"startDelayMs", 20'000}, {"connectAfterMs", 0}});
        FilePreferences preferences;
        ConfigurationPtr configuration = savedConfiguration(preferences, wireguardJson(51820));
        TunnelProviderSession* session = sessionOf(configuration);
        auto started = std::make_shared<TaskOutcome<void>>();
        captureOutcome(session->startVPNTunnel(), started);
        QTRY_COMPARE_WITH_TIMEOUT(logLines(), QList<QByteArray>{"start"}, kWait);
        const qint64 pid = providerPid(configuration->identifier());
        QVERIFY(alive(pid));
        QVERIFY(::kill(pid_t(pid), SIGSTOP) == 0);
        session->stopVPNTunnel();

        session->terminateProvider();
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(started->done, kWait);
        QVERIFY(started->error);
        const QString socket = paths::providerSocket(configuration->identifier());
        for (const QString& path : {socket, paths::providerPidFile(socket), paths::providerStatusFile(socket)})
            QVERIFY2(!QFile::exists(path), qPrintable(path));

        registerProvider({});
        run(session->startVPNTunnel());
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), Status::connected, kWait);
        QVERIFY(providerPid(configuration->identifier()) != pid);
    }

    void providerCutsOffABrokenClientAndRunsOn()
    {
        registerProvider({});
        FilePreferences preferences;
        ConfigurationPtr configuration = runningTunnel(preferences);
        QVERIFY(configuration);
        const QString socketPath = paths::providerSocket(configuration->identifier());

        for (const QByteArray& bytes : {QByteArray("hello\n"), QByteArray(wire::kMaxFrameBytes + 10, '{')}) {
            QLocalSocket intruder;
            intruder.connectToServer(socketPath);
            QVERIFY(intruder.waitForConnected(kWait));
            intruder.write(bytes);
            QTRY_COMPARE_WITH_TIMEOUT(intruder.state(), QLocalSocket::UnconnectedState, kWait);
        }
        QCOMPARE(sessionOf(configuration)->status(), Status::connected);
        QVERIFY(figures(sessionOf(configuration)));
    }
};

QTEST_GUILESS_MAIN(TestVpnLayer)
#include "tst_vpnlayer.moc"
