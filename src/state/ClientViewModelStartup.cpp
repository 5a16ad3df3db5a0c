// Lining the state up with the system at start-up and on return, the
// once-per-process automation, and the user's disconnect.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "AppStrings.h"
#include "Clock.h"
#include "LocalNotificationManager.h"
#include "NetworkExtensionTunnelManager.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <QPointer>

namespace {

// Reasserting counts as active alongside connecting and connected, so a tunnel that is
// re-establishing is restored and polled rather than treated as down.
bool isActive(vpn::Status status)
{
    return status == vpn::Status::connecting || status == vpn::Status::connected || status == vpn::Status::reasserting;
}

} // namespace

// Runs the appearance steps strictly in sequence, and checks the QPointer after each await before
// touching members, since the object may be gone by then. The restore comes before the countries
// refresh because that refresh is skipped when the restored status is connected.
QCoro::Task<> ClientViewModel::onAppear()
{
    QPointer<ClientViewModel> self(this);
    co_await m_notifications->requestAuthorizationIfNeeded();
    if (!self)
        co_return;
    co_await restoreRuntimeStateIfNeeded();
    if (!self)
        co_return;
    co_await refreshCountriesIfNeeded();
    if (!self)
        co_return;
    co_await refreshAccountSummary();
    if (!self)
        co_return;
    // A payment left pending from an earlier run resumes its status polling here.
    if (m_lastPaymentID)
        startPaymentStatusPolling(*m_lastPaymentID);
    syncLaunchAtLoginStatus();
    co_await runStartupAutomationIfNeeded();
}

QCoro::Task<> ClientViewModel::restoreRuntimeStateIfNeeded()
{
    QPointer<ClientViewModel> self(this);
    // A disconnect, drop or connect while the restore waits makes what it
    // read stale: it then publishes nothing and starts no poll.
    const quint64 epoch = m_pollEpoch;
    // Both self and epoch live in the coroutine frame, and the lambda re-reads m_pollEpoch at each
    // check. If disconnect() moves it from 5 to 6 during an await, every later check returns true.
    auto stale = [&] { return !self || epoch != m_pollEpoch; };

    const vpn::Status status = co_await m_tunnelManager->status();
    if (stale())
        co_return;
    const bool expectedConnected = m_dependencies.defaults->boolean(SettingsKeys::vpnExpectedConnected);

    // The user is notified only when the saved flag expected a connection. The flag is then
    // cleared, so the next appearance does not notify again. The connect-timing state is reset
    // either way.
    if (!isActive(status)) {
        if (expectedConnected) {
            // The tunnel went down while nobody was watching: tell the user once.
            co_await m_notifications->notifyVPNDisconnected();
            if (stale())
                co_return;
            setExpectedConnected(false);
        }
        m_connectingStartedAt.reset();
        m_connectRecoveryTriggered = false;
        co_return;
    }

    const std::optional<PeerStatsResponse> stats = co_await m_tunnelManager->runtimeStats();
    if (stale())
        co_return;
    const bool connecting = status == vpn::Status::connecting;
    TunnelStatus restored;
    // A tunnel still connecting is restored as neither connected nor active. Connected and
    // reasserting both count as connected, but reasserting shows as validating: status reasserting
    // gives connected=true, validationState=validating.
    restored.connected = !connecting;
    restored.vpnActive = !connecting;
    if (stats) {
        restored.rxBytes = stats->rxBytes;
        restored.txBytes = stats->txBytes;
        restored.lastHandshake = stats->lastHandshakeTimeSec;
    }
    // The external IP is carried over from the current status rather than reset.
    restored.externalIP = m_tunnelStatus.externalIP;
    restored.validationState = connecting                         ? ValidationState::connecting
                               : status == vpn::Status::connected ? ValidationState::connected
                                                                  : ValidationState::validating;
    setTunnelStatus(restored);

    if (connecting) {
        setStatusText(AppStrings::text(AppStrings::Key::connecting));
    } else {
        co_await refreshExternalIP();
        if (stale())
            co_return;
        setStatusText(AppStrings::text(AppStrings::Key::connected));
    }
    // An existing m_connectingStartedAt is not overwritten, so a restore during a long connect
    // keeps the connect's original start time.
    m_lastPolledConnected = !connecting;
    if (connecting) {
        if (!m_connectingStartedAt)
            m_connectingStartedAt = m_dependencies.clock->now();
    } else {
        m_connectingStartedAt.reset();
        m_connectRecoveryTriggered = false;
    }
    // Polling starts only after the restored status and text are published; every early return
    // above leaves polling untouched.
    startPolling();
}

QCoro::Task<> ClientViewModel::refreshRuntimeStatusFromSystem()
{
    QPointer<ClientViewModel> self(this);
    co_await restoreRuntimeStateIfNeeded();
    if (!self)
        co_return;
    co_await pollStatus();
}

QCoro::Task<> ClientViewModel::refreshCountriesIfNeeded()
{
    // Countries are fetched only with both API URL and key set, while not connected and not busy;
    // otherwise nothing happens.
    if (!m_apiURL.isEmpty() && !m_apiKey.isEmpty() && !m_tunnelStatus.connected && !m_isBusy)
        co_await refreshOptions();
}

QCoro::Task<> ClientViewModel::runStartupAutomationIfNeeded()
{
    // The flag is set before any await, so a second call while the first is suspended returns at
    // once. The automation runs at most once per object, even when it then bails out.
    if (m_startupAutomationHandled)
        co_return;
    m_startupAutomationHandled = true;
    if (!m_autoConnectLastLocationOnLaunch || !hasAPIKey())
        co_return;

    QPointer<ClientViewModel> self(this);
    const vpn::Status status = co_await m_tunnelManager->status();
    if (!self || isActive(status))
        co_return;
    // With no country selected, a countries refresh is tried once; if the selection is still blank
    // afterwards, no connect is made.
    if (m_selectedCountry.trimmed().isEmpty()) {
        co_await refreshCountriesIfNeeded();
        if (!self || m_selectedCountry.trimmed().isEmpty())
            co_return;
    }
    co_await connect();
}

QCoro::Task<> ClientViewModel::disconnect()
{
    QPointer<ClientViewModel> self(this);
    // Polling is cancelled and the epoch bumped before anything awaits, so a restore suspended in
    // flight finds itself stale and publishes nothing over the disconnected state.
    cancelPolling();
    ++m_pollEpoch;
    m_userInitiatedDisconnect = true;
    m_connectedAt.reset();
    m_connectingStartedAt.reset();
    m_connectRecoveryTriggered = false;
    // The tunnel is asked to stop before the backend call, so a slow or failing stopSession cannot
    // delay it.
    m_tunnelManager->disconnect();

    const auto client = makeClient();
    if (client && m_deviceCode) {
        const QString deviceCode = *m_deviceCode;
        const QString hwid = co_await deviceIdentifier();
        try {
            co_await client->stopSession(deviceCode, hwid);
        } catch (...) {
            // The tunnel is already asked to stop; a backend that cannot be
            // told must not keep the client from showing it disconnected.
        }
        if (!self)
            co_return;
    }
    // The expected-connected flag is persisted false, so a later restore finds no expected
    // connection and posts no disconnect notification.
    setDeviceCode(std::nullopt);
    setTunnelStatus(disconnectedStatus());
    setStatusText(AppStrings::text(AppStrings::Key::disconnected));
    m_lastPolledConnected = false;
    persistSettingsExpectingConnected(false);
    co_await refreshAccountSummary();
}

QCoro::Task<> ClientViewModel::reconnect()
{
    QPointer<ClientViewModel> self(this);
    co_await disconnect();
    if (!self)
        co_return;
    co_await connect();
}
