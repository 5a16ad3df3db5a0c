// The tunnel outlives the client: a new client, built from scratch on the
// same settings file and runtime directory, finds a running tunnel and shows
// it, or tells the user once that the tunnel dropped while no client ran.
#include "EndToEndRig.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kDropNotice = QStringLiteral("vpn.disconnect");

// Connects a fresh client and leaves the tunnel running with the client gone.
void connectAndQuit(EndToEndRig& rig)
{
    ClientViewModel& client = rig.startClient();
    rig.run(client.refreshOptions());
    rig.run(client.connect());
    QVERIFY2(client.tunnelStatus().connected, qPrintable(client.lastError().value_or(QString())));
    rig.stopClient();
}

bool backendStopped(FakeBackend& backend, const QString& deviceCode)
{
    for (const FakeBackend::Request& request : backend.requests()) {
        if (request.path() == "/api/client/stop" && request.jsonBody().value("device_code").toString() == deviceCode)
            return true;
    }
    return false;
}

} // namespace

class EndToEndRelaunchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void runningTunnelIsShownByTheNextClient()
    {
        EndToEndRig rig;
        rig.installProvider();
        rig.signIn();
        connectAndQuit(rig);
        if (QTest::currentTestFailed())
            return;
        const QList<qint64> providers = rig.runningProviders();
        QCOMPARE(providers.size(), 1);

        ClientViewModel& client = rig.startClient();
        const std::optional<QString> deviceCode = client.deviceCode();
        QVERIFY(deviceCode.has_value());
        QVERIFY(!client.tunnelStatus().connected);
        rig.run(client.onAppear());

        const TunnelStatus restored = client.tunnelStatus();
        QVERIFY(restored.connected && restored.vpnActive);
        QCOMPARE(rawValue(restored.validationState), rawValue(ValidationState::connected));
        QVERIFY(restored.rxBytes > 0);
        QCOMPARE(restored.txBytes * 4, restored.rxBytes);
        QVERIFY(restored.lastHandshake > 0);
        QCOMPARE(restored.externalIP, std::optional<QString>(QString::fromLatin1(EndToEndRig::kEchoedAddress)));
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::connected));
        QCOMPARE(rig.notificationCount(kDropNotice), 0);
        QVERIFY(rig.expectedConnectedOnDisk());
        // The same provider process: the tunnel was taken over, not restarted.
        QCOMPARE(rig.runningProviders(), providers);

        // The status poll runs for the taken-over tunnel.
        QVERIFY(EndToEndRig::waitUntil([&] { return client.tunnelStatus().rxBytes > restored.rxBytes; }));

        // The new client's disconnect ends the tunnel the old one started.
        rig.run(client.disconnect());
        QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }));
        QVERIFY(!client.tunnelStatus().connected);
        QVERIFY(!rig.expectedConnectedOnDisk());
        QVERIFY(backendStopped(rig.backend(), *deviceCode));
        EndToEndRig::waitUntil([] { return false; }, rig.realTime(10s));
        QCOMPARE(rig.notificationCount(kDropNotice), 0);
    }

    void dropWhileNoClientRanIsReportedOnce_data()
    {
        QTest::addColumn<bool>("killed");
        // Killed: the provider leaves its socket and PID file behind.
        QTest::newRow("provider killed") << true;
        // Scripted: the provider reports the drop to nobody and exits cleanly.
        QTest::newRow("provider drops the tunnel") << false;
    }

    void dropWhileNoClientRanIsReportedOnce()
    {
        QFETCH(bool, killed);
        // Long enough for the first client to connect and quit first.
        const auto dropAfter = 150s;
        EndToEndRig rig;
        rig.installProvider(killed ? QJsonObject{}
                                   : QJsonObject{{"dropAfterMs", qint64(std::chrono::milliseconds(dropAfter).count())}});
        rig.signIn();
        connectAndQuit(rig);
        if (QTest::currentTestFailed())
            return;
        if (killed)
            QVERIFY(rig.killProviders());
        else
            QVERIFY(EndToEndRig::waitUntil([&] { return rig.runningProviders().isEmpty(); }, rig.realTime(dropAfter) + 15s));
        QVERIFY(rig.expectedConnectedOnDisk());

        ClientViewModel& client = rig.startClient();
        rig.run(client.onAppear());
        QCOMPARE(rig.notificationCount(kDropNotice), 1);
        QVERIFY(!rig.expectedConnectedOnDisk());
        QVERIFY(!client.tunnelStatus().connected);
        // With no tunnel shown the start-up goes on to load the country list.
        QVERIFY(!client.countries().isEmpty());

        // The window shown again, and the next launch: no further notice.
        rig.run(client.onAppear());
        QCOMPARE(rig.notificationCount(kDropNotice), 1);
        ClientViewModel& next = rig.startClient();
        rig.run(next.onAppear());
        QCOMPARE(rig.notificationCount(kDropNotice), 0);

        // The tunnel can be brought up again where the old provider was.
        rig.run(next.connect());
        QCOMPARE(next.lastError(), std::nullopt);
        QVERIFY(next.tunnelStatus().connected);
        QCOMPARE(rig.runningProviders().size(), 1);
    }
};

QTEST_GUILESS_MAIN(EndToEndRelaunchTest)
#include "tst_e2e_relaunch.moc"
