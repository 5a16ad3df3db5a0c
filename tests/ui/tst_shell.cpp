// The main window's root on the real client state: its start-up task, the
// entry flow, the error banner and its timing, the checkout link, the busy
// lock, settings written on every way out, a window made anew or brought
// back from the dock, and a tray that appears after the app.
#include "AppShell.h"
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "TrayController.h"
#include "TrayHost.h"
#include "UiHarness.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <QSessionManager>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

UiHarness::Options timed(const QString& language = QStringLiteral("en"))
{
    UiHarness::Options options;
    options.virtualClock = true;
    options.installProvider = false;
    options.language = language;
    return options;
}

// Holds the account summary, which the start-up sequence always awaits, so
// that the sequence is still running while the test looks at the window.
void holdStartup(UiHarness& ui, std::chrono::milliseconds delay = 1500ms)
{
    FakeBackend::Reply slow = FakeBackend::Reply::json(QByteArray(
        R"({"ok":true,"balance":0,"device_cap":3,"used_devices":1,"free_devices":2,"can_force_free":true})"));
    slow.delay = delay;
    ui.backend().setReply("/api/client/account", slow);
}

QString storedString(const QString& key)
{
    return UserDefaults(UserDefaults::defaultPath()).string(key).value_or(QString());
}

qsizetype requestsTo(UiHarness& ui, const QByteArray& path)
{
    const QList<FakeBackend::Request> requests = ui.backend().requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&path](const FakeBackend::Request& request) { return request.path() == path; });
}

// A signed-in client whose connect has started a backend session and now
// pauses before fetching its configuration (time moves only when told).
bool startConnect(UiHarness& ui)
{
    if (!ui.start() || !ui.waitForStartup() || ui.viewModel().selectedCountry().isEmpty())
        return false;
    ui.viewModel().connect();
    return ui.waitUntil([&] { return requestsTo(ui, "/api/client/start") == 1; });
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupFillsTheKeyFieldThenTrimmed()
    {
        UiHarness::Options options;
        options.signedIn = true;
        UiHarness ui(options);
        UserDefaults(UserDefaults::defaultPath()).set(QStringLiteral("api_key"), QStringLiteral("  demo-client-key  "));
        holdStartup(ui);
        QVERIFY(ui.start());
        // Before the sequence: the key as stored, the pulse and the reveal
        // on, the welcome glow not yet.
        QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QStringLiteral("  demo-client-key  "));
        QVERIFY(ui.rootProperty("animatePulse").toBool());
        QVERIFY(ui.rootProperty("revealMetrics").toBool());
        QVERIFY(!ui.rootProperty("welcomeGlowShift").toBool());
        ui.setRootProperty("welcomeAPIKey", QString());
        QVERIFY(ui.waitForStartup());
        // An emptied field receives the trimmed key at the end.
        QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QStringLiteral("demo-client-key"));
        QVERIFY(ui.rootProperty("welcomeGlowShift").toBool());
        QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
        QCOMPARE(ui.rootProperty("selectedTab").toInt(), 0);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void startupLeavesTypedKeyAlone()
    {
        UiHarness::Options options;
        options.signedIn = true;
        UiHarness ui(options);
        holdStartup(ui);
        QVERIFY(ui.start());
        ui.setRootProperty("welcomeAPIKey", QStringLiteral("typed"));
        QVERIFY(ui.waitForStartup());
        QCOMPARE(ui.rootProperty("welcomeAPIKey").toString(), QStringLiteral("typed"));
    }

    void entryFlowRussian()
    {
        UiHarness::Options options;
        options.signedIn = true;
        options.onboardingSeen = false;
        options.language = QStringLiteral("ru");
        UiHarness ui(options);
        holdStartup(ui);
        QVERIFY(ui.start());
        // Nothing before the start-up sequence has ended, activation or not.
        QVERIFY(!ui.isShown(QStringLiteral("onboardingRu")));
        ui.viewModel().setLastError(QStringLiteral("Сеть недоступна"));
        QVERIFY(ui.waitForStartup());
        // An error banner does not hold the Russian cover back.
        QVERIFY(ui.isShown(QStringLiteral("onboardingRu")));
        QVERIFY(ui.rootProperty("hasPresentedEntryFlowInActiveCycle").toBool());
        ui.activate();
        QVERIFY(ui.isShown(QStringLiteral("onboardingRu")));
        QVERIFY(!ui.isShown(QStringLiteral("onboardingEn")));

        QVERIFY(ui.click(QStringLiteral("onboardingContinue")));
        QVERIFY(!ui.isShown(QStringLiteral("onboardingRu")));
        QVERIFY(UserDefaults(UserDefaults::defaultPath()).boolean(QStringLiteral("russian_onboarding_seen")));

        // The English flag is separate: the next English window shows its
        // own cover once.
        ui.closeWindow();
        ui.setLanguage(QStringLiteral("en"));
        ui.viewModel().setLastError(std::nullopt);
        QVERIFY(ui.reopenWindow());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.isShown(QStringLiteral("onboardingEn")));
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void entryFlowEnglishWaitsForTheBanner()
    {
        // On the virtual clock the banner stays until the test clears it.
        UiHarness::Options options = timed();
        options.signedIn = true;
        options.onboardingSeen = false;
        UiHarness ui(options);
        ui.backend().setReply("/api/client/session", FakeBackend::Reply::json(QByteArray("{}"), 500));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        QVERIFY(!ui.isShown(QStringLiteral("onboardingEn")));
        QVERIFY(!ui.rootProperty("hasPresentedEntryFlowInActiveCycle").toBool());

        ui.viewModel().setLastError(std::nullopt);
        ui.activate();
        QVERIFY(ui.isShown(QStringLiteral("onboardingEn")));
        // A cover that is up takes no second one.
        ui.activate();
        QCOMPARE(ui.rootProperty("showEnglishOnboarding").toBool(), true);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void entryFlowEnglishAlreadySeen()
    {
        UiHarness::Options options;
        options.onboardingSeen = false;
        UiHarness ui(options);
        UserDefaults(UserDefaults::defaultPath()).set(QStringLiteral("english_onboarding_seen"), true);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QVERIFY(!ui.isShown(QStringLiteral("onboardingEn")));
        // The flow counts as run for this window all the same.
        QVERIFY(ui.rootProperty("hasPresentedEntryFlowInActiveCycle").toBool());
    }

    void bannerTonesAndTitles_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("en network") << "en" << "The request timed out." << "Network issue";
        QTest::newRow("en authorization") << "en" << "Invalid API key" << "Authorization error";
        QTest::newRow("en generic") << "en" << "Select a country" << "Error";
        QTest::newRow("ru network") << "ru" << "Нет доступа в интернет" << "Проблема сети";
        QTest::newRow("ru authorization") << "ru" << "Доступ запрещен" << "Ошибка авторизации";
        QTest::newRow("ru generic") << "ru" << "Выберите страну" << "Ошибка";
    }
    void bannerTonesAndTitles()
    {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QFETCH(QString, title);
        UiHarness ui(timed(language));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.viewModel().setLastError(QStringLiteral("  ") + message + QStringLiteral("\n"));
        ui.settle();
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        QCOMPARE(ui.text(QStringLiteral("errorBannerTitle")), title);
        QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), message);
        QCOMPARE(ui.accessibilityProblems(), QStringList());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void bannerHidesSixSecondsAfterTheLastChange()
    {
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& vm = ui.viewModel();

        vm.setLastError(QStringLiteral("First"));
        ui.advance(4s);
        vm.setLastError(QStringLiteral("Second"));
        ui.advance(5s);
        QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), QStringLiteral("Second"));
        ui.advance(1100ms);
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));
        QCOMPARE(vm.lastError(), std::nullopt);

        // The same text again is no change: the first hide still counts.
        vm.setLastError(QStringLiteral("Again"));
        ui.advance(3s);
        vm.setLastError(QStringLiteral("Again"));
        ui.advance(3100ms);
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));

        // Closed, then a new error a second later: it keeps its six seconds.
        vm.setLastError(QStringLiteral("Closed soon"));
        QVERIFY(ui.click(QStringLiteral("errorBannerClose")));
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(1s);
        vm.setLastError(QStringLiteral("Fresh"));
        ui.advance(5500ms);
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(600ms);
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));

        // Blanks show nothing and are left as they are.
        vm.setLastError(QStringLiteral(" \n "));
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(7s);
        QCOMPARE(vm.lastError(), std::optional<QString>(QStringLiteral(" \n ")));
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    // A banner that is up when the window opens hides after its six
    // seconds too: an error from the tray's Connect while the window was
    // closed, or one left up at closing.
    void bannerPresentAtOpeningHides()
    {
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& vm = ui.viewModel();
        ui.closeWindow();
        vm.setLastError(QStringLiteral("Set while closed"));
        QVERIFY(ui.reopenWindow());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(5900ms);
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(200ms);
        QVERIFY(!ui.isShown(QStringLiteral("errorBanner")));
        QCOMPARE(vm.lastError(), std::nullopt);

        vm.setLastError(QStringLiteral("Up at closing"));
        ui.advance(3s);
        ui.closeWindow();
        QVERIFY(ui.reopenWindow());
        QVERIFY(ui.waitForStartup());
        ui.advance(5900ms);
        QVERIFY(ui.isShown(QStringLiteral("errorBanner")));
        ui.advance(200ms);
        QCOMPARE(vm.lastError(), std::nullopt);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void busyWindowIgnoresInput()
    {
        UiHarness::Options options = timed();
        options.signedIn = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& vm = ui.viewModel();
        vm.setLastError(QStringLiteral("Kept while busy"));
        vm.setIsBusy(true);
        QVERIFY(ui.click(QStringLiteral("errorBannerClose")));
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        QCOMPARE(vm.lastError(), std::optional<QString>(QStringLiteral("Kept while busy")));
        QCOMPARE(ui.rootProperty("selectedTab").toInt(), 0);
        // The auto-hide still runs.
        ui.advance(6100ms);
        QCOMPARE(vm.lastError(), std::nullopt);
        vm.setIsBusy(false);
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        QCOMPARE(ui.rootProperty("selectedTab").toInt(), 1);
    }

    void checkoutLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://pay.example/checkout/1" << true;
        QTest::newRow("http") << "http://pay.example/checkout/1" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "tg://resolve?domain=x" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void checkoutLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        UiHarness ui(timed());
        QVERIFY(ui.start());
        ui.viewModel().setPaymentCheckoutURL(QUrl(link));
        ui.settle();
        QCOMPARE(ui.opener().opened().size(), opened ? 1 : 0);
        QCOMPARE(ui.viewModel().paymentCheckoutURL(), std::nullopt);
        // The same link set again opens again.
        ui.viewModel().setPaymentCheckoutURL(QUrl(link));
        ui.settle();
        QCOMPARE(ui.opener().opened().size(), opened ? 2 : 0);
    }

    void settingsWrittenOnCloseAndOnQuit()
    {
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.viewModel().setSplitTunnelSitesText(QStringLiteral("example.com"));
        ui.closeWindow();
        QCOMPARE(storedString(QStringLiteral("split_tunnel_sites")), QStringLiteral("example.com"));
        QCOMPARE(ui.quitRequests(), 0);

        ui.viewModel().setSplitTunnelSitesText(QStringLiteral("example.org"));
        ui.shell().tray().trigger(QStringLiteral("quit"));
        QCOMPARE(ui.quitRequests(), 1);
        QCOMPARE(storedString(QStringLiteral("split_tunnel_sites")), QStringLiteral("example.org"));
    }

    // A signal ends the app as Quit does: the edits in memory are written.
    void terminationSignalsWriteSettings_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalsWriteSettings()
    {
        QFETCH(int, signalNumber);
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.viewModel().setSplitTunnelSitesText(QStringLiteral("signal.example"));
        QVERIFY(std::raise(signalNumber) == 0);
        QVERIFY(ui.waitUntil([&] { return ui.quitRequests() == 1; }));
        QCOMPARE(storedString(QStringLiteral("split_tunnel_sites")), QStringLiteral("signal.example"));
    }

    // Log-out or shutdown: the session manager asks the app to save its data
    // and may kill it afterwards; the app keeps running until then.
    void sessionEndWritesSettings()
    {
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        auto* session = qApp->findChild<QSessionManager*>();
        if (!session)
            QSKIP("Qt was built without session management");
        ui.viewModel().setSplitTunnelSitesText(QStringLiteral("session.example"));
        Q_EMIT qApp->commitDataRequest(*session);
        QCOMPARE(storedString(QStringLiteral("split_tunnel_sites")), QStringLiteral("session.example"));
        QCOMPARE(ui.quitRequests(), 0);
    }

    // Every way out during a connect ends that connect first, as a failed
    // connect ends: the backend session it started is stopped and the
    // settings forget it; only then does the app end. The session manager's
    // request ends the connect the same way and leaves the app running.
    void quitDuringConnectEndsItFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("quits");
        QTest::newRow("tray Quit") << "tray" << true;
        QTest::newRow("SIGTERM") << "signal" << true;
        QTest::newRow("window closed without a tray") << "close" << true;
        QTest::newRow("session end") << "session" << false;
    }
    void quitDuringConnectEndsItFirst()
    {
        QFETCH(QString, way);
        QFETCH(bool, quits);
        UiHarness::Options options = timed();
        options.signedIn = true;
        options.trayHost = way != QLatin1String("close");
        UiHarness ui(options);
        QVERIFY(startConnect(ui));

        if (way == QLatin1String("tray")) {
            ui.shell().tray().trigger(QStringLiteral("quit"));
        } else if (way == QLatin1String("signal")) {
            QVERIFY(std::raise(SIGTERM) == 0);
        } else if (way == QLatin1String("close")) {
            ui.closeWindow();
        } else {
            auto* session = qApp->findChild<QSessionManager*>();
            if (!session)
                QSKIP("Qt was built without session management");
            Q_EMIT qApp->commitDataRequest(*session);
        }
        QCOMPARE(ui.quitRequests(), 0);
        QVERIFY(ui.waitUntil([&] { return requestsTo(ui, "/api/client/stop") == 1 && !ui.viewModel().isBusy(); }));
        QVERIFY(ui.waitUntil([&] { return ui.quitRequests() == (quits ? 1 : 0); }));
        QCOMPARE(ui.quitRequests(), quits ? 1 : 0);
        QCOMPARE(storedString(QStringLiteral("device_code")), QString());
        QVERIFY(!UserDefaults(UserDefaults::defaultPath()).boolean(QStringLiteral("vpn_expected_connected")));
        QCOMPARE(requestsTo(ui, "/api/client/session"), 1); // the country list only
    }

    // A connect that cannot be ended (the backend never answers the session
    // stop, or never answers the session start, so that no stop can be
    // sent) holds the quit back for 5 s of client time at most; a second
    // Quit meanwhile ends the app at once, and only once. Either way what is
    // left of the connect is cut short first: the app ends with the failure
    // shown and the settings forgetting the attempt.
    void quitWaitsForAConnectOnlySoLong_data()
    {
        QTest::addColumn<QByteArray>("unanswered");
        QTest::addColumn<bool>("secondQuit");
        QTest::newRow("session stop, limit") << QByteArray("/api/client/stop") << false;
        QTest::newRow("session stop, second Quit") << QByteArray("/api/client/stop") << true;
        QTest::newRow("session start, limit") << QByteArray("/api/client/start") << false;
        QTest::newRow("session start, second Quit") << QByteArray("/api/client/start") << true;
    }
    void quitWaitsForAConnectOnlySoLong()
    {
        QFETCH(QByteArray, unanswered);
        QFETCH(bool, secondQuit);
        UiHarness::Options options = timed();
        options.signedIn = true;
        UiHarness ui(options);
        ui.backend().setReply(unanswered, FakeBackend::Reply::withAction(FakeBackend::Action::hang));
        QVERIFY(startConnect(ui));
        ui.shell().tray().trigger(QStringLiteral("quit"));
        if (unanswered == "/api/client/stop")
            QVERIFY(ui.waitUntil([&] { return requestsTo(ui, "/api/client/stop") == 1; }));
        if (secondQuit) {
            ui.shell().tray().trigger(QStringLiteral("quit"));
            QCOMPARE(ui.quitRequests(), 1);
        } else {
            ui.advance(4900ms);
            QCOMPARE(ui.quitRequests(), 0);
        }
        ui.advance(100ms);
        QCOMPARE(ui.quitRequests(), 1);
        QVERIFY(!ui.viewModel().isConnectUnderWay());
        QVERIFY(!ui.viewModel().isBusy());
        QCOMPARE(ui.viewModel().tunnelStatus().validationState, ValidationState::failed);
        QCOMPARE(storedString(QStringLiteral("device_code")), QString());
        QVERIFY(!UserDefaults(UserDefaults::defaultPath()).boolean(QStringLiteral("vpn_expected_connected")));
        ui.advance(10s);
        QCOMPARE(ui.quitRequests(), 1);
        QCOMPARE(requestsTo(ui, "/api/client/stop"), unanswered == "/api/client/stop" ? 1 : 0);
    }

    // A Ctrl-C at a terminal reaches the app twice, from the terminal and
    // from the launcher that passes it on: signals that come together ask to
    // quit once, and that quit still waits for the connect under way to end.
    // One that comes later is a second Quit, which ends the app at once.
    void signalsThatComeTogetherAskToQuitOnce()
    {
        UiHarness::Options options = timed();
        options.signedIn = true;
        UiHarness ui(options);
        ui.backend().setReply("/api/client/start", FakeBackend::Reply::withAction(FakeBackend::Action::hang));
        QVERIFY(startConnect(ui));
        QVERIFY(std::raise(SIGINT) == 0);
        QVERIFY(std::raise(SIGTERM) == 0);
        QTest::qWait(200);
        ui.advance(900ms);
        QCOMPARE(ui.quitRequests(), 0);
        QVERIFY(ui.viewModel().isConnectUnderWay());

        ui.advance(200ms);
        QVERIFY(std::raise(SIGTERM) == 0);
        QVERIFY(ui.waitUntil([&] { return ui.quitRequests() == 1; }));
        QVERIFY(!ui.viewModel().isConnectUnderWay());
    }

    // A signal that comes once the shell has ended (the demo's run passing
    // on the Ctrl-C that made the app quit) has nothing left to end: it no
    // longer kills the process on its way out.
    void signalAfterTheShellEndedIsIgnored()
    {
        {
            UiHarness ui(timed());
            QVERIFY(ui.start());
        }
        QVERIFY(std::raise(SIGTERM) == 0);
        QVERIFY(std::raise(SIGINT) == 0);
    }

    // Started before the panel: the icon comes with the tray, and only an
    // icon that is shown keeps the app running without its window.
    void trayThatComesLateKeepsTheApp()
    {
        UiHarness::Options options = timed();
        options.trayHost = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(!ui.shell().tray().isInstalled());
        ui.shell().trayHost().setAvailable(true);
        QVERIFY(ui.shell().tray().isInstalled());
        ui.closeWindow();
        QCOMPARE(ui.quitRequests(), 0);

        // The panel went away: closing the window now ends the app.
        QVERIFY(ui.reopenWindow());
        ui.shell().trayHost().setAvailable(false);
        ui.closeWindow();
        QCOMPARE(ui.quitRequests(), 1);
    }

    // "Show" and a Connect that needs the window bring a minimised window
    // back in its normal state.
    void showRestoresAMinimisedWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("show") << "show";
        QTest::newRow("connect without a key") << "connect";
    }
    void showRestoresAMinimisedWindow()
    {
        QFETCH(QString, action);
        UiHarness ui(timed());
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QQuickWindow* window = ui.window();
        window->showMinimized();
        QVERIFY(ui.waitUntil([&] { return window->windowStates().testFlag(Qt::WindowMinimized); }));
        ui.shell().tray().trigger(action);
        QCOMPARE(ui.window(), window);
        QVERIFY(ui.waitUntil([&] { return window->windowStates() == Qt::WindowNoState && window->isVisible(); }));
        if (action == QLatin1String("connect")) {
            QVERIFY(ui.waitUntil([&] { return ui.shell().tray().alert() != nullptr; }));
            ui.shell().tray().alert()->done(0);
        }
    }

    void closingWithoutTrayQuits()
    {
        UiHarness::Options options = timed();
        options.trayHost = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        ui.viewModel().setSplitTunnelSitesText(QStringLiteral("kept.example"));
        ui.closeWindow();
        QCOMPARE(ui.quitRequests(), 1);
        QCOMPARE(storedString(QStringLiteral("split_tunnel_sites")), QStringLiteral("kept.example"));
    }

    void reopenedWindowStartsAfresh()
    {
        UiHarness::Options options = timed();
        options.signedIn = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        ui.setRootProperty("welcomeEmail", QStringLiteral("typed@example.com"));
        ui.setRootProperty("showDevicesSheet", true);
        QVERIFY(ui.isShown(QStringLiteral("devicesSheet")));
        ui.closeWindow();
        QVERIFY(!ui.window());
        QVERIFY(!ui.shell().tray().entries().isEmpty());

        ui.shell().tray().trigger(QStringLiteral("show"));
        QVERIFY(ui.window());
        QVERIFY(ui.waitForStartup());
        QCOMPARE(ui.rootProperty("selectedTab").toInt(), 0);
        QCOMPARE(ui.rootProperty("welcomeEmail").toString(), QString());
        QVERIFY(!ui.isShown(QStringLiteral("devicesSheet")));
        // The client state stayed.
        QVERIFY(ui.viewModel().hasAPIKey());
        QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
