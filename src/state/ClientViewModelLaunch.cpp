// The launch-at-login switch and the auto-connect preference.
#include "ClientViewModel.h"

#include "AppError.h"
#include "AppStrings.h"
#include "LoginItem.h"

#include <QPointer>

namespace {

// Turns a captured exception into text. An AppError gives its description, any other standard
// exception gives its what() read as UTF-8, and anything else gives an empty string.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        return appError.description();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QString();
    }
}

} // namespace

void ClientViewModel::syncLaunchAtLoginStatus()
{
    // The switch follows the login item's actual status, not the stored flag, and the result is
    // then persisted.
    setLaunchAtLoginEnabledValue(m_dependencies.loginItem->status() == LoginItemStatus::enabled);
    setLaunchAtLoginStatusMessage(AppStrings::text(m_launchAtLoginEnabled ? AppStrings::Key::launchAtLoginStatusOn
                                                                          : AppStrings::Key::launchAtLoginStatusOff));
    persistSettings();
}

QCoro::Task<> ClientViewModel::setLaunchAtLoginEnabled(bool enabled)
{
    QPointer<ClientViewModel> self(this);
    const std::shared_ptr<LoginItem> loginItem = m_dependencies.loginItem;
    std::exception_ptr failure;
    try {
        // registerItem runs synchronously while unregisterItem is awaited. Both sit inside the
        // try, so a failure from either is caught.
        if (enabled)
            loginItem->registerItem();
        else
            co_await loginItem->unregisterItem();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The resync comes first because it writes the on/off message. The error message set next
        // would otherwise be overwritten.
        syncLaunchAtLoginStatus();
        const QString reason = describe(failure);
        setLaunchAtLoginStatusMessage(AppStrings::text(AppStrings::Key::launchAtLoginStatusError) + QStringLiteral(": ")
                                      + reason);
        // This one message stays the same in both languages.
        setLastError(QStringLiteral("Failed to update launch at login: ") + reason);
        co_return;
    }
    // After a successful change the state is read back from the login item rather than taken from
    // enabled.
    setLaunchAtLoginEnabledValue(loginItem->status() == LoginItemStatus::enabled);
    setLaunchAtLoginStatusMessage(AppStrings::text(m_launchAtLoginEnabled ? AppStrings::Key::launchAtLoginStatusOn
                                                                          : AppStrings::Key::launchAtLoginStatusOff));
    persistSettings();
    setLastError(std::nullopt);
}

void ClientViewModel::setAutoConnectLastLocationOnLaunch(bool value)
{
    setAutoConnectLastLocationOnLaunchValue(value);
    persistSettings();
}
