// The settings tab on the real root window and client state: the card order
// and terms link, the subscription card's tiles, loads and actions, and the
// automation card's switches and status line.
#include "SettingsFixture.h"

#include "AppStrings.h"
#include "ClientViewModel.h"
#include "LoginItem.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Gives the item the keyboard focus, which scrolls the settings column to
// it, as Tab would.
bool reveal(UiHarness& ui, const QString& name)
{
    QQuickItem* item = ui.item(name);
    if (!item)
        return false;
    // The Tab reason matters here: the item is brought into view as keyboard navigation would
    // bring it, and no mouse event reaches it.
    item->forceActiveFocus(Qt::TabFocusReason);
    ui.settle();
    // The grabbed image is thrown away. The call is here only so a frame is rendered before the
    // item's box is measured.
    ui.grab();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // True only when the whole box lies inside the window, counted from the scene origin. An item
    // that is still partly scrolled off counts as not revealed.
    return QRectF(QPointF(0, 0), ui.window()->size()).contains(box);
}

// Reads the tile's value property as a string. Tests compare it with the exact text shown,
// including the "—" placeholder.
QString tileValue(const UiHarness& ui, const QString& name)
{
    return ui.property(name, "value").toString();
}

// Builds a successful account body with a cap of 3 devices, 1 used and 2 free. Each given field is
// inserted over it, so {"device_cap", 0} replaces the 3 and an empty object leaves the defaults.
// With an empty object the body has no days, plan, balance or referral keys, which the "absent"
// rows rely on.
FakeBackend::Reply summaryReply(const QJsonObject& fields)
{
    QJsonObject body{{"ok", true}, {"balance", 0}, {"device_cap", 3}, {"used_devices", 1},
                     {"free_devices", 2}, {"can_force_free", true}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        body.insert(it.key(), it.value());
    return FakeBackend::Reply::json(body);
}

// Counts the recorded requests whose path equals the given one exactly. Tests clear the record
// first, so the count covers only what happened after that point.
qsizetype requestsTo(UiHarness& ui, const QByteArray& path)
{
    qsizetype count = 0;
    for (const FakeBackend::Request& request : ui.backend().requests())
        count += request.path() == path ? 1 : 0;
    return count;
}

// Each channel is compared as a fraction from 0 to 1 with a tolerance of 0.01, about 2.5 steps of
// 255. For example, alpha 184/255 = 0.7216 passes against 0.72.
bool sameColor(const QVariant& value, double red, double green, double blue, double alpha)
{
    const QColor color = value.value<QColor>();
    return qAbs(color.redF() - red) < 0.01 && qAbs(color.greenF() - green) < 0.01
        && qAbs(color.blueF() - blue) < 0.01 && qAbs(color.alphaF() - alpha) < 0.01;
}

} // namespace

// Each slot builds its own harness from settingsOptions, so no test sees another's backend
// replies, clipboard use or switch state.
class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cardsInOrderAndTermsLink_data();
    void cardsInOrderAndTermsLink();
    void subscriptionTiles_data();
    void subscriptionTiles();
    void englishCardHasNoReferralPlansOrBot();
    void summaryLoadedOnAppearOnlyWhenNoneHeld();
    void referralCopyNoteHidesAfterEachTap();
    void referralPlaceholderCopiesNothing();
    void plansSheetOpensOnlyAfterTheLoad_data();
    void plansSheetOpensOnlyAfterTheLoad();
    void devicesBotAndLogOut();
    void launchAtLoginSwitchShowsTheSystemState();
    void launchAtLoginFailureColoursTheStatus();
    void autoConnectMovesAndIsStoredAtOnce();
};

void SettingsTest::cardsInOrderAndTermsLink_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("termsPath");
    // The expected terms path depends on the language. Only the path is pinned, not the host.
    QTest::newRow("en") << "en" << "/en/terms-en";
    QTest::newRow("ru") << "ru" << "/ru/terms-ru";
}

void SettingsTest::cardsInOrderAndTermsLink()
{
    QFETCH(QString, language);
    QFETCH(QString, termsPath);
    UiHarness ui(settingsOptions(language));
    QVERIFY(openSettings(ui));

    // The same four cards top to bottom in both languages, the link last.
    const QStringList order{"subscriptionCard", "automationCard", "splitTunnelCard", "diagnosticsCard", "termsLink"};
    // Boxes are mapped into the settings screen's coordinates. previousBottom starts at -1, so the
    // first card may sit at top 0.
    QQuickItem* screen = ui.item("settingsScreen");
    qreal previousBottom = -1;
    for (const QString& name : order) {
        QQuickItem* item = qobject_cast<QQuickItem*>(ui.object(name));
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        const QRectF box = item->mapRectToItem(screen, QRectF(0, 0, item->width(), item->height()));
        // The check is strictly greater, so neighbouring items may neither overlap nor share an
        // edge.
        QVERIFY2(box.top() > previousBottom, qPrintable(name));
        // The half pixel over 760 absorbs rounding in the mapped width.
        QVERIFY2(box.width() <= 760.5, qPrintable(name));
        previousBottom = box.bottom();
    }
    // The link shows the translated terms string for the harness's language.
    QCOMPARE(ui.text("termsLink"), AppStrings::text(AppStrings::Key::termsOfUse));

    // Key items really drawn, every character in its item's own font.
    QTest::qWait(300);
    // The smallest share each item must report from drawnShare. The two switches are held only to
    // 0.02.
    const QList<std::pair<const char*, double>> drawn{
        {"subscriptionCard", 0.5}, {"tileDays", 0.5}, {"tileDevices", 0.5}, {"tilePlan", 0.5},
        {"devicesButton", 0.5}, {"launchAtLoginSwitch", 0.02}, {"autoConnectSwitch", 0.02}};
    // The failure message carries the measured share, so a near miss shows by how much it failed.
    for (const auto& [name, share] : drawn) {
        const double measured = ui.drawnShare(name);
        QVERIFY2(measured >= share, qPrintable(QStringLiteral("%1 draws %2").arg(name).arg(measured)));
    }
    QCOMPARE(ui.missingGlyphs(), QStringList());
    // Each card is clipped to its shape: no glass or glow beyond its edge.
    for (const char* card : {"subscriptionCard", "automationCard", "splitTunnelCard", "diagnosticsCard"})
        QCOMPARE(ui.partsOutside(ui.item(card)), QStringList());
    const QString suffix = language + QLatin1Char('-') + QGuiApplication::platformName();
    QVERIFY(!ui.saveScreenshot("settings-" + suffix).isEmpty());
    QCOMPARE(ui.accessibilityProblems(), QStringList());

    // The bottom cards and the link are only checked after reveal has brought the link fully into
    // the window.
    QVERIFY(reveal(ui, "termsLink"));
    for (const char* name : {"splitTunnelCard", "diagnosticsCard", "diagStatus", "termsLink"})
        QVERIFY2(ui.drawnShare(name) >= 0.02, name);
    QCOMPARE(ui.missingGlyphs(), QStringList());
    QVERIFY(!ui.saveScreenshot("settings-bottom-" + suffix).isEmpty());
    QVERIFY(ui.click("termsLink"));
    // Exactly one address is opened per click on the link.
    QCOMPARE(ui.opener().opened().size(), 1);
    const QUrl terms = ui.opener().opened().constLast();
    QCOMPARE(terms.scheme(), QStringLiteral("https"));
    QCOMPARE(terms.path(), termsPath);
    QVERIFY(!terms.host().isEmpty());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::subscriptionTiles_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

void SettingsTest::subscriptionTiles()
{
    QFETCH(QString, language);
    // Chooses which column of the table below is expected.
    const bool russian = language == "ru";
    UiHarness ui(settingsOptions(language));
    QVERIFY(openSettings(ui));

    struct Case {
        const char* name;
        QJsonObject summary;
        const char* tile;
        QString russian;
        QString english;
    };
    // Each row swaps in a new account reply and reloads it. The rows show how values are
    // formatted. " PREMIUM " still maps to Premium despite the blanks and the case. An unknown
    // code such as "pro plus" is shown upper-cased as "PRO PLUS". A code of only blanks shows "—".
    // A cap of 0 shows just the used count "1", while a cap of 3 shows "1 / 3".
    const QList<Case> cases{
        {"days 0", {{"subscription_days_left", 0}}, "tileDays", "0 дн.", "0 days"},
        {"days 12500", {{"subscription_days_left", 12500}}, "tileDays", "12500 дн.", "12500 days"},
        {"days absent", {}, "tileDays", "—", "—"},
        {"balance 150", {{"referral_balance", 150}}, "tileBalance", "150 ₽", ""},
        {"balance absent", {}, "tileBalance", "—", ""},
        {"referral 1024", {{"referral_code", 1024}}, "referralTile", "1024", ""},
        {"referral absent", {}, "referralTile", "—", ""},
        {"devices cap 0", {{"device_cap", 0}, {"used_devices", 1}}, "tileDevices", "1", "1"},
        {"devices cap 3", {{"device_cap", 3}, {"used_devices", 1}}, "tileDevices", "1 / 3", "1 / 3"},
        {"plan premium", {{"plan_code", " PREMIUM "}}, "tilePlan", "Премиум", "Premium"},
        {"plan Base", {{"plan_code", "Base"}}, "tilePlan", "Базовый", "Basic"},
        {"plan pro", {{"plan_code", "pro"}}, "tilePlan", "Pro", "Pro"},
        {"plan gold", {{"plan_code", "gold"}}, "tilePlan", "GOLD", "GOLD"},
        {"plan pro plus", {{"plan_code", "pro plus"}}, "tilePlan", "PRO PLUS", "PRO PLUS"},
        {"plan empty", {{"plan_code", ""}}, "tilePlan", "—", "—"},
        {"plan blanks", {{"plan_code", "  \n "}}, "tilePlan", "—", "—"},
        {"plan absent", {}, "tilePlan", "—", "—"},
    };
    for (const Case& row : cases) {
        const QString expected = russian ? row.russian : row.english;
        // An empty English value marks a tile the English card does not show, so that row is
        // skipped there.
        if (expected.isEmpty())
            continue; // a Russian-only tile
        // The order matters: set the reply, then run the refresh through the rig, then settle so
        // the tile has picked up the new summary before it is read.
        ui.backend().setReply("/api/client/account", summaryReply(row.summary));
        ui.rig().run(ui.viewModel().refreshAccountSummary());
        ui.settle();
        QVERIFY2(ui.isShown(row.tile), row.name);
        // On failure, the message gives the row name and the value actually shown.
        QVERIFY2(tileValue(ui, row.tile) == expected,
                 qPrintable(QStringLiteral("%1: %2").arg(row.name, tileValue(ui, row.tile))));
    }

    // Without a summary every tile shows the placeholder.
    ui.viewModel().setAccountSummary(std::nullopt);
    // Settle so the tiles pick up the cleared summary before they are read.
    ui.settle();
    for (const char* tile : {"tileDays", "tileDevices", "tilePlan"})
        QCOMPARE(tileValue(ui, tile), QStringLiteral("—"));
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::englishCardHasNoReferralPlansOrBot()
{
    UiHarness ui(settingsOptions("en"));
    QVERIFY(openSettings(ui));
    for (const char* shown : {"tileDays", "tileDevices", "tilePlan", "devicesButton", "logoutButton"})
        QVERIFY2(ui.isShown(shown), shown);
    for (const char* hidden : {"tileBalance", "referralTile", "referralCopiedNote", "plansButton", "botButton"})
        QVERIFY2(!ui.isShown(hidden), hidden);
    QCOMPARE(ui.text("logoutButton"), QStringLiteral("Log out"));

    // Three tiles: the plan sits alone in the left column of the second row.
    QQuickItem* days = ui.item("tileDays");
    QQuickItem* devices = ui.item("tileDevices");
    QQuickItem* plan = ui.item("tilePlan");
    // With three tiles, the plan tile takes the days tile's x and width, sits below it, and the
    // devices tile shares the days tile's row.
    QCOMPARE(plan->x(), days->x());
    QVERIFY(plan->y() > days->y());
    QCOMPARE(devices->y(), days->y());
    QCOMPARE(plan->width(), days->width());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::summaryLoadedOnAppearOnlyWhenNoneHeld()
{
    UiHarness ui(settingsOptions("ru"));
    // The start-up load fails, so no summary is held when the tab opens.
    ui.backend().setReply("/api/client/account", FakeBackend::Reply::json(QByteArray("{}"), 500));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // The failed start-up load leaves no summary, which is the case this test needs.
    QCOMPARE(ui.viewModel().accountSummary(), std::nullopt);

    FakeBackend::Reply slow = summaryReply({{"subscription_days_left", 9}});
    // The 300 ms delay keeps the spinner up long enough to be seen right after the click.
    slow.delay = 300ms;
    ui.backend().setReply("/api/client/account", slow);
    // Cleared so that only the load started by opening the tab is counted.
    ui.backend().clearRequests();
    QVERIFY(ui.click("tabSettings"));
    QVERIFY(ui.isShown("summarySpinner"));
    QVERIFY(UiHarness::waitUntil([&] { return tileValue(ui, "tileDays") == QStringLiteral("9 дн."); }));
    QVERIFY(UiHarness::waitUntil([&] { return !ui.isShown("summarySpinner"); }));
    // Exactly one load, even though the tab both appeared and showed the spinner.
    QCOMPARE(requestsTo(ui, "/api/client/account"), 1);

    // With a summary held, showing the tab again loads nothing.
    // (The home tab's own country load refreshes the summary; let it end.)
    QVERIFY(ui.click("tabHome"));
    // Both the busy flag and the summary loading flag must be off. Otherwise a refresh started
    // from the home tab could land after the clear below and be counted.
    QVERIFY(UiHarness::waitUntil([&] {
        return !ui.viewModel().isBusy() && !ui.viewModel().accountSummaryLoading();
    }));
    ui.backend().clearRequests();
    QVERIFY(ui.click("tabSettings"));
    // 500 ms on the virtual clock plus 400 ms of real time give any load the tab might start a
    // chance to be sent. The count must still be 0.
    ui.advance(500ms);
    QTest::qWait(400);
    QCOMPARE(requestsTo(ui, "/api/client/account"), 0);
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::referralCopyNoteHidesAfterEachTap()
{
    UiHarness ui(settingsOptions("ru"));
    ui.backend().setReply("/api/client/account", summaryReply({{"referral_code", 1024}}));
    QVERIFY(openSettings(ui));
    QCOMPARE(tileValue(ui, "referralTile"), QStringLiteral("1024"));
    QVERIFY(!ui.isShown("referralCopiedNote"));

    // The tap copies the code and raises the toast flag at once. The note's visibility follows and
    // is waited for.
    QVERIFY(ui.click("referralTile"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1024"));
    QVERIFY(ui.rootProperty("showReferralCopiedToast").toBool());
    QVERIFY(UiHarness::waitUntil([&] { return ui.isShown("referralCopiedNote"); }));
    QCOMPARE(ui.text("referralCopiedNote"), AppStrings::text(AppStrings::Key::referralCopied));

    // A second tap 1.0 s later: the first tap's hide still ends the note at
    // 1.8 s, and the second one's hide at 2.8 s changes nothing.
    ui.advance(1000ms);
    // The second tap comes at virtual 1.0 s.
    QVERIFY(ui.click("referralTile"));
    // Now at 1.7 s the flag is still set. One more 100 ms step reaches the first tap's 1.8 s hide.
    ui.advance(700ms);
    QVERIFY(ui.rootProperty("showReferralCopiedToast").toBool());
    ui.advance(100ms);
    QVERIFY(!ui.rootProperty("showReferralCopiedToast").toBool());
    QVERIFY(UiHarness::waitUntil([&] { return !ui.isShown("referralCopiedNote"); }));
    // At 2.8 s, when the second tap's hide runs, the flag is already off and stays off.
    ui.advance(1000ms);
    QVERIFY(!ui.rootProperty("showReferralCopiedToast").toBool());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::referralPlaceholderCopiesNothing()
{
    UiHarness ui(settingsOptions("ru"));
    ui.backend().setReply("/api/client/account", summaryReply({}));
    QVERIFY(openSettings(ui));
    // The clipboard is seeded so that any copy, even of an empty or placeholder text, would be
    // detected.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QCOMPARE(tileValue(ui, "referralTile"), QStringLiteral("—"));
    QVERIFY(ui.click("referralTile"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // No toast is raised when nothing was copied.
    QVERIFY(!ui.rootProperty("showReferralCopiedToast").toBool());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::plansSheetOpensOnlyAfterTheLoad_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("leaveTab");
    QTest::newRow("load succeeds") << 200 << false;
    QTest::newRow("load fails") << 500 << false;
    QTest::newRow("the tab is left while loading") << 200 << true;
}

void SettingsTest::plansSheetOpensOnlyAfterTheLoad()
{
    QFETCH(int, status);
    QFETCH(bool, leaveTab);
    UiHarness ui(settingsOptions("ru"));
    QVERIFY(openSettings(ui));

    // A 200 reply carries an empty plan list. Any other status replies with "{}" and that status.
    FakeBackend::Reply slow = status == 200
        ? FakeBackend::Reply::json(QByteArray(R"({"ok":true,"plans":[]})"))
        : FakeBackend::Reply::json(QByteArray("{}"), status);
    slow.delay = 400ms;
    ui.backend().setReply("/api/client/plans", slow);
    ui.backend().clearRequests();
    // Counts transitions of plansLoading to false, that is, loads that ended. The client is the
    // connection's context, so the lambda stops firing when the view model is destroyed.
    int loadsEnded = 0;
    ClientViewModel& client = ui.viewModel();
    QObject::connect(&client, &ClientViewModel::plansLoadingChanged, &client, [&] {
        loadsEnded += client.plansLoading() ? 0 : 1;
    });
    // Two quick taps run two loads; nothing opens before the first returns.
    QVERIFY(ui.click("plansButton"));
    QVERIFY(ui.click("plansButton"));
    QTest::qWait(200);
    // At 200 ms both requests have gone out, but neither 400 ms reply has arrived.
    QCOMPARE(requestsTo(ui, "/api/client/plans"), 2);
    QVERIFY(!ui.rootProperty("showPlansSheet").toBool());
    // The load belongs to no screen: the sheet opens also after the card went.
    if (leaveTab)
        QVERIFY(ui.click("tabHome"));
    QVERIFY(UiHarness::waitUntil([&] { return ui.rootProperty("showPlansSheet").toBool(); }));
    // The sheet only opens after at least one load has ended.
    QVERIFY(loadsEnded >= 1);
    // The second load ends too before the window goes. The opened sheet
    // finds no plans and loads a third time, which may end within the same
    // wait on a loaded machine.
    QVERIFY(UiHarness::waitUntil([&] { return loadsEnded >= 2; }));
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::devicesBotAndLogOut()
{
    UiHarness ui(settingsOptions("ru"));
    QVERIFY(openSettings(ui));

    QVERIFY(ui.click("devicesButton"));
    // The sheet flag is set during the click itself, so no wait is needed.
    QVERIFY(ui.rootProperty("showDevicesSheet").toBool());
    // Closed through the root property, so the following clicks start with no sheet up.
    ui.setRootProperty("showDevicesSheet", false);
    ui.settle();

    QVERIFY(ui.click("botButton"));
    // Opening the bot link happens later, so the test waits until an address is recorded.
    QVERIFY(UiHarness::waitUntil([&] { return !ui.opener().opened().isEmpty(); }));
    QCOMPARE(ui.opener().opened().constLast().scheme(), QStringLiteral("https"));

    QCOMPARE(ui.text("logoutButton"), QStringLiteral("Выйти"));
    QVERIFY(ui.click("logoutButton"));
    // Log out returns to the welcome screen and leaves the view model without an API key.
    QVERIFY(UiHarness::waitUntil([&] { return ui.isShown("welcomeScreen"); }));
    QVERIFY(!ui.viewModel().hasAPIKey());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::launchAtLoginSwitchShowsTheSystemState()
{
    UiHarness ui(settingsOptions("en"));
    QVERIFY(openSettings(ui));
    const QString off = AppStrings::text(AppStrings::Key::launchAtLoginStatusOff);
    QVERIFY(!ui.property("launchAtLoginSwitch", "on").toBool());

    // The system takes the registration but reports it as still needing
    // approval: the click asked for "on", yet the switch stays off.
    ui.loginItem().setStatusAfterRegister(LoginItemStatus::requiresApproval);
    // The register call is made, but because the reported status is not enabled, neither "on" nor
    // "checked" turns true, and the status keeps the off text.
    QVERIFY(ui.click("launchAtLoginSwitch"));
    ui.settle();
    QVERIFY(ui.loginItem().log().contains(QStringLiteral("register")));
    QVERIFY(!ui.property("launchAtLoginSwitch", "on").toBool());
    QVERIFY(!ui.property("launchAtLoginSwitch", "checked").toBool());
    QCOMPARE(ui.text("launchAtLoginStatus"), off);

    // Enabled by the system: the switch follows the view model.
    ui.loginItem().setStatusAfterRegister(LoginItemStatus::enabled);
    QVERIFY(ui.click("launchAtLoginSwitch"));
    // Here the switch only turns on once the view model reports the enabled state, so the test
    // waits for it.
    QVERIFY(UiHarness::waitUntil([&] { return ui.property("launchAtLoginSwitch", "on").toBool(); }));
    QCOMPARE(ui.text("launchAtLoginStatus"), AppStrings::text(AppStrings::Key::launchAtLoginStatusOn));
    // The normal status colour is white at alpha 0.72.
    QVERIFY(sameColor(ui.property("launchAtLoginStatus", "color"), 1, 1, 1, 0.72));

    QVERIFY(ui.click("launchAtLoginSwitch"));
    QVERIFY(UiHarness::waitUntil([&] { return !ui.property("launchAtLoginSwitch", "on").toBool(); }));
    // Turning the switch off makes exactly one unregister call.
    QCOMPARE(ui.loginItem().log().filter(QStringLiteral("unregister")).size(), 1);
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::launchAtLoginFailureColoursTheStatus()
{
    UiHarness ui(settingsOptions("en"));
    QVERIFY(openSettings(ui));
    // The failure is set before the click, so the register attempt itself reports it.
    ui.loginItem().setRegisterFailure(QStringLiteral("The autostart folder is read-only"));

    QVERIFY(ui.click("launchAtLoginSwitch"));
    QVERIFY(UiHarness::waitUntil([&] { return ui.isShown("errorBannerMessage"); }));
    // The banner prefixes the system's reason with the failure sentence.
    QCOMPARE(ui.text("errorBannerMessage"),
             QStringLiteral("Failed to update launch at login: The autostart folder is read-only"));
    // The status line is the error string, then ": ", then the same reason.
    QCOMPARE(ui.text("launchAtLoginStatus"), AppStrings::text(AppStrings::Key::launchAtLoginStatusError)
                                                 + QStringLiteral(": The autostart folder is read-only"));
    // A failure turns the status colour to an opaque (1, 0.74, 0.74), and the switch stays off.
    QVERIFY(sameColor(ui.property("launchAtLoginStatus", "color"), 1.0, 0.74, 0.74, 1));
    QVERIFY(!ui.property("launchAtLoginSwitch", "on").toBool());

    // The error text anywhere but at the start is no failure report.
    ui.viewModel().setLaunchAtLoginStatusMessage(
        "Note: " + AppStrings::text(AppStrings::Key::launchAtLoginStatusError));
    ui.settle();
    // With the error string not at the start, the colour returns to the normal white at 0.72.
    QVERIFY(sameColor(ui.property("launchAtLoginStatus", "color"), 1, 1, 1, 0.72));
    EXPECT_NO_WARNINGS(ui);
}

void SettingsTest::autoConnectMovesAndIsStoredAtOnce()
{
    UiHarness ui(settingsOptions("en"));
    QVERIFY(openSettings(ui));
    QVERIFY(!ui.property("autoConnectSwitch", "on").toBool());
    QVERIFY(ui.click("autoConnectSwitch"));
    // The switch moves during the click, with no wait.
    QVERIFY(ui.property("autoConnectSwitch", "on").toBool());
    // A fresh UserDefaults opened on the default path already reads true, so the value is stored
    // at the moment of the click.
    QCOMPARE(UserDefaults(UserDefaults::defaultPath()).boolean(QStringLiteral("auto_connect_last_location_on_launch")),
             true);
    // The second click turns the switch back off. The stored value is not checked again here.
    QVERIFY(ui.click("autoConnectSwitch"));
    QVERIFY(!ui.property("autoConnectSwitch", "on").toBool());
    EXPECT_NO_WARNINGS(ui);
}

// QTEST_MAIN creates the application object that the window and the clipboard need.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
