// Plans, checkout and the payment poll.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "AppStrings.h"
#include "Attempt.h"
#include "Clock.h"
#include "LocalNotificationManager.h"
#include "UserFacingError.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// At most 15 checks 4 s apart, so a pending payment is watched for about a minute.
constexpr int paymentCheckLimit = 15;
constexpr auto paymentCheckInterval = 4s;

// Any language other than Russian is sent to the backend as "en".
QString backendLocale()
{
    return AppStrings::language() == AppLanguage::ru ? QStringLiteral("ru") : QStringLiteral("en");
}

bool isChoosableCycle(qint64 months)
{
    return months == 1 || months == 3 || months == 6 || months == 12;
}

// A plan without offerOptions falls back to its single offer, so the list is never empty. This
// keeps first() in defaultCycle valid.
QList<ClientPlanOffer> offersOf(const ClientPlanItem& plan)
{
    return plan.offerOptions.isEmpty() ? QList<ClientPlanOffer>{plan.offer} : plan.offerOptions;
}

// The plan's smallest offered cycle; ties keep the backend's order.
qint64 defaultCycle(const QList<ClientPlanOffer>& offers)
{
    // Example: offers of 12, 1 and 3 months sort to 1, 3, 12, which gives 1.
    QList<ClientPlanOffer> sorted = offers;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ClientPlanOffer& a, const ClientPlanOffer& b) {
        return a.cycleMonths < b.cycleMonths;
    });
    return sorted.first().cycleMonths;
}

// The payment page comes from the backend; only an absolute web address is
// opened in the browser.
std::optional<QUrl> usablePaymentPage(const std::optional<QString>& payURL)
{
    if (!payURL)
        return std::nullopt;
    // Strict parsing plus the checks below reject relative paths, addresses without a host such as
    // mailto, and every scheme other than http and https.
    const QUrl url(*payURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

enum class PaymentOutcome { success, failure, pending };

PaymentOutcome classify(const ClientPaymentStatusResponse& reply)
{
    // The status is lowercased, so "PAID" counts as success. applied == true means success
    // whatever the status. A missing or unknown status stays pending.
    const QString status = reply.status.value_or(QString()).toLower();
    if (status == QLatin1String("paid") || status == QLatin1String("approved") || reply.applied == true)
        return PaymentOutcome::success;
    static const QStringList failureWords{QStringLiteral("declined"), QStringLiteral("failed"),
                                          QStringLiteral("canceled"), QStringLiteral("cancelled"),
                                          QStringLiteral("expired")};
    // Matched as whole words, so "payment failed" is treated as pending.
    if (failureWords.contains(status))
        return PaymentOutcome::failure;
    return PaymentOutcome::pending;
}

QString unsupportedCycleText()
{
    // Fixed text in both languages instead of an AppStrings key.
    return AppStrings::language() == AppLanguage::ru
        ? QStringLiteral("Этот срок оплаты нельзя купить. Выберите 1, 3, 6 или 12 месяцев.")
        : QStringLiteral("This billing period cannot be bought. Choose 1, 3, 6 or 12 months.");
}

} // namespace

QCoro::Task<> ClientViewModel::refreshPlans()
{
    const auto client = makeClient();
    if (!client) {
        setPlans({});
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    setPlansLoading(true);
    setPlansError(std::nullopt);
    const auto fetched = co_await attempt(client->fetchClientPlans(backendLocale()));
    if (!self)
        co_return;
    if (fetched.failed()) {
        setPlansError(userFacingErrorMessage(fetched.error));
        setPlansLoading(false);
        co_return;
    }
    const QList<ClientPlanItem>& plans = *fetched.value;
    setPlans(plans);
    // A stored choice is kept only while the plan still offers it; otherwise it is reset to the
    // smallest cycle. Example: 6 chosen, now only 1 and 12 offered, becomes 1. Entries for plans
    // no longer listed stay in the map.
    PlanCycleMonths choices = m_planCycleMonths;
    for (const ClientPlanItem& plan : plans) {
        const QList<ClientPlanOffer> offers = offersOf(plan);
        const auto chosen = choices.constFind(plan.code);
        const bool chosenIsOffered = chosen != choices.constEnd()
            && std::any_of(offers.cbegin(), offers.cend(),
                           [&](const ClientPlanOffer& offer) { return offer.cycleMonths == *chosen; });
        if (!chosenIsOffered)
            choices.insert(plan.code, defaultCycle(offers));
    }
    setPlanCycleMonthsMap(choices);
    setPlansLoading(false);
}

void ClientViewModel::setPlanCycleMonths(const QString& planCode, qint64 months)
{
    // Any other cycle is ignored silently, even one the plan offers.
    if (!isChoosableCycle(months))
        return;
    PlanCycleMonths choices = m_planCycleMonths;
    choices.insert(planCode, months);
    setPlanCycleMonthsMap(choices);
}

QCoro::Task<> ClientViewModel::checkoutPlan(QString planCode)
{
    const auto client = makeClient();
    if (!client) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }
    // A plan without a stored choice is bought for 1 month.
    const qint64 cycle = m_planCycleMonths.value(planCode, 1);
    // The backend is asked for 1, 3, 6 or 12 months only; any other offered
    // cycle would silently be bought as one month.
    if (!isChoosableCycle(cycle)) {
        setLastError(unsupportedCycleText());
        co_return;
    }

    QPointer<ClientViewModel> self(this);
    // Marks the plan as being checked out. The mark is cleared at the end of every path on which
    // the object survives.
    setCheckoutPlanCode(planCode);
    const auto checkout = co_await attempt(client->createClientPlanCheckout(planCode, backendLocale(), cycle));
    if (!self)
        co_return;

    const std::optional<ClientPlanCheckoutResponse>& reply = checkout.value;
    if (checkout.failed()) {
        setLastError(userFacingErrorMessage(checkout.error));
    } else if (reply->applied == true) {
        // Applied at once, with no page to pay on: any pending payment, its page and its poll are
        // cleared before the summary and plans are reloaded.
        setPaymentCheckoutURL(std::nullopt);
        setLastPaymentID(std::nullopt);
        cancelPaymentPolling();
        co_await refreshAccountSummary();
        if (!self)
            co_return;
        co_await refreshPlans();
        if (!self)
            co_return;
    } else if (const auto page = usablePaymentPage(reply->payURL)) {
        // The page is shown only if usablePaymentPage accepts it. Polling starts only for a
        // positive payment id; otherwise the page is shown without a watch.
        setPaymentCheckoutURL(*page);
        if (reply->paymentID && *reply->paymentID > 0) {
            setLastPaymentID(*reply->paymentID);
            startPaymentStatusPolling(*reply->paymentID);
        }
    } else {
        // Neither applied nor a usable page, so the reply is reported as a server problem.
        setLastError(AppStrings::text(AppStrings::Key::networkServerUnavailable));
    }
    setCheckoutPlanCode(std::nullopt);
}

void ClientViewModel::startPaymentStatusPolling(qint64 paymentID)
{
    // Cancelling the old watch's token stops its passes and sleeps.
    if (m_paymentStatusTask)
        m_paymentStatusTask->cancel();
    m_paymentStatusTask = m_lifetime->createChild();
    // The checks of a replaced watch keep their own token: the outcome of an
    // earlier payment that is already being asked for still arrives.
    m_paymentChecks = m_lifetime->createChild();
    // Not awaited: the poll runs on its own and ends on cancellation, on a cleared or replaced
    // payment id, or after the check limit.
    runPaymentPoll(paymentID, m_paymentStatusTask, m_paymentChecks);
}

QCoro::Task<> ClientViewModel::runPaymentPoll(qint64 paymentID, CancelTokenPtr token, CancelTokenPtr checks)
{
    QPointer<ClientViewModel> self(this);
    const std::shared_ptr<Clock> clock = m_dependencies.clock;
    // Each pass checks and then sleeps. Success and failure clear m_lastPaymentID when the payment
    // is still watched, which ends the loop at the check after the await.
    for (int pass = 0; pass < paymentCheckLimit; ++pass) {
        if (token->isCancelled())
            co_return;
        co_await checkPaymentStatus(paymentID, false, checks);
        if (!self || m_lastPaymentID != paymentID)
            co_return;
        // The sleep result is ignored; a cancelled token is caught at the start of the next pass.
        co_await clock->sleep(paymentCheckInterval, token);
        if (!self)
            co_return;
    }
}

QCoro::Task<> ClientViewModel::checkPaymentStatus(qint64 paymentID, bool userFacing, CancelTokenPtr token)
{
    const auto client = makeClient();
    if (!client)
        co_return;
    QPointer<ClientViewModel> self(this);
    // The request ends when the watch it serves is stopped or this object
    // is destroyed.
    const APIClient pollClient = client->withCancelToken(std::move(token));
    const auto checked = co_await attempt(pollClient.checkClientPayment(paymentID));
    if (!self)
        co_return;
    // Background checks pass userFacing as false, so their failures stay silent and the next pass
    // simply tries again.
    if (checked.failed()) {
        if (userFacing)
            setLastError(userFacingErrorMessage(checked.error));
        co_return;
    }
    const ClientPaymentStatusResponse& reply = *checked.value;

    // A newer checkout may have replaced the payment while this check was
    // under way: the outcome is still announced, but the newer payment, its
    // page and its poll stay.
    const bool stillWatched = m_lastPaymentID == paymentID;
    switch (classify(reply)) {
    case PaymentOutcome::success:
        if (stillWatched) {
            cancelPaymentPolling();
            setLastPaymentID(std::nullopt);
            setPaymentCheckoutURL(std::nullopt);
        }
        // The poll that found the outcome is cancelled above; the announcement
        // and the refreshes below still run to their end, since cancelling the
        // poll only stops its own sleeps.
        co_await m_notifications->notifyPaymentSucceeded(paymentID);
        if (!self)
            co_return;
        co_await refreshAccountSummary();
        if (!self)
            co_return;
        co_await refreshPlans();
        break;
    case PaymentOutcome::failure:
        // Unlike success, the checkout page address is kept; only the payment id and the poll are
        // cleared.
        if (stillWatched) {
            cancelPaymentPolling();
            setLastPaymentID(std::nullopt);
        }
        co_await m_notifications->notifyPaymentFailed(paymentID);
        break;
    // Pending changes nothing; the poll loop decides whether another check follows.
    case PaymentOutcome::pending:
        break;
    }
}
