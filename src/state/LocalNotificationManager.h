#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class Clock;
class NotificationCenter;
class UserDefaults;

// The client's local notifications: a dropped tunnel, a payment outcome and
// plan-expiry reminders. Nothing is posted unless the user allows
// notifications; at most one pending notification exists per identifier. No
// operation reports a failure: posting errors are dropped.
class LocalNotificationManager {
public:
    LocalNotificationManager(NotificationCenter& center, UserDefaults& defaults, Clock& clock);

    // Asks for permission when it has never been asked.
    QCoro::Task<> requestAuthorizationIfNeeded();
    QCoro::Task<> notifyVPNDisconnected();
    QCoro::Task<> notifyPaymentSucceeded(std::optional<qint64> paymentID);
    QCoro::Task<> notifyPaymentFailed(std::optional<qint64> paymentID);
    // Schedules the reminders due at 7, 3, 1 and 0 days left, at most once a
    // day for the same number of days left.
    QCoro::Task<> schedulePlanExpiryReminders(std::optional<qint64> daysLeft);

private:
    QCoro::Task<bool> mayPost();
    QCoro::Task<> post(QString identifier, double delaySeconds, QString body);

    NotificationCenter& m_center;
    UserDefaults& m_defaults;
    Clock& m_clock;
};
