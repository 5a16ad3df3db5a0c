// Keeping the published tunnel state in step with the system: the 5-second
// status poll, system status notifications, drops and the stuck-connecting
// recovery.
#include "ClientViewModel.h"

#include "AppStrings.h"
#include "Clock.h"
#include "LocalNotificationManager.h"
#include "NetworkExtensionTunnelManager.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {

// The loop polls first and then sleeps, so the first poll runs at once and the next ones about 5
// seconds apart.
constexpr auto pollInterval = 5s;
// Compared with the time since m_connectingStartedAt. Example: connecting first seen at 0 s and
// still connecting at the 40 s poll gives 40000 > 35000, so recovery starts.
constexpr qint64 stuckConnectingLimitMs = 35'000;
// Applies only when no handshake time is usable. It is measured from m_connectedAt, which a
// successful connect sets.
constexpr qint64 firstHandshakeLimitMs = 30'000;

// Reasserting counts as up, so a tunnel that is re-establishing its path still reads as connected.
bool isUp(vpn::Status status)
{
    return status == vpn::Status::connected || status == vpn::Status::reasserting;
}

bool isActive(vpn::Status status)
{
    return status == vpn::Status::connecting || isUp(status);
}

} // namespace

void ClientViewModel::startPolling()
{
    // A replaced loop stops at its next token check. Its sleep is cut short if the sleep honours
    // the token.
    if (m_pollingTask)
        m_pollingTask->cancel();
    m_pollingTask = m_lifetime->createChild();
    runPollLoop(m_pollingTask);
}

QCoro::Task<> ClientViewModel::runPollLoop(CancelTokenPtr token)
{
    QPointer<ClientViewModel> self(this);
    const std::shared_ptr<Clock> clock = m_dependencies.clock;
    while (!token->isCancelled()) {
        co_await pollStatus();
        if (!self || token->isCancelled())
            co_return;
        // The sleep's result is ignored: a cancelled token ends the loop at the while condition.
        co_await clock->sleep(pollInterval, token);
        if (!self)
            co_return;
    }
}

QCoro::Task<> ClientViewModel::pollStatus()
{
    QPointer<ClientViewModel> self(this);
    // The epoch is read before any await. Each bump made by a connect, disconnect or drop in the
    // meantime discards this poll.
    const quint64 epoch = m_pollEpoch;
    // A disconnect, an external drop or a new connect while this poll waits
    // makes its view of the tunnel stale: it then publishes nothing.
    auto stale = [&] { return !self || epoch != m_pollEpoch; };

    const vpn::Status status = co_await m_tunnelManager->status();
    if (stale())
        co_return;
    const std::optional<PeerStatsResponse> stats = co_await m_tunnelManager->runtimeStats();
    if (stale())
        co_return;

    const bool up = isUp(status);
    const bool settled = status != vpn::Status::connecting;
    const QDateTime now = m_dependencies.clock->now();

    // While connecting, the first poll that sees it records the start time.
    // m_connectRecoveryTriggered then keeps recovery to a single run until the status settles.
    if (!settled) {
        if (!m_connectingStartedAt)
            m_connectingStartedAt = now;
        if (!m_connectRecoveryTriggered && m_connectingStartedAt->msecsTo(now) > stuckConnectingLimitMs) {
            co_await recoverStuckConnecting();
            co_return;
        }
    } else {
        m_connectingStartedAt.reset();
        m_connectRecoveryTriggered = false;
    }

    std::optional<QString> externalIP;
    // m_lastPolledConnected holds the previous poll's up state. Down to up looks up the external
    // address, steady up reuses the published one, and up to down without a user disconnect
    // notifies and clears the connect expectation.
    if (!m_lastPolledConnected) {
        m_lastPolledConnected = up;
        if (up)
            externalIP = co_await m_dependencies.externalIP(m_lifetime);
    } else if (up) {
        externalIP = m_tunnelStatus.externalIP;
        if (!externalIP)
            externalIP = co_await m_dependencies.externalIP(m_lifetime);
    } else {
        if (!m_userInitiatedDisconnect) {
            co_await m_notifications->notifyVPNDisconnected();
            if (stale())
                co_return;
            setExpectedConnected(false);
        }
        m_lastPolledConnected = false;
    }
    if (stale())
        co_return;

    // A fresh status is built on each poll, so detail and any field not set below are cleared.
    TunnelStatus next;
    next.connected = up;
    next.vpnActive = up;
    if (stats) {
        next.rxBytes = stats->rxBytes;
        next.txBytes = stats->txBytes;
        next.lastHandshake = stats->lastHandshakeTimeSec;
    }
    next.externalIP = externalIP;
    if (!settled) {
        next.validationState = ValidationState::connecting;
    } else if (!up) {
        next.validationState = ValidationState::disconnected;
    } else if (next.lastHandshake >= 0) {
        // Connected is published only when the provider reports connected and a positive handshake
        // time. A zero time stays validating.
        next.validationState = status == vpn::Status::connected && next.lastHandshake > 0 ? ValidationState::connected
                                                                                          : ValidationState::validating;
    } else if (m_connectedAt && m_connectedAt->msecsTo(now) > firstHandshakeLimitMs) {
        // Reached only after more than 30 s since the connect with no usable handshake time.
        // Example: 31 s after connecting this gives degraded with the handshake-timeout text.
        next.validationState = ValidationState::degraded;
        next.detail = AppStrings::text(AppStrings::Key::handshakeTimeout);
    } else {
        next.validationState = ValidationState::validating;
    }
    setTunnelStatus(next);
    // Uses the same three-way split as the validation state: connecting, then connected, then
    // disconnected.
    setStatusText(AppStrings::text(!settled ? AppStrings::Key::connecting
                                   : up     ? AppStrings::Key::connected
                                            : AppStrings::Key::disconnected));
}

QCoro::Task<> ClientViewModel::recoverStuckConnecting()
{
    QPointer<ClientViewModel> self(this);
    // Part of the poll that found the tunnel stuck: a disconnect, drop or new
    // connect meanwhile makes its failure report stale as well.
    const quint64 epoch = m_pollEpoch;
    // Set before the await so that polls running during the recovery do not start it again.
    m_connectRecoveryTriggered = true;
    co_await m_tunnelManager->recoverStuckSession();
    if (!self || epoch != m_pollEpoch)
        co_return;
    const QString timeoutText = AppStrings::text(AppStrings::Key::networkTimeout);
    TunnelStatus failed;
    failed.validationState = ValidationState::failed;
    failed.detail = timeoutText;
    setTunnelStatus(failed);
    setStatusText(AppStrings::text(AppStrings::Key::connectionFailed));
    setLastError(timeoutText);
    persistSettingsExpectingConnected(false);
    m_connectingStartedAt.reset();
}

QCoro::Task<> ClientViewModel::handleExternalStatusChange(vpn::Status status)
{
    QPointer<ClientViewModel> self(this);
    const bool wasConnected = m_tunnelStatus.connected;
    // Only a drop the user did not ask for, from a connected tunnel, goes to
    // handleExternalDisconnect. Other changes re-poll, and a tunnel that becomes active from not
    // connected restarts the loop.
    if (wasConnected && !isActive(status) && !m_userInitiatedDisconnect) {
        co_await handleExternalDisconnect();
        co_return;
    }
    co_await pollStatus();
    if (!self)
        co_return;
    if (!wasConnected && isActive(status))
        startPolling();
}

QCoro::Task<> ClientViewModel::handleExternalDisconnect()
{
    QPointer<ClientViewModel> self(this);
    // The loop stops and the epoch bump makes any poll still in flight publish nothing.
    cancelPolling();
    ++m_pollEpoch;
    m_connectedAt.reset();
    m_connectingStartedAt.reset();
    m_connectRecoveryTriggered = false;
    setTunnelStatus(disconnectedStatus());
    setStatusText(AppStrings::text(AppStrings::Key::disconnected));
    m_lastPolledConnected = false;
    persistSettingsExpectingConnected(false);
    co_await m_notifications->notifyVPNDisconnected();
    if (!self)
        co_return;
    co_await refreshAccountSummary();
}

QCoro::Task<> ClientViewModel::refreshExternalIP()
{
    QPointer<ClientViewModel> self(this);
    const quint64 epoch = m_pollEpoch;
    const std::optional<QString> address = co_await m_dependencies.externalIP(m_lifetime);
    // An epoch bump during the lookup means the tunnel changed, so the address is dropped.
    if (!self || epoch != m_pollEpoch)
        co_return;
    // Read after the lookup so that figures a poll published meanwhile survive.
    TunnelStatus next = m_tunnelStatus;
    next.externalIP = address;
    setTunnelStatus(next);
}
