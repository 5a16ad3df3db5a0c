// The tray item on the real client state: its lines in both languages, their
// enabling, the icon, and the three ways its Connect can go.
#include "AppShell.h"
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "TrayController.h"
#include "UiHarness.h"
#include "UrlOpener.h"

#include <QAbstractButton>
#include <QMenu>
#include <QSignalSpy>
#include <QMessageBox>
#include <QTest>

namespace {

// Turns the tray's entries into the id list that the data rows compare against, writing "-" for
// each separator so that separator positions are checked too. An English tray gives show, -,
// connect, disconnect, -, website, -, quit.
QStringList lineIds(const QList<TrayController::Entry>& entries)
{
    QStringList ids;
    for (const auto& entry : entries)
        ids.append(entry.isSeparator() ? QStringLiteral("-") : entry.id);
    return ids;
}

// Scans the current entries for the id. An id that is absent reads as disabled, so a tray without
// "bot" gives false for it rather than failing the test.
bool enabled(const TrayController& tray, const QString& id)
{
    for (const auto& entry : tray.entries()) {
        if (entry.id == id)
            return entry.enabled;
    }
    return false;
}

// Sets connected, vpnActive and the validation state together. Every other field keeps the
// TunnelStatus defaults.
TunnelStatus connectedStatus()
{
    TunnelStatus status;
    status.connected = true;
    status.vpnActive = true;
    status.validationState = ValidationState::connected;
    return status;
}

} // namespace

// Each test slot builds its own UiHarness, so no tray, window or backend state carries over from
// one test to the next.
class TrayTest : public QObject {
    Q_OBJECT

private:
    // Closes the alert with its one button, as the user would.
    static void dismissAlert(TrayController& tray)
    {
        QMessageBox* alert = tray.alert();
        // QVERIFY inside this helper returns only from the helper when it fails. The calling test
        // then goes on to its next step.
        QVERIFY(alert);
        QVERIFY(!alert->buttons().isEmpty());
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
    }

private Q_SLOTS:
    // The Russian tray adds a "bot" entry right after "website", inside the same group. That gives
    // it nine ids against the English eight.
    void linesByLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("English: five items, three separators")
            << "en" << QStringList{"show", "-", "connect", "disconnect", "-", "website", "-", "quit"};
        QTest::newRow("Russian: the bot after the website")
            << "ru" << QStringList{"show", "-", "connect", "disconnect", "-", "website", "bot", "-", "quit"};
    }
    void linesByLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, ids);
        UiHarness::Options options;
        options.language = language;
        UiHarness ui(options);
        QVERIFY(ui.start());
        // There is no waitForStartup here: the tray's lines are checked as soon as start() has
        // returned.
        TrayController& tray = ui.shell().tray();
        QCOMPARE(lineIds(tray.entries()), ids);
        // The first line is always "show", and its text is the show-app string in the chosen
        // language.
        QCOMPARE(tray.entries().first().text, AppStrings::text(AppStrings::Key::trayShowApp));
        // The real menu holds the same lines.
        QCOMPARE(tray.menu()->actions().size(), ids.size());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    // Busy turns off both connect and disconnect in any phase, but the icon follows the phase
    // alone, so "busy while connected" still shows the connected icon. When not busy, connect is
    // on in every phase except connected, including validating, degraded and failed. Disconnect is
    // on only when connected and not busy.
    void enablingAndIcon_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("connectEnabled");
        QTest::addColumn<bool>("disconnectEnabled");
        QTest::addColumn<bool>("connectedIcon");
        QTest::newRow("idle") << false << "idle" << true << false << false;
        QTest::newRow("connected") << false << "connected" << false << true << true;
        QTest::newRow("busy while connecting") << true << "connecting" << false << false << false;
        QTest::newRow("busy while connected") << true << "connected" << false << false << true;
        QTest::newRow("validating is not connected") << false << "validating" << true << false << false;
        QTest::newRow("degraded") << false << "degraded" << true << false << false;
        QTest::newRow("failed") << false << "failed" << true << false << false;
    }
    void enablingAndIcon()
    {
        QFETCH(bool, busy);
        QFETCH(QString, phase);
        QFETCH(bool, connectEnabled);
        QFETCH(bool, disconnectEnabled);
        QFETCH(bool, connectedIcon);
        UiHarness ui;
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& vm = ui.viewModel();
        // Only the "connected" row starts from connectedStatus(). Every other row uses a default
        // status with just its validation state set.
        TunnelStatus status = phase == QLatin1String("connected") ? connectedStatus() : TunnelStatus{};
        // Each phase in the data rows must be a name that validationStateFromRawValue accepts,
        // because its result is dereferenced directly.
        status.validationState = *validationStateFromRawValue(phase);
        vm.setTunnelStatus(status);
        vm.setIsBusy(busy);
        TrayController& tray = ui.shell().tray();
        QCOMPARE(enabled(tray, QStringLiteral("connect")), connectEnabled);
        QCOMPARE(enabled(tray, QStringLiteral("disconnect")), disconnectEnabled);
        QCOMPARE(tray.showsConnected(), connectedIcon);
        QVERIFY(enabled(tray, QStringLiteral("show")) && enabled(tray, QStringLiteral("quit")));
        vm.setIsBusy(false);
    }

    // Counts menuChanged emissions. The first connected status is one rebuild. Sending the same
    // status twice with only rxBytes changed adds none. Going back to a default, disconnected
    // status makes the second rebuild.
    void statusPollsDoNotRebuildTheMenu()
    {
        UiHarness ui;
        QVERIFY(ui.start());
        TrayController& tray = ui.shell().tray();
        // The spy is attached after start(), so any rebuilds made during start-up are not counted.
        QSignalSpy rebuilt(&tray, &TrayController::menuChanged);
        TunnelStatus status = connectedStatus();
        ui.viewModel().setTunnelStatus(status);
        QCOMPARE(rebuilt.size(), 1);
        // A poll with new figures keeps the menu and icon as they are.
        status.rxBytes = 4096;
        ui.viewModel().setTunnelStatus(status);
        ui.viewModel().setTunnelStatus(status);
        QCOMPARE(rebuilt.size(), 1);
        ui.viewModel().setTunnelStatus(TunnelStatus{});
        QCOMPARE(rebuilt.size(), 2);
    }

    // The harness is not signed in, so Connect has no key. Triggering it reopens the closed
    // window, raises an alert, and puts the same text in the error banner.
    void connectWithoutKeyShowsWindowAndAlert()
    {
        // Time held: the banner's text must outlive the alert, not the clock.
        UiHarness::Options options;
        options.virtualClock = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.closeWindow();
        QVERIFY(!ui.window());

        ui.shell().tray().trigger(QStringLiteral("connect"));
        QVERIFY(ui.window());
        QVERIFY(ui.waitUntil([&] { return ui.shell().tray().alert() != nullptr; }));
        const QString text = AppStrings::text(AppStrings::Key::enterApiCredentials);
        // The alert's main text and its informative text come from two different keys: the title
        // says the connection failed, and the detail asks for credentials.
        QCOMPARE(ui.shell().tray().alert()->text(), AppStrings::text(AppStrings::Key::connectionFailed));
        QCOMPARE(ui.shell().tray().alert()->informativeText(), text);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("errorBanner")); }));
        QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), text);
        dismissAlert(ui.shell().tray());
        QVERIFY(ui.waitUntil([&] { return !ui.shell().tray().alert(); }));
        // The text stays for the banner after the alert is gone.
        QCOMPARE(ui.viewModel().lastError(), std::optional<QString>(text));
    }

    void connectWithoutCountryLoadsTheListFirst()
    {
        UiHarness::Options options;
        options.signedIn = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.viewModel().setSelectedCountry(QString());
        // Requests are cleared after start-up, so requests() holds only what Connect sends.
        ui.backend().clearRequests();

        ui.shell().tray().trigger(QStringLiteral("connect"));
        // With no country chosen, the first request Connect makes goes to the session endpoint. A
        // country is then set and the tunnel comes up within 20 seconds, with no alert.
        QVERIFY(ui.waitUntil([&] { return ui.viewModel().tunnelStatus().connected; }, std::chrono::seconds(20)));
        QVERIFY(!ui.viewModel().selectedCountry().isEmpty());
        QCOMPARE(ui.backend().requests().first().path(), QByteArray("/api/client/session"));
        QVERIFY(!ui.shell().tray().alert());
        QVERIFY(ui.shell().tray().showsConnected());
        // Disconnects through the rig before the harness is destroyed at the end of the test.
        ui.rig().run(ui.viewModel().disconnect());
    }

    // A 500 reply with an empty JSON object for the session request leaves no country to connect
    // with. The alert's detail is then the Russian missing-country text, not a network message.
    void failedCountryLoadReportsTheMissingCountry()
    {
        UiHarness::Options options;
        options.signedIn = true;
        options.language = QStringLiteral("ru");
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ui.viewModel().setSelectedCountry(QString());
        ui.backend().setReply("/api/client/session", FakeBackend::Reply::json(QByteArray("{}"), 500));

        ui.shell().tray().trigger(QStringLiteral("connect"));
        QVERIFY(ui.waitUntil([&] { return ui.shell().tray().alert() != nullptr; }));
        QCOMPARE(ui.shell().tray().alert()->informativeText(), QStringLiteral("Выберите страну"));
        dismissAlert(ui.shell().tray());
    }

    void blankCountryCountsAsChosen()
    {
        UiHarness::Options options;
        options.signedIn = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        // Three spaces do not count as an empty choice. No session request is made, and the start
        // request carries the spaces unchanged in its "country" field.
        ui.viewModel().setSelectedCountry(QStringLiteral("   "));
        ui.backend().clearRequests();
        ui.shell().tray().trigger(QStringLiteral("connect"));
        // The start with a blank country ends with the client idle and an alert raised, which the
        // test dismisses at the end.
        QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy() && ui.shell().tray().alert(); },
                             std::chrono::seconds(20)));
        // No list load: the blank choice went straight to a session start.
        QCOMPARE(ui.backend().requests().first().path(), QByteArray("/api/client/start"));
        QCOMPARE(ui.backend().requests().first().jsonBody().value(QStringLiteral("country")).toString(),
                 QStringLiteral("   "));
        dismissAlert(ui.shell().tray());
    }

    // The website entry opens at once: it is checked right after trigger, with no wait, at the
    // root path over https. The bot entry opens later, so its checks wait for the opener's count
    // to grow.
    void websiteAndBotLinks()
    {
        UiHarness::Options options;
        options.language = QStringLiteral("ru");
        UiHarness ui(options);
        QVERIFY(ui.start());
        TrayController& tray = ui.shell().tray();
        tray.trigger(QStringLiteral("website"));
        QCOMPARE(ui.opener().opened().size(), 1);
        QCOMPARE(ui.opener().opened().first().path(), QStringLiteral("/"));
        QCOMPARE(ui.opener().opened().first().scheme(), QStringLiteral("https"));

        // No handler for the bot's deep link: its web page opens instead.
        tray.trigger(QStringLiteral("bot"));
        QVERIFY(ui.waitUntil([&] { return ui.opener().opened().size() == 2; }));
        QCOMPARE(ui.opener().opened().last().scheme(), QStringLiteral("https"));
        // https stays in the handled list next to tg, so only the bot's choice of scheme changes.
        ui.opener().setHandledSchemes({QStringLiteral("https"), QStringLiteral("tg")});
        tray.trigger(QStringLiteral("bot"));
        QVERIFY(ui.waitUntil([&] { return ui.opener().opened().size() == 3; }));
        QCOMPARE(ui.opener().opened().last().scheme(), QStringLiteral("tg"));
    }
};

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
