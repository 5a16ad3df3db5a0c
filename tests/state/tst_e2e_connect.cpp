// The client connecting for real: loopback backend with the demo account, the
// file-backed VPN layer launching stand-in provider processes, the public-IP
// lookup against a loopback echo, all on a scaled clock.
#include "EndToEndRig.h"

#include "AppStrings.h"
#include "FilePreferences.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QStringList backendPaths(FakeBackend& backend)
{
    QStringList paths;
    for (const FakeBackend::Request& request : backend.requests())
        paths.append(QString::fromLatin1(request.path()));
    return paths;
}

// The phases the client published, each run of equal phases once.
class PhaseRecorder : public QObject {
public:
    explicit PhaseRecorder(ClientViewModel& client)
    {
        QObject::connect(&client, &ClientViewModel::tunnelStatusChanged, this, [this, &client] {
            const QString phase = rawValue(client.tunnelStatus().validationState);
            if (phases.isEmpty() || phases.last() != phase)
                phases.append(phase);
        });
    }
    QStringList phases;
};

} // namespace

class EndToEndConnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void connectShowsTheProvidersFiguresAndReportsItsDrop()
    {
        EndToEndRig rig;
        // The provider spends 2 s connecting, so the client's wait sees the
        // tunnel come up; it drops the tunnel 150 s after its handshake, long
        // after the figures below were read.
        const auto dropAfter = 150s;
        rig.installProvider({{"connectAfterMs", 2000},
                             {"dropAfterMs", qint64(std::chrono::milliseconds(dropAfter).count())}});
        rig.signIn();
        ClientViewModel& client = rig.startClient();
        PhaseRecorder recorder(client);

        rig.run(client.refreshOptions());
        QVERIFY(!client.countries().isEmpty());
        const QString country = client.countries().first().country;
        QCOMPARE(client.selectedCountry(), country);

        rig.run(client.connect());
        QCOMPARE(client.lastError(), std::nullopt);
        QVERIFY(client.tunnelStatus().connected);
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::connected));
        QVERIFY(client.deviceCode().has_value());
        QVERIFY(!client.isBusy());
        QVERIFY(rig.expectedConnectedOnDisk());
        QCOMPARE(client.tunnelStatus().externalIP, std::optional<QString>(QString::fromLatin1(EndToEndRig::kEchoedAddress)));
        QVERIFY(rig.echo().requestCount() >= 1);
        QCOMPARE(rig.runningProviders().size(), 1);

        const QList<FakeBackend::Request> requests = rig.backend().requests();
        const auto start = std::find_if(requests.begin(), requests.end(), [](const FakeBackend::Request& request) {
            return request.path() == "/api/client/start";
        });
        QVERIFY(start != requests.end());
        QCOMPARE(start->jsonBody().value("country").toString(), country);
        QCOMPARE(start->jsonBody().value("protocol").toString(), QStringLiteral("awg"));

        // The status poll brings the provider's figures: they grow by a fixed
        // step with every status reply, and the handshake is recent.
        QVERIFY(EndToEndRig::waitUntil([&] { return client.tunnelStatus().rxBytes > 0; }));
        const TunnelStatus first = client.tunnelStatus();
        QCOMPARE(rawValue(first.validationState), rawValue(ValidationState::connected));
        QVERIFY(first.connected && first.vpnActive);
        QCOMPARE(first.rxBytes % 4096, 0);
        QCOMPARE(first.txBytes * 4, first.rxBytes);
        QVERIFY(qAbs(first.lastHandshake - QDateTime::currentSecsSinceEpoch()) < 60);
        QCOMPARE(first.externalIP, std::optional<QString>(QString::fromLatin1(EndToEndRig::kEchoedAddress)));
        QVERIFY(EndToEndRig::waitUntil([&] { return client.tunnelStatus().rxBytes > first.rxBytes; }));
        QCOMPARE(rawValue(client.tunnelStatus().validationState), rawValue(ValidationState::connected));

        // The scripted drop: the provider reports disconnected and exits.
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.notificationCount(QStringLiteral("vpn.disconnect")) > 0; },
                                       rig.realTime(dropAfter) + 15s));
        QVERIFY(EndToEndRig::waitUntil(
            [&] { return client.tunnelStatus().validationState == ValidationState::disconnected; }));
        QVERIFY(!client.tunnelStatus().connected);
        QCOMPARE(client.tunnelStatus().externalIP, std::nullopt);
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::disconnected));
        QVERIFY(!rig.expectedConnectedOnDisk());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));

        // Several poll periods later the drop is still reported once.
        EndToEndRig::waitUntil([] { return false; }, rig.realTime(20s));
        QCOMPARE(rig.notificationCount(QStringLiteral("vpn.disconnect")), 1);
        // Saving the configuration and starting the tunnel are status changes
        // the client polls on, so other phases may show during the attempt; it
        // starts connecting, ends connected, and never passes through failed.
        // A poll reads the status and then the figures: when the provider
        // exits between the two, that poll sees a tunnel up without figures,
        // shows degraded once, and the next one shows the drop. Degraded may
        // therefore come right before the end, and nowhere else.
        QStringList phases = recorder.phases;
        const QString degraded = rawValue(ValidationState::degraded);
        if (phases.size() >= 2 && phases[phases.size() - 2] == degraded)
            phases.removeAt(phases.size() - 2);
        QVERIFY2(phases.size() >= 3, qPrintable(recorder.phases.join(u',')));
        QCOMPARE(phases.first(), rawValue(ValidationState::connecting));
        QCOMPARE(phases.mid(phases.size() - 2),
                 (QStringList{rawValue(ValidationState::connected), rawValue(ValidationState::disconnected)}));
        QVERIFY2(!phases.contains(rawValue(ValidationState::failed)), qPrintable(recorder.phases.join(u',')));
        QVERIFY2(!phases.contains(degraded), qPrintable(recorder.phases.join(u',')));
    }

    void reconnectReplacesTheTunnelWithoutADropNotice()
    {
        EndToEndRig rig;
        // The provider takes a second to tear its tunnel down.
        rig.installProvider({{"stopDelayMs", 1000}});
        rig.signIn();
        ClientViewModel& client = rig.startClient();
        rig.run(client.refreshOptions());
        rig.run(client.connect());
        QVERIFY(client.tunnelStatus().connected);
        const QList<qint64> before = rig.runningProviders();
        QCOMPARE(before.size(), 1);

        rig.run(client.reconnect());
        QCOMPARE(client.lastError(), std::nullopt);
        QVERIFY(client.tunnelStatus().connected);
        QVERIFY(rig.expectedConnectedOnDisk());
        QVERIFY(EndToEndRig::waitUntil([&] { return !EndToEndRig::isRunning(before.first()); }));
        QVERIFY(EndToEndRig::waitUntil([&] { return client.tunnelStatus().rxBytes > 0; }));
        const QList<qint64> after = rig.runningProviders();
        QCOMPARE(after.size(), 1);
        QVERIFY(after != before);
        QCOMPARE(backendPaths(rig.backend()).count(QStringLiteral("/api/client/stop")), 1);

        // The old tunnel going down was asked for: no notice, then or later.
        EndToEndRig::waitUntil([] { return false; }, rig.realTime(20s));
        QCOMPARE(rig.notificationCount(QStringLiteral("vpn.disconnect")), 0);
        QCOMPARE(rawValue(client.tunnelStatus().validationState), rawValue(ValidationState::connected));
    }

    // A provider that never answers its status message costs each poll one
    // reply deadline: the figures stay empty, the tunnel is still shown up.
    void silentProviderDoesNotHoldUpTheStatusFigures()
    {
        EndToEndRig rig;
        rig.installProvider({{"stats", "silent"}});
        rig.signIn();
        ClientViewModel& client = rig.startClient();
        rig.run(client.refreshOptions());
        rig.run(client.connect());
        QVERIFY(client.tunnelStatus().connected);

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(rig.run(client.tunnelManager().runtimeStats(), 10s), std::nullopt);
        QVERIFY(elapsed.elapsed() < 5'000);
        QVERIFY(EndToEndRig::waitUntil([&] { return client.tunnelStatus().validationState == ValidationState::validating; }));
        QCOMPARE(client.tunnelStatus().rxBytes, 0);
        rig.run(client.disconnect());
    }

    void failedStartLeavesNoTunnelAndNoSession_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("configurationRemoved");
        QTest::addColumn<double>("speedUp");
        // The refusal's own sentence reaches the user; the configuration stays
        // for the next attempt. It comes with the start reply, within the
        // 40 s limit on the tunnel steps.
        QTest::newRow("provider refuses the start")
            << QJsonObject{{"refuse", "The test provider is closed today."}}
            << QStringLiteral("The test provider is closed today.") << false
            << EndToEndRig::speedUpLeavingWorkMargin(40s);
        // After 25 s of connecting the tunnel is stopped and its
        // configuration removed. That wait begins with the start reply, the
        // 40 s limit on the tunnel steps before the configuration is saved.
        QTest::newRow("no handshake ever")
            << QJsonObject{{"connectAfterMs", QJsonValue::Null}}
            << AppStrings::text(AppStrings::Key::handshakeTimeout) << true
            << EndToEndRig::speedUpLeavingWorkMargin(40s - 25s);
    }

    void failedStartLeavesNoTunnelAndNoSession()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, error);
        QFETCH(bool, configurationRemoved);
        QFETCH(double, speedUp);

        EndToEndRig rig(speedUp);
        rig.installProvider(scenario);
        rig.signIn();
        ClientViewModel& client = rig.startClient();
        rig.run(client.refreshOptions());
        rig.run(client.connect());

        QCOMPARE(client.lastError(), std::optional<QString>(error));
        QCOMPARE(client.tunnelStatus().detail, std::optional<QString>(error));
        QCOMPARE(rawValue(client.tunnelStatus().validationState), rawValue(ValidationState::failed));
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::connectionFailed));
        QCOMPARE(client.deviceCode(), std::nullopt);
        QVERIFY(!rig.expectedConnectedOnDisk());
        QVERIFY(backendPaths(rig.backend()).contains(QStringLiteral("/api/client/stop")));
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));

        vpn::FilePreferences store;
        QCOMPARE(rig.run(store.loadAll()).isEmpty(), configurationRemoved);
    }
};

QTEST_GUILESS_MAIN(EndToEndConnectTest)
#include "tst_e2e_connect.moc"
