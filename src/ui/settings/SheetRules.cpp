/*
 * Wraps card values and texts as QML value types and decides which state each sheet shows.
 * SheetRules unpacks a QML device or plan, builds the plain values and then the texts in the
 * current language, and returns a gadget whose properties only read what was stored at
 * construction, so a language change needs a new card.
 */
#include "SheetRules.h"

#include "AppStrings.h"
#include "UiRecords.h"

QmlDeviceCard::QmlDeviceCard(const ClientDeviceItem& device)
    : m_values(DeviceCardValues::of(device))
    , m_active(device.active)
{
    using Key = AppStrings::Key;
    // Kind and status texts are fixed here, in the language current at construction.
    switch (m_values.kind) {
    case DeviceCardValues::Kind::thisDevice:
        m_kindText = AppStrings::text(Key::thisDevice);
        break;
    case DeviceCardValues::Kind::otherDevice:
        m_kindText = AppStrings::text(Key::otherDevice);
        break;
    case DeviceCardValues::Kind::freeKey:
        m_kindText = AppStrings::text(Key::freeKey);
        break;
    }
    // The status follows the active flag alone, so this device can read as inactive.
    m_statusText = AppStrings::text(device.active ? Key::active : Key::inactive);
}

QString QmlDeviceCard::kind() const
{
    switch (m_values.kind) {
    case DeviceCardValues::Kind::thisDevice:
        return QStringLiteral("thisDevice");
    case DeviceCardValues::Kind::otherDevice:
        return QStringLiteral("otherDevice");
    case DeviceCardValues::Kind::freeKey:
        // freeKey falls through to the return below, which also answers any unlisted value.
        break;
    }
    return QStringLiteral("freeKey");
}

int QmlCycleChip::months() const
{
    return clampToInt(m_chip.months);
}

QmlPlanCard::QmlPlanCard(const ClientPlanItem& plan, PlanCardValues values, PlanCardTexts texts)
    : m_plan(plan)
    , m_values(std::move(values))
    , m_texts(std::move(texts))
{
}

QVariantList QmlPlanCard::chips() const
{
    QVariantList chips;
    // value(i) gives an empty text when there are fewer texts than chips.
    for (qsizetype i = 0; i < m_values.chips.size(); ++i)
        chips.append(QVariant::fromValue(QmlCycleChip(m_values.chips[i], m_texts.chipTexts.value(i))));
    return chips;
}

int QmlPlanCard::selectedCycle() const
{
    return clampToInt(m_values.selectedCycle);
}

QString QmlPlanCard::priceBlock() const
{
    switch (m_values.priceBlock) {
    case PriceBlockKind::upgrade:
        return QStringLiteral("upgrade");
    case PriceBlockKind::payNow:
        return QStringLiteral("payNow");
    case PriceBlockKind::plain:
        break;
    }
    return QStringLiteral("plain");
}

QmlDeviceCard SheetRules::deviceCard(const QVariant& device) const
{
    // value() yields a default-constructed QmlDevice when the variant holds something it cannot
    // convert.
    return QmlDeviceCard(device.value<QmlDevice>().record());
}

QmlPlanCard SheetRules::planCard(const QVariant& plan, const QVariantMap& cycleMonths,
                                 const QVariant& accountSummary) const
{
    const ClientPlanItem record = plan.value<QmlPlan>().record();
    QMap<QString, qint64> cycles;
    // Values that are not numbers become 0 months.
    for (auto it = cycleMonths.cbegin(); it != cycleMonths.cend(); ++it)
        cycles.insert(it.key(), it.value().toLongLong());
    std::optional<QString> accountPlanCode;
    // Only a string plan code names the account's plan; a null summary or a null code leaves it
    // unset, so no card is current.
    if (accountSummary.canConvert<QmlAccountSummary>()) {
        const QVariant code = accountSummary.value<QmlAccountSummary>().planCode();
        if (code.typeId() == QMetaType::QString)
            accountPlanCode = code.toString();
    }
    // Values come first because the texts are built from them.
    PlanCardValues values = PlanCardValues::of(record, cycles, accountPlanCode);
    PlanCardTexts texts = PlanCardTexts::of(record, values, AppStrings::language());
    return QmlPlanCard(record, std::move(values), std::move(texts));
}

QString SheetRules::devicesState(bool loading, int count)
{
    // Loading is checked first, whatever the count.
    if (loading)
        return QStringLiteral("loading");
    return count == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}

QString SheetRules::plansState(bool loading, const QVariant& error, int count)
{
    if (loading)
        return QStringLiteral("loading");
    // A null, non-string or empty error is ignored, so the count decides between empty and list.
    if (error.typeId() == QMetaType::QString && !error.toString().isEmpty())
        return QStringLiteral("error");
    return count == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}
