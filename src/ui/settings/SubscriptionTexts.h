#pragma once

#include "AccountModels.h"
#include "AppStrings.h"

#include <QString>

#include <optional>

// The values of the subscription card's tiles, from the account summary the
// client holds (none before the first load and after log-out). Numbers are
// plain decimals without grouping; an unknown value reads as the placeholder.
struct SubscriptionTexts {
    using Summary = std::optional<ClientAccountSummaryResponse>;

    // An em dash: what every tile shows for a value the client does not know.
    static QString placeholder();

    // "12 days" or "12 дн.".
    static QString daysLeft(const Summary& summary, AppLanguage language);
    // "150 ₽" in either language.
    static QString referralBalance(const Summary& summary);
    static QString referralNumber(const Summary& summary);
    // "1 / 3", or the used count alone when the account has no cap.
    static QString devices(const Summary& summary);
    // The plan's name for the known codes (any letter case, blanks around),
    // else the code in capitals.
    static QString currentPlan(const Summary& summary, AppLanguage language);
};
