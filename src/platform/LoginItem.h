#pragma once

#include "AppError.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Whether the app starts when the user logs in. Only enabled means it will.
enum class LoginItemStatus {
    notRegistered,    // no login item of this app exists
    enabled,          // the app starts at login
    requiresApproval, // an item of this app exists but will not start it as it is
    notFound,         // the app itself cannot be found, so nothing can be registered
};

// Raised when the login item cannot be changed; description() is readable
// by the user.
class LoginItemError final : public AppError {
public:
    explicit LoginItemError(QString description);
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The app's own login item. Every member runs on the main thread; the status
// is read from the system on every call, never cached.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // The item's current state as the system sees it.
    virtual LoginItemStatus status() const = 0;

    // Makes the app start at login. Throws LoginItemError when that cannot be
    // done. Success does not promise enabled: read status() afterwards.
    virtual void registerItem() = 0;

    // Stops the app from starting at login. Throws LoginItemError when there
    // is no item of this app to remove or it cannot be removed.
    virtual QCoro::Task<> unregisterItem() = 0;

    // The process-wide login item of the running app (an AutostartLoginItem).
    static std::shared_ptr<LoginItem> mainApp();
};

// A login item as an XDG autostart entry, by default
// "$XDG_CONFIG_HOME/autostart/kelo-vpn.desktop".
//
// The entry counts as this app's when it carries the "X-Kelo-LoginItem=true"
// mark or its Exec line starts the running executable. status() is then:
// - enabled when the entry starts the running executable and the desktop has
//   not switched it off;
// - requiresApproval when the user switched it off in the desktop's session
//   settings ("Hidden=true" or "X-GNOME-Autostart-enabled=false"), or when it
//   starts another copy of the app (the app was moved or reinstalled
//   elsewhere): the entry exists but will not start this app.
// An entry that is not this app's (a file of the same name written by someone
// else) reads notRegistered and is never removed by unregisterItem(). A
// missing executable reads notFound.
//
// registerItem() writes the entry atomically, replacing any entry of that
// name, so that switching the option on always leads to enabled.
// unregisterItem() removes an entry of this app in any of its states.
class AutostartLoginItem final : public LoginItem {
public:
    explicit AutostartLoginItem(QString entryPath = defaultEntryPath(),
                                QString executable = QCoreApplication::applicationFilePath());

    LoginItemStatus status() const override;
    void registerItem() override;
    QCoro::Task<> unregisterItem() override;

    const QString& entryPath() const { return m_entryPath; }

    // "<GenericConfigLocation>/autostart/kelo-vpn.desktop".
    static QString defaultEntryPath();

private:
    QString m_entryPath;
    QString m_executable;
};

// A login item in memory for tests: the status is scripted, so is the status
// a successful registration leads to, and each operation can be made to fail.
// Calls are logged as "status", "register" and "unregister".
class InMemoryLoginItem final : public LoginItem {
public:
    LoginItemStatus status() const override;
    void registerItem() override;
    // Fails like the real item when the status is notRegistered.
    QCoro::Task<> unregisterItem() override;

    void setStatus(LoginItemStatus status) { m_status = status; }
    void setStatusAfterRegister(LoginItemStatus status) { m_statusAfterRegister = status; }
    void setRegisterFailure(std::optional<QString> description) { m_registerFailure = std::move(description); }
    void setUnregisterFailure(std::optional<QString> description) { m_unregisterFailure = std::move(description); }

    const QStringList& log() const { return m_log; }

private:
    LoginItemStatus m_status = LoginItemStatus::notRegistered;
    LoginItemStatus m_statusAfterRegister = LoginItemStatus::enabled;
    std::optional<QString> m_registerFailure;
    std::optional<QString> m_unregisterFailure;
    mutable QStringList m_log;
};
