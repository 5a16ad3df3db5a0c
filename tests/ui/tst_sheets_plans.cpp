// The plans sheet on the real window and client, against the loopback
// backend: what each state shows, the card values, checkout and payment.
#include "ClientViewModel.h"
#include "tst_sheets_support.h"
#include "UrlOpener.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Reply = FakeBackend::Reply;
using namespace sheets;
// These paths are compared against the fake backend's request log, so they must match the client's
// request paths exactly.
const QByteArray plansPath("/api/client/plans");
const QByteArray checkoutPath("/api/client/plan/checkout");

// Builds one offer. cycle_days is months × 30, so 12 gives 360. The title reads "Buy for N
// months", and discount_percent feeds the "(-N%)" chip suffix.
QJsonObject offer(qint64 months, qint64 amount, qint64 discount = 0, const QString& mode = QStringLiteral("purchase"))
{
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("title"), QStringLiteral("Buy for %1 months").arg(months)},
            {QStringLiteral("preserve_expiry"), false},
            {QStringLiteral("cycle_months"), months},
            {QStringLiteral("cycle_days"), months * 30},
            {QStringLiteral("discount_percent"), discount}};
}

// Builds one plan whose tagline is its label plus " plan" and whose device_cap is fixed at 3. own
// is the plan's "offer" and options are its "offer_options". price defaults to 349, which the pro
// card shows as its base price.
QJsonObject plan(const QString& code, const QString& label, QJsonObject own, QJsonArray options,
                 QStringList features = {}, qint64 price = 349)
{
    return {{QStringLiteral("code"), code},
            {QStringLiteral("label"), label},
            {QStringLiteral("tagline"), label + QStringLiteral(" plan")},
            {QStringLiteral("price_rub"), price},
            {QStringLiteral("device_cap"), 3},
            {QStringLiteral("features"), QJsonArray::fromStringList(features)},
            {QStringLiteral("offer"), own},
            {QStringLiteral("offer_options"), options}};
}

// Wraps the list as {"ok":true,"plans":[...]}. The delay lets the loading state be seen.
Reply plansReply(QJsonArray plans, std::chrono::milliseconds delay = 0ms)
{
    Reply reply = Reply::json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("plans"), plans}});
    reply.delay = delay;
    return reply;
}

// A 500 reply whose body carries ok false. The sheet shows the client's plansError, not this body.
Reply failure(std::chrono::milliseconds delay = 0ms)
{
    Reply reply = Reply::json(QByteArray(R"({"ok":false,"error":"plans_unavailable"})"), 500);
    reply.delay = delay;
    return reply;
}

// Offers arriving 12, 1, 3 with five features; an own offer whose cycle the
// options lack; an upgrade of the account's plan (told as "PRO"); an offer
// that cannot be bought.
QJsonArray tablePlans()
{
    // Alpha's price of 199 gives "Devices: 3 • Price: 199₽". Its five features are shown only as
    // the first three. Beta's own 6-month offer adds a third chip after 1 and 3. Pro keeps the
    // default price of 349. Gamma has no options, so it gets no chips and its buy stays disabled.
    return {plan(QStringLiteral("alpha"), QStringLiteral("Alpha"), offer(1, 199),
                 {offer(12, 1990, 20), offer(1, 199), offer(3, 570, 5)},
                 {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four"),
                  QStringLiteral("Five")},
                 199),
            plan(QStringLiteral("beta"), QStringLiteral("Beta"), offer(6, 1100, 10), {offer(1, 249), offer(3, 700)}),
            plan(QStringLiteral("pro"), QStringLiteral("Pro"), offer(1, 150, 0, QStringLiteral("upgrade")),
                 {offer(1, 150, 0, QStringLiteral("upgrade"))}, {QStringLiteral("Priority")}),
            plan(QStringLiteral("gamma"), QStringLiteral("Gamma"), offer(1, 99, 0, QStringLiteral("unsupported")), {})};
}

// A plan_code of "PRO" in upper case must still mark the "pro" card as current, so the match
// ignores case. The remaining fields fill a complete account reply.
Reply accountOnPlan(const QString& planCode)
{
    return Reply::json(QJsonObject{{QStringLiteral("ok"), true},
                                   {QStringLiteral("balance"), 0},
                                   {QStringLiteral("plan_code"), planCode},
                                   {QStringLiteral("subscription_days_left"), 12},
                                   {QStringLiteral("device_cap"), 3},
                                   {QStringLiteral("used_devices"), 1},
                                   {QStringLiteral("free_devices"), 2},
                                   {QStringLiteral("can_force_free"), true}});
}

// A checkout answer whose pay_url the client should open; applied is false. The payment ID is what
// later payment checks would refer to.
Reply checkoutReply(const QString& payURL, qint64 paymentID, std::chrono::milliseconds delay = 0ms)
{
    Reply reply = Reply::json(QJsonObject{{QStringLiteral("ok"), true},
                                          {QStringLiteral("payment_id"), paymentID},
                                          {QStringLiteral("pay_url"), payURL},
                                          {QStringLiteral("applied"), false}});
    reply.delay = delay;
    return reply;
}

// Number of logged requests to one path, from the start or from the last clearRequests.
qsizetype countOf(FakeBackend& backend, const QByteArray& path)
{
    return requestsTo(backend, path).size();
}

} // namespace

class PlansSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statesInTheirOrder();
    void cardValues();
    void checkoutInFlightAndItsLink();
    void checkoutLinkThatIsNotWebOpensNothing();
    void paidPaymentRefreshesTheAccount();
    void plansAnsweredAfterLogOutOpenNoSheet();

private:
    QQuickItem* inCard(UiHarness& ui, const QString& code, const QString& objectName)
    {
        return descendant(ui.item(QStringLiteral("planCard_") + code), objectName);
    }
    // Clicks an item of a card once the last change has been laid out.
    bool clickIn(UiHarness& ui, const QString& code, const QString& objectName)
    {
        ui.grab();
        return ui.click(inCard(ui, code, objectName));
    }
    // Returns an empty string for an item that is missing or hidden, so an empty expectation
    // covers both cases.
    QString cardText(UiHarness& ui, const QString& code, const QString& objectName)
    {
        QQuickItem* item = inCard(ui, code, objectName);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
    // The chips of a card in the order they stand, with the selected ones.
    QStringList chips(UiHarness& ui, const QString& code, QStringList* selected = nullptr)
    {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{ui.item(QStringLiteral("planCard_") + code)};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            // A missing card yields a null item here, which leaves the result empty.
            if (!item)
                continue;
            if (item->objectName().startsWith(QLatin1String("cycleChip_")) && item->isVisible())
                found.append(item);
            pending.append(item->childItems());
        }
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
        });
        QStringList texts;
        for (QQuickItem* chip : found) {
            texts.append(chip->property("text").toString());
            // A chip counts as selected by its checked property, and it is reported by object
            // name, such as "cycleChip_3".
            if (selected && chip->property("checked").toBool())
                selected->append(chip->objectName());
        }
        return texts;
    }
    // Checks at once with no waiting: the sheet itself shows straight away, even while its plans
    // are still loading.
    bool openSheet(UiHarness& ui)
    {
        ui.setRootProperty("showPlansSheet", true);
        return ui.isShown(QStringLiteral("plansSheet"));
    }
    // Waits for a card, then for a frame, so that the cards stand where
    // they are drawn before anything is clicked.
    bool waitForCard(UiHarness& ui, const QString& code)
    {
        const bool shown = ui.waitUntil([&] { return ui.isShown(QStringLiteral("planCard_") + code); });
        ui.grab();
        return shown;
    }
};

void PlansSheetTest::statesInTheirOrder()
{
    UiHarness ui(signedIn());
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    FakeBackend& backend = ui.backend();
    ClientViewModel& client = ui.viewModel();

    // Opening with no plans loads them: a spinner, then the load's error.
    backend.setReply(plansPath, failure(1500ms));
    QVERIFY(openSheet(ui));
    QVERIFY(ui.isShown(QStringLiteral("plansLoading")));
    QVERIFY(ui.waitUntil([&] { return countOf(backend, plansPath) == 1; }));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("plansError")); }));
    QVERIFY(!ui.isShown(QStringLiteral("plansLoading")));
    // The error text shown is the view model's own plansError, and it must not be empty.
    QCOMPARE(ui.text(QStringLiteral("plansError")), client.plansError().value_or(QString()));
    QVERIFY(!ui.text(QStringLiteral("plansError")).isEmpty());
    // saveScreenshot returns the saved file's path, which is empty if saving failed.
    QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-plans-error-en")).isEmpty());

    // A load under way hides the held error; then the list shows.
    backend.setReply(plansPath, plansReply(tablePlans(), 1500ms));
    // Called without waiting, so the loading state can be seen while the earlier error is still
    // held.
    client.refreshPlans();
    QVERIFY(ui.isShown(QStringLiteral("plansLoading")));
    QVERIFY(!ui.isShown(QStringLiteral("plansError")));
    QVERIFY(waitForCard(ui, QStringLiteral("alpha")));

    // A failed reload: its error hides the list that is still held.
    backend.setReply(plansPath, failure());
    // Once this failed reload has finished, the error takes the list's place. The four plans stay
    // held in the client.
    ui.rig().run(client.refreshPlans());
    QVERIFY(ui.isShown(QStringLiteral("plansError")));
    QVERIFY(!ui.isShown(QStringLiteral("planCard_alpha")));
    QCOMPARE(client.plans().size(), 4);

    // With plans held, opening the sheet again loads nothing.
    QVERIFY(ui.click(QStringLiteral("plansReadyButton")));
    QCOMPARE(ui.rootProperty("showPlansSheet").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !ui.isShown(QStringLiteral("plansSheet")); }));
    QVERIFY(openSheet(ui));
    QTest::qWait(200);
    // Three requests so far: the opening that failed, the refresh, and the failed reload.
    // Reopening with plans held adds none.
    QCOMPARE(countOf(backend, plansPath), 3);

    // An empty list says so; opening with no plans held loads again.
    backend.setReply(plansPath, plansReply({}));
    ui.rig().run(client.refreshPlans());
    QVERIFY(ui.isShown(QStringLiteral("plansEmpty")));
    QCOMPARE(ui.text(QStringLiteral("plansEmpty")), QStringLiteral("Plans are not loaded yet."));
    ui.setRootProperty("showPlansSheet", false);
    QVERIFY(openSheet(ui));
    QVERIFY(ui.waitUntil([&] { return countOf(backend, plansPath) == 5; }));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PlansSheetTest::cardValues()
{
    UiHarness ui(signedIn());
    FakeBackend& backend = ui.backend();
    // The replies are set before start, so the account loaded at startup already reports plan
    // "PRO".
    backend.setReply(plansPath, plansReply(tablePlans()));
    backend.setReply("/api/client/account", accountOnPlan(QStringLiteral("PRO")));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    // The current badge depends on the account, so the account summary must arrive before the
    // cards are checked.
    QVERIFY(ui.waitUntil([&] { return ui.viewModel().accountSummary().has_value(); }));
    QVERIFY(openSheet(ui));
    // Gamma is the last card; waiting for it means all four are built.
    QVERIFY(waitForCard(ui, QStringLiteral("gamma")));

    struct Expected {
        QString code;
        QStringList chips;
        QString selectedChip;
        QString priceTitle;
        QString priceDetail;
        QString amount;
        QString features;
        bool current;
        bool buyEnabled;
    };
    // Alpha's chips stand in the order 1, 3, 12, with 1 selected; its amount of 199 comes from the
    // 1-month option, and with no pay-now block there is no title. Beta shows 249 from its 1-month
    // option rather than its own 1100. Pro shows no chips, an upgrade title and the 349 base
    // price. Gamma shows 99, and its buy is disabled.
    const QList<Expected> table{
        {QStringLiteral("alpha"), {QStringLiteral("1 mo"), QStringLiteral("3 mo (-5%)"), QStringLiteral("12 mo (-20%)")},
         QStringLiteral("cycleChip_1"), QString(), QString(), QStringLiteral("199₽"), QStringLiteral("One • Two • Three"),
         false, true},
        {QStringLiteral("beta"), {QStringLiteral("1 mo"), QStringLiteral("3 mo"), QStringLiteral("6 mo (-10%)")},
         QStringLiteral("cycleChip_1"), QString(), QString(), QStringLiteral("249₽"), QString(), false, true},
        {QStringLiteral("pro"), {}, QString(), QStringLiteral("Upgrade payment"), QStringLiteral("Base plan price: 349₽"),
         QStringLiteral("150₽"), QStringLiteral("Priority"), true, true},
        {QStringLiteral("gamma"), {}, QString(), QString(), QString(), QStringLiteral("99₽"), QString(), false, false},
    };
    for (const Expected& expected : table) {
        QStringList selected;
        QCOMPARE(chips(ui, expected.code, &selected), expected.chips);
        QCOMPARE(selected, expected.selectedChip.isEmpty() ? QStringList() : QStringList{expected.selectedChip});
        QCOMPARE(cardText(ui, expected.code, QStringLiteral("priceTitle")), expected.priceTitle);
        QCOMPARE(cardText(ui, expected.code, QStringLiteral("priceDetail")), expected.priceDetail);
        QCOMPARE(cardText(ui, expected.code, QStringLiteral("priceAmount")), expected.amount);
        QCOMPARE(cardText(ui, expected.code, QStringLiteral("planFeatures")), expected.features);
        QCOMPARE(inCard(ui, expected.code, QStringLiteral("currentBadge"))->isVisible(), expected.current);
        QCOMPARE(inCard(ui, expected.code, QStringLiteral("buyButton"))->isEnabled(), expected.buyEnabled);
        // A priceBlock exists on every card, even where its title and detail are empty.
        QVERIFY(inCard(ui, expected.code, QStringLiteral("priceBlock")));
    }
    QCOMPARE(cardText(ui, QStringLiteral("pro"), QStringLiteral("currentBadge")), QStringLiteral("Current"));
    QCOMPARE(cardText(ui, QStringLiteral("alpha"), QStringLiteral("planDevicesLine")),
             QStringLiteral("Devices: 3 • Price: 199₽"));
    QCOMPARE(cardText(ui, QStringLiteral("gamma"), QStringLiteral("buyTitle")), QStringLiteral("Buy for 1 months"));
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    QCOMPARE(ui.missingGlyphs(), QStringList());
    QObject* list = ui.object(QStringLiteral("plansList"));
    // Scrolls the list to its end for the screenshot (contentY = contentHeight − height). It is
    // then reset to 0 so that the clicks below hit the cards where they stand.
    list->setProperty("contentY", list->property("contentHeight").toReal() - list->property("height").toReal());
    QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-plans-end-en")).isEmpty());
    list->setProperty("contentY", 0);

    // A chip stores the cycle: a pay-now block with that cycle's offer.
    QVERIFY(clickIn(ui, QStringLiteral("alpha"), QStringLiteral("cycleChip_3")));
    QStringList selected;
    chips(ui, QStringLiteral("alpha"), &selected);
    QCOMPARE(selected, QStringList{QStringLiteral("cycleChip_3")});
    QCOMPARE(cardText(ui, QStringLiteral("alpha"), QStringLiteral("priceTitle")), QStringLiteral("Pay now for 3 mo"));
    QCOMPARE(cardText(ui, QStringLiteral("alpha"), QStringLiteral("priceAmount")), QStringLiteral("570₽"));

    // The own offer's cycle, missing from the options, uses the own offer.
    QVERIFY(clickIn(ui, QStringLiteral("beta"), QStringLiteral("cycleChip_6")));
    QCOMPARE(cardText(ui, QStringLiteral("beta"), QStringLiteral("priceTitle")), QStringLiteral("Pay now for 6 mo"));
    QCOMPARE(cardText(ui, QStringLiteral("beta"), QStringLiteral("priceAmount")), QStringLiteral("1100₽"));

    // A stored cycle that is not offered: the plan's own offer, no chip lit,
    // the pay-now line names the stored cycle.
    ui.viewModel().setPlanCycleMonths(QStringLiteral("alpha"), 6);
    ui.settle();
    selected.clear();
    chips(ui, QStringLiteral("alpha"), &selected);
    QCOMPARE(selected, QStringList());
    QCOMPARE(cardText(ui, QStringLiteral("alpha"), QStringLiteral("priceTitle")), QStringLiteral("Pay now for 6 mo"));
    QCOMPARE(cardText(ui, QStringLiteral("alpha"), QStringLiteral("priceAmount")), QStringLiteral("199₽"));

    // The sheet ignores input while the client is busy.
    Reply released = Reply::json(QJsonObject{{QStringLiteral("ok"), true}});
    released.delay = 1500ms;
    backend.setReply("/api/client/key/force_free", released);
    // Any release makes the client busy; this device code only has to be sent.
    ui.viewModel().releaseDevice(QStringLiteral("dc-office"));
    ui.settle();
    QVERIFY(ui.viewModel().isBusy());
    QCOMPARE(ui.object(QStringLiteral("plansSheet"))->property("enabled").toBool(), false);
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().isBusy(); }));
    QCOMPARE(ui.object(QStringLiteral("plansSheet"))->property("enabled").toBool(), true);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PlansSheetTest::checkoutInFlightAndItsLink()
{
    UiHarness ui(signedIn());
    FakeBackend& backend = ui.backend();
    backend.setReply(plansPath, plansReply(tablePlans()));
    const QString page = QStringLiteral("https://pay.example.com/checkout/77");
    // The 2 s delay leaves time to inspect the in-flight state before the answer comes.
    backend.setReply(checkoutPath, checkoutReply(page, 0, 2s));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(openSheet(ui));
    QVERIFY(waitForCard(ui, QStringLiteral("beta")));

    QVERIFY(clickIn(ui, QStringLiteral("alpha"), QStringLiteral("buyButton")));
    // The code of the plan being bought is set on the click, before the backend answers.
    QCOMPARE(ui.viewModel().checkoutPlanCode(), std::optional<QString>(QStringLiteral("alpha")));
    // The card being checked out spins; every buy waits; chips and Ready
    // stay usable.
    QVERIFY(inCard(ui, QStringLiteral("alpha"), QStringLiteral("buySpinner"))->isVisible());
    QVERIFY(!inCard(ui, QStringLiteral("alpha"), QStringLiteral("buyTitle"))->isVisible());
    QVERIFY(!inCard(ui, QStringLiteral("beta"), QStringLiteral("buySpinner"))->isVisible());
    // Gamma is left out because its buy is disabled anyway.
    for (const QString& code : {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("pro")})
        QVERIFY(!inCard(ui, code, QStringLiteral("buyButton"))->isEnabled());
    QVERIFY(inCard(ui, QStringLiteral("beta"), QStringLiteral("cycleChip_3"))->isEnabled());
    QVERIFY(ui.item(QStringLiteral("plansReadyButton"))->isEnabled());
    QTest::qWait(300); // the spinner fades in
    QVERIFY(!ui.saveScreenshot(QStringLiteral("sheets-plans-checkout-en")).isEmpty());

    // One click sends exactly one checkout request.
    QCOMPARE(countOf(backend, checkoutPath), 1);

    // The page opens once, through the window's link hook; the sheet stays.
    QVERIFY(ui.waitUntil([&] { return !ui.viewModel().checkoutPlanCode().has_value(); }));
    QTest::qWait(200);
    // The opener records every URL it is asked to open; exactly one page is expected.
    QCOMPARE(ui.opener().opened(), QList<QUrl>{QUrl(page)});
    // The checkout URL is cleared once it has been handed to the opener.
    QCOMPARE(ui.viewModel().paymentCheckoutURL(), std::nullopt);
    QVERIFY(ui.isShown(QStringLiteral("plansSheet")));
    QVERIFY(inCard(ui, QStringLiteral("alpha"), QStringLiteral("buyButton"))->isEnabled());
    // The last request logged is expected to be the checkout, carrying the cycle of the chip
    // selected by default, which is 1 month.
    QCOMPARE(backend.requests().last().jsonBody().value("cycle_months").toInteger(), 1);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PlansSheetTest::checkoutLinkThatIsNotWebOpensNothing()
{
    UiHarness ui(signedIn());
    FakeBackend& backend = ui.backend();
    backend.setReply(plansPath, plansReply(tablePlans()));
    // The link is a file URL, not a web page, and it comes with payment ID 91.
    backend.setReply(checkoutPath, checkoutReply(QStringLiteral("file:///etc/passwd"), 91));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(openSheet(ui));
    QVERIFY(waitForCard(ui, QStringLiteral("alpha")));

    QVERIFY(clickIn(ui, QStringLiteral("alpha"), QStringLiteral("buyButton")));
    const QString unavailable = QStringLiteral("Server is temporarily unavailable. Please try again later.");
    // Such a link is turned into the unavailable banner. Nothing is opened, no payment ID is kept,
    // and no payment check follows.
    QVERIFY(ui.waitUntil([&] { return ui.bannersShown().contains(unavailable); }));
    QTest::qWait(200);
    QCOMPARE(ui.opener().opened(), QList<QUrl>());
    QCOMPARE(ui.viewModel().lastPaymentID(), std::nullopt);
    QCOMPARE(countOf(backend, "/api/client/payment/check"), 0);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

void PlansSheetTest::paidPaymentRefreshesTheAccount()
{
    // The demo account: on the basic plan; a payment is paid on its second
    // check. The Russian UI, as the plans are sold there.
    UiHarness ui(signedIn(QStringLiteral("ru")));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    QVERIFY(ui.waitUntil([&] { return ui.viewModel().accountSummary().has_value(); }));
    QVERIFY(openSheet(ui));
    QVERIFY(waitForCard(ui, QStringLiteral("pro")));

    // While the sheet is open the window cannot shrink below it.
    QVERIFY(ui.rootProperty("minimumWidth").toInt() >= 784);
    QVERIFY(ui.rootProperty("minimumHeight").toInt() >= 644);
    QQuickItem* sheet = ui.item(QStringLiteral("plansSheet"));
    QVERIFY(sheet->width() >= 760 && sheet->height() >= 620);

    QVERIFY(inCard(ui, QStringLiteral("basic"), QStringLiteral("currentBadge"))->isVisible());
    QCOMPARE(cardText(ui, QStringLiteral("basic"), QStringLiteral("currentBadge")), QStringLiteral("Текущий"));
    QVERIFY(cardText(ui, QStringLiteral("basic"), QStringLiteral("planDevicesLine")).startsWith(QStringLiteral("Устройств: ")));
    QCOMPARE(cardText(ui, QStringLiteral("pro"), QStringLiteral("priceTitle")), QStringLiteral("Доплата за апгрейд"));
    QCOMPARE(ui.accessibilityProblems(), QStringList());
    QCOMPARE(ui.missingGlyphs(), QStringList());

    // The account requests are counted before buying, so a refresh after payment shows up as a
    // higher count.
    const qsizetype accountLoads = countOf(ui.backend(), "/api/client/account");
    QVERIFY(clickIn(ui, QStringLiteral("pro"), QStringLiteral("buyButton")));
    QVERIFY(ui.waitUntil([&] { return ui.opener().opened().size() == 1; }));
    // Exactly one payment page opens, and its path is /pay/1000.
    QCOMPARE(ui.opener().opened().first().path(), QStringLiteral("/pay/1000"));
    // Up to 20 s, because the payment is checked repeatedly until it is paid, and only then does
    // the account refresh move the badge to pro.
    QVERIFY(ui.waitUntil([&] {
        const QQuickItem* badge = inCard(ui, QStringLiteral("pro"), QStringLiteral("currentBadge"));
        return badge && badge->isVisible();
    }, 20s));
    QVERIFY(countOf(ui.backend(), "/api/client/account") > accountLoads);
    QVERIFY(!inCard(ui, QStringLiteral("basic"), QStringLiteral("currentBadge"))->isVisible());
    // The payment ID is dropped once the payment is settled, and the page was not opened a second
    // time.
    QCOMPARE(ui.viewModel().lastPaymentID(), std::nullopt);
    QCOMPARE(ui.opener().opened().size(), 1);

    ui.setRootProperty("showPlansSheet", false);
    QVERIFY(ui.rootProperty("minimumWidth").toInt() < 760);
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// The plans button waits for the plans before it opens the sheet; a log-out
// meanwhile leaves the welcome screen alone when they come.
void PlansSheetTest::plansAnsweredAfterLogOutOpenNoSheet()
{
    UiHarness ui(signedIn(QStringLiteral("ru")));
    QVERIFY(ui.start());
    QVERIFY(ui.waitForStartup());
    ClientViewModel& client = ui.viewModel();
    // The 1500 ms delay keeps the plans loading long enough for the log-out to happen first.
    ui.backend().setReply(plansPath, plansReply(tablePlans(), 1500ms));
    QVERIFY(ui.click(QStringLiteral("tabSettings")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("plansButton")); }));
    ui.grab();

    QVERIFY(ui.click(QStringLiteral("plansButton")));
    // Right after the click the plans are still loading, so the sheet has not opened yet.
    QVERIFY(client.plansLoading());
    QVERIFY(ui.click(QStringLiteral("logoutButton")));
    QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeScreen")); }));
    // The load finishes after the log-out. Once things settle, the sheet's property must still be
    // false and the sheet hidden.
    QVERIFY(ui.waitUntil([&] { return !client.plansLoading(); }));
    ui.settle();
    QCOMPARE(ui.rootProperty("showPlansSheet").toBool(), false);
    QVERIFY(!ui.isShown(QStringLiteral("plansSheet")));
    QCOMPARE(ui.takeWarnings(), QStringList());
}

// QTEST_MAIN supplies main(). The .moc include is needed because a Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(PlansSheetTest)
#include "tst_sheets_plans.moc"
