/*
 * Checks how the client view model turns tunnel status polls, system status notifications and
 * external-address lookups into the status it shows. A fake VPN system, fake defaults and a
 * virtual clock drive everything. Rig builds a signed-in client with one saved configuration in a
 * chosen status. Each test then sets the model's timing and bookkeeping fields through the
 * test-access class, and either runs one poll directly or starts the polling loop. The loop moves
 * only when the test advances the clock, so tests wait for a pending sleep to know a poll has
 * finished, then advance time to wake the next one.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppConfiguration.h"
#include "AppStrings.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using Access = ClientViewModelTestAccess;

namespace {

// Defaults flag that Rig sets to true before every test. A reported drop or a stuck-connecting
// recovery clears it, while a disconnect the user asked for leaves it set.
const QString expectedKey = QStringLiteral("vpn_expected_connected");
// The address an external-address lookup yields in these tests unless `externalIPAnswers` says
// otherwise; a shown tunnel carries it by default.
const QString address = QStringLiteral("203.0.113.7");

// Compact JSON the provider session answers a poll with. Only the handshake varies, so rx 100 and
// tx 200 show whether a poll published the figures; for example stats(5) publishes lastHandshake
// 5.
QByteArray stats(qint64 handshake)
{
    return QJsonDocument(QJsonObject{{"ok", true}, {"rx_bytes", 100}, {"tx_bytes", 200},
                                     {"last_handshake_time_sec", handshake}})
        .toJson(QJsonDocument::Compact);
}

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

// A signed-in client with one saved tunnel configuration of the app in the
// given system status; the provider gives no figures until told.
struct Rig {
    ClientFixture fixture;
    QUuid id;
    // Fake session of the saved configuration; tests change its status and control its replies
    // through it.
    FakeSessionStatePtr session;
    // Points at the view model the fixture owns, so it stays valid only while this Rig's fixture
    // lives.
    ClientViewModel* client = nullptr;

    // The configuration and its status exist before the view model is made, so the model finds the
    // tunnel from its first poll. The flag is set last, so every test starts with it true.
    explicit Rig(vpn::Status status)
    {
        fixture.signIn();
        fixture.serveConnectableAccount();
        id = fixture.vpn->addTunnelConfiguration(AppConfiguration::tunnelBundleIdentifier());
        session = fixture.vpn->session(id);
        session->setStatus(status);
        client = &fixture.makeViewModel();
        fixture.defaults->set(expectedKey, true);
    }

    // Runs one pollStatus task to its end on the fixture's loop, without starting the polling
    // loop.
    void poll() { fixture.run(client->pollStatus()); }

    // Shows the tunnel as a successful earlier poll or connect left it.
    void showConnected(std::optional<QString> externalIP = address)
    {
        // Setting lastPolledConnected as well is what makes the next poll treat the tunnel as
        // previously up: a poll that then finds it down counts as a drop, and one that finds it up
        // with an address skips the lookup.
        TunnelStatus shown;
        shown.connected = true;
        shown.vpnActive = true;
        shown.lastHandshake = 3;
        shown.externalIP = std::move(externalIP);
        shown.validationState = ValidationState::connected;
        client->setTunnelStatus(shown);
        Access::lastPolledConnected(*client) = true;
    }

    // The tunnel-dropped notifications posted so far.
    qsizetype dropNotices() const
    {
        // A matching identifier converts to 1 and any other to 0, so the sum is the number of drop
        // notices.
        qsizetype count = 0;
        for (const NotificationRequest& request : fixture.notifications->addedRequests())
            count += request.identifier == u"vpn.disconnect";
        return count;
    }
};

} // namespace

class MonitoringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins the UI language once for the whole class, so the text() lookups and the model's status
    // text resolve in the same language.
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void phaseOfEachPoll_data()
    {
        QTest::addColumn<vpn::Status>("status");
        QTest::addColumn<qint64>("handshake");        // what the provider reports; below -1: no figures
        QTest::addColumn<int>("connectedSecondsAgo"); // below 0: no connect in this process
        QTest::addColumn<ValidationState>("phase");
        QTest::addColumn<QString>("statusText");

        // Any value below -1 means no reply is set; -1 itself is still sent, so the
        // negative-handshake row exercises a reply that carries figures.
        const qint64 none = -100;
        using S = vpn::Status;
        using V = ValidationState;
        QTest::newRow("connected with handshake") << S::connected << qint64(5) << 2 << V::connected << text(AppStrings::Key::connected);
        // Reasserting counts as up for connected and vpnActive, but only reaches validating even
        // with a handshake.
        QTest::newRow("reasserting with handshake") << S::reasserting << qint64(5) << 2 << V::validating << text(AppStrings::Key::connected);
        // A zero handshake keeps the tunnel validating and does not time out, even 60 s after
        // connect.
        QTest::newRow("handshake 0") << S::connected << qint64(0) << 60 << V::validating << text(AppStrings::Key::connected);
        // A negative handshake is judged like missing figures, so 31 s after connect it degrades;
        // its figures are still published.
        QTest::newRow("negative handshake as no figures") << S::connected << qint64(-1) << 31 << V::degraded << text(AppStrings::Key::connected);
        QTest::newRow("no figures 31 s after connect") << S::connected << none << 31 << V::degraded << text(AppStrings::Key::connected);
        // Thirty seconds without figures is still validating; the timeout is strictly over 30 s,
        // as the 31 s row shows.
        QTest::newRow("no figures 30 s after connect") << S::connected << none << 30 << V::validating << text(AppStrings::Key::connected);
        // Without a connect time in this process, the 30 s timeout cannot start, so a restored
        // tunnel stays validating.
        QTest::newRow("no figures, restored tunnel") << S::connected << none << -1 << V::validating << text(AppStrings::Key::connected);
        QTest::newRow("connecting") << S::connecting << qint64(5) << -1 << V::connecting << text(AppStrings::Key::connecting);
        QTest::newRow("disconnected") << S::disconnected << none << -1 << V::disconnected << text(AppStrings::Key::disconnected);
        // Disconnecting is shown as disconnected and drops any figures, just as disconnected does.
        QTest::newRow("disconnecting") << S::disconnecting << none << 5 << V::disconnected << text(AppStrings::Key::disconnected);
    }

    void phaseOfEachPoll()
    {
        QFETCH(vpn::Status, status);
        QFETCH(qint64, handshake);
        QFETCH(int, connectedSecondsAgo);
        QFETCH(ValidationState, phase);
        QFETCH(QString, statusText);
        Rig rig(status);
        if (handshake >= -1)
            rig.session->replyWith(stats(handshake));
        if (connectedSecondsAgo >= 0)
            Access::connectedAt(*rig.client) = rig.fixture.clock->now().addSecs(-connectedSecondsAgo);
        rig.poll();

        const TunnelStatus& shown = rig.client->tunnelStatus();
        // Reasserting counts as up just like connected; every other status shows the tunnel down.
        const bool up = status == vpn::Status::connected || status == vpn::Status::reasserting;
        QCOMPARE(shown.validationState, phase);
        QCOMPARE(shown.connected, up);
        QCOMPARE(shown.vpnActive, up);
        // Only a degraded tunnel carries a detail, and that detail is the handshake-timeout text.
        QCOMPARE(shown.detail, phase == ValidationState::degraded ? std::optional(text(AppStrings::Key::handshakeTimeout))
                                                                  : std::nullopt);
        // Figures are published only when the provider replied and the status is not one shown as
        // down; otherwise rx and tx are 0 and lastHandshake is -1.
        const bool figures = handshake >= -1 && status != vpn::Status::disconnected && status != vpn::Status::disconnecting;
        QCOMPARE(shown.rxBytes, figures ? 100 : 0);
        QCOMPARE(shown.txBytes, figures ? 200 : 0);
        QCOMPARE(shown.lastHandshake, figures ? handshake : -1);
        // Nothing was shown before the poll, so every up tunnel triggers a lookup, and the lookup
        // yields the default address.
        QCOMPARE(shown.externalIP, up ? std::optional(address) : std::nullopt);
        QCOMPARE(rig.client->statusText(), statusText);
        QCOMPARE(Access::lastPolledConnected(*rig.client), up);
    }

    void noConfigurationPollsAsDisconnected()
    {
        // A bare fixture with no sign-in and no configuration: the poll finds no tunnel of the app
        // at all.
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.pollStatus());
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
    }

    // Recovery runs once a connecting spell is older than 35 s (strictly).
    void stuckConnectingRecovery_data()
    {
        QTest::addColumn<qint64>("startedMsAgo"); // below 0: not yet seen connecting
        QTest::addColumn<bool>("alreadyRecovered");
        QTest::addColumn<bool>("recovers");
        // The first poll that sees connecting only records the start; it never recovers.
        QTest::newRow("first sight") << qint64(-1) << false << false;
        // Exactly 35 s does not recover; one millisecond more does.
        QTest::newRow("35 s") << qint64(35'000) << false << false;
        QTest::newRow("35.001 s") << qint64(35'001) << false << true;
        QTest::newRow("36 s") << qint64(36'000) << false << true;
        // An earlier recovery in the same spell blocks a second one, however old the spell is.
        QTest::newRow("36 s, recovered in this spell") << qint64(36'000) << true << false;
    }

    void stuckConnectingRecovery()
    {
        QFETCH(qint64, startedMsAgo);
        QFETCH(bool, alreadyRecovered);
        QFETCH(bool, recovers);
        Rig rig(vpn::Status::connecting);
        rig.client->tunnelManager().statusDidChange = nullptr; // no notification poll after the removal
        const QDateTime now = rig.fixture.clock->now();
        if (startedMsAgo >= 0)
            Access::connectingStartedAt(*rig.client) = now.addMSecs(-startedMsAgo);
        Access::connectRecoveryTriggered(*rig.client) = alreadyRecovered;
        // Clears the written marker, so settingsWritten reports only what this poll wrote.
        rig.fixture.markSettingsUnwritten();
        rig.poll();

        // Recovery removes the app's configuration, so the fake system is left with no
        // identifiers.
        QCOMPARE(rig.fixture.vpn->identifiers().isEmpty(), recovers);
        QCOMPARE(Access::connectRecoveryTriggered(*rig.client), recovers || alreadyRecovered);
        QCOMPARE(rig.fixture.settingsWritten(), recovers);
        // Recovery clears the expected-connected flag; a poll that does not recover leaves it
        // true.
        QCOMPARE(rig.fixture.defaults->boolean(expectedKey), !recovers);
        if (!recovers) {
            // A poll that does not recover keeps the recorded start, or records the current clock
            // time on first sight.
            QCOMPARE(Access::connectingStartedAt(*rig.client), startedMsAgo >= 0 ? now.addMSecs(-startedMsAgo) : now);
            QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::connecting);
            QCOMPARE(rig.client->lastError(), std::nullopt);
            return;
        }
        // Apart from the failed phase and its timeout detail, the shown status is all default: not
        // connected, with no figures and no address.
        TunnelStatus failed;
        failed.validationState = ValidationState::failed;
        failed.detail = text(AppStrings::Key::networkTimeout);
        QCOMPARE(rig.client->tunnelStatus(), failed);
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::connectionFailed));
        QCOMPARE(rig.client->lastError(), text(AppStrings::Key::networkTimeout));
        // Recovery also ends the spell's timing, so a later connecting spell starts measuring
        // afresh.
        QCOMPARE(Access::connectingStartedAt(*rig.client), std::nullopt);
    }

    // One recovery per connecting spell: the loop goes on, later polls that
    // still see connecting do not recover again, and a settled status ends
    // the spell while the error text stays.
    void recoveryRunsOncePerSpell()
    {
        Rig rig(vpn::Status::connecting);
        // Clearing the callback means the removal of the configuration triggers no extra poll, so
        // every poll here comes from the loop.
        rig.client->tunnelManager().statusDidChange = nullptr; // only the loop polls here
        // Thirty-six seconds ago is past the 35 s limit, so the loop's first poll recovers.
        Access::connectingStartedAt(*rig.client) = rig.fixture.clock->now().addSecs(-36);
        rig.client->startPolling();
        // The configuration disappears before the error text is set, so the two waits run in that
        // order.
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.vpn->identifiers().isEmpty(); }));
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.client->lastError().has_value(); }));

        // The system still reports a connecting tunnel of the app.
        const QUuid again = rig.fixture.vpn->addTunnelConfiguration(AppConfiguration::tunnelBundleIdentifier());
        rig.fixture.vpn->session(again)->setStatus(vpn::Status::connecting);
        // Sixty seconds is far past the 35 s limit, yet the flag set by the first recovery blocks
        // a second one.
        rig.fixture.clock->advance(60s);
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.client->tunnelStatus().validationState == ValidationState::connecting; }));
        rig.fixture.clock->advance(45s);
        // Recovery does not stop the loop; it keeps polling after the failure.
        QVERIFY(Access::statusPollRunning(*rig.client));
        // The re-added configuration survives, which shows no second removal ran.
        QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{again});
        QVERIFY(Access::connectRecoveryTriggered(*rig.client));
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::connecting);

        // A settled status ends the spell: the next poll clears the recovery flag but keeps the
        // timeout text as the last error.
        rig.fixture.vpn->session(again)->setStatus(vpn::Status::disconnected);
        rig.fixture.clock->advance(5s);
        QVERIFY(rig.fixture.advanceUntil([&] { return !Access::connectRecoveryTriggered(*rig.client); }));
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(rig.client->lastError(), text(AppStrings::Key::networkTimeout));
    }

    // A tunnel seen up by the last poll and down now was dropped: reported
    // unless the user asked for it; the loop keeps running.
    void dropSeenByPoll_data()
    {
        QTest::addColumn<vpn::Status>("status");
        QTest::addColumn<bool>("userAsked");
        QTest::addColumn<ValidationState>("phase");
        QTest::newRow("disconnected") << vpn::Status::disconnected << false << ValidationState::disconnected;
        QTest::newRow("connecting again") << vpn::Status::connecting << false << ValidationState::connecting;
        QTest::newRow("disconnected, user asked") << vpn::Status::disconnected << true << ValidationState::disconnected;
    }

    void dropSeenByPoll()
    {
        QFETCH(vpn::Status, status);
        QFETCH(bool, userAsked);
        QFETCH(ValidationState, phase);
        Rig rig(vpn::Status::connected);
        // Without the callback, the change made below is seen only by the loop's next poll.
        rig.client->tunnelManager().statusDidChange = nullptr;
        rig.showConnected();
        Access::userInitiatedDisconnect(*rig.client) = userAsked;
        rig.client->startPolling();
        // A pending sleep means the loop's first poll has finished with the tunnel up.
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.clock->pendingSleepCount() > 0; }));
        rig.session->setStatus(status);
        rig.fixture.markSettingsUnwritten();
        // Five seconds is enough to end the loop's sleep and run the poll that sees the new
        // status.
        rig.fixture.clock->advance(5s);
        QVERIFY(rig.fixture.advanceUntil([&] { return !rig.client->tunnelStatus().connected; }));

        QCOMPARE(rig.dropNotices(), userAsked ? 0 : 1);
        // The flag is cleared only when the drop was not asked for; a disconnect the user asked
        // for leaves it set.
        QCOMPARE(rig.fixture.defaults->boolean(expectedKey), userAsked);
        // Unlike the notification path, a drop that a poll finds writes no settings.
        QVERIFY(!rig.fixture.settingsWritten());
        QCOMPARE(rig.client->tunnelStatus().validationState, phase);
        // A tunnel no longer up loses its shown address, even while it is connecting again.
        QCOMPARE(rig.client->tunnelStatus().externalIP, std::nullopt);
        QVERIFY(!Access::lastPolledConnected(*rig.client));
        QVERIFY(Access::statusPollRunning(*rig.client));
        // Reported once: the next poll sees nothing new.
        rig.fixture.clock->advance(5s);
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.clock->pendingSleepCount() > 0; }));
        QCOMPARE(rig.dropNotices(), userAsked ? 0 : 1);
    }

    // The address is looked up when the tunnel newly comes up or has none.
    void externalAddressLookup_data()
    {
        QTest::addColumn<bool>("wasUp");
        QTest::addColumn<std::optional<QString>>("shownAddress");
        QTest::addColumn<int>("lookups");
        QTest::newRow("newly up") << false << std::optional<QString>() << 1;
        // A tunnel still up with an address keeps it and asks nothing, even when it differs from
        // what a lookup would return.
        QTest::newRow("still up with address") << true << std::optional<QString>("198.51.100.1") << 0;
        // A tunnel still up without an address is looked up again.
        QTest::newRow("still up without address") << true << std::optional<QString>() << 1;
    }

    void externalAddressLookup()
    {
        QFETCH(bool, wasUp);
        QFETCH(std::optional<QString>, shownAddress);
        QFETCH(int, lookups);
        Rig rig(vpn::Status::connected);
        if (wasUp)
            rig.showConnected(shownAddress);
        rig.poll();
        QCOMPARE(rig.fixture.externalIPLookups, lookups);
        // After a lookup the default answer is shown; without one, the address from showConnected
        // stays as it was.
        QCOMPARE(rig.client->tunnelStatus().externalIP, lookups ? std::optional(address) : shownAddress);
    }

    void addressNotFoundIsTriedAgain()
    {
        Rig rig(vpn::Status::connected);
        // The first lookup finds nothing and the second answers, one answer per lookup.
        rig.fixture.externalIPAnswers = {std::nullopt, address};
        rig.poll();
        // A failed lookup leaves no address, so the next poll counts the tunnel as having none and
        // looks it up again.
        QCOMPARE(rig.client->tunnelStatus().externalIP, std::nullopt);
        rig.poll();
        QCOMPARE(rig.client->tunnelStatus().externalIP, address);
        QCOMPARE(rig.fixture.externalIPLookups, 2);
    }

    // A notification that the tunnel went down while it is shown connected
    // and the user did not ask: the poll stops, the client shows
    // disconnected, clears the flag, writes the settings, then notifies and
    // refreshes the summary.
    void externalDropWhileShownConnected()
    {
        Rig rig(vpn::Status::connected);
        rig.client->tunnelManager().statusDidChange = nullptr;
        rig.showConnected();
        // These fields are set so the test can check that the handler resets each of them.
        Access::connectedAt(*rig.client) = rig.fixture.clock->now();
        Access::connectingStartedAt(*rig.client) = rig.fixture.clock->now();
        Access::connectRecoveryTriggered(*rig.client) = true;
        rig.client->startPolling();
        // Waits until the loop's first poll is done and it is sleeping, so the handler meets a
        // running loop.
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.clock->pendingSleepCount() > 0; }));
        rig.session->setStatus(vpn::Status::disconnecting);
        // Empties the log so any later configuration load shows up as a new entry.
        rig.fixture.vpn->clearLog();
        rig.fixture.markSettingsUnwritten();

        QStringList steps;
        // Records the state at each emission, which pins the order of steps. The status is
        // published after the poll stops but before the flag is cleared or a notice is posted.
        QObject::connect(rig.client, &ClientViewModel::tunnelStatusChanged, rig.client, [&] {
            steps << QStringLiteral("status polling=%1 flag=%2 notified=%3")
                         .arg(Access::statusPollRunning(*rig.client))
                         .arg(rig.fixture.defaults->boolean(expectedKey))
                         .arg(rig.dropNotices());
        });
        QObject::connect(rig.client, &ClientViewModel::accountSummaryLoadingChanged, rig.client, [&] {
            // Only the start of the summary refresh is recorded; by then the flag is cleared, the
            // settings are written and the notice is out.
            if (rig.client->accountSummaryLoading())
                steps << QStringLiteral("summary flag=%1 written=%2 notified=%3")
                             .arg(rig.fixture.defaults->boolean(expectedKey))
                             .arg(rig.fixture.settingsWritten())
                             .arg(rig.dropNotices());
        });
        rig.fixture.run(rig.client->handleExternalStatusChange(vpn::Status::disconnecting));

        // Exactly two steps means the status changed once and one summary load started.
        QCOMPARE(steps, (QStringList{"status polling=0 flag=1 notified=0", "summary flag=0 written=1 notified=1"}));
        // The shown status is the default one apart from its disconnected phase, so figures and
        // address are gone too.
        QCOMPARE(rig.client->tunnelStatus(), [] {
            TunnelStatus down;
            down.validationState = ValidationState::disconnected;
            return down;
        }());
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(rig.dropNotices(), 1);
        QVERIFY(rig.client->accountSummary());
        QCOMPARE(Access::connectedAt(*rig.client), std::nullopt);
        QCOMPARE(Access::connectingStartedAt(*rig.client), std::nullopt);
        QVERIFY(!Access::connectRecoveryTriggered(*rig.client));
        QVERIFY(!Access::lastPolledConnected(*rig.client));
        QVERIFY(!Access::statusPollRunning(*rig.client));
        // No poll ran, and none runs later.
        rig.fixture.clock->advance(30s);
        QVERIFY(!rig.fixture.vpn->log().contains(QStringLiteral("loadAll")));
    }

    // Every other notification leads to one poll; one that finds a tunnel
    // active while none was shown connected also (re)starts the loop.
    void otherNotificationsPoll_data()
    {
        QTest::addColumn<bool>("shownConnected");
        QTest::addColumn<bool>("userAsked");
        QTest::addColumn<vpn::Status>("status");
        QTest::addColumn<bool>("loopRestarted");
        // Finding a tunnel active while none is shown connected restarts the loop, and connecting
        // counts as active.
        QTest::newRow("connected while none shown") << false << false << vpn::Status::connected << true;
        QTest::newRow("connecting while none shown") << false << false << vpn::Status::connecting << true;
        QTest::newRow("disconnected while none shown") << false << false << vpn::Status::disconnected << false;
        QTest::newRow("connected while shown") << true << false << vpn::Status::connected << false;
        // A drop the user asked for is not treated as an external drop: it only polls and posts no
        // notice.
        QTest::newRow("down while shown, user asked") << true << true << vpn::Status::disconnected << false;
    }

    void otherNotificationsPoll()
    {
        QFETCH(bool, shownConnected);
        QFETCH(bool, userAsked);
        QFETCH(vpn::Status, status);
        QFETCH(bool, loopRestarted);
        Rig rig(shownConnected ? vpn::Status::connected : vpn::Status::disconnected);
        rig.client->tunnelManager().statusDidChange = nullptr;
        Access::userInitiatedDisconnect(*rig.client) = userAsked;
        // A loop already running: restarted, or left alone.
        rig.client->startPolling();
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.clock->pendingSleepCount() > 0; }));
        QCOMPARE(rig.client->tunnelStatus().connected, shownConnected);
        rig.session->setStatus(status);
        rig.fixture.vpn->clearLog();
        // One second into the old loop's sleep.
        rig.fixture.clock->advance(1s);

        rig.fixture.run(rig.client->handleExternalStatusChange(status));
        // A restarted loop polls at once; otherwise only the notification's poll ran.
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.fixture.clock->pendingSleepCount() > 0; }));
        // A restart polls twice, once for the notification and once at the start of the new loop;
        // without a restart there is only the notification's poll.
        QVERIFY(rig.fixture.vpn->log().count(QStringLiteral("loadAll")) >= (loopRestarted ? 2 : 1));
        const qsizetype loads = rig.fixture.vpn->log().count(QStringLiteral("loadAll"));
        // The old loop slept at 0 s, so after 1 s plus 4 s its 5 s sleep ends. A loop restarted at
        // 1 s would not wake until 6 s.
        rig.fixture.clock->advance(4s); // the old loop would poll now, the restarted one 1 s later
        // A poll in this window therefore means the old loop is still running, which happens
        // exactly when it was not restarted.
        QCOMPARE(rig.fixture.vpn->log().count(QStringLiteral("loadAll")) > loads, !loopRestarted);
        // None of these notifications posts a drop notice.
        QCOMPARE(rig.dropNotices(), 0);
        QVERIFY(Access::statusPollRunning(*rig.client));
    }

    // A poll that is still waiting for the tunnel when the user disconnects,
    // an external drop is handled or a new connect starts must not publish
    // the state it read before.
    void pollInFlightDropsItsResult_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("user disconnect") << "disconnect";
        QTest::newRow("external drop") << "drop";
        QTest::newRow("new connect") << "connect";
    }

    void pollInFlightDropsItsResult()
    {
        QFETCH(QString, event);
        Rig rig(vpn::Status::connected);
        rig.client->tunnelManager().statusDidChange = nullptr;
        // A country is chosen before the events run, including the row that starts a new connect.
        rig.client->setSelectedCountry(QStringLiteral("nl"));
        rig.showConnected();
        rig.session->replyWith(stats(7));
        // Parks the poll's provider request, so the poll is suspended after reading the connected
        // status but before it publishes anything.
        rig.session->holdReplies();
        auto poll = std::make_shared<TaskOutcome<void>>();
        captureOutcome(rig.client->pollStatus(), poll);
        // The poll is in flight once its single reply is held.
        QVERIFY(rig.fixture.advanceUntil([&] { return rig.session->heldReplyCount() == 1; }));

        auto other = std::make_shared<TaskOutcome<void>>();
        if (event == u"disconnect") {
            rig.fixture.run(rig.client->disconnect());
        } else if (event == u"drop") {
            rig.session->setStatus(vpn::Status::disconnected);
            rig.fixture.run(rig.client->handleExternalStatusChange(vpn::Status::disconnected));
        } else {
            captureOutcome(rig.client->connect(), other);
            // A new connect shows connecting at once, before the stale poll resumes.
            QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::connecting);
        }
        const TunnelStatus before = rig.client->tunnelStatus();
        const QString textBefore = rig.client->statusText();
        const qsizetype notifiedBefore = rig.dropNotices();
        // Every event leaves the tunnel shown not connected, so a published stale result would be
        // visible.
        QVERIFY(!before.connected);

        // The stale poll now resumes with figures for an up tunnel and must change nothing it
        // reads back.
        rig.session->releaseHeldReplies(stats(7));
        QVERIFY(rig.fixture.advanceUntil([&] { return poll->done; }));
        QCOMPARE(rig.client->tunnelStatus(), before);
        QCOMPARE(rig.client->statusText(), textBefore);
        QCOMPARE(rig.dropNotices(), notifiedBefore);
        if (event == u"connect")
            QVERIFY(rig.fixture.advanceUntil([&] { return other->done; }));
        else
            QVERIFY(!Access::lastPolledConnected(*rig.client));
    }

    // The stuck-connecting recovery belongs to its poll: a disconnect by the
    // user while it still removes the configuration makes it publish nothing.
    void recoveryInFlightDropsItsResult()
    {
        Rig rig(vpn::Status::connecting);
        rig.client->tunnelManager().statusDidChange = nullptr;
        // Thirty-six seconds puts the spell past the 35 s limit, so the poll below recovers.
        Access::connectingStartedAt(*rig.client) = rig.fixture.clock->now().addSecs(-36);
        auto disconnect = std::make_shared<TaskOutcome<void>>();
        bool disconnecting = false;
        // The recovery stops the tunnel before it removes the configuration.
        QObject::connect(rig.session.get(), &FakeSessionState::statusChanged, rig.client, [&] {
            if (!std::exchange(disconnecting, true))
                captureOutcome(rig.client->disconnect(), disconnect);
        });
        rig.poll();
        QVERIFY(disconnecting);
        QVERIFY(rig.fixture.advanceUntil([&] { return disconnect->done; }));

        // The configuration is still removed, but the recovery's failed state and timeout error
        // are never published.
        QCOMPARE(rig.fixture.vpn->identifiers(), QList<QUuid>{});
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(rig.client->statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(rig.client->lastError(), std::nullopt);
    }

    // The address refresh keeps the figures a poll published meanwhile.
    void addressRefreshKeepsNewerFigures()
    {
        Rig rig(vpn::Status::connected);
        // The poll publishes handshake 9, which the address refresh below must not overwrite.
        rig.session->replyWith(stats(9));
        rig.poll();
        rig.fixture.externalIPAnswers = {QStringLiteral("198.51.100.9")};
        // Only the address changes: the figures and the connected phase from the poll stay.
        rig.fixture.run(rig.client->refreshExternalIP());
        QCOMPARE(rig.client->tunnelStatus().externalIP, QStringLiteral("198.51.100.9"));
        QCOMPARE(rig.client->tunnelStatus().lastHandshake, 9);
        QCOMPARE(rig.client->tunnelStatus().validationState, ValidationState::connected);
        rig.fixture.externalIPAnswers = {std::nullopt};
        // A refresh that finds nothing clears the shown address.
        rig.fixture.run(rig.client->refreshExternalIP());
        QCOMPARE(rig.client->tunnelStatus().externalIP, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(MonitoringTest)
#include "tst_monitoring.moc"
