// The country list and the account summary.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "AppStrings.h"
#include "Attempt.h"
#include "LocalNotificationManager.h"
#include "UserFacingError.h"

#include <QPointer>

// Returns silently when makeClient yields no client. Busy stays set from the options request
// through the account summary refresh. A failed request clears it at once and keeps the current
// countries and selection. If the object is destroyed during an await, the method returns without
// touching any state.
QCoro::Task<> ClientViewModel::refreshOptions()
{
    const auto client = makeClient();
    if (!client)
        co_return;
    QPointer<ClientViewModel> self(this);
    setIsBusy(true);
    const auto fetched = co_await attempt(client->fetchOptions());
    if (!self)
        co_return;
    if (fetched.failed()) {
        setLastError(userFacingErrorMessage(fetched.error));
        setStatusText(AppStrings::text(AppStrings::Key::optionsFailed));
        setIsBusy(false);
        co_return;
    }

    const QList<ClientOption>& options = *fetched.value;
    setCountries(options);
    // The saved country is kept only if the new list still offers it. Otherwise the first option
    // is picked. For example, a saved "DE" with options [NL, FR] becomes "NL". An empty list
    // clears the selection.
    const bool selectionOffered = std::any_of(options.cbegin(), options.cend(), [this](const ClientOption& option) {
        return option.country == m_selectedCountry;
    });
    if (!selectionOffered || m_selectedCountry.isEmpty())
        setSelectedCountry(options.isEmpty() ? QString() : options.first().country);
    setStatusText(AppStrings::text(AppStrings::Key::ready));
    setLastError(std::nullopt);
    // The settings are written after the selection may have changed, so the stored country is one
    // the backend offers.
    persistSettings();
    co_await refreshAccountSummary();
    if (!self)
        co_return;
    setIsBusy(false);
}

// With no client, the summary is cleared rather than left from an earlier key. The loading flag is
// cleared on every path after the requests start, unless the object is destroyed.
QCoro::Task<> ClientViewModel::refreshAccountSummary()
{
    const auto client = makeClient();
    if (!client) {
        setAccountSummary(std::nullopt);
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    setAccountSummaryLoading(true);
    const QString hwid = co_await deviceIdentifier();
    if (!self)
        co_return;
    const auto summary = co_await attempt(client->fetchAccountSummary(m_deviceCode, hwid));
    if (!self)
        co_return;
    if (summary.failed()) {
        // A background refresh that fails while a summary is on screen stays
        // silent; only a first load that fails is worth a banner.
        if (!m_accountSummary)
            setLastError(userFacingErrorMessage(summary.error));
        setAccountSummaryLoading(false);
        co_return;
    }
    setAccountSummary(summary.value);
    // Expiry reminders are rescheduled from each successful summary, before the loading flag
    // drops.
    co_await m_notifications->schedulePlanExpiryReminders(summary.value->subscriptionDaysLeft);
    if (!self)
        co_return;
    setAccountSummaryLoading(false);
}
