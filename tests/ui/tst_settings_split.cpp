// The split-tunnel editor and the diagnostics card on the real root window
// and client state: adding and removing sites, the disabled look, the mode
// segments, Return in the site field, the edits surviving a tray Quit, and
// the diagnostics tiles before and while a tunnel is up.
#include "SettingsFixture.h"

#include "AppShell.h"
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "TrayController.h"
#include "UserDefaults.h"

#include <QJsonValue>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Lays the window out now: a change made from the test is laid out with the
// next frame, and a click needs the items where they will be drawn.
void layOut(UiHarness& ui)
{
    ui.settle();
    ui.grab();
}

// Scrolls the settings column to the item (it takes the keyboard focus).
void reveal(UiHarness& ui, const QString& name)
{
    layOut(ui);
    // The first layOut puts the item where it will be drawn before it takes focus; the second lets
    // the scroll caused by the focus land before a click.
    if (QQuickItem* item = ui.item(name))
        item->forceActiveFocus(Qt::TabFocusReason);
    layOut(ui);
}

// Lets the switches and the banner finish moving before a picture.
QString screenshot(UiHarness& ui, const QString& name)
{
    QTest::qWait(400);
    return ui.saveScreenshot(name);
}

QStringList chipTexts(const UiHarness& ui)
{
    QStringList texts;
    // Chips are named splitChip_0, splitChip_1 and so on; the loop stops at the first index with
    // no object, so it reads the chips in order up to the first gap.
    for (int i = 0; QObject* chip = ui.object(QStringLiteral("splitChip_%1").arg(i)); ++i)
        texts << chip->property("text").toString();
    return texts;
}

QString validationText()
{
    // The text is read in the language currently in force, so it matches the banner in any
    // language.
    return AppStrings::text(AppStrings::Key::splitValidationError);
}

QJsonValue stored(const QString& key)
{
    // The stored file is read fresh on each call, so the value shows what was saved to disk and
    // not what the view model holds. An absent key gives a null QJsonValue, whose string is empty.
    return UserDefaults(UserDefaults::defaultPath()).object(key).value_or(QJsonValue());
}

} // namespace

class SettingsSplitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addSites_data();
    void addSites();
    void typedSitesAreAdded();
    void chipsShowTheListAndRemoveEveryEqualEntry();
    void switchedOffLookAndModeSegments();
    void returnInTheSiteFieldOnlyEndsEditing();
    void tapOnAnEmptySpotEndsEditing();
    void editsSurviveATrayQuit();
    void diagnosticsBeforeAnyConnect();
    void diagnosticsWhileConnected();
};

void SettingsSplitTest::addSites_data()
{
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refused");

    // These are the same cases as the rule tests, this time driven through the window. A refused
    // row expects the stored text to be unchanged.
    QTest::newRow("case, comma and space, CIDR, line break")
        << "" << "Example.COM, 10.0.0.0/8\nFoo.org" << "example.com,10.0.0.0/8,foo.org" << false;
    QTest::newRow("separators only") << "a.com" << " ,\n, \r\n" << "a.com" << true;
    QTest::newRow("same host twice") << "" << "new.com NEW.com" << "new.com" << false;
    QTest::newRow("listed host in capitals rewrites the list")
        << " A.com\nb.com ,," << "A.COM" << "a.com,b.com" << false;
    QTest::newRow("three words") << "" << "one two three" << "one,two,three" << false;
    QTest::newRow("a tab inside a piece") << "" << "a\tb c" << "a\tb,c" << false;
    QTest::newRow("line and paragraph separators, next line")
        << "" << QString::fromUtf16(u"x\u2028y\u2029z\u0085w") << "x,y,z,w" << false;
    QTest::newRow("stored duplicates stay") << "a,a" << "b" << "a,a,b" << false;
}

void SettingsSplitTest::addSites()
{
    QFETCH(QString, storedText);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, refused);

    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    ui.viewModel().setSplitTunnelSitesText(storedText);
    // The error is set first so that a successful add proves the error is cleared.
    ui.viewModel().setLastError(QStringLiteral("an earlier error"));
    reveal(ui, "splitSwitch");
    // The switch is turned on because the field and Add are disabled while it is off.
    QVERIFY(ui.click("splitSwitch"));
    QVERIFY(ui.viewModel().splitTunnelEnabled());

    // Setting the root property directly passes blanks and Unicode breaks to the rule exactly as
    // given, with no typing involved.
    ui.setRootProperty("newSplitSiteText", input);
    reveal(ui, "splitAddButton");
    QVERIFY(ui.click("splitAddButton"));

    QCOMPARE(ui.viewModel().splitTunnelSitesText(), expected);
    if (refused) {
        // A refusal shows the validation text and leaves the input in both the field and the root
        // property, so it can be corrected.
        QCOMPARE(ui.viewModel().lastError(), std::optional<QString>(validationText()));
        QCOMPARE(ui.text("splitSiteField"), input);
        QCOMPARE(ui.rootProperty("newSplitSiteText").toString(), input);
    } else {
        QCOMPARE(ui.viewModel().lastError(), std::nullopt);
        QCOMPARE(ui.text("splitSiteField"), QString());
        // Chips show the stored text split at its commas.
        QCOMPARE(chipTexts(ui), expected.split(u','));
    }
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::typedSitesAreAdded()
{
    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    reveal(ui, "splitSwitch");
    QVERIFY(ui.click("splitSwitch"));
    QVERIFY(ui.typeInto("splitSiteField", "Example.com, VPN.example.org"));
    // The root property follows the field's typed text, unchanged.
    QCOMPARE(ui.rootProperty("newSplitSiteText").toString(), QStringLiteral("Example.com, VPN.example.org"));
    QVERIFY(ui.click("splitAddButton"));
    // Both entries are lowercased and the space after the comma is dropped.
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QStringLiteral("example.com,vpn.example.org"));
    QCOMPARE(chipTexts(ui), QStringList({"example.com", "vpn.example.org"}));
    QCOMPARE(ui.text("splitSiteField"), QString());

    // An input of blanks only raises the validation text in the banner.
    QVERIFY(ui.typeInto("splitSiteField", "  "));
    QVERIFY(ui.click("splitAddButton"));
    QVERIFY(ui.isShown("errorBannerMessage"));
    QCOMPARE(ui.text("errorBannerMessage"), validationText());
    QCOMPARE(ui.text("splitSiteField"), QStringLiteral("  "));

    // A non-empty path means the screenshot was saved.
    QVERIFY(!screenshot(ui, "settings-split-en").isEmpty());
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::chipsShowTheListAndRemoveEveryEqualEntry()
{
    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    // The raw text mixes blanks, a line break, empty pieces, an entry with an inner space and a
    // case duplicate of foo.org.
    const QString raw = QStringLiteral(" Example.COM\nfoo.org ,, my site.com,FOO.org");
    ui.viewModel().setSplitTunnelSitesText(raw);
    ui.viewModel().setSplitTunnelEnabled(true);
    ui.viewModel().setLastError(QStringLiteral("kept"));
    layOut(ui);

    // Shown parsed; the stored text stays as it was until an edit.
    QCOMPARE(chipTexts(ui), QStringList({"example.com", "foo.org", "my site.com", "foo.org"}));
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), raw);
    // All four chips must be visible for the row comparisons below.
    QVERIFY(ui.isShown("splitChip_3"));

    // The grid's columns follow its width: one row wide, two columns narrow.
    const auto row = [&](int chip) { return ui.item(QStringLiteral("splitChip_%1").arg(chip))->y(); };
    QCOMPARE(row(3), row(0));
    const int fullWidth = ui.window()->width();
    // At a width of 480 the grid holds two columns, so chips 0 and 1 form the first row and chips
    // 2 and 3 the second.
    ui.window()->resize(480, ui.window()->height());
    layOut(ui);
    QCOMPARE(row(1), row(0));
    QVERIFY(row(2) > row(0));
    QCOMPARE(row(3), row(2));
    // The full width is restored so that later clicks find the chips where the wide layout puts
    // them.
    ui.window()->resize(fullWidth, ui.window()->height());

    reveal(ui, "splitChip_1");
    QVERIFY(ui.click("splitChip_1"));
    // Clicking foo.org removes both of its entries and rewrites the stored text in normalised
    // form. The earlier error "kept" stays, because removing a site does not touch errors.
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QStringLiteral("example.com,my site.com"));
    QCOMPARE(ui.viewModel().lastError(), std::optional<QString>(QStringLiteral("kept")));

    // An entry with a space inside goes as a whole.
    layOut(ui);
    // After each removal the chips are laid out again, so index 1 now names "my site.com".
    QVERIFY(ui.click("splitChip_1"));
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QStringLiteral("example.com"));
    layOut(ui);
    QVERIFY(ui.click("splitChip_0"));
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QString());
    QCOMPARE(chipTexts(ui), QStringList());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::switchedOffLookAndModeSegments()
{
    UiHarness ui(settingsOptions("ru"));
    QVERIFY(openSettings(ui));
    ui.viewModel().setSplitTunnelSitesText(QStringLiteral("a.com"));
    ui.settle();
    // The mode starts at 0, which lights no segment.
    QCOMPARE(int(ui.viewModel().splitTunnelMode()), 0);
    reveal(ui, "splitSwitch");

    // Each entry gives an item's expected enabled state and opacity while the switch is off.
    struct Look {
        const char* name;
        bool enabled;
        double opacity;
    };
    // Switched off: the picker and the field are disabled but not dimmed,
    // Add and the chips are dimmed, the switch stays usable.
    const QList<Look> off{{"splitSwitch", true, 1.0}, {"splitModeInclude", false, 1.0},
                          {"splitModeExclude", false, 1.0}, {"splitSiteField", false, 1.0},
                          {"splitAddButton", false, 0.55}, {"splitChip_0", false, 0.55}};
    for (const Look& look : off) {
        QQuickItem* item = ui.item(look.name);
        QVERIFY2(item, look.name);
        QVERIFY2(item->isEnabled() == look.enabled, look.name);
        QVERIFY2(qFuzzyCompare(item->opacity(), look.opacity), look.name);
    }
    QCOMPARE(ui.text("splitChip_0"), QStringLiteral("a.com"));

    // Mode 0: no segment lit, also once the switch is on.
    QVERIFY(ui.click("splitSwitch"));
    QVERIFY(ui.viewModel().splitTunnelEnabled());
    QCOMPARE(int(ui.viewModel().splitTunnelMode()), 0);
    // With the switch on, Add and the chip become enabled and fully opaque.
    for (const char* name : {"splitAddButton", "splitChip_0"})
        QVERIFY2(ui.item(name)->isEnabled() && qFuzzyCompare(ui.item(name)->opacity(), 1.0), name);
    QVERIFY(!ui.property("splitModeInclude", "lit").toBool());
    QVERIFY(!ui.property("splitModeExclude", "lit").toBool());

    QVERIFY(ui.click("splitModeExclude"));
    // Exclude sets mode 2 and Include sets mode 1; only the segment of the current mode is lit.
    QCOMPARE(int(ui.viewModel().splitTunnelMode()), 2);
    QVERIFY(ui.property("splitModeExclude", "lit").toBool());
    QVERIFY(!ui.property("splitModeInclude", "lit").toBool());
    QVERIFY(ui.click("splitModeInclude"));
    QCOMPARE(int(ui.viewModel().splitTunnelMode()), 1);
    QVERIFY(ui.property("splitModeInclude", "lit").toBool());

    // The switch and the mode leave each other alone.
    QVERIFY(ui.click("splitSwitch"));
    QVERIFY(!ui.viewModel().splitTunnelEnabled());
    QCOMPARE(int(ui.viewModel().splitTunnelMode()), 1);
    QVERIFY(ui.property("splitModeInclude", "lit").toBool());
    QVERIFY(!screenshot(ui, "settings-split-off-ru").isEmpty());
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::returnInTheSiteFieldOnlyEndsEditing()
{
    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    ui.viewModel().setSplitTunnelEnabled(true);
    reveal(ui, "splitSiteField");
    QVERIFY(ui.typeInto("splitSiteField", "a.com"));
    QVERIFY(ui.item("splitSiteField")->hasActiveFocus());

    ui.pressKey(Qt::Key_Return);
    // Return only drops focus: nothing is added, the field keeps "a.com" and no error is raised.
    QVERIFY(!ui.item("splitSiteField")->hasActiveFocus());
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QString());
    QCOMPARE(ui.text("splitSiteField"), QStringLiteral("a.com"));
    QCOMPARE(ui.viewModel().lastError(), std::nullopt);
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::tapOnAnEmptySpotEndsEditing()
{
    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    ui.viewModel().setSplitTunnelEnabled(true);
    reveal(ui, "splitSiteField");
    // Beside the card column, over the scrolling settings page.
    for (const QPoint spot : {QPoint(20, 300), QPoint(1100, 520), QPoint(40, 790)}) {
        QVERIFY(ui.click("splitSiteField"));
        QVERIFY(ui.item("splitSiteField")->hasActiveFocus());
        ui.clickAt(spot);
        // On failure, the message names the spot that did not end editing.
        QVERIFY2(!ui.item("splitSiteField")->hasActiveFocus(), qPrintable(QStringLiteral("%1,%2").arg(spot.x()).arg(spot.y())));
    }

    // The button and the tabs work as before.
    QVERIFY(ui.typeInto("splitSiteField", "a.com"));
    // The field loses focus before Add is clicked, which shows that Add still reads the field's
    // text.
    ui.clickAt(QPoint(20, 300));
    QVERIFY(ui.click("splitAddButton"));
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QStringLiteral("a.com"));
    QVERIFY(ui.click("tabHome"));
    // tabHome selects tab 0.
    QCOMPARE(ui.rootProperty("selectedTab").toInt(), 0);
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::editsSurviveATrayQuit()
{
    UiHarness ui(settingsOptions());
    QVERIFY(openSettings(ui));
    reveal(ui, "splitSwitch");
    QVERIFY(ui.click("splitSwitch"));
    QVERIFY(ui.click("splitModeExclude"));
    // Three sites are added, so chip 2 is c.net and removing it leaves the first two.
    ui.setRootProperty("newSplitSiteText", QStringLiteral("Example.com, b.org c.net"));
    QVERIFY(ui.click("splitAddButton"));
    layOut(ui);
    QVERIFY(ui.click("splitChip_2"));
    QCOMPARE(ui.viewModel().splitTunnelSitesText(), QStringLiteral("example.com,b.org"));
    // The edits live in memory only so far.
    QVERIFY(stored(QStringLiteral("split_tunnel_sites")).toString() != QStringLiteral("example.com,b.org"));

    // The tray's quit action saves the in-memory split settings to disk and requests one quit.
    ui.shell().tray().trigger(QStringLiteral("quit"));
    QCOMPARE(ui.quitRequests(), 1);
    QCOMPARE(stored(QStringLiteral("split_tunnel_sites")).toString(), QStringLiteral("example.com,b.org"));
    QCOMPARE(stored(QStringLiteral("split_tunnel_enabled")).toBool(), true);
    // Mode 2 is the one chosen with Exclude above.
    QCOMPARE(stored(QStringLiteral("split_tunnel_mode")).toInt(), 2);
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::diagnosticsBeforeAnyConnect()
{
    UiHarness ui(settingsOptions());
    // The country list is held back, so the status is still the first one.
    FakeBackend::Reply slow = FakeBackend::Reply::json(
        QByteArray(R"({"ok":true,"options":[{"country":"DE","protocols":["awg"]}]})"));
    // The 800 ms delay keeps the first status on screen while the tiles are read before
    // waitForStartup.
    slow.delay = 800ms;
    ui.backend().setReply("/api/client/session", slow);
    QVERIFY(ui.start());
    // Tab 1 is the settings tab, where the diagnostics card is.
    ui.setRootProperty("selectedTab", 1);
    ui.settle();
    reveal(ui, "diagExternalIP");
    QCOMPARE(ui.property("diagStatus", "value").toString(), QStringLiteral("Disconnected"));
    QCOMPARE(ui.property("diagVpnActive", "value").toString(), QStringLiteral("No"));
    // Before any load, the device code, country and external IP tiles show the dash.
    QCOMPARE(ui.property("diagDeviceCode", "value").toString(), QStringLiteral("—"));
    QCOMPARE(ui.property("diagCountry", "value").toString(), QStringLiteral("—"));
    QCOMPARE(ui.property("diagExternalIP", "value").toString(), QStringLiteral("—"));
    QVERIFY(ui.waitForStartup());
    // The home tab's own load may be the one that answers.
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().selectedCountry().isEmpty(); }));

    // After the load: the status follows, the first country is chosen.
    QCOMPARE(ui.property("diagStatus", "value").toString(), ui.viewModel().statusText());
    QCOMPARE(ui.property("diagCountry", "value").toString(), QStringLiteral("Germany"));
    // Only an empty country shows the placeholder; blanks are a name.
    ui.viewModel().setSelectedCountry(QStringLiteral("   "));
    ui.settle();
    QCOMPARE(ui.property("diagCountry", "value").toString(), QString());
    // An empty device code is shown empty, not as the placeholder.
    ui.viewModel().setDeviceCode(QString());
    ui.settle();
    QCOMPARE(ui.property("diagDeviceCode", "value").toString(), QString());
    EXPECT_NO_WARNINGS(ui);
}

void SettingsSplitTest::diagnosticsWhileConnected()
{
    UiHarness::Options options = settingsOptions();
    // This connect runs with the virtual clock off and installProvider on, unlike the default
    // settings options.
    options.virtualClock = false;
    options.installProvider = true;
    UiHarness ui(options);
    QVERIFY(openSettings(ui));

    // The rig drives connect until it finishes; the failure message shows the last error, or the
    // status when there is none.
    ui.rig().run(ui.viewModel().connect());
    QVERIFY2(ui.viewModel().tunnelStatus().connected, qPrintable(ui.viewModel().lastError().value_or(ui.viewModel().statusText())));
    QVERIFY(ui.viewModel().deviceCode().has_value());
    ui.settle();
    reveal(ui, "diagExternalIP");
    QCOMPARE(ui.property("diagVpnActive", "value").toString(), QStringLiteral("Yes"));
    QCOMPARE(ui.property("diagDeviceCode", "value").toString(), *ui.viewModel().deviceCode());
    QCOMPARE(ui.property("diagStatus", "value").toString(), AppStrings::text(AppStrings::Key::connected));
    // The external IP tile shows the address the rig echoes back.
    QCOMPARE(ui.property("diagExternalIP", "value").toString(), QString::fromLatin1(EndToEndRig::kEchoedAddress));
    QVERIFY(!screenshot(ui, "settings-connected-en").isEmpty());

    ui.rig().run(ui.viewModel().disconnect());
    ui.settle();
    QCOMPARE(ui.property("diagVpnActive", "value").toString(), QStringLiteral("No"));
    // After disconnect the device code tile goes back to the dash, while an empty code set
    // directly, as in diagnosticsBeforeAnyConnect, shows empty.
    QCOMPARE(ui.property("diagDeviceCode", "value").toString(), QStringLiteral("—"));
    EXPECT_NO_WARNINGS(ui);
}

// QTEST_MAIN builds a full application, which the real root window needs.
QTEST_MAIN(SettingsSplitTest)
#include "tst_settings_split.moc"
