// The account's devices: list, rename, release, and this machine's own slot.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "AppStrings.h"
#include "Attempt.h"
#include "UserFacingError.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

// Length is counted in grapheme clusters by userPerceivedLength. The anchored pattern in
// isValidDeviceName also allows at most 15 of its listed characters, so both limits must hold.
constexpr int maximumDeviceNameLength = 15;

// Each toNextBoundary call moves past one cluster and returns -1 after the end, so the count
// equals the number of clusters. Example: "Ёж" has boundaries at 0, 1 and 2, which gives 2.
int userPerceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

bool ClientViewModel::isValidDeviceName(const QString& name)
{
    // Anchored for the whole text: "^...$" alone would also accept a name
    // followed by a line break.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-zА-Яа-яЁё0-9]{1,15}")));
    // The empty and length checks run before the pattern, and a name must pass both. Example:
    // "Home1" is accepted, "Home 1" fails on the space, and a 16-letter name fails on length.
    if (name.isEmpty() || userPerceivedLength(name) > maximumDeviceNameLength)
        return false;
    return allowed.match(name).hasMatch();
}

QCoro::Task<> ClientViewModel::refreshDevices()
{
    const auto client = makeClient();
    // Without credentials the list is emptied and the loading flag is left as it is.
    if (!client) {
        setDevices({});
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    setDevicesLoading(true);
    const QString hwid = co_await deviceIdentifier();
    // Every await may outlive this object. The QPointer is checked before any member is touched
    // again.
    if (!self)
        co_return;
    QList<ClientDeviceItem> devices;
    try {
        // The request carries both the current session's device code and this machine's hardware
        // identifier. If it throws, devices stays empty.
        devices = (co_await client->fetchDevices(m_deviceCode, hwid)).devices;
    } catch (...) {
        // A failed load shows an empty list rather than a stale one.
    }
    if (!self)
        co_return;
    // If the object disappears during the request, neither the list nor the loading flag is
    // updated.
    setDevices(devices);
    setDevicesLoading(false);
}

QCoro::Task<> ClientViewModel::releaseDevice(QString deviceCode)
{
    if (deviceCode.isEmpty())
        co_return;
    const auto client = makeClient();
    if (!client) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    // The tunnel is disconnected first only when the released code is the one it is currently
    // connected with.
    if (m_tunnelStatus.connected && m_deviceCode == deviceCode) {
        co_await disconnect();
        if (!self)
            co_return;
    }

    co_await releaseSlot(*client, deviceCode, std::nullopt);
}

QCoro::Task<> ClientViewModel::renameDevice(QString deviceCode, QString newName)
{
    // Both inputs are trimmed, so " Home " is sent as "Home". A code that is empty after trimming
    // ends silently, while an invalid name sets an error.
    const QString code = deviceCode.trimmed();
    const QString name = newName.trimmed();
    if (code.isEmpty())
        co_return;
    if (!isValidDeviceName(name)) {
        setLastError(AppStrings::text(AppStrings::Key::invalidDeviceName));
        co_return;
    }
    const auto client = makeClient();
    if (!client) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    setIsBusy(true);
    const auto renamed = co_await attempt(client->renameKey(code, name));
    if (!self)
        co_return;
    if (renamed.failed()) {
        setLastError(userFacingErrorMessage(renamed.error));
        setIsBusy(false);
        co_return;
    }
    setLastError(std::nullopt);
    // The busy flag stays set across the list reload; refreshDevices handles its own loading flag.
    co_await refreshDevices();
    if (!self)
        co_return;
    setIsBusy(false);
}

QCoro::Task<> ClientViewModel::releaseCurrentKey()
{
    const auto client = makeClient();
    if (!client) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }
    // The connected session's code is preferred over the account summary's current device code. An
    // empty string counts as no code and falls through to release by hardware identifier.
    const std::optional<QString> candidate =
        m_deviceCode ? m_deviceCode : (m_accountSummary ? m_accountSummary->currentDeviceCode : std::nullopt);
    if (candidate && !candidate->isEmpty()) {
        co_await releaseDevice(*candidate);
        co_return;
    }
    QPointer<ClientViewModel> self(this);
    const QString hwid = co_await deviceIdentifier();
    if (!self)
        co_return;
    // Without a hardware identifier there is nothing left to identify this machine's slot by.
    if (hwid.isEmpty()) {
        setLastError(AppStrings::text(AppStrings::Key::releaseKeyUnavailable));
        co_return;
    }
    // Any connected tunnel is dropped here, because the slot being freed is this machine's.
    if (m_tunnelStatus.connected) {
        co_await disconnect();
        if (!self)
            co_return;
    }
    co_await releaseSlot(*client, std::nullopt, hwid);
}

// Frees a slot by its device code or, for this machine without a code, by
// its hardware identifier. When the slot is this machine's, its session is
// forgotten; either way the summary and the list are reloaded.
QCoro::Task<> ClientViewModel::releaseSlot(APIClient client, std::optional<QString> deviceCode,
                                           std::optional<QString> hardwareID)
{
    QPointer<ClientViewModel> self(this);
    setIsBusy(true);
    const auto released = co_await attempt(client.forceFreeKey(deviceCode, hardwareID));
    if (!self)
        co_return;
    if (released.failed()) {
        setLastError(userFacingErrorMessage(released.error));
        setIsBusy(false);
        co_return;
    }
    // A release by hardware identifier always counts as this machine's. A release by code counts
    // only when the code equals the session's code. Example: releasing "B7" while connected with
    // "A1" keeps the session.
    const bool thisMachine = !deviceCode || m_deviceCode == deviceCode;
    if (thisMachine) {
        setDeviceCode(std::nullopt);
        setStatusText(AppStrings::text(AppStrings::Key::keyReleased));
        persistSettingsExpectingConnected(false);
    }
    setLastError(std::nullopt);
    // The summary is reloaded before the list. Each reload is followed by a check that the object
    // still exists.
    co_await refreshAccountSummary();
    if (!self)
        co_return;
    co_await refreshDevices();
    if (!self)
        co_return;
    setIsBusy(false);
}
