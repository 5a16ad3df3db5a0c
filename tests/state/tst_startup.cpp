/*
 * Qt Test suite that drives a ClientViewModel through start-up (onAppear), the take-over of a
 * system tunnel found at launch, the country-list refresh, disconnect and reconnect, all against
 * the fakes a ClientFixture supplies (backend, VPN store, notifications, login item, defaults,
 * clock). The anonymous-namespace decorators wrap those fakes and append each watched call to one
 * shared Timeline, so a single test can check the order of steps across services. Other helpers
 * install a fake tunnel with a chosen status and provider reply, and run a task while promoting
 * any connecting session to connected so that connects can finish. Each slot builds its own
 * fixture, and init pins the preferred languages before every test.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppConfiguration.h"
#include "AppStrings.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

// Registered as metatypes so both enums can be QTest data columns read back with QFETCH.
Q_DECLARE_METATYPE(vpn::Status)
Q_DECLARE_METATYPE(ValidationState)

namespace {

// Shorthand for the localized text compared against statusText and other messages.
QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

// Paths of the backend's recorded requests in the order requests() returns them, decoded from
// UTF-8; tests use contains, count and indexOf on the result.
QStringList paths(const FakeBackend& backend)
{
    QStringList result;
    for (const FakeBackend::Request& request : backend.requests())
        result << QString::fromUtf8(request.path());
    return result;
}

// One ordered record of the calls the client makes to the backend, the VPN
// store, the notification centre and the login item.
using Timeline = std::shared_ptr<QStringList>;

// Logs "http " plus the URL path only, without query, then forwards the request to
// HttpTransport::shared() rather than to a wrapped instance.
class LoggingTransport final : public HttpTransport {
public:
    explicit LoggingTransport(Timeline timeline) : m_timeline(std::move(timeline)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token) override
    {
        *m_timeline << QStringLiteral("http ") + request.url.path();
        return HttpTransport::shared()->send(std::move(request), std::move(token));
    }

private:
    Timeline m_timeline;
};

// Only loadAll and save are logged; makeConfiguration, load and remove pass straight through and
// never appear in the timeline.
class LoggingPreferences final : public vpn::Preferences {
public:
    LoggingPreferences(std::shared_ptr<vpn::Preferences> inner, Timeline timeline)
        : m_inner(std::move(inner)), m_timeline(std::move(timeline)) {}
    QCoro::Task<QList<vpn::ConfigurationPtr>> loadAll() override
    {
        *m_timeline << QStringLiteral("vpn loadAll");
        return m_inner->loadAll();
    }
    vpn::ConfigurationPtr makeConfiguration() override { return m_inner->makeConfiguration(); }
    QCoro::Task<> save(vpn::ConfigurationPtr configuration) override
    {
        *m_timeline << QStringLiteral("vpn save");
        return m_inner->save(std::move(configuration));
    }
    QCoro::Task<> load(vpn::ConfigurationPtr configuration) override { return m_inner->load(std::move(configuration)); }
    QCoro::Task<> remove(vpn::ConfigurationPtr configuration) override
    {
        return m_inner->remove(std::move(configuration));
    }

private:
    std::shared_ptr<vpn::Preferences> m_inner;
    Timeline m_timeline;
};

// Only the two authorization calls are logged; add and the pending-request calls pass through
// unrecorded.
class LoggingNotifications final : public NotificationCenter {
public:
    LoggingNotifications(std::shared_ptr<NotificationCenter> inner, Timeline timeline)
        : m_inner(std::move(inner)), m_timeline(std::move(timeline)) {}
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        *m_timeline << QStringLiteral("notify authorizationStatus");
        return m_inner->authorizationStatus();
    }
    QCoro::Task<bool> requestAuthorization(bool alert, bool sound, bool badge) override
    {
        *m_timeline << QStringLiteral("notify requestAuthorization");
        return m_inner->requestAuthorization(alert, sound, badge);
    }
    QCoro::Task<> add(NotificationRequest request) override { return m_inner->add(std::move(request)); }
    void removePendingRequests(const QStringList& identifiers) override { m_inner->removePendingRequests(identifiers); }
    QList<NotificationRequest> pendingRequests() const override { return m_inner->pendingRequests(); }

private:
    std::shared_ptr<NotificationCenter> m_inner;
    Timeline m_timeline;
};

// A notification centre that answers on a later turn of the event loop, as
// the desktop's notification service does.
class DeferredNotifications final : public NotificationCenter {
public:
    // Each awaitable call first sleeps 0 ms, so its answer comes after at least one turn of the
    // event loop; the two synchronous calls forward unchanged.
    explicit DeferredNotifications(std::shared_ptr<NotificationCenter> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_await QCoro::sleepFor(0ms);
        co_return co_await m_inner->authorizationStatus();
    }
    QCoro::Task<bool> requestAuthorization(bool alert, bool sound, bool badge) override
    {
        co_await QCoro::sleepFor(0ms);
        co_return co_await m_inner->requestAuthorization(alert, sound, badge);
    }
    QCoro::Task<> add(NotificationRequest request) override
    {
        co_await QCoro::sleepFor(0ms);
        co_await m_inner->add(std::move(request));
    }
    void removePendingRequests(const QStringList& identifiers) override { m_inner->removePendingRequests(identifiers); }
    QList<NotificationRequest> pendingRequests() const override { return m_inner->pendingRequests(); }

private:
    std::shared_ptr<NotificationCenter> m_inner;
};

// Logs each status() read; registerItem and unregisterItem forward without a record.
class LoggingLoginItem final : public LoginItem {
public:
    LoggingLoginItem(std::shared_ptr<LoginItem> inner, Timeline timeline)
        : m_inner(std::move(inner)), m_timeline(std::move(timeline)) {}
    LoginItemStatus status() const override
    {
        *m_timeline << QStringLiteral("login status");
        return m_inner->status();
    }
    void registerItem() override { m_inner->registerItem(); }
    QCoro::Task<> unregisterItem() override { return m_inner->unregisterItem(); }

private:
    std::shared_ptr<LoginItem> m_inner;
    Timeline m_timeline;
};

// A system tunnel of this app in the given state whose provider reports the
// given figures (none: a reply without data).
FakeSessionStatePtr installTunnel(ClientFixture& fixture, vpn::Status status,
                                  std::optional<QJsonObject> figures = std::nullopt)
{
    // The configuration is registered under the app's tunnel bundle identifier, and the session is
    // returned so a test can later change its status or hold its replies.
    const QUuid identifier = fixture.vpn->addTunnelConfiguration(AppConfiguration::tunnelBundleIdentifier());
    FakeSessionStatePtr session = fixture.vpn->session(identifier);
    session->setStatus(status);
    // With figures the provider replies with them as compact JSON; without them it replies with no
    // data.
    if (figures)
        session->replyWith(QJsonDocument(*figures).toJson(QJsonDocument::Compact));
    else
        session->replyWithNoData();
    return session;
}

// The 1200 and 12 here are what restoreOfActiveTunnel expects back as rxBytes and lastHandshake.
const QJsonObject liveFigures{{"ok", true}, {"rx_bytes", 1200}, {"tx_bytes", 800}, {"last_handshake_time_sec", 12}};

// Runs the task while the fake tunnel of a connect is brought up when it
// starts.
void runBringingTunnelUp(ClientFixture& fixture, QCoro::Task<> task)
{
    // The outcome is shared so the predicate below sees done once captureOutcome finishes the
    // task.
    auto outcome = std::make_shared<TaskOutcome<void>>();
    captureOutcome(std::move(task), outcome);
    // On each check of the predicate every session still connecting is set to connected, so a
    // connect waiting for the tunnel can complete; a failed wait is recorded by QVERIFY, which
    // returns from this helper only.
    QVERIFY(fixture.advanceUntil([&] {
        for (const QUuid& identifier : fixture.vpn->identifiers()) {
            const FakeSessionStatePtr session = fixture.vpn->session(identifier);
            if (session->status() == vpn::Status::connecting)
                session->setStatus(vpn::Status::connected);
        }
        return outcome->done;
    }));
}

// Number of connect requests the backend has received so far; tests expect 0 or 1.
int startRequests(const FakeBackend& backend)
{
    return int(paths(backend).count(QStringLiteral("/api/client/start")));
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test slot, so each starts with the preferred languages overridden to
    // en-US.
    void init() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    // Each step of onAppear ends before the next begins.
    void onAppearRunsItsStepsInOrder()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        // A pending payment together with last_payment_id 5 gives the payment step a check to
        // make.
        fixture.backend.setReply("/api/client/payment/check",
                                 FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"status", "pending"}}));
        fixture.defaults->set(QStringLiteral("last_payment_id"), 5);
        fixture.defaults->set(QStringLiteral("auto_connect_last_location_on_launch"), true);
        // notDetermined makes the permission step go on to requestAuthorization, the second
        // milestone.
        fixture.notifications->setAuthorizationStatus(NotificationAuthorizationStatus::notDetermined);

        // One list shared by all four decorators, so their entries interleave in call order.
        auto timeline = std::make_shared<QStringList>();
        ClientDependencies dependencies = fixture.dependencies();
        dependencies.http = std::make_shared<LoggingTransport>(timeline);
        dependencies.vpnPreferences = std::make_shared<LoggingPreferences>(fixture.vpn, timeline);
        dependencies.notifications = std::make_shared<LoggingNotifications>(fixture.notifications, timeline);
        dependencies.loginItem = std::make_shared<LoggingLoginItem>(fixture.loginItem, timeline);
        // Built directly from the decorated dependencies rather than through
        // fixture.makeViewModel.
        ClientViewModel client(dependencies);

        runBringingTunnelUp(fixture, client.onAppear());

        // Milestones only need to occur in this order; other entries may sit between them.
        const QStringList expected{
            "notify authorizationStatus", "notify requestAuthorization", // permission
            "vpn loadAll",                                               // restore
            "http /api/client/session",                                  // country list
            "http /api/client/account",                                  // its summary
            "http /api/client/account",                                  // the summary step
            "http /api/client/payment/check",                            // resumed payment
            "login status",                                              // launch-at-login sync
            "vpn loadAll",                                               // automation's status check
            "http /api/client/start",                                    // its connect
        };
        // Greedy subsequence match: an entry is kept only when it equals the next expected
        // milestone, so a "vpn save" between two milestones is skipped, and the two "vpn loadAll"
        // milestones bind to the first matching entry and a later one in turn.
        QStringList milestones;
        for (const QString& entry : *timeline) {
            if (milestones.size() < expected.size() && entry == expected.at(milestones.size()))
                milestones << entry;
        }
        QCOMPARE(milestones, expected);
        // Nothing of a later step happens before an earlier one.
        QVERIFY(timeline->indexOf("login status") > timeline->indexOf("http /api/client/payment/check"));
        // The country list request must be the very next entry after the first restore load, with
        // no call logged between them.
        QCOMPARE(timeline->indexOf("http /api/client/session"), timeline->indexOf("vpn loadAll") + 1);
        // The automation's connect completed, with runBringingTunnelUp bringing the tunnel up.
        QVERIFY(client.tunnelStatus().connected);
        // The launch-at-login sync published the off message for the fixture's login item.
        QVERIFY(client.launchAtLoginStatusMessage() == text(AppStrings::Key::launchAtLoginStatusOff));
    }

    // optionsLoaded is true in every row: a blank key still loads countries, while an empty
    // options list or the switch off rules out a connect; an empty selected country still connects
    // when countries are offered.
    void startupAutomation_data()
    {
        QTest::addColumn<bool>("autoConnect");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("countriesOffered");
        QTest::addColumn<bool>("optionsLoaded");
        QTest::addColumn<bool>("connects");
        QTest::newRow("chosen country") << true << "test-key" << "nl" << true << true << true;
        QTest::newRow("no country chosen yet") << true << "test-key" << "" << true << true << true;
        QTest::newRow("no country offered") << true << "test-key" << "" << false << true << false;
        QTest::newRow("switched off") << false << "test-key" << "nl" << true << true << false;
        QTest::newRow("blank key loads countries but never connects") << true << "   " << "nl" << true << true
                                                                       << false;
    }

    void startupAutomation()
    {
        QFETCH(bool, autoConnect);
        QFETCH(QString, key);
        QFETCH(QString, country);
        QFETCH(bool, countriesOffered);
        QFETCH(bool, optionsLoaded);
        QFETCH(bool, connects);
        ClientFixture fixture;
        fixture.signIn(key);
        fixture.serveConnectableAccount();
        // The handler ignores the request and answers it with ok and an empty options array.
        if (!countriesOffered)
            fixture.backend.setHandler([](const FakeBackend::Request&) {
                return FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"options", QJsonArray{}}});
            });
        fixture.defaults->set(QStringLiteral("auto_connect_last_location_on_launch"), autoConnect);
        fixture.defaults->set(QStringLiteral("selected_country"), country);
        ClientViewModel& client = fixture.makeViewModel();

        // The first appearance, whose automation decision the rest of the test checks.
        runBringingTunnelUp(fixture, client.onAppear());

        QCOMPARE(paths(fixture.backend).contains("/api/client/session"), optionsLoaded);
        QCOMPARE(startRequests(fixture.backend), connects ? 1 : 0);
        QCOMPARE(client.tunnelStatus().connected, connects);

        // The first appearance decided: later ones never connect by
        // themselves, even when the conditions hold by then.
        if (connects)
            fixture.run(client.disconnect());
        // Every condition for an automatic connect now holds before the second appearance.
        client.setAutoConnectLastLocationOnLaunch(true);
        client.setApiKey(QStringLiteral("test-key"));
        client.setSelectedCountry(QStringLiteral("nl"));
        runBringingTunnelUp(fixture, client.onAppear());
        // The count must be unchanged from the first appearance.
        QCOMPARE(startRequests(fixture.backend), connects ? 1 : 0);
    }

    void automationSkipsTunnelAlreadyUpForGood()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        fixture.defaults->set(QStringLiteral("auto_connect_last_location_on_launch"), true);
        fixture.defaults->set(QStringLiteral("selected_country"), QStringLiteral("nl"));
        // The tunnel is already up with live figures when the view model is made.
        const FakeSessionStatePtr session = installTunnel(fixture, vpn::Status::connected, liveFigures);
        ClientViewModel& client = fixture.makeViewModel();

        runBringingTunnelUp(fixture, client.onAppear());
        // An up tunnel found at launch makes the automation send no start request.
        QCOMPARE(startRequests(fixture.backend), 0);
        QVERIFY(client.tunnelStatus().connected);

        // Drops the tunnel, then waits until the client publishes the drop before appearing again.
        session->setStatus(vpn::Status::disconnected);
        QVERIFY(fixture.advanceUntil([&] { return !client.tunnelStatus().connected; }));
        runBringingTunnelUp(fixture, client.onAppear());
        // Still no start request, even though the tunnel is now down.
        QCOMPARE(startRequests(fixture.backend), 0);
    }

    // reasserting maps to validating while still counting as up; connecting maps to connecting and
    // is not up.
    void restoreOfActiveTunnel_data()
    {
        QTest::addColumn<vpn::Status>("status");
        QTest::addColumn<bool>("figures");
        QTest::addColumn<ValidationState>("phase");
        QTest::addColumn<bool>("up");
        QTest::newRow("connected") << vpn::Status::connected << true << ValidationState::connected << true;
        QTest::newRow("connected without figures") << vpn::Status::connected << false << ValidationState::connected
                                                   << true;
        QTest::newRow("reasserting") << vpn::Status::reasserting << true << ValidationState::validating << true;
        QTest::newRow("connecting") << vpn::Status::connecting << false << ValidationState::connecting << false;
    }

    // A tunnel found at start-up is taken over at once: the phase comes from
    // the system's status, the figures from the provider, and the poll runs.
    void restoreOfActiveTunnel()
    {
        QFETCH(vpn::Status, status);
        QFETCH(bool, figures);
        QFETCH(ValidationState, phase);
        QFETCH(bool, up);
        ClientFixture fixture;
        // Marks a tunnel as expected; the end of the test checks the mark is kept and no
        // notification was added.
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), true);
        installTunnel(fixture, status, figures ? std::optional<QJsonObject>(liveFigures) : std::nullopt);
        ClientViewModel& client = fixture.makeViewModel();
        // Records every published status; the first one is the restore's.
        QList<TunnelStatus> published;
        QObject::connect(&client, &ClientViewModel::tunnelStatusChanged,
                         [&] { published << client.tunnelStatus(); });

        // The restore is driven through refreshRuntimeStatusFromSystem rather than onAppear.
        fixture.run(client.refreshRuntimeStatusFromSystem());

        const TunnelStatus restored = published.first();
        QCOMPARE(restored.validationState, phase);
        QCOMPARE(restored.connected, up);
        QCOMPARE(restored.vpnActive, up);
        // Without figures rxBytes falls back to 0 and lastHandshake to -1.
        QCOMPARE(restored.rxBytes, figures ? 1200 : 0);
        QCOMPARE(restored.lastHandshake, figures ? 12 : -1);
        // The first publish carries no external IP, though a lookup is started for an up tunnel.
        QCOMPARE(restored.externalIP, std::optional<QString>());
        QCOMPARE(client.statusText(), text(up ? AppStrings::Key::connected : AppStrings::Key::connecting));
        QCOMPARE(fixture.externalIPLookups > 0, up);
        QCOMPARE(ClientViewModelTestAccess::lastPolledConnected(client), up);
        // A connecting start time is recorded only for a tunnel not yet up; connectedAt stays
        // empty because no connect happened in this process.
        QCOMPARE(ClientViewModelTestAccess::connectingStartedAt(client).has_value(), !up);
        QCOMPARE(ClientViewModelTestAccess::connectedAt(client), std::optional<QDateTime>());
        // The status poll runs in every row, up or not.
        QVERIFY(ClientViewModelTestAccess::statusPollRunning(client));
        QVERIFY(fixture.notifications->addedRequests().isEmpty());
        QVERIFY(fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
    }

    // A disconnect by the user while the restore waits for the provider's
    // figures wins: the restore publishes nothing and starts no poll.
    void disconnectDuringRestoreWins()
    {
        ClientFixture fixture;
        const FakeSessionStatePtr session = installTunnel(fixture, vpn::Status::connected, liveFigures);
        // Provider replies are held until released, so the restore stays parked waiting for
        // figures.
        session->holdReplies();
        ClientViewModel& client = fixture.makeViewModel();
        // With statusDidChange cleared, status changes of the fake session are not forwarded
        // through that callback.
        client.tunnelManager().statusDidChange = nullptr;
        auto restore = std::make_shared<TaskOutcome<void>>();
        captureOutcome(client.onAppear(), restore);
        // Waits until the restore's figures request is the one held reply.
        QVERIFY(fixture.advanceUntil([&] { return session->heldReplyCount() == 1; }));

        fixture.run(client.disconnect());
        // The figures arrive only after the disconnect has finished.
        session->releaseHeldReplies(QJsonDocument(liveFigures).toJson(QJsonDocument::Compact));
        QVERIFY(fixture.advanceUntil([&] { return restore->done; }));
        // Thirty one-second clock steps, each followed by event processing, give any poll the
        // restore started a chance to run and publish.
        for (int second = 0; second < 30; ++second) {
            fixture.clock->advance(1s);
            QCoreApplication::processEvents();
        }

        QCOMPARE(client.tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QVERIFY(!ClientViewModelTestAccess::statusPollRunning(client));
    }

    // Without a connect in this process there is no connect time, so a
    // taken-over tunnel without figures waits in validating, never degraded.
    void restoredTunnelWithoutFiguresStaysValidating()
    {
        ClientFixture fixture;
        // Installed with no figures, so the provider answers without data.
        installTunnel(fixture, vpn::Status::connected);
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.onAppear());
        const QDateTime start = fixture.clock->now();
        // Advances until at least 60 seconds of fixture clock have passed since start, with 500ms
        // given as the step argument.
        QVERIFY(fixture.advanceUntil([&] { return start.secsTo(fixture.clock->now()) >= 60; }, 500ms));
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::validating);
        QVERIFY(client.tunnelStatus().connected);
    }

    void restoreWithoutTunnel_data()
    {
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("deferredNotifications");
        // The deferred row checks the disconnect notice still lands when the notification centre
        // answers on a later event-loop turn.
        QTest::newRow("tunnel was expected") << true << false;
        QTest::newRow("tunnel was expected, notifications answered later") << true << true;
        QTest::newRow("tunnel was not expected") << false << false;
    }

    void restoreWithoutTunnel()
    {
        QFETCH(bool, expected);
        QFETCH(bool, deferredNotifications);
        ClientFixture fixture;
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), expected);
        ClientDependencies dependencies = fixture.dependencies();
        if (deferredNotifications)
            dependencies.notifications = std::make_shared<DeferredNotifications>(fixture.notifications);
        ClientViewModel client(dependencies);
        // Stale connect state is seeded so the test can check onAppear clears it.
        ClientViewModelTestAccess::connectingStartedAt(client) = fixture.clock->now();
        ClientViewModelTestAccess::connectRecoveryTriggered(client) = true;

        // Two appearances: the expected mark is cleared by the first, so the second adds no
        // further notification.
        fixture.run(client.onAppear());
        fixture.run(client.onAppear());

        QCOMPARE(fixture.notifications->addedRequests().size(), expected ? 1 : 0);
        if (expected)
            QCOMPARE(fixture.notifications->addedRequests().first().identifier, QStringLiteral("vpn.disconnect"));
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        // With no tunnel found the phase is idle, not disconnected.
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::idle);
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(ClientViewModelTestAccess::connectingStartedAt(client), std::optional<QDateTime>());
        QVERIFY(!ClientViewModelTestAccess::connectRecoveryTriggered(client));
        QVERIFY(!ClientViewModelTestAccess::statusPollRunning(client));
    }

    // A blank key still counts as signed in; an empty key, a connected tunnel or a busy client
    // each prevent the load.
    void refreshCountriesConditions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("loads");
        QTest::newRow("signed in") << "test-key" << false << false << true;
        QTest::newRow("blank key") << "   " << false << false << true;
        QTest::newRow("no key") << "" << false << false << false;
        QTest::newRow("connected") << "test-key" << true << false << false;
        QTest::newRow("busy") << "test-key" << false << true << false;
    }

    void refreshCountriesConditions()
    {
        QFETCH(QString, key);
        QFETCH(bool, connected);
        QFETCH(bool, busy);
        QFETCH(bool, loads);
        ClientFixture fixture;
        fixture.signIn(key);
        fixture.serveConnectableAccount();
        ClientViewModel& client = fixture.makeViewModel();
        TunnelStatus status;
        status.connected = connected;
        // A default TunnelStatus with only connected set stands for the tunnel state under test.
        client.setTunnelStatus(status);
        client.setIsBusy(busy);

        fixture.run(client.refreshCountriesIfNeeded());

        QCOMPARE(paths(fixture.backend).contains("/api/client/session"), loads);
        // A load picks nl as the selected country; without one it stays empty.
        QCOMPARE(client.selectedCountry(), loads ? QStringLiteral("nl") : QString());
    }

    void refreshCountriesNeedsBaseURL()
    {
        ClientFixture fixture;
        fixture.signIn();
        // An empty api_url means no base URL: the refresh sends nothing and the status text stays
        // disconnected.
        fixture.defaults->set(QStringLiteral("api_url"), QString());
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshCountriesIfNeeded());
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    // The poll stops and the tunnel is asked to stop before the backend hears
    // of it; the state is reset after the backend's answer.
    void disconnectOrder()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        ClientViewModel& client = fixture.makeViewModel();
        // bringUp connects through the fixture and returns the tunnel's session, which the QVERIFY
        // requires to be non-null.
        const FakeSessionStatePtr session = fixture.bringUp(client);
        QVERIFY(session);
        FakeBackend::Reply slowStop = FakeBackend::Reply::json(QJsonObject{{"ok", true}});
        // A 300 ms delay on the stop reply leaves time to inspect the client mid-disconnect.
        slowStop.delay = 300ms;
        fixture.backend.setReply("/api/client/stop", slowStop);
        // Clearing requests and the settings-written mark makes everything checked below belong to
        // the disconnect.
        fixture.backend.clearRequests();
        fixture.markSettingsUnwritten();

        auto outcome = std::make_shared<TaskOutcome<void>>();
        captureOutcome(client.disconnect(), outcome);
        // Waits in real time, up to 5000 ms, until the stop request has reached the backend; by
        // then the poll is stopped, the user flag is set and the tunnel stopped once, yet the
        // state still reads connected and nothing is written.
        QVERIFY(QTest::qWaitFor([&] { return fixture.backend.requestCount() == 1; }, 5000));
        QVERIFY(!ClientViewModelTestAccess::statusPollRunning(client));
        QVERIFY(ClientViewModelTestAccess::userInitiatedDisconnect(client));
        QCOMPARE(session->stopCount(), 1);
        QVERIFY(client.tunnelStatus().connected);
        QVERIFY(!fixture.settingsWritten());

        QVERIFY(fixture.advanceUntil([&] { return outcome->done; }));
        // The stop carries the device code dev-1 from bringUp and a non-empty hwid.
        const FakeBackend::Request stop = fixture.backend.requests().first();
        QCOMPARE(stop.path(), QByteArray("/api/client/stop"));
        QCOMPARE(stop.jsonBody().value("device_code").toString(), QStringLiteral("dev-1"));
        QVERIFY(!stop.jsonBody().value("hwid").toString().isEmpty());
        // After the stop the client refreshes the account summary.
        QCOMPARE(paths(fixture.backend), (QStringList{"/api/client/stop", "/api/client/account"}));
        QCOMPARE(client.deviceCode(), std::optional<QString>());
        QVERIFY(!client.tunnelStatus().connected);
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(client.tunnelStatus().externalIP, std::optional<QString>());
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QVERIFY(!ClientViewModelTestAccess::lastPolledConnected(client));
        QCOMPARE(ClientViewModelTestAccess::connectedAt(client), std::optional<QDateTime>());
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(fixture.settingsWritten());
        QCOMPARE(fixture.defaults->object(QStringLiteral("device_code")), std::optional<QJsonValue>());

        // The poll stays stopped.
        const int vpnCalls = int(fixture.vpn->log().size());
        fixture.clock->advance(30s);
        QTest::qWait(20);
        QCOMPARE(int(fixture.vpn->log().size()), vpnCalls);
    }

    void disconnectWithoutBackendSession_data()
    {
        QTest::addColumn<bool>("deviceCode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("stopSent");
        // Without a device code or a key no stop is sent; with both, the stop is sent but the
        // backend drops it before replying.
        QTest::newRow("no device code") << false << "test-key" << false;
        QTest::newRow("no key") << true << "" << false;
        QTest::newRow("backend unreachable") << true << "test-key" << true;
    }

    void disconnectWithoutBackendSession()
    {
        QFETCH(bool, deviceCode);
        QFETCH(QString, key);
        QFETCH(bool, stopSent);
        ClientFixture fixture;
        fixture.signIn(key);
        if (deviceCode)
            fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-1"));
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), true);
        fixture.serveConnectableAccount();
        // Every stop request fails with the connection dropped before a reply.
        fixture.backend.setReply("/api/client/stop", FakeBackend::Reply::withAction(FakeBackend::Action::dropBeforeReply));
        ClientViewModel& client = fixture.makeViewModel();
        // The kept error must survive the disconnect, even when the stop fails.
        client.setLastError(QStringLiteral("kept"));
        fixture.markSettingsUnwritten();

        // Every row ends in the same reset state whether or not the stop was sent or answered.
        fixture.run(client.disconnect());

        QCOMPARE(paths(fixture.backend).contains("/api/client/stop"), stopSent);
        QCOMPARE(client.deviceCode(), std::optional<QString>());
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(fixture.settingsWritten());
        QCOMPARE(client.lastError(), std::optional<QString>("kept"));
        // The client is no longer busy after the disconnect.
        QVERIFY(!client.isBusy());
    }

    void reconnectStopsThenConnects()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        ClientViewModel& client = fixture.makeViewModel();
        const FakeSessionStatePtr session = fixture.bringUp(client);
        QVERIFY(session);
        // Clears bringUp's requests so only the reconnect's are checked.
        fixture.backend.clearRequests();

        runBringingTunnelUp(fixture, client.reconnect());

        const QStringList sent = paths(fixture.backend);
        QVERIFY(sent.indexOf("/api/client/stop") >= 0);
        // The stop must reach the backend before the new start.
        QVERIFY(sent.indexOf("/api/client/stop") < sent.indexOf("/api/client/start"));
        QCOMPARE(session->stopCount(), 1);
        // Two starts: one from bringUp and one from the reconnect, with a single stop between
        // them.
        QCOMPARE(session->startCount(), 2);
        QVERIFY(client.tunnelStatus().connected);
        QCOMPARE(client.deviceCode(), std::optional<QString>("dev-1"));
        // The reconnect's own disconnect does not leave the user-initiated flag set.
        QVERIFY(!ClientViewModelTestAccess::userInitiatedDisconnect(client));
    }
};

// Runs the suite with a QCoreApplication, as no test needs a GUI.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
