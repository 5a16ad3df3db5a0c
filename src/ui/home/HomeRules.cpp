/*
 * Stateless functions that the home tab's QML binds to: sizes derived from the window width,
 * whether the power button can be pressed, the country names shown and the traffic meter's
 * figures. Each result depends only on its arguments.
 */
#include "HomeRules.h"

#include "CountryNames.h"
#include "UiRecords.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this width the home column switches to its compact sizes.
constexpr double kCompactWidth = 900.0;
constexpr double kFallbackWidth = 1280.0;

const QString kDash = QStringLiteral("\u2014");

bool isCompact(double width, bool hasScreen)
{
    // Without a screen the layout never goes compact, so the fallback width is used with the wide
    // sizes.
    return hasScreen && width < kCompactWidth;
}

} // namespace

double HomeRules::powerDiameter(double width, bool hasScreen, double outerSize)
{
    const bool compact = isCompact(width, hasScreen);
    const double growth = compact ? 1.0 : 1.18;
    const double share = compact ? 0.5 : 0.34;
    const double basis = hasScreen ? width : kFallbackWidth;
    // Width 700 on a screen: compact, 0.5 × 700 = 350 is clamped to 300, then capped at 196 × 1.0,
    // giving 196. Width 1280: 0.34 × 1280 = 435.2 is clamped to 300, then capped at 196 × 1.18,
    // giving 231.28.
    return std::min(std::clamp(share * basis, 156.0, 300.0), outerSize * growth);
}

double HomeRules::pulseSize(double diameter)
{
    // A diameter of 231.28 gives (245.28 / 2) = 122.64, rounded up to 123, so the side is 246.
    return 2 * std::ceil((diameter + 14) / 2);
}

double HomeRules::locationRowMaxWidth(double width, bool hasScreen, double contentMaxWidth)
{
    return std::min(contentMaxWidth, isCompact(width, hasScreen) ? 320.0 : 420.0);
}

bool HomeRules::powerEnabled(bool connected, const QString& selectedCountry)
{
    return connected || !selectedCountry.isEmpty();
}

QString HomeRules::selectedCountryName(const QString& selectedCountry, const QVariantList& countries)
{
    QString choice = selectedCountry.trimmed();
    // The first entry is read as a QmlCountryOption; an empty list names "Auto".
    if (choice.isEmpty())
        choice = countries.isEmpty() ? QStringLiteral("Auto") : countries.first().value<QmlCountryOption>().country();
    return CountryNames::display(choice);
}

double HomeRules::trafficRatio(double rxBytes, double txBytes)
{
    // The denominator is at least 1, so zero traffic gives 0 / 1 = 0 instead of a division by
    // zero.
    const double ratio = rxBytes / std::max(1.0, rxBytes + txBytes);
    // NaN arises from a NaN count or from two infinite counts (infinity over infinity); it is
    // shown as an empty meter.
    if (std::isnan(ratio))
        return 0.0;
    return std::clamp(ratio, 0.0, 1.0);
}

double HomeRules::trafficFillWidth(double rxBytes, double txBytes, double trackWidth)
{
    return std::max(kMinimumTrafficFill, trackWidth * trafficRatio(rxBytes, txBytes));
}

QString HomeRules::externalIPText(const QVariant& externalIP)
{
    if (externalIP.isNull() || !externalIP.isValid())
        return kDash;
    return externalIP.toString();
}

QString HomeRules::countryTileText(const QString& selectedCountry)
{
    return selectedCountry.isEmpty() ? kDash : CountryNames::display(selectedCountry);
}
