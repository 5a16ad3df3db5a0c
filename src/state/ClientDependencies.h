#pragma once

#include "CancelToken.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class HttpTransport;
class LoginItem;
class NotificationCenter;
class SecretStore;
class UserDefaults;
namespace vpn {
class Preferences;
}

// Everything the client state talks to outside itself. The app and the tests
// build the client the same way; only this value differs.
struct ClientDependencies {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<HttpTransport> http;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<vpn::Preferences> vpnPreferences;
    std::shared_ptr<NotificationCenter> notifications;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<Clock> clock;
    // Looks up the public address; absent when no echo service answered or
    // the token was cancelled.
    std::function<QCoro::Task<std::optional<QString>>(CancelTokenPtr)> externalIP;

    // The real desktop: settings file, system HTTP, keychain, provider
    // processes, desktop notifications, autostart entry, real time.
    static ClientDependencies production();
};
