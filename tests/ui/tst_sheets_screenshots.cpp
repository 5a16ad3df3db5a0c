// Pictures of the devices sheet, its rename dialog, the plans sheet and the
// location sheet in both languages, under the platform the test runs on
// (offscreen with the software renderer, or Xvfb with OpenGL). Each key item
// must really be drawn, every character shown must come from its item's
// font, each sheet draws its rounded shape alone and each card stays within
// its own.
#include "ClientViewModel.h"
#include "tst_sheets_support.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>

using namespace sheets;

class SheetScreenshotsTest : public QObject {
    Q_OBJECT

private:
    // Finds the named item inside the card. It fails, naming card/name, unless that item exists
    // and is visible, and then compares its text property with the expected text.
    static void checkCardItem(UiHarness& ui, const QString& card, const QString& name, const QString& text)
    {
        QQuickItem* item = descendant(ui.item(card), name);
        QVERIFY2(item && item->isVisible(), qPrintable(card + QLatin1Char('/') + name));
        QCOMPARE(item->property("text").toString(), text);
    }
    // One device record as the /api/client/devices reply carries it. The status text follows
    // active ("active" or "free"), and last_seen_at is the same for every device.
    static QJsonObject device(const QString& code, const QString& name, bool active, bool isCurrent)
    {
        return {{QStringLiteral("device_code"), code}, {QStringLiteral("name"), name},
                {QStringLiteral("active"), active},    {QStringLiteral("status"), active ? "active" : "free"},
                {QStringLiteral("is_current"), isCurrent}, {QStringLiteral("last_seen_at"), "2026-12-12T09:41:00Z"}};
    }

    // The sheet draws its rounded shape alone: its background leaves the
    // corners beyond the rounding clear and covers the middle.
    static void checkRoundedSheet(UiHarness& ui, const QString& sheet)
    {
        // Renders the sheet's background item by itself, so no other item can fill the corners
        // being checked.
        auto* background = ui.object(sheet)->property("background").value<QQuickItem*>();
        const QImage image = ui.renderAlone(background);
        QVERIFY2(!image.isNull(), qPrintable(sheet));
        const int right = image.width() - 1;
        const int bottom = image.height() - 1;
        // The four extreme corners and two points two pixels inside them must be fully
        // transparent, which needs a corner radius of more than two pixels. The centre and the
        // middle of the top edge must be fully opaque.
        for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom),
                                    QPoint(2, 2), QPoint(right - 2, bottom - 2)})
            QVERIFY2(qAlpha(image.pixel(corner)) == 0, qPrintable(sheet));
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, 0)), 255);
    }
    // A card's glass and glow stay within the card: every card is clipped
    // to its rounded shape.
    static void checkCardsClipped(UiHarness& ui, const QStringList& cards)
    {
        // partsOutside names the parts of a card that reach beyond it. The failure message lists
        // them after the card's name.
        for (const QString& card : cards)
            QVERIFY2(ui.partsOutside(ui.item(card)).isEmpty(), qPrintable(card + QLatin1String(": ")
                                                                          + ui.partsOutside(ui.item(card)).join(u',')));
    }

private Q_SLOTS:
    void sheets_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void sheets()
    {
        QFETCH(QString, language);
        const bool russian = language == QLatin1String("ru");
        // Chooses the expected Russian or English text for the row's language.
        const auto pick = [russian](const char* ru, const char* en) {
            return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en);
        };
        UiHarness::Options options = signedIn(language);
        options.installProvider = false;
        UiHarness ui(options);
        // Set before start, so the devices the sheet loads are these three: the current active
        // one, another active one, and an inactive one.
        ui.backend().setReply(
            "/api/client/devices",
            FakeBackend::Reply::json(QJsonObject{
                {QStringLiteral("ok"), true},
                {QStringLiteral("devices"),
                 QJsonArray{device(QStringLiteral("dc-7f3a9c2e5b1d"), QStringLiteral("MacBook"), true, true),
                            device(QStringLiteral("dc-41be09d7aa20"), QStringLiteral("Рабочий"), true, false),
                            device(QStringLiteral("dc-office"), QStringLiteral("Office"), false, false)}}}));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        // Screenshot names carry both the language and the platform, so runs under different
        // platforms keep separate files.
        const QString suffix = language + QLatin1Char('-') + QGuiApplication::platformName();

        ui.setRootProperty("showDevicesSheet", true);
        // Waits for the last card to show, then grabs a fresh frame for the drawn checks that
        // follow.
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("deviceCard_dc-office")); }));
        ui.grab();
        QVERIFY_DRAWN(ui, QStringLiteral("devicesSheet"), 0.9);
        QVERIFY_DRAWN(ui, QStringLiteral("deviceCard_dc-7f3a9c2e5b1d"), 0.8);
        checkCardItem(ui, QStringLiteral("deviceCard_dc-7f3a9c2e5b1d"), QStringLiteral("deviceKind"),
                      pick("Это устройство", "This device"));
        checkCardItem(ui, QStringLiteral("deviceCard_dc-41be09d7aa20"), QStringLiteral("deviceKind"),
                      pick("Другое устройство", "Other device"));
        checkCardItem(ui, QStringLiteral("deviceCard_dc-office"), QStringLiteral("deviceStatus"),
                      pick("Ключ свободен для использования", "Key is free to use"));
        checkCardItem(ui, QStringLiteral("deviceCard_dc-office"), QStringLiteral("releaseButton"),
                      pick("Освободить", "Release"));
        QVERIFY_DRAWN(ui, QStringLiteral("devicesReadyButton"), 0.3);
        // Every character on the devices sheet must exist in its item's font in both languages.
        QCOMPARE(ui.missingGlyphs(), QStringList());
        checkRoundedSheet(ui, QStringLiteral("devicesSheet"));
        checkCardsClipped(ui, {QStringLiteral("deviceCard_dc-7f3a9c2e5b1d"), QStringLiteral("deviceCard_dc-office")});
        QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-devices-") + suffix).isEmpty());

        // Renames the second device. Its field must open holding the Cyrillic name in both
        // languages.
        QVERIFY(ui.click(descendant(ui.item(QStringLiteral("deviceCard_dc-41be09d7aa20")), QStringLiteral("renameButton"))));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("renameDialog")); }));
        QVERIFY_DRAWN(ui, QStringLiteral("renameDialog"), 0.9);
        QCOMPARE(ui.text(QStringLiteral("renameField")), QStringLiteral("Рабочий"));
        QCOMPARE(ui.text(QStringLiteral("renameSave")), pick("Сохранить", "Save"));
        QCOMPARE(ui.missingGlyphs(), QStringList());
        QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-rename-") + suffix).isEmpty());
        // The rename alert is closed before the devices sheet, so the plans sheet opens with
        // nothing above it.
        ui.setRootProperty("showRenameDeviceAlert", false);
        ui.setRootProperty("showDevicesSheet", false);

        // The demo account's plans: basic (the account's plan) and an
        // upgrade to pro, each with four cycles.
        ui.setRootProperty("showPlansSheet", true);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("planCard_pro")); }));
        ui.grab();
        QVERIFY_DRAWN(ui, QStringLiteral("plansSheet"), 0.9);
        QVERIFY_DRAWN(ui, QStringLiteral("planCard_basic"), 0.8);
        QVERIFY_DRAWN(ui, QStringLiteral("currentBadge"), 0.5);
        QVERIFY_DRAWN(ui, QStringLiteral("priceBlock"), 0.01); // the plain row: the amount alone
        QVERIFY_DRAWN(ui, QStringLiteral("buyButton"), 0.8);
        QVERIFY_DRAWN(ui, QStringLiteral("plansReadyButton"), 0.3);
        checkCardItem(ui, QStringLiteral("planCard_basic"), QStringLiteral("currentBadge"), pick("Текущий", "Current"));
        // The 3-month chip of the basic plan carries the -5% suffix, so the demo data has a
        // positive discount for that cycle.
        checkCardItem(ui, QStringLiteral("planCard_basic"), QStringLiteral("cycleChip_3"), pick("3м (-5%)", "3 mo (-5%)"));
        checkCardItem(ui, QStringLiteral("planCard_pro"), QStringLiteral("priceTitle"),
                      pick("Доплата за апгрейд", "Upgrade payment"));
        QCOMPARE(ui.missingGlyphs(), QStringList());
        checkRoundedSheet(ui, QStringLiteral("plansSheet"));
        checkCardsClipped(ui, {QStringLiteral("planCard_basic"), QStringLiteral("planCard_pro")});
        QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-plans-") + suffix).isEmpty());
        ui.setRootProperty("showPlansSheet", false);

        ui.setRootProperty("showLocationSheet", true);
        // The location sheet is checked only for its rounded shape after its first country row
        // shows.
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_1")); }));
        ui.grab();
        checkRoundedSheet(ui, QStringLiteral("locationSheet"));
        QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-location-") + suffix).isEmpty());
        // Any warning collected during the whole run, in either language row, fails the test.
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(SheetScreenshotsTest)
#include "tst_sheets_screenshots.moc"
