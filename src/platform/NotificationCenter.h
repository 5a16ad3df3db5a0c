#pragma once

#include "AppError.h"
#include "CancelToken.h"
#include "Clock.h"
#include "PrivateJsonFile.h"
#include "StoreFile.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// Whether the user lets the app show notifications.
enum class NotificationAuthorizationStatus {
    notDetermined, // the user was never asked
    denied,        // the user refused
    authorized,    // notifications are shown
    provisional,   // shown quietly, without asking first
    ephemeral,     // allowed for a limited time
};

// One local notification: shown timeIntervalSeconds after it was added.
struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;
    bool defaultSound = true;
    double timeIntervalSeconds = 0;
    bool repeats = false;

    bool operator==(const NotificationRequest&) const = default;
};

// Raised by a notification centre that cannot do what it was asked.
class NotificationError final : public AppError {
public:
    explicit NotificationError(QString description);
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The user's local notifications. Every member runs on the main thread. At
// most one request per identifier is pending: adding a request replaces a
// pending one of the same identifier.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // The user's current decision. Never fails.
    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;

    // Asks the user to allow notifications with the given options and yields
    // whether they are allowed. Throws NotificationError when asking fails.
    virtual QCoro::Task<bool> requestAuthorization(bool alert, bool sound, bool badge) = 0;

    // Schedules the request to be shown timeIntervalSeconds from now (and
    // every timeIntervalSeconds after when it repeats). Throws
    // NotificationError when the interval is not above 0, when a repeating
    // interval is under 60 s, or when it is too large to schedule.
    virtual QCoro::Task<> add(NotificationRequest request) = 0;

    // Drops the pending requests with these identifiers; notifications already
    // shown stay. Unknown identifiers are ignored.
    virtual void removePendingRequests(const QStringList& identifiers) = 0;

    // The requests not shown yet, earliest first.
    virtual QList<NotificationRequest> pendingRequests() const = 0;

    // Why the stored requests could not be read at start, once; later calls
    // give nothing. A centre that stores nothing never has a problem.
    virtual std::optional<PrivateJsonFile::LoadProblem> takeLoadProblem() { return std::nullopt; }

    // Where the first failed write of the stored requests in this run is
    // reported (see StoreFile). A centre that stores nothing never fails.
    virtual void setSaveProblemHandler(StoreFile::ProblemHandler) {}

    // The process-wide centre of the user's desktop session (a
    // DesktopNotificationCenter). Needs the application object.
    static std::shared_ptr<NotificationCenter> current();
};

// Notifications shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Linux asks no permission, so a request for authorization is granted and
// remembered. Pending requests are kept with their absolute due time in a
// private JSON file, so a reminder due in days survives a restart: the queue
// is re-armed when the centre is made. Requests that came due more than a
// minute before that, while the app was not running, are dropped rather than
// shown late and out of context. While the app runs, every request is shown
// when due, also late after a suspend.
//
// The wait for the next due time is split into sleeps of at most an hour on
// the injected clock: timers cannot hold weeks, and a regular re-check keeps
// delivery close to the due time after the wall clock jumps or the machine
// slept. Showing is a fire-and-forget call: a missing or failing
// notification service is ignored. The body is shown as plain text: it is
// escaped for a service that reads markup. A request shown again under the same
// identifier replaces the notification on screen instead of stacking.
class DesktopNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    static constexpr std::chrono::hours kLongestSleep{1};
    static constexpr std::chrono::minutes kMissedDeliveryGrace{1};

    explicit DesktopNotificationCenter(QString stateFilePath = defaultPath(),
                                       std::shared_ptr<Clock> clock = Clock::system(),
                                       QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotificationCenter() override;

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<bool> requestAuthorization(bool alert, bool sound, bool badge) override;
    QCoro::Task<> add(NotificationRequest request) override;
    void removePendingRequests(const QStringList& identifiers) override;
    QList<NotificationRequest> pendingRequests() const override;

    // When the pending request with this identifier is due, if there is one.
    std::optional<QDateTime> dueDate(const QString& identifier) const;

    // Why the state file could not be used, once.
    std::optional<PrivateJsonFile::LoadProblem> takeLoadProblem() override;
    void setSaveProblemHandler(StoreFile::ProblemHandler handler) override;

    // "<GenericConfigLocation>/kelo-vpn/notifications.json".
    static QString defaultPath();

private:
    struct Pending {
        NotificationRequest request;
        QDateTime due;
    };

    void load();
    void save();
    void rearm();
    QCoro::Task<> runTimer(CancelTokenPtr token);
    void deliverDue();
    static QDBusMessage notificationsCall(const QString& method);
    void show(const NotificationRequest& request);
    void notify(const NotificationRequest& request, const QString& body);
    std::optional<QDateTime> earliestDue() const;

    StoreFile m_stateFile;
    std::shared_ptr<Clock> m_clock;
    QDBusConnection m_bus;
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::notDetermined;
    QList<Pending> m_pending;
    QHash<QString, uint> m_shownIds;
    CancelTokenPtr m_timerToken;
    std::optional<PrivateJsonFile::LoadProblem> m_loadProblem;
};

// A notification centre in memory for tests: the status and the outcome of
// an authorization request are scripted, adding can be made to fail, and
// every call is logged as "authorizationStatus", "requestAuthorization
// alert=1 sound=1 badge=1", "add <identifier>" or "remove <id>,<id>".
// Pending requests are only listed, never shown.
class InMemoryNotificationCenter final : public NotificationCenter {
public:
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    // Sets the status to authorized or denied by the scripted answer, or
    // throws the scripted failure.
    QCoro::Task<bool> requestAuthorization(bool alert, bool sound, bool badge) override;
    QCoro::Task<> add(NotificationRequest request) override;
    void removePendingRequests(const QStringList& identifiers) override;
    QList<NotificationRequest> pendingRequests() const override { return m_pending; }

    void setAuthorizationStatus(NotificationAuthorizationStatus status) { m_status = status; }
    void setAuthorizationAnswer(bool granted) { m_grants = granted; }
    void setAuthorizationFailure(std::optional<QString> description) { m_authorizationFailure = std::move(description); }
    void setAddFailure(std::optional<QString> description) { m_addFailure = std::move(description); }
    void setLoadProblem(std::optional<PrivateJsonFile::LoadProblem> problem) { m_loadProblem = std::move(problem); }
    std::optional<PrivateJsonFile::LoadProblem> takeLoadProblem() override { return std::exchange(m_loadProblem, std::nullopt); }

    // Every request accepted by add(), in order, including replaced ones.
    const QList<NotificationRequest>& addedRequests() const { return m_added; }
    const QStringList& log() const { return m_log; }
    void clearLog() { m_log.clear(); }

private:
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::notDetermined;
    bool m_grants = true;
    std::optional<QString> m_authorizationFailure;
    std::optional<QString> m_addFailure;
    std::optional<PrivateJsonFile::LoadProblem> m_loadProblem;
    QList<NotificationRequest> m_pending;
    QList<NotificationRequest> m_added;
    QStringList m_log;
};
