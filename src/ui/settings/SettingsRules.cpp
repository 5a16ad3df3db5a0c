/*
 * Adapts the subscription, diagnostics and split-tunnel helpers to QML: each method unwraps the
 * QML values, hands them to the shared text or list helpers and wraps the result back, with tile
 * texts in the current interface language.
 */
#include "SettingsRules.h"

#include "AppStrings.h"
#include "CountryNames.h"
#include "SplitSites.h"
#include "SubscriptionTexts.h"
#include "UiRecords.h"

#include <algorithm>
#include <cmath>

namespace {

// Anything but a held QmlAccountSummary, null included, becomes an empty summary, so the text
// helpers handle the missing case.
SubscriptionTexts::Summary toSummary(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<QmlAccountSummary>())
        return std::nullopt;
    return value.value<QmlAccountSummary>().record();
}

} // namespace

QString SettingsRules::placeholder()
{
    return SubscriptionTexts::placeholder();
}

QString SettingsRules::daysLeft(const QVariant& summary)
{
    return SubscriptionTexts::daysLeft(toSummary(summary), AppStrings::language());
}

QString SettingsRules::referralBalance(const QVariant& summary)
{
    return SubscriptionTexts::referralBalance(toSummary(summary));
}

QString SettingsRules::referralNumber(const QVariant& summary)
{
    return SubscriptionTexts::referralNumber(toSummary(summary));
}

QString SettingsRules::devices(const QVariant& summary)
{
    return SubscriptionTexts::devices(toSummary(summary));
}

QString SettingsRules::currentPlan(const QVariant& summary)
{
    return SubscriptionTexts::currentPlan(toSummary(summary), AppStrings::language());
}

bool SettingsRules::offersLogout(const QString& apiKey)
{
    // A key made only of whitespace counts as blank.
    return !apiKey.trimmed().isEmpty();
}

bool SettingsRules::isLaunchAtLoginError(const QString& message)
{
    // This is a prefix match, so a longer message that begins with the error text also counts.
    return message.startsWith(AppStrings::text(AppStrings::Key::launchAtLoginStatusError));
}

QString SettingsRules::valueOrPlaceholder(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return placeholder();
    return value.toString();
}

QString SettingsRules::countryOrPlaceholder(const QString& country)
{
    return country.isEmpty() ? placeholder() : CountryNames::display(country);
}

QStringList SettingsRules::splitSites(const QString& stored)
{
    return SplitSites::parse(stored);
}

QVariant SettingsRules::addSplitSites(const QString& stored, const QString& input)
{
    const std::optional<QString> updated = SplitSites::add(stored, input);
    // No result is returned as a QVariant holding nullptr, which QML reads as null.
    return updated ? QVariant(*updated) : QVariant::fromValue(nullptr);
}

QString SettingsRules::removeSplitSite(const QString& stored, const QString& entry)
{
    return SplitSites::remove(stored, entry);
}

int SettingsRules::adaptiveColumns(double width, double minimum, double spacing)
{
    // The negated tests also turn NaN away. Width 300, minimum 92 and spacing 8 give floor(308 /
    // 100) = 3, while width 50 gives 0, which is raised to 1.
    if (!(width > 0) || !(minimum > 0))
        return 1;
    return std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
}
