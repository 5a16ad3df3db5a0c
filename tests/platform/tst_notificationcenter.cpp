/*
 * Tests the desktop notification centre. It keeps pending requests in a private JSON file and
 * shows them through the session bus notification service when a virtual clock reaches their due
 * time. Each test gets its own queue file in one temporary directory and a fresh VirtualClock, so
 * time moves only when a test advances or shifts it. Persistence cases truncate, lock or
 * size-limit the file and check what the centre reports and keeps. Scheduling cases advance the
 * clock across weeks and restarts. Service cases start python3-dbusmock and read back the Notify
 * calls it recorded. The in-memory centre is checked for its scripted answers and call log.
 */
#include "NotificationCenter.h"
#include "support/DiskFaults.h"
#include "support/FileModes.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kDay = 24h;

// Only the identifier, delay in seconds and body vary between tests; stateSurvivesARestart
// compares a reloaded request with one built here, so every field has to survive the file.
NotificationRequest request(const QString& identifier, double seconds, const QString& body = QStringLiteral("body"))
{
    return {identifier, QStringLiteral("KELO VPN"), body, true, seconds, false};
}

// Awaits a task and keeps its outcome: the value or the exception.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, bool* done)
{
    // If the task throws, value stays empty and finish() rethrows instead of reading it.
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Stores true only as a mark of completion, so one finish() can serve tasks with and without a
// value.
QCoro::Task<> capture(QCoro::Task<> task, std::optional<bool>* value, std::exception_ptr* error, bool* done)
{
    try {
        co_await std::move(task);
        *value = true;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs a task to its end and gives its value or throws its exception. (The
// centres' tasks finish without waiting; the event loop runs only if not.)
template <typename T>
T finish(QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    // For a void task the optional holds a bool, matching the void capture overload.
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    capture(std::move(task), &value, &error, &done);
    // The event loop runs while waiting, so a task that waits on a D-Bus reply or a timer can
    // still make progress within five seconds.
    if (!QTest::qWaitFor([&done] { return done; }, 5000))
        throw std::runtime_error("the task did not finish");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return *value;
}

// Order is kept, so comparisons check the centre's ordering as well as which requests it holds.
QStringList identifiers(const QList<NotificationRequest>& requests)
{
    QStringList ids;
    for (const NotificationRequest& r : requests)
        ids << r.identifier;
    return ids;
}

// Only the permission bits are returned, for example 0600 for an owner-only file, or -1 if stat
// fails.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// A body with a link to a local file, bold text and an image without end.
const QString kMarkupBody =
    QStringLiteral("<a href=\"file:///etc/passwd\"><b>Fix</b></a> <img src=\"/dev/zero\"> & more");

// One Notify call as the fake notification service recorded it.
struct NotifyCall {
    // Notify's second argument: zero asks the service for a new notification, any other value
    // replaces the one with that id.
    uint replacesId = 0;
    QString summary;
    QString body;
};

// python3-dbusmock serving org.freedesktop.Notifications on the session bus
// while it lives, with the given capabilities (its own default list when
// none are given). problem() says why it could not start.
class MockNotificationService {
public:
    // Each failed check sets the problem and returns before any process starts, so the test can
    // skip with the reason.
    explicit MockNotificationService(const QString& capabilities = {})
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            m_problem = QStringLiteral("no session bus (the suite runs under dbus-run-session)");
            return;
        }
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
            m_problem = QStringLiteral("no system python3 for python3-dbusmock");
            return;
        }
        // Another owner of the name would receive the centre's calls, and the mock would record
        // none of them.
        if (bus.interface()->isServiceRegistered(kService)) {
            m_problem = QStringLiteral("a notification service already runs on this bus");
            return;
        }
        QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                              QStringLiteral("notification_daemon")};
        // Example: "body body-markup" becomes the JSON parameter {"capabilities": "body
        // body-markup"}.
        if (!capabilities.isEmpty())
            arguments << QStringLiteral("--parameters")
                      << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
        // The mock's error output goes to the test's own, so a failed start shows in the log.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        const QDeadlineTimer deadline(10s);
        // Polls every 20 ms for at most ten seconds, stopping early if the process exits; only the
        // name being registered counts as success.
        while (!bus.interface()->isServiceRegistered(kService) && !deadline.hasExpired()
               && m_process.state() != QProcess::NotRunning)
            QTest::qWait(20);
        if (!bus.interface()->isServiceRegistered(kService))
            m_problem = QStringLiteral("python3-dbusmock did not start a notification service");
    }

    ~MockNotificationService()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Asks the process to end, and kills it only if it has not ended within three seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        // The next service registers under the same name.
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QDeadlineTimer deadline(5s);
        // Waits at most five seconds for the name to be released.
        while (bus.interface()->isServiceRegistered(kService) && !deadline.hasExpired())
            QTest::qWait(20);
    }

    const QString& problem() const { return m_problem; }

private:
    inline static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    QProcess m_process;
    QString m_problem;
};

} // namespace

class NotificationCenterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Asked once per run; tests that need unreadable files or folders skip when file modes do not
    // bind this process.
    void initTestCase()
    {
        m_fileModesApply = makeFileModesApply();
    }

    void init()
    {
        QVERIFY(m_dir.isValid());
        // A new file name for each test in the shared directory, so no test reads another's queue;
        // the centre creates the kelo-vpn folder itself.
        m_path = m_dir.filePath(QStringLiteral("kelo-vpn/notifications-%1.json").arg(++m_fileNumber));
        // A fresh clock, so advances and wall-clock shifts never carry over between tests.
        m_clock = std::make_shared<VirtualClock>();
    }

    // A truncated queue file is set aside, reported once with the place it
    // went, and the centre starts empty.
    void truncatedQueueIsSetAsideAndReportedOnce()
    {
        {
            // The centre is destroyed at the block's end, before the file is cut, so the restarted
            // centre is the only reader.
            DesktopNotificationCenter center(m_path, m_clock);
            finish(center.add(request(QStringLiteral("plan.expiry.7"), 3 * 86400.0)));
        }
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Halving the size cuts the JSON in the middle of the document.
        QVERIFY(file.resize(file.size() / 2));
        file.close();

        DesktopNotificationCenter restarted(m_path, m_clock);
        const auto problem = restarted.takeLoadProblem();
        QVERIFY(problem);
        // keptAt names the set-aside copy, which must exist as a regular file.
        QVERIFY(problem->keptAt && QFileInfo(*problem->keptAt).isFile());
        QCOMPARE(restarted.takeLoadProblem(), std::nullopt);
        QVERIFY(restarted.pendingRequests().isEmpty());
    }

    // A queue file this user may not read is reported and left as it is;
    // the requests added meanwhile are shown but not written over it.
    void unreadableQueueIsReportedAndLeftAlone()
    {
        if (!m_fileModesApply)
            QSKIP("File modes do not bind this process: it runs as root and cannot drop CAP_DAC_OVERRIDE.");
        {
            DesktopNotificationCenter center(m_path, m_clock);
            finish(center.add(request(QStringLiteral("plan.expiry.7"), 3 * 86400.0)));
        }
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // An empty permission set leaves even the owner unable to read the file.
        QVERIFY(file.setPermissions(QFileDevice::Permissions()));

        int laterReports = 0;
        {
            DesktopNotificationCenter restarted(m_path, m_clock);
            // No call, together with the unchanged bytes checked below, shows that adding neither
            // wrote over the unreadable file nor reported it as a failed save.
            restarted.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem&) { ++laterReports; });
            const auto problem = restarted.takeLoadProblem();
            QVERIFY(problem && problem->unreadable);
            QCOMPARE(problem->unreadable->path, m_path);
            finish(restarted.add(request(QStringLiteral("plan.expiry.0"), 10 * 86400.0)));
            QCOMPARE(identifiers(restarted.pendingRequests()), QStringList{QStringLiteral("plan.expiry.0")});
        }
        QCOMPARE(laterReports, 0);
        // Read permission comes back so the bytes can be compared.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // A queue that cannot be saved while the app runs is reported once.
    void failedSaveIsReportedOnce()
    {
        if (!m_fileModesApply)
            QSKIP("File modes do not bind this process: it runs as root and cannot drop CAP_DAC_OVERRIDE.");
        DesktopNotificationCenter center(m_path, m_clock);
        QList<PrivateJsonFile::AccessProblem> reported;
        center.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem& problem) { reported << problem; });
        const QString folder = QFileInfo(m_path).absolutePath();
        // Without write permission on the folder, saving fails; the report names the folder, not
        // the file.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Both the add and the removal that follows fail to save, yet the handler is called only
        // once.
        finish(center.add(request(QStringLiteral("plan.expiry.7"), 3 * 86400.0)));
        center.removePendingRequests({QStringLiteral("plan.expiry.7")});
        // Write permission comes back before the asserts, so a failing assert still leaves the
        // folder usable.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.first().path, folder);
    }

    // A save that cannot be completed leaves the previous queue file byte
    // for byte and is reported once with the system's reason; the next start
    // reads the previous queue.
    void saveThatCannotCompleteKeepsThePreviousQueue()
    {
        QByteArray before;
        QList<PrivateJsonFile::AccessProblem> reported;
        {
            DesktopNotificationCenter center(m_path, m_clock);
            center.setSaveProblemHandler([&](const PrivateJsonFile::AccessProblem& problem) { reported << problem; });
            finish(center.add(request(QStringLiteral("plan.expiry.7"), 3 * 86400.0)));
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            before = file.readAll();
            // The limit holds until the block ends, so both the add and the removal below save
            // under it; the queue is longer than 16 bytes, and the report expected below carries
            // the system's text for EFBIG.
            const FileSizeLimit limit(16);
            finish(center.add(request(QStringLiteral("plan.expiry.0"), 10 * 86400.0)));
            center.removePendingRequests({QStringLiteral("plan.expiry.7")});
        }
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file still holds the one-request queue written before the limit.
        QCOMPARE(file.readAll(), before);
        // Exactly one report, pairing the file path with the system's message for EFBIG.
        const PrivateJsonFile::AccessProblem expected{m_path, QString::fromLocal8Bit(std::strerror(EFBIG))};
        QCOMPARE(reported, QList<PrivateJsonFile::AccessProblem>{expected});
        DesktopNotificationCenter restarted(m_path, m_clock);
        QCOMPARE(restarted.takeLoadProblem(), std::nullopt);
        QCOMPARE(identifiers(restarted.pendingRequests()), QStringList{QStringLiteral("plan.expiry.7")});
    }

    // Authorization and pending requests with their due times outlive the
    // centre, in a private file.
    void stateSurvivesARestart()
    {
        QDateTime planDue;
        {
            DesktopNotificationCenter center(m_path, m_clock);
            // A new file starts at notDetermined; a granted request is kept and reloads as
            // authorized.
            QCOMPARE(finish(center.authorizationStatus()), NotificationAuthorizationStatus::notDetermined);
            QVERIFY(finish(center.requestAuthorization(true, true, true)));
            finish(center.add(request(QStringLiteral("plan.expiry.7"), 3 * 86400.0)));
            finish(center.add(request(QStringLiteral("plan.expiry.0"), 10 * 86400.0)));
            planDue = *center.dueDate(QStringLiteral("plan.expiry.7"));
            // The due time is now plus the interval: 3 × 86400 s is exactly three days.
            QCOMPARE(planDue, m_clock->now().addDays(3));
        }
        // 0600: only the owner may read and write the file.
        QCOMPARE(modeOf(m_path), 0600);
        // One hour passes, well before either due time, so nothing is dropped and the stored due
        // time is expected back, not one counted again from the new now.
        m_clock->shiftWallClock(1h);

        DesktopNotificationCenter restarted(m_path, m_clock);
        QCOMPARE(restarted.takeLoadProblem(), std::nullopt);
        QCOMPARE(finish(restarted.authorizationStatus()), NotificationAuthorizationStatus::authorized);
        QCOMPARE(identifiers(restarted.pendingRequests()), (QStringList{"plan.expiry.7", "plan.expiry.0"}));
        // The reloaded request equals the one added, so its interval is kept as given, not reduced
        // by the time that passed.
        QCOMPARE(restarted.pendingRequests().first(), request(QStringLiteral("plan.expiry.7"), 3 * 86400.0));
        QCOMPARE(restarted.dueDate(QStringLiteral("plan.expiry.7")), std::optional<QDateTime>(planDue));
    }

    // One pending request per identifier: a new one replaces it (and its due
    // time); removal by identifier ignores unknown ones and is persisted.
    void replaceAndRemoveByIdentifier()
    {
        DesktopNotificationCenter center(m_path, m_clock);
        finish(center.add(request(QStringLiteral("vpn.disconnect"), 1.0, QStringLiteral("first"))));
        finish(center.add(request(QStringLiteral("payment.success.7"), 5.0)));
        finish(center.add(request(QStringLiteral("vpn.disconnect"), 20.0, QStringLiteral("second"))));
        // The replacement goes to the end of the list, behind the request added after the
        // original.
        QCOMPARE(identifiers(center.pendingRequests()), (QStringList{"payment.success.7", "vpn.disconnect"}));
        QCOMPARE(center.pendingRequests().last().body, QStringLiteral("second"));
        // Its due time counts from the replacing add: 20 s, not the first request's 1 s.
        QCOMPARE(center.dueDate(QStringLiteral("vpn.disconnect")), std::optional(m_clock->now().addSecs(20)));

        // The unknown identifier is ignored without an error.
        center.removePendingRequests({QStringLiteral("payment.success.7"), QStringLiteral("unknown")});
        QCOMPARE(identifiers(center.pendingRequests()), QStringList{"vpn.disconnect"});
        // A second centre opened while the first lives already sees the removal, so it was saved
        // before removePendingRequests returned.
        DesktopNotificationCenter reread(m_path, m_clock);
        QCOMPARE(identifiers(reread.pendingRequests()), QStringList{"vpn.disconnect"});
    }

    // Waits of weeks (beyond what one timer can hold) end on time, also
    // across a restart half-way, and never keep more than one sleep armed.
    void longIntervalsAreShownWhenDue()
    {
        // Due at 30 and 40 days; only one sleep is armed for both.
        auto center = std::make_unique<DesktopNotificationCenter>(m_path, m_clock);
        finish(center->add(request(QStringLiteral("plan.expiry.1"), 30 * 86400.0)));
        finish(center->add(request(QStringLiteral("plan.expiry.0"), 40 * 86400.0)));
        QCOMPARE(m_clock->pendingSleepCount(), 1);
        // Ten days in, the wait is still covered by a single sleep.
        m_clock->advance(10 * kDay);
        QCOMPARE(m_clock->pendingSleepCount(), 1);

        // The old centre is destroyed before the new one loads the file, a third of the way
        // through the first wait.
        center.reset();
        center = std::make_unique<DesktopNotificationCenter>(m_path, m_clock);
        // 30 days minus one second have passed in all, so plan.expiry.1 is not yet due.
        m_clock->advance(20 * kDay - 1s);
        QCOMPARE(identifiers(center->pendingRequests()), (QStringList{"plan.expiry.1", "plan.expiry.0"}));
        // At exactly 30 days it is shown and leaves the pending list.
        m_clock->advance(1s);
        QCOMPARE(identifiers(center->pendingRequests()), QStringList{"plan.expiry.0"});
        // Ten more days reach 40; with nothing left pending, no sleep stays armed.
        m_clock->advance(10 * kDay);
        QVERIFY(center->pendingRequests().isEmpty());
        QCOMPARE(m_clock->pendingSleepCount(), 0);
        // A centre made just for this check confirms that shown requests were removed from the
        // file too.
        QVERIFY(DesktopNotificationCenter(m_path, m_clock).pendingRequests().isEmpty());
    }

    // What came due while the app was not running is dropped at start, not
    // shown out of context; a repeating request moves to its next due time.
    void requestsMissedWhileNotRunningAreDropped()
    {
        {
            DesktopNotificationCenter center(m_path, m_clock);
            finish(center.add(request(QStringLiteral("vpn.disconnect"), 1.0)));
            // 3600 s is both its first delay and its repeat period.
            NotificationRequest hourly = request(QStringLiteral("hourly"), 3600.0);
            hourly.repeats = true;
            finish(center.add(hourly));
            finish(center.add(request(QStringLiteral("later"), 86400.0)));
        }
        // Worked case for 150 minutes: vpn.disconnect (1 s) was missed and is dropped; hourly
        // missed 60 and 120 minutes, so its next time is 180 minutes, 30 from now; later (24 h) is
        // untouched.
        m_clock->shiftWallClock(150min);
        DesktopNotificationCenter restarted(m_path, m_clock);
        QCOMPARE(identifiers(restarted.pendingRequests()), (QStringList{"hourly", "later"}));
        QCOMPARE(restarted.dueDate(QStringLiteral("hourly")), std::optional(m_clock->now().addSecs(30 * 60)));
    }

    void invalidIntervalsAreRefused_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("repeats");
        QTest::addColumn<QString>("error");
        QTest::newRow("zero") << 0.0 << false << "The notification's time interval must be greater than 0.";
        QTest::newRow("negative") << -5.0 << false << "The notification's time interval must be greater than 0.";
        // NaN is never greater than zero, so it gets the same message as zero.
        QTest::newRow("not a number") << std::nan("") << false
                                      << "The notification's time interval must be greater than 0.";
        QTest::newRow("infinite") << HUGE_VAL << false << "The notification's time interval is too large.";
        // 1e14 days is far beyond a century.
        QTest::newRow("beyond a century") << 1e14 * 86400.0 << false << "The notification's time interval is too large.";
        // Repetition needs at least 60 s; non-repeating requests of 1 s are accepted elsewhere.
        QTest::newRow("repeating under a minute")
            << 30.0 << true << "A repeating notification's time interval must be at least 60 seconds.";
    }

    void invalidIntervalsAreRefused()
    {
        QFETCH(double, seconds);
        QFETCH(bool, repeats);
        QFETCH(QString, error);
        DesktopNotificationCenter center(m_path, m_clock);
        NotificationRequest bad = request(QStringLiteral("bad"), seconds);
        bad.repeats = repeats;
        // QFAIL is reached only if add() did not throw; the description must match the row
        // exactly.
        try {
            finish(center.add(bad));
            QFAIL("add() accepted an invalid interval");
        } catch (const NotificationError& e) {
            QCOMPARE(e.description(), error);
        }
        // A refused request is never stored.
        QVERIFY(center.pendingRequests().isEmpty());
        InMemoryNotificationCenter fake;
        // The in-memory centre refuses the same request as well.
        QVERIFY_THROWS_EXCEPTION(NotificationError, finish(fake.add(bad)));
    }

    void inMemoryCentreIsScriptable()
    {
        InMemoryNotificationCenter fake;
        // Scripting a false answer makes requestAuthorization return false and status report
        // denied.
        fake.setAuthorizationAnswer(false);
        QVERIFY(!finish(fake.requestAuthorization(true, true, false)));
        QCOMPARE(finish(fake.authorizationStatus()), NotificationAuthorizationStatus::denied);
        fake.setAuthorizationFailure(QStringLiteral("refused"));
        QVERIFY_THROWS_EXCEPTION(NotificationError, finish(fake.requestAuthorization(true, true, true)));

        finish(fake.add(request(QStringLiteral("a"), 1.0, QStringLiteral("one"))));
        // The same identifier twice: pending keeps only the latest, while addedRequests records
        // both.
        finish(fake.add(request(QStringLiteral("a"), 1.0, QStringLiteral("two"))));
        // The failing add is logged but appears neither among pending nor among added requests.
        fake.setAddFailure(QStringLiteral("no"));
        QVERIFY_THROWS_EXCEPTION(NotificationError, finish(fake.add(request(QStringLiteral("b"), 1.0))));
        QCOMPARE(fake.pendingRequests().size(), 1);
        QCOMPARE(fake.pendingRequests().first().body, QStringLiteral("two"));
        QCOMPARE(fake.addedRequests().size(), 2);
        fake.removePendingRequests({QStringLiteral("a"), QStringLiteral("x")});
        QVERIFY(fake.pendingRequests().isEmpty());
        // In call order, including the failed calls; booleans print as 1 or 0, and removed
        // identifiers are joined with commas.
        QCOMPARE(fake.log(), (QStringList{"requestAuthorization alert=1 sound=1 badge=0", "authorizationStatus",
                                          "requestAuthorization alert=1 sound=1 badge=1", "add a", "add a", "add b",
                                          "remove a,x"}));
    }

    // A due request reaches the desktop's notification service; shown again
    // under the same identifier, it replaces the notification on screen.
    void dueRequestsReachTheNotificationService()
    {
        // Skips rather than fails where the mock cannot run.
        MockNotificationService service;
        if (!service.problem().isEmpty())
            QSKIP(qPrintable(service.problem()));
        QDBusConnection bus = QDBusConnection::sessionBus();

        DesktopNotificationCenter center(m_path, m_clock, bus);
        finish(center.add(request(QStringLiteral("vpn.disconnect"), 1.0, QStringLiteral("dropped"))));
        // 999 ms into a 1 s interval nothing is sent; the last millisecond makes the request due.
        m_clock->advance(999ms);
        QCOMPARE(notifyCalls(bus).size(), 0);
        m_clock->advance(1ms);
        // QTRY_COMPARE runs the event loop until the asynchronous call reaches the mock or its
        // timeout ends.
        QTRY_COMPARE(notifyCalls(bus).size(), 1);
        // Let the reply carrying the notification's id arrive.
        QTest::qWait(50);
        // The same identifier again, after the first was shown.
        finish(center.add(request(QStringLiteral("vpn.disconnect"), 1.0, QStringLiteral("again"))));
        m_clock->advance(1s);
        QTRY_COMPARE(notifyCalls(bus).size(), 2);

        const QList<NotifyCall> calls = notifyCalls(bus);
        QCOMPARE(calls[0].summary, QStringLiteral("KELO VPN"));
        QCOMPARE(calls[0].body, QStringLiteral("dropped"));
        QCOMPARE(calls[0].replacesId, 0u);
        QCOMPARE(calls[1].body, QStringLiteral("again"));
        // The second Notify carries the id the service returned for the first, 1 from a fresh
        // mock, so it replaces that notification rather than adding one.
        QCOMPARE(calls[1].replacesId, 1u);
        QVERIFY(center.pendingRequests().isEmpty());
    }

    // A body is shown as plain text: escaped for a service that reads markup,
    // as it is for one that does not.
    void bodiesAreShownAsPlainText_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("sentBody");
        // With body-markup advertised, each of < > " & becomes an entity, so tags show as text.
        QTest::newRow("service reads markup") << QStringLiteral("body body-markup")
                                              << QStringLiteral("&lt;a href=&quot;file:///etc/passwd&quot;&gt;&lt;b&gt;"
                                                                "Fix&lt;/b&gt;&lt;/a&gt; &lt;img src=&quot;/dev/zero"
                                                                "&quot;&gt; &amp; more");
        // Without that capability the body is sent unchanged.
        QTest::newRow("service shows text as it is") << QStringLiteral("body") << kMarkupBody;
    }
    void bodiesAreShownAsPlainText()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, sentBody);
        MockNotificationService service(capabilities);
        if (!service.problem().isEmpty())
            QSKIP(qPrintable(service.problem()));
        QDBusConnection bus = QDBusConnection::sessionBus();

        DesktopNotificationCenter center(m_path, m_clock, bus);
        finish(center.add(request(QStringLiteral("vpn.disconnect"), 1.0, kMarkupBody)));
        m_clock->advance(1s);
        QTRY_COMPARE(notifyCalls(bus).size(), 1);
        QCOMPARE(notifyCalls(bus).first().body, sentBody);
    }

private:
    // Asks the mock's control interface for every recorded Notify call, in order; an error reply
    // gives an empty list, so QTRY loops simply poll again.
    static QList<NotifyCall> notifyCalls(QDBusConnection bus)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        call << QStringLiteral("Notify");
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        QList<NotifyCall> calls;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return calls;
        // a(tav): a time stamp and the call's arguments.
        const QDBusArgument array = reply.arguments().at(0).value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            quint64 stamp = 0;
            QList<QDBusVariant> arguments;
            array.beginStructure();
            array >> stamp;
            array.beginArray();
            while (!array.atEnd()) {
                QDBusVariant argument;
                array >> argument;
                arguments << argument;
            }
            array.endArray();
            array.endStructure();
            // Notify's arguments run app name, replaces id, icon, summary, body and more; indexes
            // 1, 3 and 4 are taken, and shorter records are skipped.
            if (arguments.size() >= 5)
                calls.append({arguments[1].variant().toUInt(), arguments[3].variant().toString(),
                              arguments[4].variant().toString()});
        }
        array.endArray();
        return calls;
    }

    // One directory for the whole run; init() checks it before each test.
    QTemporaryDir m_dir;
    QString m_path;
    bool m_fileModesApply = false;
    // Counts up across tests so each test gets its own file.
    int m_fileNumber = 0;
    std::shared_ptr<VirtualClock> m_clock;
};

QTEST_GUILESS_MAIN(NotificationCenterTest)
#include "tst_notificationcenter.moc"
