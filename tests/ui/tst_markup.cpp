// Texts from outside the program (backend replies, provider messages) are
// shown as the very characters they hold, on every screen and in the tray's
// alert: markup in them neither styles, links nor loads anything. Each
// outside field carries bold and sized text, a link to a local file and an
// image on a second loopback server, which must never receive a request.
#include "AppShell.h"
#include "ClientViewModel.h"
#include "EndToEndRig.h"
#include "TrayController.h"
#include "UiHarness.h"
#include "UrlOpener.h"
#include "tst_sheets_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

using namespace std::chrono_literals;
using Reply = FakeBackend::Reply;

namespace {

// The markup a hostile or broken backend could send in a text field; `tag`
// names the field in the image's address.
QString markup(const FakeBackend& listener, const QString& tag)
{
    // The image address carries the listener's port, so any load a renderer started would show up
    // in listener.requestCount(). The tag makes each field's string distinct, so an exact
    // comparison also proves which field landed where. For example, tag "plan" ends the string
    // with "/plan.png\">".
    return QStringLiteral("<b><font color=\"red\" size=\"7\">PWNED</font></b>"
                          "<a href=\"file:///etc/passwd\">fix</a>"
                          "<img src=\"http://127.0.0.1:%1/%2.png\">")
        .arg(listener.port())
        .arg(tag);
}

// The body is taken by value, so the caller's object is left as it was. QJsonObject::insert
// replaces any "ok" the caller already put in, so every reply built here reports success.
Reply ok(QJsonObject body)
{
    body.insert(QStringLiteral("ok"), true);
    return Reply::json(body);
}

// The text of the item named `objectName` inside the item named `within`.
QString textIn(UiHarness& ui, const QString& within, const QString& objectName)
{
    // sheets::descendant searches below the item named `within`. This matters where several items
    // share an object name, as the device and plan cards do.
    QQuickItem* found = sheets::descendant(ui.item(within), objectName);
    // A missing item yields a placeholder naming it, such as "<no planLabel>". A failed QCOMPARE
    // then shows what was absent instead of an empty string, and the placeholder can never equal
    // one of the markup values.
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

// Every text item shown is plain, and nothing reached the listener.
#define CHECK_PLAIN(ui, listener)                                                                                      \
    do {                                                                                                               \
        (ui).grab();                                                                                                   \
        const QStringList markupItems = (ui).markupTextItems();                                                        \
        QVERIFY2(markupItems.isEmpty(), qPrintable(markupItems.join(u'\n')));                                        \
        QCOMPARE((listener).requestCount(), 0);                                                                        \
    } while (false)

} // namespace

// Each test slot runs once per row of its _data slot. Every run builds its own listener and
// UiHarness, so request counts and replies never carry over between rows.
class MarkupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensShowOutsideTextsLiterally_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    // Two backends are in play. `listener` only serves as the target of the image addresses, while
    // ui.backend() answers the client's requests. A request reaching `listener` can therefore only
    // come from rendered markup.
    void screensShowOutsideTextsLiterally()
    {
        QFETCH(QString, language);
        FakeBackend listener;
        // markup() reads the listener's port, so the listener must be listening before any field
        // string is built.
        QVERIFY(listener.isListening());
        // Each field gets its own tag. If two fields were swapped on screen, one of the exact
        // comparisons below would fail.
        const QString country = markup(listener, QStringLiteral("country"));
        const QString planCode = markup(listener, QStringLiteral("plan"));
        const QString deviceName = markup(listener, QStringLiteral("device-name"));
        const QString deviceCode = markup(listener, QStringLiteral("device-code"));
        const QString lastSeen = markup(listener, QStringLiteral("last-seen"));
        const QString label = markup(listener, QStringLiteral("label"));
        const QString tagline = markup(listener, QStringLiteral("tagline"));
        const QString feature = markup(listener, QStringLiteral("feature"));
        const QString offerTitle = markup(listener, QStringLiteral("offer"));
        const QString startError = markup(listener, QStringLiteral("start-error"));
        const QString plansError = markup(listener, QStringLiteral("plans-error"));

        // The replies are set on the harness's backend before ui.start(). This way the very first
        // session, account, devices and plans requests already receive markup.
        UiHarness ui(sheets::signedIn(language));
        FakeBackend& backend = ui.backend();
        // The session offers a single option, so its markup country becomes the selected country
        // checked on the home screen.
        backend.setReply("/api/client/session",
                         ok({{QStringLiteral("options"),
                              QJsonArray{QJsonObject{{QStringLiteral("country"), country},
                                                     {QStringLiteral("protocols"), QJsonArray{QStringLiteral("awg")}}}}}}));
        backend.setReply("/api/client/account", ok({{QStringLiteral("balance"), 0},
                                                    {QStringLiteral("plan_code"), planCode},
                                                    {QStringLiteral("device_cap"), 3},
                                                    {QStringLiteral("used_devices"), 1},
                                                    {QStringLiteral("free_devices"), 2},
                                                    {QStringLiteral("can_force_free"), true}}));
        // The device code also names the card ("deviceCard_" + deviceCode), so the object name
        // built below holds markup too. It must match exactly for isShown to find the card.
        backend.setReply("/api/client/devices",
                         ok({{QStringLiteral("devices"),
                              QJsonArray{QJsonObject{{QStringLiteral("device_code"), deviceCode},
                                                     {QStringLiteral("name"), deviceName},
                                                     {QStringLiteral("active"), true},
                                                     {QStringLiteral("status"), QStringLiteral("active")},
                                                     {QStringLiteral("last_seen_at"), lastSeen},
                                                     {QStringLiteral("is_current"), false}}}}}));
        const QJsonObject offer{{QStringLiteral("mode"), QStringLiteral("buy")},
                                {QStringLiteral("amount"), 199},
                                {QStringLiteral("title"), offerTitle},
                                {QStringLiteral("preserve_expiry"), false},
                                {QStringLiteral("cycle_months"), 1},
                                {QStringLiteral("cycle_days"), 30},
                                {QStringLiteral("discount_percent"), 0}};
        // The plan code "alpha" stays plain, so its card is found as planCard_alpha. The label,
        // tagline, feature and offer title carry the markup.
        backend.setReply("/api/client/plans",
                         ok({{QStringLiteral("plans"),
                              QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("alpha")},
                                                     {QStringLiteral("label"), label},
                                                     {QStringLiteral("tagline"), tagline},
                                                     {QStringLiteral("features"), QJsonArray{feature}},
                                                     {QStringLiteral("offer"), offer},
                                                     {QStringLiteral("price_rub"), 199},
                                                     {QStringLiteral("device_cap"), 3},
                                                     {QStringLiteral("offer_options"), QJsonArray{}}}}}}));
        // This reply has "ok" false and is built directly instead of through ok(). It takes effect
        // only when the power button is pressed, and then its error text fills the banner.
        backend.setReply("/api/client/start", Reply::json(QJsonObject{{QStringLiteral("ok"), false},
                                                                      {QStringLiteral("error"), startError}}));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& client = ui.viewModel();

        // Home: the location row and the country tile; the choice is kept.
        QVERIFY(ui.waitUntil([&] { return client.selectedCountry() == country; }));
        // An exact comparison requires the shown text to be the raw string itself. An escaped,
        // stripped or shortened form would fail here, just as styled rendering would fail
        // CHECK_PLAIN.
        QCOMPARE(ui.text(QStringLiteral("locationRowName")), country);
        QCOMPARE(ui.property(QStringLiteral("metricCountry"), "value").toString(), country);
        CHECK_PLAIN(ui, listener);

        // The location sheet's row.
        QVERIFY(ui.click(QStringLiteral("locationRow")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_0")); }));
        QCOMPARE(ui.property(QStringLiteral("countryRow_0"), "text").toString(), country);
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-location-") + language).isEmpty());
        QVERIFY(ui.click(QStringLiteral("sheetReadyButton")));
        QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("locationSheet")); }));

        // A failed session start: its error text in the banner.
        QVERIFY(ui.click(QStringLiteral("powerButton")));
        // Session start can take several steps, so this wait gets a longer 20 s limit.
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("errorBanner")); }, 20s));
        QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), startError);
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-home-") + language).isEmpty());

        // Settings: the plan code on its tile (upper-cased as unknown codes are).
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        // QString::toUpper upper-cases the tags as well, for example "<B><FONT". The tile must
        // still show these characters as they are.
        QVERIFY(ui.waitUntil([&] { return ui.property(QStringLiteral("tilePlan"), "value").toString() == planCode.toUpper(); }));
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-settings-") + language).isEmpty());

        // The devices sheet: name, code and last-seen of the card.
        const QString card = QStringLiteral("deviceCard_") + deviceCode;
        // The devices sheet is opened through a root property rather than a click. It is then
        // closed the same way, and the sheet must be gone before the plans sheet is opened.
        ui.setRootProperty("showDevicesSheet", true);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(card); }));
        QCOMPARE(textIn(ui, card, QStringLiteral("deviceName")), deviceName);
        QCOMPARE(textIn(ui, card, QStringLiteral("deviceCode")), deviceCode);
        // The last-seen label only has to contain the value, so any other words the label puts
        // around it are allowed.
        QVERIFY(textIn(ui, card, QStringLiteral("deviceLastSeen")).contains(lastSeen));
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-devices-") + language).isEmpty());
        ui.setRootProperty("showDevicesSheet", false);
        QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("devicesSheet")); }));

        // The plans sheet: label, tagline, features and the offer's title,
        // then a failed reload's error text.
        ui.setRootProperty("showPlansSheet", true);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("planCard_alpha")); }));
        QCOMPARE(textIn(ui, QStringLiteral("planCard_alpha"), QStringLiteral("planLabel")), label);
        QCOMPARE(textIn(ui, QStringLiteral("planCard_alpha"), QStringLiteral("planTagline")), tagline);
        QCOMPARE(textIn(ui, QStringLiteral("planCard_alpha"), QStringLiteral("planFeatures")), feature);
        QCOMPARE(textIn(ui, QStringLiteral("planCard_alpha"), QStringLiteral("buyTitle")), offerTitle);
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-plans-") + language).isEmpty());
        // Replacing the plans reply while the sheet is open makes the next reload fail. Its error
        // text then appears in place on the same sheet.
        backend.setReply("/api/client/plans", Reply::json(QJsonObject{{QStringLiteral("ok"), false},
                                                                      {QStringLiteral("plans"), QJsonArray{}},
                                                                      {QStringLiteral("error"), plansError}}));
        // The refresh is started through the rig. The wait below lets its failure reach the screen
        // before the error is read.
        ui.rig().run(client.refreshPlans());
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("plansError")); }));
        QCOMPARE(ui.text(QStringLiteral("plansError")), plansError);
        CHECK_PLAIN(ui, listener);

        // Time for any load that a drawn image would have started.
        QTest::qWait(300);
        QCOMPARE(listener.requestCount(), 0);
        // takeWarnings also drains the harness's collected warnings. Any runtime warning raised on
        // the way fails the row.
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    // Signed out: the first-run cover, then the welcome screen with an
    // e-mail sign-in refused with markup in its error text.
    void welcomeShowsOutsideTextsLiterally_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    // Unlike the signed-in test, this one builds its options from scratch. onboardingSeen is set
    // to false so the first-run cover appears before the welcome screen.
    void welcomeShowsOutsideTextsLiterally()
    {
        QFETCH(QString, language);
        FakeBackend listener;
        QVERIFY(listener.isListening());
        const QString signInError = markup(listener, QStringLiteral("sign-in-error"));
        UiHarness::Options options;
        options.language = language;
        options.onboardingSeen = false;
        UiHarness ui(options);
        ui.backend().setReply("/api/auth/email/login", Reply::json(QJsonObject{{QStringLiteral("ok"), false},
                                                                               {QStringLiteral("error"), signInError}}));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        // The cover's object name depends on the language, with "ru" choosing the Russian one.
        const QString cover = language == QLatin1String("ru") ? QStringLiteral("onboardingRu") : QStringLiteral("onboardingEn");
        QVERIFY(ui.waitUntil([&] { return ui.isShown(cover); }));
        CHECK_PLAIN(ui, listener);

        // Clearing the matching root property dismisses the cover. The welcome screen's controls
        // are used only after the cover is gone.
        ui.setRootProperty(language == QLatin1String("ru") ? "showRussianOnboarding" : "showEnglishOnboarding", false);
        QVERIFY(ui.waitUntil([&] { return !ui.isShown(cover); }));
        QVERIFY(ui.click(QStringLiteral("authChip_emailLogin")));
        // The credentials only have to pass the form. The login reply is the same refusal whatever
        // is typed.
        QVERIFY(ui.typeInto(QStringLiteral("welcomeEmailField"), QStringLiteral("user@example.com")));
        QVERIFY(ui.typeInto(QStringLiteral("welcomePasswordField"), QStringLiteral("secret")));
        QVERIFY(ui.click(QStringLiteral("welcomePrimaryButton")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeErrorRow")); }));
        QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowMessage")), signInError);
        CHECK_PLAIN(ui, listener);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("markup-welcome-") + language).isEmpty());
        QTest::qWait(300);
        QCOMPARE(listener.requestCount(), 0);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    // The tray's Connect, taken from its real menu, ends in the alert; the
    // outside text in it stays text: no link opens a file, no image loads.
    void trayAlertShowsOutsideTextsLiterally_data()
    {
        // In every row exactly one of startError and refusal is non-empty, and `shown` equals that
        // one. The same markup is tested along both paths to the alert.
        QTest::addColumn<QString>("startError");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("shown");
        // The link pairs a local file address with oversized text. The "endless" image points at a
        // device file that never ends, so a label that tried to load it would hang or exhaust
        // memory while drawing.
        const QString link = QStringLiteral(
            "<a href=\"file:///etc/passwd\"><span style=\"font-size:48px\">CLICK HERE TO FIX</span></a>");
        const QString endless = QStringLiteral("Server busy <img src=\"/dev/zero\">");
        QTest::newRow("session-start error with a link") << link << QString() << link;
        QTest::newRow("session-start error with an endless image") << endless << QString() << endless;
        QTest::newRow("provider refusal with a link") << QString() << link << link;
        QTest::newRow("provider refusal with an endless image") << QString() << endless << endless;
    }
    void trayAlertShowsOutsideTextsLiterally()
    {
        QFETCH(QString, startError);
        QFETCH(QString, refusal);
        QFETCH(QString, shown);
        UiHarness::Options options = sheets::signedIn();
        // A refusal comes from the provider scenario, while a start error replaces the backend's
        // start reply. The speed-up for the provider path still leaves the 40 s limit on the
        // tunnel steps.
        if (!refusal.isEmpty()) {
            options.providerScenario = QJsonObject{{QStringLiteral("refuse"), refusal}};
            // The refusal comes with the start reply, within the 40 s limit
            // on the tunnel steps.
            options.speedUp = EndToEndRig::speedUpLeavingWorkMargin(40s);
        }
        UiHarness ui(options);
        if (!startError.isEmpty())
            ui.backend().setReply("/api/client/start",
                                  Reply::json(QJsonObject{{QStringLiteral("ok"), false},
                                                          {QStringLiteral("error"), startError}}));
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());

        TrayController& tray = ui.shell().tray();
        // The action is looked up by object name in the tray's own menu. The QVERIFY stops the
        // test before trigger() if the action is missing or disabled.
        QAction* connect = tray.menu()->findChild<QAction*>(QStringLiteral("tray_connect"));
        QVERIFY(connect && connect->isEnabled());
        connect->trigger();
        // The wait only ends once the tray holds an alert, whichever of the two paths produced it.
        QVERIFY(ui.waitUntil([&] { return tray.alert() != nullptr; }, 20s));
        QMessageBox* alert = tray.alert();
        // The informative text must still contain the markup as characters. On failure the message
        // prints the text actually shown.
        QVERIFY2(alert->informativeText().contains(shown), qPrintable(alert->informativeText()));

        // Laid out and drawn: an image the label tried to load would hang or
        // exhaust memory here.
        const QImage drawn = alert->grab().toImage();
        QVERIFY(!drawn.isNull());
        // Exactly one label must hold the text. If the text were split across labels or shown
        // twice, the count would differ, and the format checks below would not apply to a single
        // label.
        QList<QLabel*> holding;
        for (QLabel* label : alert->findChildren<QLabel*>()) {
            if (label->text().contains(shown))
                holding.append(label);
        }
        QCOMPARE(holding.size(), 1);
        // With Qt::PlainText, a QLabel shows tags as characters and follows no link or image
        // source. openExternalLinks being false also keeps clicks from opening anything.
        QCOMPARE(holding.first()->textFormat(), Qt::PlainText);
        QVERIFY(!holding.first()->openExternalLinks());
        QVERIFY(!alert->isHidden());
        // The harness's opener records every address the app asked to open, so an empty list means
        // the link led nowhere.
        QVERIFY(ui.opener().opened().isEmpty());
        // Clicking the alert's first button dismisses it. The wait then checks that the tray has
        // let go of the alert.
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QVERIFY(ui.waitUntil([&] { return !tray.alert(); }));
    }
};

// QTEST_MAIN supplies main() and runs each slot with its data rows. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(MarkupTest)
#include "tst_markup.moc"
