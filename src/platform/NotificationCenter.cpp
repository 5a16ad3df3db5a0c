/*
 * Keeps local notification requests with absolute due times and shows them through the session
 * bus's org.freedesktop.Notifications service, next to an in-memory centre that only records calls
 * and pending requests. The desktop centre reads its list from a JSON state file once, at
 * construction. Every later change (add, removal, delivery) is saved and then re-arms one timer
 * coroutine, and its cancel token makes each new arming end the previous loop. That loop delivers
 * what is due, moves repeating requests to their next slot and sleeps toward the earliest
 * remaining due time. Showing a request takes two asynchronous D-Bus calls, a capabilities query
 * and then Notify, and the id Notify returns is kept per identifier.
 */
#include "NotificationCenter.h"

#include "PrivateJsonFile.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// About a hundred years: the longest wait a request may ask for.
constexpr double kLongestIntervalSeconds = 100.0 * 365 * 24 * 60 * 60;
// Repeating requests below this are refused by validate(), and stored ones lose their repeat flag
// in fromJson(), so every repeat step is at least 60000 ms and the divisions by step in load() and
// deliverDue() never divide by zero.
constexpr double kShortestRepeatSeconds = 60.0;

// Written under "authorization" only when the status is authorized; any other stored text, or
// none, leaves the status notDetermined on load.
const QString kAuthorizedText = QStringLiteral("authorized");
const QString kAppName = QStringLiteral("KELO VPN");
// Sent as the desktop-entry hint of every Notify call.
const QString kDesktopEntry = QStringLiteral("kelo-vpn");

// The due time is stored in UTC with milliseconds, the same ISODateWithMs form fromJson() parses,
// so a saved entry comes back at the same instant.
QJsonObject toJson(const NotificationRequest& request, const QDateTime& due)
{
    return {
        {QStringLiteral("identifier"), request.identifier},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("body"), request.body},
        {QStringLiteral("defaultSound"), request.defaultSound},
        {QStringLiteral("timeIntervalSeconds"), request.timeIntervalSeconds},
        {QStringLiteral("repeats"), request.repeats},
        {QStringLiteral("due"), due.toUTC().toString(Qt::ISODateWithMs)},
    };
}

// A stored entry, or nothing when it lacks what is needed to show it.
std::optional<std::pair<NotificationRequest, QDateTime>> fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QDateTime due = QDateTime::fromString(object.value(QStringLiteral("due")).toString(), Qt::ISODateWithMs);
    const double interval = object.value(QStringLiteral("timeIntervalSeconds")).toDouble();
    // An entry needs a string identifier, a parseable due time and a positive interval; a missing
    // interval reads as 0 and a NaN compares false, so both fail the interval > 0 test. A missing
    // title or body becomes empty.
    if (!object.value(QStringLiteral("identifier")).isString() || !due.isValid() || !(interval > 0))
        return std::nullopt;
    NotificationRequest request;
    request.identifier = object.value(QStringLiteral("identifier")).toString();
    request.title = object.value(QStringLiteral("title")).toString();
    request.body = object.value(QStringLiteral("body")).toString();
    // A missing defaultSound reads as true, the struct's default.
    request.defaultSound = object.value(QStringLiteral("defaultSound")).toBool(true);
    request.timeIntervalSeconds = interval;
    // A stored repeat flag with an interval under 60 s is cleared rather than rejected, so the
    // entry is kept as a one-off.
    request.repeats = object.value(QStringLiteral("repeats")).toBool() && interval >= kShortestRepeatSeconds;
    return std::make_pair(request, due);
}

void validate(const NotificationRequest& request)
{
    const double interval = request.timeIntervalSeconds;
    // The negated comparison also refuses NaN, which compares false with everything, under the
    // "greater than 0" message; infinity passes here and is caught by isfinite below.
    if (!(interval > 0))
        throw NotificationError(QStringLiteral("The notification's time interval must be greater than 0."));
    if (!std::isfinite(interval) || interval > kLongestIntervalSeconds)
        throw NotificationError(QStringLiteral("The notification's time interval is too large."));
    if (request.repeats && interval < kShortestRepeatSeconds)
        throw NotificationError(QStringLiteral("A repeating notification's time interval must be at least 60 seconds."));
}

// Rounds to whole milliseconds: 1.5 s gives 1500, and 90.0004 s gives 90000.
qint64 intervalMSecs(const NotificationRequest& request)
{
    return qint64(std::llround(request.timeIntervalSeconds * 1000.0));
}

} // namespace

NotificationError::NotificationError(QString description)
    : m_description(std::move(description))
{
}

std::shared_ptr<NotificationCenter> NotificationCenter::current()
{
    // Made on the first call and shared by every later one; a function-local static is initialised
    // once, even with concurrent first callers.
    static const auto center = std::make_shared<DesktopNotificationCenter>();
    return center;
}

DesktopNotificationCenter::DesktopNotificationCenter(QString stateFilePath, std::shared_ptr<Clock> clock,
                                                     QDBusConnection bus)
    : m_stateFile(std::move(stateFilePath))
    , m_clock(std::move(clock))
    , m_bus(std::move(bus))
{
    // Loading comes first so the first arming already sees the stored entries; QCoro tasks start
    // eagerly, so anything already due is shown before the constructor returns.
    load();
    rearm();
}

DesktopNotificationCenter::~DesktopNotificationCenter()
{
    // Cancelling keeps the timer coroutine from going on with this object after it is destroyed,
    // since the loop checks its token after each sleep.
    if (m_timerToken)
        m_timerToken->cancel();
}

QString DesktopNotificationCenter::defaultPath()
{
    return PrivateJsonFile::inConfigDirectory(QStringLiteral("notifications.json"));
}

void DesktopNotificationCenter::load()
{
    PrivateJsonFile::Loaded loaded = m_stateFile.load();
    m_loadProblem = std::move(loaded.problem);
    if (loaded.object.value(QStringLiteral("authorization")).toString() == kAuthorizedText)
        m_status = NotificationAuthorizationStatus::authorized;

    // Entries due before now minus kMissedDeliveryGrace (one minute, turned into seconds here)
    // count as missed while the app was not running.
    const QDateTime oldestToShow = m_clock->now().addSecs(-qint64(kMissedDeliveryGrace.count()) * 60);
    bool dropped = false;
    for (const QJsonValue& entry : loaded.object.value(QStringLiteral("pending")).toArray()) {
        auto parsed = fromJson(entry);
        if (!parsed) {
            dropped = true;
            continue;
        }
        auto& [request, due] = *parsed;
        // A repeating request moves on to its next due time; a one-off that
        // came due long ago is no longer worth showing.
        if (due < oldestToShow && request.repeats) {
            // Example: due 10:00:00, step 600000 ms, oldestToShow 10:30:00: 1800000 / 600000 = 3,
            // plus one gives 4 steps, so due becomes 10:40:00. The +1 puts it strictly after
            // oldestToShow even when the gap is an exact multiple, so the check below keeps it.
            const qint64 step = intervalMSecs(request);
            const qint64 missed = due.msecsTo(oldestToShow) / step + 1;
            due = due.addMSecs(missed * step);
        }
        // Only one-offs past the grace window reach this; they are dropped, and the file is
        // rewritten below.
        if (due < oldestToShow) {
            dropped = true;
            continue;
        }
        const QString identifier = request.identifier;
        // When the file holds duplicate identifiers, only the last entry is kept, in line with the
        // one-per-identifier rule of add().
        m_pending.removeIf([&identifier](const Pending& p) { return p.request.identifier == identifier; });
        m_pending.append({request, due});
    }
    // The file is rewritten only when entries were discarded; shifted repeating due times are
    // worked out again on each load.
    if (dropped)
        save();
}

void DesktopNotificationCenter::save()
{
    QJsonArray pending;
    for (const Pending& entry : m_pending)
        pending.append(toJson(entry.request, entry.due));
    QJsonObject state{{QStringLiteral("pending"), pending}};
    // Only the authorized status is persisted; any other status comes back as notDetermined on the
    // next load.
    if (m_status == NotificationAuthorizationStatus::authorized)
        state.insert(QStringLiteral("authorization"), kAuthorizedText);
    // A request that cannot be stored is still shown while the app runs;
    // the first failure is reported through the save problem handler.
    m_stateFile.save(state);
}

QCoro::Task<NotificationAuthorizationStatus> DesktopNotificationCenter::authorizationStatus()
{
    co_return m_status;
}

QCoro::Task<bool> DesktopNotificationCenter::requestAuthorization(bool, bool, bool)
{
    // The three options are ignored, and the grant is saved at once so load() restores it after a
    // restart.
    m_status = NotificationAuthorizationStatus::authorized;
    save();
    co_return true;
}

QCoro::Task<> DesktopNotificationCenter::add(NotificationRequest request)
{
    // validate() throws before any state changes, so a refused request leaves both the pending
    // list and the file as they were.
    validate(request);
    // The due time counts from now, so a request that replaces one with the same identifier starts
    // its interval over.
    const QDateTime due = m_clock->now().addMSecs(intervalMSecs(request));
    m_pending.removeIf([&](const Pending& p) { return p.request.identifier == request.identifier; });
    m_pending.append({std::move(request), due});
    save();
    // Re-arming after saving lets a request due sooner than the current sleep target cut that
    // sleep short.
    rearm();
    co_return;
}

void DesktopNotificationCenter::removePendingRequests(const QStringList& identifiers)
{
    const qsizetype removed =
        m_pending.removeIf([&](const Pending& p) { return identifiers.contains(p.request.identifier); });
    // Nothing matched, so the file and the timer are left as they are.
    if (removed == 0)
        return;
    save();
    rearm();
}

QList<NotificationRequest> DesktopNotificationCenter::pendingRequests() const
{
    QList<Pending> ordered = m_pending;
    // stable_sort keeps insertion order among requests with equal due times.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
    QList<NotificationRequest> requests;
    for (const Pending& entry : ordered)
        requests.append(entry.request);
    return requests;
}

std::optional<QDateTime> DesktopNotificationCenter::dueDate(const QString& identifier) const
{
    for (const Pending& entry : m_pending) {
        if (entry.request.identifier == identifier)
            return entry.due;
    }
    return std::nullopt;
}

void DesktopNotificationCenter::setSaveProblemHandler(StoreFile::ProblemHandler handler)
{
    m_stateFile.setSaveProblemHandler(std::move(handler));
}

std::optional<PrivateJsonFile::LoadProblem> DesktopNotificationCenter::takeLoadProblem()
{
    // The problem is handed out once; the exchange leaves nothing for later calls.
    return std::exchange(m_loadProblem, std::nullopt);
}

void DesktopNotificationCenter::rearm()
{
    // Cancelling the old token makes the previous loop stop at its next check, so only the newest
    // loop goes on delivering.
    if (m_timerToken)
        m_timerToken->cancel();
    m_timerToken = CancelToken::create();
    runTimer(m_timerToken);
}

// One run per arming: shows what is due, then sleeps toward the next due time
// in steps of at most kLongestSleep. A new arming cancels the token, and so
// does the destructor; the frame touches `this` only while its token stands.
QCoro::Task<> DesktopNotificationCenter::runTimer(CancelTokenPtr token)
{
    while (!token->isCancelled()) {
        deliverDue();
        const std::optional<QDateTime> next = earliestDue();
        if (!next)
            co_return;
        const qint64 longest = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestSleep).count();
        // Example: a next due time three hours away gives a wait of 3600000 ms, so the loop checks
        // again after an hour. A due time already passed gives 0, and the loop comes straight back
        // to deliverDue().
        const qint64 wait = std::clamp<qint64>(m_clock->now().msecsTo(*next), 0, longest);
        const bool slept = co_await m_clock->sleep(std::chrono::milliseconds(wait), token);
        if (!slept || token->isCancelled())
            co_return;
    }
}

void DesktopNotificationCenter::deliverDue()
{
    const QDateTime now = m_clock->now();
    QList<Pending> due;
    QList<Pending> later;
    for (Pending& entry : m_pending)
        (entry.due <= now ? due : later).append(entry);
    if (due.isEmpty())
        return;
    // Shown in due order, so earlier reminders reach the service first.
    std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
    for (Pending& entry : due) {
        show(entry.request);
        if (!entry.request.repeats)
            continue;
        const qint64 step = intervalMSecs(entry.request);
        // A repeat is shown once per delivery, however many of its slots were missed. Example: due
        // 10:00:00, step 60000 ms, now 10:02:30: 150000 / 60000 = 2, plus one gives 3 steps, so
        // the next due time is 10:03:00, after now.
        entry.due = entry.due.addMSecs((entry.due.msecsTo(now) / step + 1) * step);
        later.append(entry);
    }
    // One-offs just shown are not in later, so they leave the list; saving it means a restart does
    // not show them again.
    m_pending = later;
    save();
}

QDBusMessage DesktopNotificationCenter::notificationsCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

// A server that lists "body-markup" among its capabilities reads the body as
// markup (links, images, styles), so the body goes to it escaped; any other
// server shows the body as it is. The capabilities are asked anew for each
// notification: the service may have been replaced since the last one.
void DesktopNotificationCenter::show(const NotificationRequest& request)
{
    const QDBusPendingCall asked = m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")));
    auto* watcher = new QDBusPendingCallWatcher(asked, this);
    // The request is captured by value because the reply arrives after show() returns. With this
    // as the context object, the callback is dropped if the centre is destroyed first, and the
    // watcher, parented to the centre, is freed once the reply is handled.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QStringList> capabilities = *done;
        // A failed capabilities query counts as no markup support, so the body is sent unescaped.
        const bool readsMarkup =
            !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        notify(request, readsMarkup ? request.body.toHtmlEscaped() : request.body);
        done->deleteLater();
    });
}

void DesktopNotificationCenter::notify(const NotificationRequest& request, const QString& body)
{
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    if (!request.defaultSound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // The arguments follow the Notify signature of the freedesktop notification spec: app name,
    // replaces id (0 asks for a new notification, an earlier id replaces that one), icon, summary,
    // body, actions, hints and an expiry of -1 for the server's default.
    call << kAppName << m_shownIds.value(request.identifier, 0u) << QString() << request.title << body
         << QStringList() << hints << qint32(-1);

    // Copied out so the reply callback does not refer to the caller's request.
    const QString identifier = request.identifier;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* done) {
        // Errors (no notification service, a refusal) are dropped on purpose.
        const QDBusPendingReply<uint> reply = *done;
        // The id is recorded only on success, so a failed call leaves any earlier id in place for
        // the next replacement.
        if (!reply.isError())
            m_shownIds.insert(identifier, reply.value());
        done->deleteLater();
    });
}

std::optional<QDateTime> DesktopNotificationCenter::earliestDue() const
{
    std::optional<QDateTime> earliest;
    for (const Pending& entry : m_pending) {
        // The result is nullopt when nothing is pending, which ends the timer loop until the next
        // arming.
        if (!earliest || entry.due < *earliest)
            earliest = entry.due;
    }
    return earliest;
}

QCoro::Task<NotificationAuthorizationStatus> InMemoryNotificationCenter::authorizationStatus()
{
    // The call is logged before anything else, so the log also records calls that then throw.
    m_log << QStringLiteral("authorizationStatus");
    co_return m_status;
}

QCoro::Task<bool> InMemoryNotificationCenter::requestAuthorization(bool alert, bool sound, bool badge)
{
    m_log << QStringLiteral("requestAuthorization alert=%1 sound=%2 badge=%3").arg(int(alert)).arg(int(sound)).arg(int(badge));
    if (m_authorizationFailure)
        throw NotificationError(*m_authorizationFailure);
    m_status = m_grants ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied;
    co_return m_grants;
}

QCoro::Task<> InMemoryNotificationCenter::add(NotificationRequest request)
{
    m_log << QStringLiteral("add ") + request.identifier;
    // The scripted failure is thrown before validation, even for an invalid request, and nothing
    // is stored.
    if (m_addFailure)
        throw NotificationError(*m_addFailure);
    validate(request);
    m_pending.removeIf([&](const NotificationRequest& p) { return p.identifier == request.identifier; });
    m_pending.append(request);
    // m_added keeps every accepted request, including those later replaced in m_pending.
    m_added.append(std::move(request));
    co_return;
}

void InMemoryNotificationCenter::removePendingRequests(const QStringList& identifiers)
{
    // The call is logged even when no identifier matches.
    m_log << QStringLiteral("remove ") + identifiers.join(QLatin1Char(','));
    m_pending.removeIf([&](const NotificationRequest& p) { return identifiers.contains(p.identifier); });
}
