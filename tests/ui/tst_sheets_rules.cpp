// The rules behind the device and plan cards: which offer, cycle and price
// row a plan card shows, its texts in both languages, and the state pick and
// layout numbers of the two sheets.
#include "PreferredLanguages.h"
#include "settings/SheetRules.h"
#include "UiRecords.h"

#include <QTest>

namespace {

// Builds a ClientPlanOffer in its aggregate order: mode, amount, a false flag, the title "Buy
// <amount>", the cycle in months, months times 30, and the discount. For example, offer(3, 995, 5)
// gets the title "Buy 995" and 90 as its sixth field.
ClientPlanOffer offer(qint64 months, qint64 amount, qint64 discount = 0, QString mode = QStringLiteral("purchase"))
{
    return {mode, amount, false, QStringLiteral("Buy %1").arg(amount), months, months * 30, discount};
}

// Every plan built here shares the name "Pro", its description, the numbers 349 and 5, and five
// features "a" to "e". Only the code, the own offer and the options vary. texts() later sets
// deviceCap and priceRub on the result.
ClientPlanItem plan(QString code, ClientPlanOffer own, QList<ClientPlanOffer> options)
{
    return {code, QStringLiteral("Pro"), QStringLiteral("For families"), 349, 5,
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")},
            std::move(own), std::move(options)};
}

using Cycles = QList<qint64>;

} // namespace

class SheetRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void planCardValues_data();
    void planCardValues();
    void stableOrderAmongEqualCycles();
    void currentPlan_data();
    void currentPlan();
    void texts_data();
    void texts();
    void cardThroughQml();
    void deviceCards();
    void sheetStates();
    void layoutNumbers();
};

void SheetRulesTest::planCardValues_data()
{
    QTest::addColumn<ClientPlanItem>("plan");
    QTest::addColumn<qint64>("stored"); // 0: no stored choice
    QTest::addColumn<Cycles>("sortedOfferCycles");
    QTest::addColumn<qint64>("selectedCycle");
    QTest::addColumn<qint64>("chosenAmount");
    QTest::addColumn<Cycles>("cycles");
    QTest::addColumn<Cycles>("chipDiscounts");
    QTest::addColumn<int>("priceBlock");
    QTest::addColumn<bool>("purchasable");

    // The priceBlock column holds an int, so each expected PriceBlockKind is cast here to match
    // the cast in planCardValues().
    const auto block = [](PriceBlockKind kind) { return int(kind); };
    // The options arrive as 12, 1, 3. Both the expected offers and the cycles read 1, 3, 12, so
    // PlanCardValues sorts by cycle. The chip discounts 0, 5, 20 follow that sorted order.
    const ClientPlanItem arriving12_1_3 = plan(QStringLiteral("pro"), offer(1, 349),
                                               {offer(12, 3348, 20), offer(1, 349), offer(3, 995, 5)});
    // With no stored choice the shortest cycle (1) is taken, with its amount 349. Across the rows,
    // a one-month purchase expects the plain block, a longer selected cycle expects payNow, and
    // the upgrade mode expects upgrade at any cycle.
    QTest::newRow("offers 12, 1, 3 without a choice: shortest, plain")
        << arriving12_1_3 << qint64(0) << Cycles{1, 3, 12} << qint64(1) << qint64(349) << Cycles{1, 3, 12}
        << Cycles{0, 5, 20} << block(PriceBlockKind::plain) << true;
    QTest::newRow("stored 3: pay now")
        << arriving12_1_3 << qint64(3) << Cycles{1, 3, 12} << qint64(3) << qint64(995) << Cycles{1, 3, 12}
        << Cycles{0, 5, 20} << block(PriceBlockKind::payNow) << true;

    // The own offer's 6-month cycle is absent from the options. The offers stay 1, 3, while the
    // cycles and chips gain 6, whose chip takes the own offer's discount of 10.
    const ClientPlanItem ownCycleMissing = plan(QStringLiteral("pro"), offer(6, 1800, 10), {offer(3, 995), offer(1, 349)});
    QTest::newRow("own offer's cycle missing from the options: its chip uses the own offer")
        << ownCycleMissing << qint64(6) << Cycles{1, 3} << qint64(6) << qint64(1800) << Cycles{1, 3, 6}
        << Cycles{0, 0, 10} << block(PriceBlockKind::payNow) << true;

    const ClientPlanItem only1And12 = plan(QStringLiteral("pro"), offer(1, 349), {offer(1, 349), offer(12, 3348, 20)});
    // The stored 3 is kept as the selected cycle, but the chosen offer falls back to the own offer
    // (349). Because 3 is not among the cycles, no chip is highlighted by the check in
    // planCardValues().
    QTest::newRow("stored cycle not offered: the own offer, the stored cycle stays")
        << only1And12 << qint64(3) << Cycles{1, 12} << qint64(3) << qint64(349) << Cycles{1, 12} << Cycles{0, 20}
        << block(PriceBlockKind::payNow) << true;

    const ClientPlanItem upgrade = plan(QStringLiteral("pro"), offer(1, 150, 0, QStringLiteral("upgrade")),
                                        {offer(1, 150, 0, QStringLiteral("upgrade"))});
    QTest::newRow("upgrade even for one month")
        << upgrade << qint64(0) << Cycles{1} << qint64(1) << qint64(150) << Cycles{1} << Cycles{0}
        << block(PriceBlockKind::upgrade) << true;

    const ClientPlanItem noOptions = plan(QStringLiteral("pro"), offer(3, 995), {});
    // With an empty option list the own offer becomes the only offer, so its 3-month cycle is
    // selected and the block is payNow.
    QTest::newRow("no options: the own offer alone decides")
        << noOptions << qint64(0) << Cycles{3} << qint64(3) << qint64(995) << Cycles{3} << Cycles{0}
        << block(PriceBlockKind::payNow) << true;

    // The mode "unsupported" alone turns purchasable off. The next row, with "Unsupported", stays
    // purchasable because the comparison keeps letter case.
    QTest::newRow("unsupported offer cannot be bought")
        << plan(QStringLiteral("pro"), offer(1, 349, 0, QStringLiteral("unsupported")), {}) << qint64(0) << Cycles{1}
        << qint64(1) << qint64(349) << Cycles{1} << Cycles{0} << block(PriceBlockKind::plain) << false;
    QTest::newRow("mode is compared with its case")
        << plan(QStringLiteral("pro"), offer(1, 349, 0, QStringLiteral("Unsupported")), {}) << qint64(0) << Cycles{1}
        << qint64(1) << qint64(349) << Cycles{1} << Cycles{0} << block(PriceBlockKind::plain) << true;
}

void SheetRulesTest::planCardValues()
{
    QFETCH(ClientPlanItem, plan);
    QFETCH(qint64, stored);
    // An unrelated code "other" with 12 is always present, so each row also shows that only the
    // plan's own code is looked up among the choices.
    QMap<QString, qint64> choices{{QStringLiteral("other"), 12}};
    if (stored > 0)
        choices.insert(plan.code, stored);

    // No account plan code is given, so current is false here; currentPlan() covers that field.
    const PlanCardValues values = PlanCardValues::of(plan, choices, std::nullopt);

    Cycles offerCycles;
    for (const ClientPlanOffer& each : values.offers)
        offerCycles.append(each.cycleMonths);
    QTEST(offerCycles, "sortedOfferCycles");
    QTEST(values.selectedCycle, "selectedCycle");
    QTEST(values.chosenOffer.amount, "chosenAmount");
    QTEST(values.cycles, "cycles");
    Cycles discounts;
    Cycles selectedChips;
    // Gathers the discount of every chip in chip order, plus the months of each highlighted chip,
    // so one comparison covers both.
    for (const CycleChip& chip : values.chips) {
        discounts.append(chip.discountPercent);
        if (chip.selected)
            selectedChips.append(chip.months);
    }
    QTEST(discounts, "chipDiscounts");
    // The chip of the selected cycle is highlighted when the plan names it.
    QCOMPARE(selectedChips, values.cycles.contains(values.selectedCycle) ? Cycles{values.selectedCycle} : Cycles{});
    QTEST(int(values.priceBlock), "priceBlock");
    QTEST(values.purchasable, "purchasable");
}

void SheetRulesTest::stableOrderAmongEqualCycles()
{
    // Two 1-month options, 10 then 20. The chosen amount is 10 and offers[1] is 20, so the sort
    // keeps input order among equal cycles. The cycles list holds 1 only once, and the own offer
    // (amount 1) is not chosen because the options already cover cycle 1.
    const ClientPlanItem twins = plan(QStringLiteral("pro"), offer(1, 1), {offer(3, 30), offer(1, 10), offer(1, 20)});
    const PlanCardValues values = PlanCardValues::of(twins, {}, std::nullopt);
    QCOMPARE(values.chosenOffer.amount, 10);
    QCOMPARE(values.offers.at(1).amount, 20);
    QCOMPARE(values.cycles, (Cycles{1, 3}));
}

void SheetRulesTest::currentPlan_data()
{
    QTest::addColumn<std::optional<QString>>("accountPlanCode");
    QTest::addColumn<bool>("current");
    QTest::newRow("same code") << std::optional<QString>(QStringLiteral("pro")) << true;
    // Plan codes, unlike offer modes, match regardless of letter case: "PRO" counts as the plan
    // "pro".
    QTest::newRow("other letter case") << std::optional<QString>(QStringLiteral("PRO")) << true;
    QTest::newRow("other plan") << std::optional<QString>(QStringLiteral("basic")) << false;
    // A missing account plan code never marks the card current.
    QTest::newRow("no plan code") << std::optional<QString>() << false;
}

void SheetRulesTest::currentPlan()
{
    QFETCH(std::optional<QString>, accountPlanCode);
    const PlanCardValues values = PlanCardValues::of(plan(QStringLiteral("pro"), offer(1, 349), {}), {}, accountPlanCode);
    QTEST(values.current, "current");
}

void SheetRulesTest::texts_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("chips");
    QTest::addColumn<QString>("devicesLine");
    QTest::addColumn<QString>("priceTitle");
    QTest::addColumn<QString>("priceDetail");
    QTest::addColumn<QString>("amount");

    const QString purchase = QStringLiteral("purchase");
    // Stored 1 gives the plain block, so both priceTitle and priceDetail are empty. The 3-month
    // chip has no suffix because its discount is -5, and 1234567 prints without grouping.
    QTest::newRow("en plain") << int(AppLanguage::en) << qint64(1) << purchase
                              << QStringList{QStringLiteral("1 mo"), QStringLiteral("3 mo"), QStringLiteral("12 mo (-20%)")}
                              << QStringLiteral("Devices: 3 • Price: 299₽") << QString() << QString()
                              << QStringLiteral("1234567₽");
    // Stored 12 selects the 2870 offer, so the amount comes from that offer and the title names
    // its 12 months. The detail stays empty.
    QTest::newRow("ru pay now") << int(AppLanguage::ru) << qint64(12) << purchase
                                << QStringList{QStringLiteral("1м"), QStringLiteral("3м"), QStringLiteral("12м (-20%)")}
                                << QStringLiteral("Устройств: 3 • Цена: 299₽") << QStringLiteral("К оплате за 12 мес")
                                << QString() << QStringLiteral("2870₽");
    QTest::newRow("en pay now") << int(AppLanguage::en) << qint64(12) << purchase
                                << QStringList{QStringLiteral("1 mo"), QStringLiteral("3 mo"), QStringLiteral("12 mo (-20%)")}
                                << QStringLiteral("Devices: 3 • Price: 299₽") << QStringLiteral("Pay now for 12 mo")
                                << QString() << QStringLiteral("2870₽");
    // With the upgrade mode and stored 1, the title is the upgrade text. The detail quotes the
    // plan's priceRub (299), while the amount still comes from the 1-month offer.
    QTest::newRow("ru upgrade") << int(AppLanguage::ru) << qint64(1) << QStringLiteral("upgrade")
                                << QStringList{QStringLiteral("1м"), QStringLiteral("3м"), QStringLiteral("12м (-20%)")}
                                << QStringLiteral("Устройств: 3 • Цена: 299₽") << QStringLiteral("Доплата за апгрейд")
                                << QStringLiteral("Базовая цена тарифа: 299₽") << QStringLiteral("1234567₽");
    QTest::newRow("en upgrade") << int(AppLanguage::en) << qint64(1) << QStringLiteral("upgrade")
                                << QStringList{QStringLiteral("1 mo"), QStringLiteral("3 mo"), QStringLiteral("12 mo (-20%)")}
                                << QStringLiteral("Devices: 3 • Price: 299₽") << QStringLiteral("Upgrade payment")
                                << QStringLiteral("Base plan price: 299₽") << QStringLiteral("1234567₽");
}

void SheetRulesTest::texts()
{
    QFETCH(int, language);
    QFETCH(qint64, stored);
    QFETCH(QString, mode);
    // Discounts of 0 and below carry no suffix; amounts have no grouping.
    ClientPlanItem item = plan(QStringLiteral("pro"), offer(1, 1234567, 0, mode),
                               {offer(1, 1234567, 0, mode), offer(3, 850, -5), offer(12, 2870, 20)});
    // These overrides show that devicesLine reads deviceCap and priceRub from the plan, not from
    // any offer: "Devices: 3 • Price: 299₽".
    item.deviceCap = 3;
    item.priceRub = 299;
    const PlanCardValues values = PlanCardValues::of(item, {{QStringLiteral("pro"), stored}}, std::nullopt);
    const PlanCardTexts texts = PlanCardTexts::of(item, values, AppLanguage(language));

    QTEST(texts.chipTexts, "chips");
    QTEST(texts.devicesLine, "devicesLine");
    QTEST(texts.priceTitle, "priceTitle");
    QTEST(texts.priceDetail, "priceDetail");
    QTEST(texts.amount, "amount");
    // Only the first three of the five features are joined, with " • " between them.
    QCOMPARE(texts.features, QStringLiteral("a • b • c"));
    // The buy title is copied from the chosen offer, for example "Buy 2870" when 12 is stored.
    QCOMPARE(texts.buyTitle, values.chosenOffer.title);
}

// The card as QML asks for it: the records, the choices and the summary
// arrive as QVariants.
void SheetRulesTest::cardThroughQml()
{
    // Forces English so the badge and chip texts are known. The override is cleared at the end so
    // later tests see the real languages.
    PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")});
    ClientAccountSummaryResponse summary{};
    // Upper case, unlike the plan's "pro"; the card is still current because codes compare without
    // case.
    summary.planCode = QStringLiteral("PRO");
    const ClientPlanItem item = plan(QStringLiteral("pro"), offer(1, 349), {offer(12, 3348, 20), offer(1, 349)});

    SheetRules rules;
    // The stored 12 selects the 3348 offer, which makes the block payNow with the amount "3348₽".
    const QmlPlanCard card = rules.planCard(QVariant::fromValue(QmlPlan(item)), {{QStringLiteral("pro"), 12}},
                                            QVariant::fromValue(QmlAccountSummary(summary)));
    QVERIFY(card.current());
    QCOMPARE(card.currentBadge(), QStringLiteral("Current"));
    QCOMPARE(card.selectedCycle(), 12);
    QCOMPARE(card.priceBlock(), QStringLiteral("payNow"));
    QCOMPARE(card.amount(), QStringLiteral("3348₽"));
    QVERIFY(card.showsChips());
    const QVariantList chips = card.chips();
    // The options 12 and 1 sort into chips 1 and 12, so index 1 is the 12-month chip with its -20%
    // suffix.
    QCOMPARE(chips.size(), 2);
    QCOMPARE(chips.at(1).value<QmlCycleChip>().text(), QStringLiteral("12 mo (-20%)"));
    QVERIFY(chips.at(1).value<QmlCycleChip>().selected());

    const QmlPlanCard withoutSummary =
        rules.planCard(QVariant::fromValue(QmlPlan(item)), {}, QVariant::fromValue(nullptr));
    QVERIFY(!withoutSummary.current());
    QCOMPARE(withoutSummary.priceBlock(), QStringLiteral("plain"));
    PreferredLanguages::setOverride(std::nullopt);
}

void SheetRulesTest::deviceCards()
{
    PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")});
    struct Row {
        bool active;
        bool isCurrent;
        std::optional<QString> lastSeen;
        QString kind;
        QString kindText;
        QString status;
        bool canRelease;
    };
    // Kind follows isCurrent first, then active. An inactive current device stays "thisDevice" but
    // shows the free status. In each row canRelease equals active.
    const QList<Row> rows{
        {true, true, QStringLiteral("2026-12-01"), QStringLiteral("thisDevice"), QStringLiteral("This device"),
         QStringLiteral("Active"), true},
        {false, true, std::nullopt, QStringLiteral("thisDevice"), QStringLiteral("This device"),
         QStringLiteral("Key is free to use"), false},
        {true, false, QString(), QStringLiteral("otherDevice"), QStringLiteral("Other device"), QStringLiteral("Active"),
         true},
        {false, false, std::nullopt, QStringLiteral("freeKey"), QStringLiteral("Key is free"),
         QStringLiteral("Key is free to use"), false},
    };
    SheetRules rules;
    for (const Row& row : rows) {
        // The same code and name each time; only active, the last-seen value and isCurrent change
        // between rows.
        const ClientDeviceItem device{QStringLiteral("dc-1"), QStringLiteral("Mac"), row.active, QStringLiteral("x"),
                                      std::nullopt, row.lastSeen, row.isCurrent};
        const QmlDeviceCard card = rules.deviceCard(QVariant::fromValue(QmlDevice(device)));
        QCOMPARE(card.kind(), row.kind);
        QCOMPARE(card.kindText(), row.kindText);
        QCOMPARE(card.statusText(), row.status);
        QCOMPARE(card.canRelease(), row.canRelease);
        // An empty string and a missing value both give an empty lastSeen.
        QCOMPARE(card.lastSeen(), row.lastSeen.value_or(QString()));
    }
    PreferredLanguages::setOverride(std::nullopt);
}

void SheetRulesTest::sheetStates()
{
    const QVariant none = QVariant::fromValue(nullptr);
    const QVariant error(QStringLiteral("Server is down"));
    // Loading wins over an error. An empty error string counts as no error, so a count of 3 gives
    // "list". A null error with 0 plans gives "empty".
    QCOMPARE(SheetRules::plansState(true, error, 3), QStringLiteral("loading"));
    QCOMPARE(SheetRules::plansState(false, error, 3), QStringLiteral("error"));
    QCOMPARE(SheetRules::plansState(false, QVariant(QString()), 3), QStringLiteral("list"));
    QCOMPARE(SheetRules::plansState(false, none, 0), QStringLiteral("empty"));
    // devicesState takes no error: loading wins over any count, and then 0 gives "empty".
    QCOMPARE(SheetRules::devicesState(true, 2), QStringLiteral("loading"));
    QCOMPARE(SheetRules::devicesState(false, 0), QStringLiteral("empty"));
    QCOMPARE(SheetRules::devicesState(false, 2), QStringLiteral("list"));
}

void SheetRulesTest::layoutNumbers()
{
    // The rows fit one column per 96 of width, rounded down, with at least one column: 191 gives
    // 1, 192 gives 2, 400 gives 4. NaN also gives 1.
    QCOMPARE(cycleChipColumns(0), 1);
    QCOMPARE(cycleChipColumns(191), 1);
    QCOMPARE(cycleChipColumns(192), 2);
    QCOMPARE(cycleChipColumns(400), 4);
    QCOMPARE(cycleChipColumns(qQNaN()), 1);
    // 760 minus twice 28 gives 704. A width of 1400 is capped at 760. The third row returns 260
    // even though its first argument is 250.
    QCOMPARE(planListWidth(760, 28, 760), 704.0);
    QCOMPARE(planListWidth(1400, 28, 760), 760.0);
    QCOMPARE(planListWidth(250, 14, 520), 260.0);
}

QTEST_GUILESS_MAIN(SheetRulesTest)
#include "tst_sheets_rules.moc"
