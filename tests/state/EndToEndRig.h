#pragma once

#include "AwaitTask.h"
#include "ClientDependencies.h"
#include "ClientViewModel.h"
#include "FakeBackend.h"
#include "NotificationCenter.h"
#include "SecretStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

class Clock;
class LoginItem;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The whole client on its real parts, with only the far ends replaced: the
// backend is a loopback server serving the demo account, the public-IP echo is
// a second loopback server, the tunnel is the system VPN layer over files and
// stand-in provider processes, and time runs `speedUp` times faster on both
// sides of the provider link.
//
// The rig gives itself private config, data and runtime directories (through
// the XDG variables, restored when it ends), so that its settings, its VPN
// configuration store, its provider registry entry and its providers' sockets
// touch nothing outside it. It ends every provider it started, by PID.
//
// The VPN layer runs on the real clock: the provider's time scale already
// shortens its reply deadlines, and the client's own waits run on the scaled
// clock.
class EndToEndRig {
public:
    // The address the loopback echo service reports as this machine's.
    static constexpr const char* kEchoedAddress = "198.51.100.23";

    explicit EndToEndRig(double speedUp = 50.0);
    ~EndToEndRig();
    EndToEndRig(const EndToEndRig&) = delete;
    EndToEndRig& operator=(const EndToEndRig&) = delete;

    // Real time the client's own work in a connect (saving the tunnel's
    // configuration, launching the provider, its start reply) may take on a
    // loaded machine. Client time runs on while it is under way.
    static constexpr std::chrono::milliseconds kWorkMargin{3'000};
    // The speed-up at which `clientSpan` of client time lasts kWorkMargin:
    // for a test that expects one limit (or the provider's answer) to come
    // before another, `clientSpan` apart, with that work in between.
    static double speedUpLeavingWorkMargin(std::chrono::milliseconds clientSpan);

    double speedUp() const { return m_speedUp; }
    // The provider's time scale: one over the speed-up.
    double timeScale() const { return 1.0 / m_speedUp; }
    // How much real time a span of client time takes.
    std::chrono::milliseconds realTime(std::chrono::milliseconds clientTime) const;

    // Registers the stand-in provider under the client's tunnel bundle
    // identifier with the given scenario (see provider/Scenario.h; durations
    // in client time). Unless the scenario drops the tunnel itself, the
    // provider drops it kProviderLifetime of real time after its handshake,
    // so that a test that dies before its clean-up leaves no tunnel running
    // for long.
    void installProvider(QJsonObject scenario = {});
    static constexpr std::chrono::milliseconds kProviderLifetime{30'000};

    // Writes the settings of a user signed in to the loopback backend into
    // the settings file.
    void signIn();

    // Builds a new client the way the app starts: every layer object is made
    // afresh (settings read from the file, a new VPN store reader, a new
    // notification centre) around a new view model. The keychain is the
    // rig's, as the system's keychain outlives the app.
    ClientViewModel& startClient();
    // The layer objects startClient() builds, for an app that makes its own
    // view model; a clock or login item given here replaces the rig's.
    ClientDependencies makeDependencies(std::shared_ptr<Clock> clock = {},
                                        std::shared_ptr<LoginItem> loginItem = {});
    // Destroys the view model and every layer object; running tunnels stay.
    void stopClient();
    ClientViewModel& client() { return *m_client; }
    InMemoryNotificationCenter& notifications() { return *m_notifications; }
    // How many notifications with this identifier the current client posted.
    int notificationCount(const QString& identifier) const;
    // The persisted settings as a new process would read them.
    bool expectedConnectedOnDisk() const;

    // Runs a task of the client to its end and hands back its result.
    template<class T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return awaitTask(std::move(task), limit);
    }
    // Runs the event loop until the condition holds; false when `limit` of
    // real time passed first.
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));

    // PIDs of the providers whose PID files are in the rig's runtime
    // directory and that are still running.
    QList<qint64> runningProviders() const;
    // Whether pid is a stand-in provider process that has not exited.
    static bool isRunning(qint64 pid);
    // Kills each running provider (SIGKILL) and waits until it is gone.
    // Returns false when one outlived the wait.
    bool killProviders();

    // The loopback backend and echo service, with the requests they received.
    FakeBackend& backend() { return m_backend; }
    FakeBackend& echo() { return m_echo; }
    QString runtimeDirectory() const;

private:
    void setEnvironment(const char* name, const QString& value);

    double m_speedUp;
    QTemporaryDir m_home;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_savedEnvironment;
    QString m_scenarioPath;
    FakeBackend m_backend;
    FakeBackend m_echo;
    std::shared_ptr<InMemorySecretStore> m_keychain = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<InMemoryNotificationCenter> m_notifications;
    std::unique_ptr<ClientViewModel> m_client;
};
