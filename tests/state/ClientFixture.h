#pragma once

#include "AwaitTask.h"
#include "ClientDependencies.h"
#include "ClientViewModel.h"
#include "Clock.h"
#include "FakeBackend.h"
#include "FakeVpn.h"
#include "HttpTransport.h"
#include "LoginItem.h"
#include "NotificationCenter.h"
#include "SecretStore.h"
#include "UserDefaults.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A client state object wired to fakes: a loopback backend, the in-memory VPN
// layer, in-memory settings, keychain, notifications and login item, and a
// virtual clock. The settings start signed in against the loopback backend.
class ClientFixture {
public:
    ClientFixture();
    ~ClientFixture();

    FakeBackend backend;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(std::nullopt);
    std::shared_ptr<SecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<FakePreferences> vpn = std::make_shared<FakePreferences>();
    std::shared_ptr<InMemoryNotificationCenter> notifications = std::make_shared<InMemoryNotificationCenter>();
    std::shared_ptr<InMemoryLoginItem> loginItem = std::make_shared<InMemoryLoginItem>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // The HTTP transport the client uses; a test may put a scripted one here.
    std::shared_ptr<HttpTransport> http = HttpTransport::shared();

    // Answers of the public-IP lookup, taken in order; the last one repeats.
    QList<std::optional<QString>> externalIPAnswers{QStringLiteral("203.0.113.7")};
    int externalIPLookups = 0;

    ClientDependencies dependencies();
    // Builds the state object from the current settings (as a launch does).
    ClientViewModel& makeViewModel();
    ClientViewModel& viewModel() { return *m_viewModel; }
    void destroyViewModel();

    // Stores the settings of a signed-in user (key "test-key", base URL of the
    // loopback backend) without building the object.
    void signIn(const QString& key = QStringLiteral("test-key"));

    // Puts a marker into a persisted setting so that a test can tell whether
    // the state object wrote its settings since.
    void markSettingsUnwritten();
    bool settingsWritten() const;

    // Runs the task to its end, advancing the virtual clock in steps while it
    // sleeps; gives up after `realLimit` of real time.
    template<class T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds step = std::chrono::milliseconds(100),
          std::chrono::milliseconds realLimit = std::chrono::seconds(20));

    // Advances virtual time in steps until the condition holds or the real
    // time limit runs out; returns whether it holds.
    bool advanceUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds step = std::chrono::milliseconds(100),
                      std::chrono::milliseconds realLimit = std::chrono::seconds(20));

    // Replies of a backend that serves one country, a session, a tunnel
    // configuration and an account summary.
    void serveConnectableAccount();
    static QByteArray tunnelConfigurationText();

    // Loads the country list and connects with the account of
    // serveConnectableAccount(), bringing the fake tunnel up; returns the
    // tunnel's session state, or nothing when the connect did not succeed.
    FakeSessionStatePtr bringUp(ClientViewModel& client);

private:
    std::unique_ptr<ClientViewModel> m_viewModel;
};


template<class T>
T ClientFixture::run(QCoro::Task<T> task, std::chrono::milliseconds step, std::chrono::milliseconds realLimit)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    captureOutcome(std::move(task), outcome);
    if (!advanceUntil([outcome] { return outcome->done; }, step, realLimit))
        throw std::runtime_error("task did not finish in time");
    return outcome->take();
}
