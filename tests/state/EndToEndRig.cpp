/*
 * Sets up and tears down the end-to-end rig. The constructor makes a private temporary home and
 * points the XDG config, data and runtime variables into it, saving their old values first. It
 * then wires in the loopback backend and the public-IP echo. The destructor stops the client,
 * kills the providers, clears the registry entry and the echo endpoints, and restores the
 * environment last. Providers are found through PID files in the runtime directory and checked
 * against /proc, so the process checks work only on Linux. Client time and real time are related
 * only through m_speedUp, which drives the scaled clock, the provider's time scale and realTime().
 */
#include "EndToEndRig.h"

#include "AppConfiguration.h"
#include "Clock.h"
#include "DemoAccount.h"
#include "ExternalIPService.h"
#include "FilePreferences.h"
#include "HttpTransport.h"
#include "LoginItem.h"
#include "ProviderRegistry.h"
#include "UserDefaults.h"
#include "VpnPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <cmath>
#include <stdexcept>

namespace {

// These are settings-file keys read back through UserDefaults, so signIn() and
// expectedConnectedOnDisk() use the same names the client stores.
const QString kSettingsKeyURL = QStringLiteral("api_url");
const QString kSettingsKeyKey = QStringLiteral("api_key");
const QString kSettingsKeyExpected = QStringLiteral("vpn_expected_connected");

// Tells an unset variable (nullopt) apart from one set to an empty value, so the destructor can
// unset a variable rather than set it empty.
std::optional<QByteArray> environmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

// The state letter of a process in /proc/<pid>/stat; absent when there is no
// such process.
std::optional<char> processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is used;
    // the state letter follows it after one space, at close + 2.
    const qsizetype close = line.lastIndexOf(')');
    // A line with no ')' in it, or one too short to hold a letter after it, reads as no process.
    if (close <= 0 || close + 2 >= line.size())
        return std::nullopt;
    return line.at(close + 2);
}

// Whether the process is over: gone, or a zombie whose files (its listening
// socket among them) are closed. A dying process loses its command line
// before its files, so the command line alone cannot tell.
bool exited(qint64 pid)
{
    const std::optional<char> state = processState(pid);
    // 'Z' is a zombie and 'X' a dead process; both count as exited, as does a missing /proc entry.
    return !state || *state == 'Z' || *state == 'X';
}

} // namespace

EndToEndRig::EndToEndRig(double speedUp)
    : m_speedUp(speedUp)
    , m_home(QDir::tempPath() + QStringLiteral("/kelo-e2e-XXXXXX"))
{
    // QTemporaryDir replaces the XXXXXX with a unique suffix; on failure the constructor throws,
    // so no test runs against the user's real directories.
    if (!m_home.isValid())
        throw std::runtime_error("cannot create the rig's directory");
    for (const char* sub : {"config", "data", "run"})
        QDir(m_home.path()).mkdir(QString::fromLatin1(sub));
    // The runtime directory is readable, writable and searchable by its owner only (0700), as an
    // XDG runtime directory is required to be.
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Each variable goes through setEnvironment, so its earlier value is saved for the destructor
    // to put back.
    setEnvironment("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")));
    setEnvironment("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")));
    setEnvironment("XDG_RUNTIME_DIR", m_home.filePath(QStringLiteral("run")));
    m_scenarioPath = m_home.filePath(QStringLiteral("scenario.json"));

    // The backend answers as the demo account, and the echo answers /ip with kEchoedAddress and a
    // newline. ExternalIPService is then pointed at that single loopback endpoint.
    m_backend.setHandler(DemoAccount::handler());
    m_echo.setReply("/ip", FakeBackend::Reply::text(QByteArray(kEchoedAddress) + "\n"));
    ExternalIPService::setEndpointsForTesting({m_echo.url(QStringLiteral("/ip"))});
}

EndToEndRig::~EndToEndRig()
{
    // The client is destroyed before its providers are killed. The registry entry and endpoints
    // are cleared afterwards, and the environment is restored last, once nothing reads the XDG
    // paths any more.
    stopClient();
    killProviders();
    // A status request of the last client may still wait for its provider:
    // the killed provider's link ends it once the event loop sees the socket
    // close, and it must end before the process does, or its coroutine is
    // left waiting (and reported as a leak).
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    vpn::ProviderRegistry::uninstall(AppConfiguration::tunnelBundleIdentifier());
    ExternalIPService::setEndpointsForTesting({});
    // Variables that were unset before the rig are unset again instead of being left with an empty
    // value.
    for (const auto& [name, value] : m_savedEnvironment) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void EndToEndRig::setEnvironment(const char* name, const QString& value)
{
    // The earlier value is saved before it is overwritten; calling this twice for the same name
    // appends a second entry.
    m_savedEnvironment.append({QByteArray(name), environmentValue(name)});
    qputenv(name, value.toLocal8Bit());
}

double EndToEndRig::speedUpLeavingWorkMargin(std::chrono::milliseconds clientSpan)
{
    // For example, a clientSpan of 30 000 ms over the 3 000 ms margin gives a speed-up of 10, so
    // that span lasts 3 s of real time.
    return double(clientSpan.count()) / double(kWorkMargin.count());
}

std::chrono::milliseconds EndToEndRig::realTime(std::chrono::milliseconds clientTime) const
{
    // Divides by the speed-up and rounds to the nearest millisecond: at the default 50, 1 000 ms
    // of client time is 20 ms of real time.
    return std::chrono::milliseconds(std::llround(double(clientTime.count()) / m_speedUp));
}

void EndToEndRig::installProvider(QJsonObject scenario)
{
    // kProviderLifetime is real time while scenario durations are client time, so it is multiplied
    // by the speed-up. For example, 30 000 ms × 50 = 1 500 000 ms of client time, which the
    // provider's time scale of 1/50 turns back into 30 s.
    if (!scenario.contains(QStringLiteral("dropAfterMs")))
        scenario.insert(QStringLiteral("dropAfterMs"), qint64(double(kProviderLifetime.count()) * m_speedUp));
    QFile file(m_scenarioPath);
    // Truncate replaces any earlier scenario at the same path, so a second install overwrites what
    // the first one wrote.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QJsonDocument(scenario).toJson()) < 0)
        throw std::runtime_error("cannot write the provider scenario");
    file.close();
    vpn::ProviderRegistry::install(AppConfiguration::tunnelBundleIdentifier(),
                                   vpn::ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE), m_scenarioPath,
                                                      timeScale()});
}

void EndToEndRig::signIn()
{
    // Writes straight into the settings file at the default path, which the XDG variables place
    // inside the rig's home, so a client started afterwards reads these credentials.
    UserDefaults settings(UserDefaults::defaultPath());
    settings.set(kSettingsKeyURL, m_backend.baseUrl().toString());
    settings.set(kSettingsKeyKey, QString::fromLatin1(DemoAccount::kDemoKey));
}

ClientViewModel& EndToEndRig::startClient()
{
    // The previous client is torn down first, so two view models never share the settings file,
    // the notification centre or the providers.
    stopClient();
    m_client = std::make_unique<ClientViewModel>(makeDependencies());
    return *m_client;
}

ClientDependencies EndToEndRig::makeDependencies(std::shared_ptr<Clock> clock, std::shared_ptr<LoginItem> loginItem)
{
    // Each call makes a new, authorised notification centre and keeps it for notificationCount(),
    // replacing the one from any earlier call.
    m_notifications = std::make_shared<InMemoryNotificationCenter>();
    m_notifications->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);

    ClientDependencies layers;
    layers.defaults = std::make_shared<UserDefaults>(UserDefaults::defaultPath());
    layers.http = std::make_shared<NetworkAccessTransport>();
    // The keychain is the only layer object shared across clients; all the others are made afresh
    // on each call.
    layers.secrets = m_keychain;
    layers.vpnPreferences = std::make_shared<vpn::FilePreferences>(Clock::system());
    layers.notifications = m_notifications;
    layers.loginItem = loginItem ? std::move(loginItem) : std::make_shared<InMemoryLoginItem>();
    // Without a given clock, the client's waits run on a ScaledClock at the rig's speed-up.
    layers.clock = clock ? std::move(clock) : std::make_shared<ScaledClock>(m_speedUp);
    // The lambda captures the same transport the client uses, so public-IP lookups go through it
    // to the loopback echo.
    layers.externalIP = [http = layers.http](CancelTokenPtr token) { return ExternalIPService::fetch(http, std::move(token)); };
    return layers;
}

void EndToEndRig::stopClient()
{
    // The view model goes before the notification centre, so its teardown runs while the centre is
    // still held here.
    m_client.reset();
    // Coroutines woken by the teardown finish on the event loop.
    QCoreApplication::processEvents();
    m_notifications.reset();
    // The device identity is worked out on a worker that stores its seed in
    // the settings file: it is done before the rig's folder may go.
    QThreadPool::globalInstance()->waitForDone();
}

int EndToEndRig::notificationCount(const QString& identifier) const
{
    if (!m_notifications)
        return 0;
    int count = 0;
    for (const NotificationRequest& request : m_notifications->addedRequests())
        count += request.identifier == identifier ? 1 : 0;
    return count;
}

bool EndToEndRig::expectedConnectedOnDisk() const
{
    // Reads a new UserDefaults from disk rather than the client's instance, so only what was
    // actually written counts.
    return UserDefaults(UserDefaults::defaultPath()).boolean(kSettingsKeyExpected);
}

bool EndToEndRig::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the time limit, so a condition that already holds returns
    // true at once, even with a zero limit.
    while (!condition()) {
        if (elapsed.elapsed() > limit.count())
            return false;
        // Each round processes events for at most 5 ms. DeferredDelete events are delivered
        // explicitly because processEvents called outside a running event loop does not run
        // deleteLater requests. The 1 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

QString EndToEndRig::runtimeDirectory() const
{
    return vpn::paths::runtimeDirectory();
}

bool EndToEndRig::isRunning(qint64 pid)
{
    // A PID of zero or less, which comes from an unreadable or empty PID file, is never running. A
    // PID reused by another program fails the command-line check.
    if (pid <= 0 || exited(pid))
        return false;
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return command.open(QIODevice::ReadOnly) && command.readAll().contains("kelo-tunnel-provider");
}

QList<qint64> EndToEndRig::runningProviders() const
{
    QList<qint64> pids;
    const QDir runtime(runtimeDirectory());
    for (const QString& name : runtime.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
        QFile file(runtime.filePath(name));
        // An unreadable file gives pid 0, and toLongLong gives 0 on text that is not a number;
        // isRunning rejects both.
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        if (isRunning(pid))
            pids.append(pid);
    }
    return pids;
}

bool EndToEndRig::killProviders()
{
    const QList<qint64> pids = runningProviders();
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
    // The PIDs are taken once, before killing. The wait uses exited rather than isRunning, so a
    // killed provider left as a zombie already counts as gone.
    return waitUntil([&pids] { return std::all_of(pids.begin(), pids.end(), exited); });
}
