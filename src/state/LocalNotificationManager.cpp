/*
 * Posts the client's local notifications through a NotificationCenter, with text chosen by the app
 * language. Every public call first requires authorized or provisional status. It then adds
 * requests only after removing any pending request with the same identifier, so posting again
 * replaces rather than duplicates. Plan-expiry reminders are one-shot requests delayed by whole
 * days before each target. The last scheduled local date and day count are kept in UserDefaults so
 * the same schedule is not rebuilt twice in a day.
 */
#include "LocalNotificationManager.h"

#include "AppStrings.h"
#include "Clock.h"
#include "NotificationCenter.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <array>

namespace {

// The days-left values at which a reminder falls due, each with its own identifier plan.expiry.N.
constexpr std::array<qint64, 4> expiryTargets{7, 3, 1, 0};
constexpr double secondsPerDay = 24.0 * 60.0 * 60.0;
// Floor for a reminder delay in seconds, so a reminder due today still gets a positive delay
// instead of zero.
constexpr double minimumReminderDelay = 5.0;
constexpr double eventDelay = 1.0;

const QString title = QStringLiteral("KELO VPN");

QString localized(const char* russian, const char* english)
{
    return AppStrings::language() == AppLanguage::ru ? QString::fromUtf8(russian) : QString::fromUtf8(english);
}

// Without a payment ID the identifier ends in "unknown", so all ID-less success notifications
// share one identifier and replace each other. With ID 42 the identifier is payment.success.42.
QString paymentIdentifier(const char* prefix, std::optional<qint64> paymentID)
{
    return QLatin1String(prefix) + (paymentID ? QString::number(*paymentID) : QStringLiteral("unknown"));
}

QString expiryIdentifier(qint64 target)
{
    return QStringLiteral("plan.expiry.") + QString::number(target);
}

// Target 0 means the plan has ended and gets its own text. Any other target states the count, e.g.
// 3 gives "Your plan expires in 3 day(s)." in English.
QString expiryBody(qint64 target)
{
    if (target == 0)
        return localized("Ваш тариф закончился. Продлите подписку, чтобы продолжить пользоваться VPN.",
                         "Your plan has expired. Renew your subscription to continue using VPN.");
    return AppStrings::language() == AppLanguage::ru
        ? QStringLiteral("До окончания тарифа осталось %1 дн.").arg(target)
        : QStringLiteral("Your plan expires in %1 day(s).").arg(target);
}

// Every request is a single non-repeating timer with the default sound.
NotificationRequest makeRequest(QString identifier, double delaySeconds, QString body)
{
    NotificationRequest request;
    request.identifier = std::move(identifier);
    request.title = title;
    request.body = std::move(body);
    request.defaultSound = true;
    request.timeIntervalSeconds = delaySeconds;
    request.repeats = false;
    return request;
}

} // namespace

LocalNotificationManager::LocalNotificationManager(NotificationCenter& center, UserDefaults& defaults, Clock& clock)
    : m_center(center)
    , m_defaults(defaults)
    , m_clock(clock)
{
}

// Provisional authorization counts as allowed along with full; any other status yields false.
QCoro::Task<bool> LocalNotificationManager::mayPost()
{
    const auto status = co_await m_center.authorizationStatus();
    co_return status == NotificationAuthorizationStatus::authorized
        || status == NotificationAuthorizationStatus::provisional;
}

QCoro::Task<> LocalNotificationManager::post(QString identifier, double delaySeconds, QString body)
{
    m_center.removePendingRequests({identifier});
    try {
        co_await m_center.add(makeRequest(identifier, delaySeconds, body));
    } catch (const std::exception&) {
        // A notification that cannot be posted is not worth an error on screen.
    }
}

QCoro::Task<> LocalNotificationManager::requestAuthorizationIfNeeded()
{
    // Awaited into a local first: GCC 12 resumes a freed frame when a
    // suspending co_await sits in this if's condition.
    const NotificationAuthorizationStatus status = co_await m_center.authorizationStatus();
    if (status != NotificationAuthorizationStatus::notDetermined)
        co_return;
    try {
        co_await m_center.requestAuthorization(true, true, true);
    } catch (const std::exception&) {
        // Refusal and errors alike leave notifications off.
    }
}

QCoro::Task<> LocalNotificationManager::notifyVPNDisconnected()
{
    const bool allowed = co_await mayPost();
    if (!allowed)
        co_return;
    co_await post(QStringLiteral("vpn.disconnect"), eventDelay,
                  localized("VPN-соединение было прервано", "VPN connection was interrupted"));
}

QCoro::Task<> LocalNotificationManager::notifyPaymentSucceeded(std::optional<qint64> paymentID)
{
    const bool allowed = co_await mayPost();
    if (!allowed)
        co_return;
    co_await post(paymentIdentifier("payment.success.", paymentID), eventDelay,
                  localized("Платеж прошел успешно. Подписка обновлена.", "Payment successful. Subscription updated."));
}

QCoro::Task<> LocalNotificationManager::notifyPaymentFailed(std::optional<qint64> paymentID)
{
    const bool allowed = co_await mayPost();
    if (!allowed)
        co_return;
    co_await post(paymentIdentifier("payment.failed.", paymentID), eventDelay,
                  localized("Платеж не прошел. Попробуйте снова.", "Payment failed. Please try again."));
}

QCoro::Task<> LocalNotificationManager::schedulePlanExpiryReminders(std::optional<qint64> daysLeft)
{
    // Beyond this a delay in seconds would not fit a 64-bit number; such a
    // value is not a real number of days left.
    constexpr qint64 maximumDaysLeft = 100'000'000'000'000;
    // A missing, negative or implausibly large value returns before anything is checked or
    // removed, so existing reminders stay as they were.
    if (!daysLeft || *daysLeft < 0 || *daysLeft > maximumDaysLeft)
        co_return;
    const bool allowed = co_await mayPost();
    if (!allowed)
        co_return;

    const QDate today = m_clock.now().toLocalTime().date();
    const auto lastDate = m_defaults.date(SettingsKeys::planExpiryLastScheduledDate);
    const auto lastDays = m_defaults.object(SettingsKeys::planExpiryLastScheduledDays);
    // Skips when the same day count was already scheduled on the same local day. A stored count
    // that is not a number fails the check, and the reminders are rebuilt.
    if (lastDate && lastDays && lastDays->isDouble() && lastDate->toLocalTime().date() == today
        && lastDays->toInteger() == *daysLeft)
        co_return;

    QStringList identifiers;
    for (qint64 target : expiryTargets)
        identifiers << expiryIdentifier(target);
    // All four are cleared before re-adding, so a target now above the days left does not leave an
    // old reminder pending.
    m_center.removePendingRequests(identifiers);

    for (qint64 target : expiryTargets) {
        if (target > *daysLeft)
            continue;
        // The delay is the days until the target times seconds per day, floored at five seconds.
        // With 10 days left, target 7 fires after 3 × 86400 = 259200 s. With 3 days left, target 3
        // fires after 5 s and target 7 is skipped.
        const double delay = std::max(double(*daysLeft - target) * secondsPerDay, minimumReminderDelay);
        try {
            co_await m_center.add(makeRequest(expiryIdentifier(target), delay, expiryBody(target)));
        } catch (const std::exception&) {
            // One reminder that cannot be added does not stop the others.
        }
    }
    // The marker is written even if some adds failed, so those reminders are not retried until the
    // day or the count changes.
    m_defaults.set(SettingsKeys::planExpiryLastScheduledDays, *daysLeft);
    m_defaults.setDate(SettingsKeys::planExpiryLastScheduledDate, today.startOfDay());
}
