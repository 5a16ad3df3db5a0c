/*
 * Works out what a plan card shows from one backend plan, then its texts, and sizes the chip grid
 * and the card column. PlanCardValues::of must run first: it sorts the offers, settles the
 * selected cycle and its offer, builds one chip per distinct cycle and picks the price row.
 * PlanCardTexts::of then reads those values to build Russian or English strings. Amounts are
 * copied from offers or the plan and never computed.
 */
#include "PlanCard.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double chipMinimumWidth = 92;
constexpr double chipSpacing = 8;
constexpr double planListMinimumWidth = 260;
constexpr qsizetype featuresShown = 3;

const QString upgradeMode = QStringLiteral("upgrade");
const QString unsupportedMode = QStringLiteral("unsupported");

// Any language other than Russian gets the English text.
QString pick(AppLanguage language, const QString& russian, const QString& english)
{
    return language == AppLanguage::ru ? russian : english;
}

QString number(qint64 value)
{
    return QString::number(value);
}

QString roubles(qint64 value)
{
    return number(value) + QStringLiteral("₽");
}

QList<ClientPlanOffer> sortedOffers(const ClientPlanItem& plan)
{
    // With no options, the plan's own offer stands alone, so the list is never empty; the stable
    // sort keeps the backend's order among offers of equal length.
    QList<ClientPlanOffer> offers = plan.offerOptions.isEmpty() ? QList<ClientPlanOffer>{plan.offer} : plan.offerOptions;
    std::stable_sort(offers.begin(), offers.end(), [](const ClientPlanOffer& a, const ClientPlanOffer& b) {
        return a.cycleMonths < b.cycleMonths;
    });
    return offers;
}

// The first offer of that cycle, else the plan's own offer.
const ClientPlanOffer& offerFor(qint64 months, const QList<ClientPlanOffer>& offers, const ClientPlanItem& plan)
{
    const auto found = std::find_if(offers.cbegin(), offers.cend(),
                                    [months](const ClientPlanOffer& offer) { return offer.cycleMonths == months; });
    // Returns a reference into the list or the plan, so both must outlive it.
    return found != offers.cend() ? *found : plan.offer;
}

QList<qint64> cycleList(const ClientPlanItem& plan)
{
    // The plan's own cycle is counted even when options exist; sorting and then unique drops
    // repeats, so 1, 12, 1 gives 1, 12.
    QList<qint64> cycles{plan.offer.cycleMonths};
    for (const ClientPlanOffer& offer : plan.offerOptions)
        cycles.append(offer.cycleMonths);
    std::sort(cycles.begin(), cycles.end());
    cycles.erase(std::unique(cycles.begin(), cycles.end()), cycles.end());
    return cycles;
}

} // namespace

PlanCardValues PlanCardValues::of(const ClientPlanItem& plan, const QMap<QString, qint64>& cycleMonths,
                                  const std::optional<QString>& accountPlanCode)
{
    PlanCardValues values;
    values.offers = sortedOffers(plan);
    // first() cannot fail because sortedOffers never returns an empty list; a plan missing from
    // the map gets the shortest cycle.
    values.selectedCycle = cycleMonths.value(plan.code, values.offers.first().cycleMonths);
    values.chosenOffer = offerFor(values.selectedCycle, values.offers, plan);
    values.cycles = cycleList(plan);
    for (qint64 months : std::as_const(values.cycles)) {
        values.chips.append({months, offerFor(months, values.offers, plan).discountPercent,
                             months == values.selectedCycle});
    }
    // Without an account plan code, the card is not current.
    values.current = accountPlanCode && accountPlanCode->compare(plan.code, Qt::CaseInsensitive) == 0;
    values.purchasable = values.chosenOffer.mode != unsupportedMode;
    // The upgrade mode is tested before the cycle length, so a three-month upgrade offer still
    // gets the upgrade row.
    if (values.chosenOffer.mode == upgradeMode)
        values.priceBlock = PriceBlockKind::upgrade;
    else if (values.selectedCycle >= 2)
        values.priceBlock = PriceBlockKind::payNow;
    else
        values.priceBlock = PriceBlockKind::plain;
    return values;
}

QString PlanCardTexts::chipText(const CycleChip& chip, AppLanguage language)
{
    const QString months = number(chip.months) + pick(language, QStringLiteral("м"), QStringLiteral(" mo"));
    // A discount under one percent adds nothing; 12 months at 15 reads "12 mo (-15%)" in English
    // and "12м (-15%)" in Russian.
    if (chip.discountPercent < 1)
        return months;
    return months + QStringLiteral(" (-") + number(chip.discountPercent) + QStringLiteral("%)");
}

PlanCardTexts PlanCardTexts::of(const ClientPlanItem& plan, const PlanCardValues& values, AppLanguage language)
{
    PlanCardTexts texts;
    texts.currentBadge = pick(language, QStringLiteral("Текущий"), QStringLiteral("Current"));
    texts.devicesLine = pick(language, QStringLiteral("Устройств: "), QStringLiteral("Devices: ")) + number(plan.deviceCap)
        + pick(language, QStringLiteral(" • Цена: "), QStringLiteral(" • Price: ")) + roubles(plan.priceRub);
    for (const CycleChip& chip : values.chips)
        texts.chipTexts.append(chipText(chip, language));

    switch (values.priceBlock) {
    case PriceBlockKind::upgrade:
        texts.priceTitle = pick(language, QStringLiteral("Доплата за апгрейд"), QStringLiteral("Upgrade payment"));
        texts.priceDetail = pick(language, QStringLiteral("Базовая цена тарифа: "), QStringLiteral("Base plan price: "))
            + roubles(plan.priceRub);
        break;
    case PriceBlockKind::payNow:
        texts.priceTitle = pick(language, QStringLiteral("К оплате за "), QStringLiteral("Pay now for "))
            + number(values.selectedCycle) + pick(language, QStringLiteral(" мес"), QStringLiteral(" mo"));
        break;
    case PriceBlockKind::plain:
        break;
    }
    texts.amount = roubles(values.chosenOffer.amount);
    // mid keeps up to three features, and fewer when the plan lists fewer.
    texts.features = plan.features.mid(0, featuresShown).join(QStringLiteral(" • "));
    texts.buyTitle = values.chosenOffer.title;
    return texts;
}

int cycleChipColumns(double width)
{
    // n chips fit when n·92 + (n-1)·8 ≤ width; 300 gives floor(308 / 100) = 3, and NaN or anything
    // under 92 gives 1.
    if (!std::isfinite(width) || width < chipMinimumWidth)
        return 1;
    return int(std::floor((width + chipSpacing) / (chipMinimumWidth + chipSpacing)));
}

double planListWidth(double available, double sideMargin, double contentMaxWidth)
{
    // The 260 floor is applied last, so it wins over a smaller content width; 400 less two 80
    // margins is 240, which becomes 260.
    return std::max(planListMinimumWidth, std::min(available - 2 * sideMargin, contentMaxWidth));
}
