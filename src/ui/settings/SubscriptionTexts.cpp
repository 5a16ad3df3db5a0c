/*
 * Turns the optional account summary into the subscription tiles' texts. Each method returns the
 * em-dash placeholder when the summary or the field it needs is absent, and otherwise formats the
 * number or the plan name; the language only picks the day unit and the plan names.
 */
#include "SubscriptionTexts.h"

#include <array>

QString SubscriptionTexts::placeholder()
{
    return QStringLiteral("\u2014");
}

QString SubscriptionTexts::daysLeft(const Summary& summary, AppLanguage language)
{
    if (!summary || !summary->subscriptionDaysLeft)
        return placeholder();
    const QString unit = language == AppLanguage::ru ? QStringLiteral(" дн.") : QStringLiteral(" days");
    return QString::number(*summary->subscriptionDaysLeft) + unit;
}

QString SubscriptionTexts::referralBalance(const Summary& summary)
{
    if (!summary || !summary->referralBalance)
        return placeholder();
    return QString::number(*summary->referralBalance) + QStringLiteral(" \u20BD");
}

QString SubscriptionTexts::referralNumber(const Summary& summary)
{
    if (!summary || !summary->referralCode)
        return placeholder();
    return QString::number(*summary->referralCode);
}

QString SubscriptionTexts::devices(const Summary& summary)
{
    if (!summary)
        return placeholder();
    // A cap of zero or below counts as no cap, so two used devices read "2" rather than "2 / 0".
    if (summary->deviceCap <= 0)
        return QString::number(summary->usedDevices);
    return QString::number(summary->usedDevices) + QStringLiteral(" / ") + QString::number(summary->deviceCap);
}

QString SubscriptionTexts::currentPlan(const Summary& summary, AppLanguage language)
{
    if (!summary || !summary->planCode)
        return placeholder();
    const QString code = summary->planCode->trimmed();
    // A code made only of blanks shows the placeholder, like a missing one.
    if (code.isEmpty())
        return placeholder();

    struct KnownPlan {
        const char16_t* code;
        const char16_t* russian;
        const char16_t* english;
    };
    static constexpr std::array<KnownPlan, 6> kKnownPlans{{
        {u"trial", u"Пробный", u"Trial"},
        {u"base", u"Базовый", u"Basic"},
        {u"basic", u"Базовый", u"Basic"},
        {u"standard", u"Стандарт", u"Standard"},
        {u"pro", u"Pro", u"Pro"},
        {u"premium", u"Премиум", u"Premium"},
    }};
    // Codes are matched lower-cased against the table, so " Premium " finds the premium row; an
    // unknown code such as " gold " comes back trimmed and in capitals, "GOLD".
    const QString lowered = code.toLower();
    for (const KnownPlan& plan : kKnownPlans) {
        if (lowered == QStringView(plan.code))
            return QString::fromUtf16(language == AppLanguage::ru ? plan.russian : plan.english);
    }
    return code.toUpper();
}
