// The connect workflow: session, configuration, tunnel steps under a time
// limit, and the publication of the outcome.
#include "ClientViewModel.h"

#include "APIClient.h"
#include "APIClientError.h"
#include "AppStrings.h"
#include "Attempt.h"
#include "Clock.h"
#include "ConnectRecord.h"
#include "NetworkExtensionTunnelManager.h"
#include "TimeLimit.h"
#include "UserFacingError.h"
#include "WireGuardConfigAdapter.h"

#include <QCoroSignal>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

const QString protocolName = QStringLiteral("awg");
constexpr auto sessionStartPause = 3s;
constexpr auto tunnelStepsLimit = 40s;
constexpr auto tunnelEstablishWait = 25s;
constexpr auto establishPollInterval = 1s;

std::exception_ptr translatedError(AppStrings::Key key)
{
    return std::make_exception_ptr(APIClientError::server(AppStrings::text(key)));
}

} // namespace

QCoro::Task<> ClientViewModel::connect()
{
    // The tray, activation hooks and key presses reach this object even while
    // the screens are locked: a second connect would start a second backend
    // session and the two attempts would tear each other down.
    if (m_connectInFlight)
        co_return;
    QPointer<ClientViewModel> self(this);
    m_connectInFlight = true;
    co_await runConnect();
    if (self)
        m_connectInFlight = false;
}

QCoro::Task<> ClientViewModel::runConnect()
{
    if (m_selectedCountry.isEmpty()) {
        setLastError(AppStrings::text(AppStrings::Key::selectCountry));
        co_return;
    }
    const auto client = makeClient();
    if (!client) {
        setLastError(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }

    QPointer<ClientViewModel> self(this);
    const auto record = std::make_shared<ConnectRecord>(*client, *m_lifetime);
    const CancelTokenPtr abandoned = record->abandoned;
    m_connectRecord = record;
    setIsBusy(true);
    m_userInitiatedDisconnect = false;
    m_connectingStartedAt = m_dependencies.clock->now();
    m_connectRecoveryTriggered = false;
    ++m_pollEpoch;
    setStatusText(AppStrings::text(AppStrings::Key::connecting));
    TunnelStatus starting;
    starting.validationState = ValidationState::connecting;
    setTunnelStatus(starting);
    setLastError(std::nullopt);

    const QString hwid = co_await deviceIdentifier();
    // Abandoned before anything was started: the failure is shown already.
    if (!self || record->isAbandoned())
        co_return;
    // Abandoning does not end the session start but waits for its answer,
    // so that the session it creates can be stopped; cutting the connect
    // short aborts it.
    record->sessionOpen = true;
    const APIClient startClient = client->withCancelToken(record->cut);
    const auto started = co_await attempt(startClient.startSession(m_selectedCountry, protocolName, hwid));
    if (!self)
        co_return;
    if (started.failed()) {
        record->sessionOpen = false;
        co_await connectFailed(record, started.error);
        co_return;
    }
    const ClientSession session = *started.value;
    record->sessionCode = session.deviceCode;
    std::exception_ptr failure;

    // Abandoning the attempt ends the pause and the configuration request;
    // an attempt abandoned while its session was starting ends at once here.
    // The session is then stopped as after any failure.
    const APIClient configClient = client->withCancelToken(abandoned);
    std::optional<WGConfigPayload> payload;
    try {
        const bool paused = co_await m_dependencies.clock->sleep(sessionStartPause, abandoned);
        if (!paused)
            throw CancellationError();
        const ClientConfigResponse config = co_await configClient.fetchConfig(session.deviceCode, protocolName);
        if (!self)
            co_return;
        if (abandoned->isCancelled())
            throw CancellationError();
        if (!config.ini || config.ini->isEmpty())
            std::rethrow_exception(translatedError(AppStrings::Key::emptyConfig));
        payload = WireGuardConfigAdapter::payload(*config.ini, splitTunnelSettings());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await connectFailed(record, failure);
        co_return;
    }

    record->tunnelOpen = true;
    const auto limitError = translatedError(AppStrings::Key::networkTimeout);
    // A named operation, not a lambda temporary inside the co_await: GCC 12
    // destroys captures of such temporaries twice.
    const std::function<QCoro::Task<>(CancelTokenPtr)> tunnelSteps = [this, steps = *payload,
                                                                      abandoned](CancelTokenPtr token) {
        token->cancelWith(*abandoned);
        return runTunnelSteps(steps, token, abandoned);
    };
    try {
        co_await withTimeLimit(m_dependencies.clock, tunnelStepsLimit, tunnelSteps, limitError);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Abandoned means failed, also when the tunnel came up meanwhile: the app
    // that asked for it is going.
    if (abandoned->isCancelled() && !failure)
        failure = std::make_exception_ptr(CancellationError());
    if (failure == limitError || abandoned->isCancelled()) {
        // A save or start that was under way when the limit ran out or the
        // attempt was abandoned still finished and may bring the tunnel up;
        // take it down before telling the user the connect failed.
        co_await m_tunnelManager->recoverStuckSession();
        if (!self)
            co_return;
    }
    record->tunnelOpen = false;
    if (failure) {
        co_await connectFailed(record, failure);
        co_return;
    }

    // Polls begun during the attempt read the tunnel before this outcome.
    ++m_pollEpoch;
    setDeviceCode(session.deviceCode);
    m_connectedAt = m_dependencies.clock->now();
    TunnelStatus connected;
    connected.connected = true;
    connected.vpnActive = true;
    connected.validationState = ValidationState::connected;
    setTunnelStatus(connected);
    setStatusText(AppStrings::text(AppStrings::Key::connected));
    m_lastPolledConnected = true;
    m_connectingStartedAt.reset();
    m_connectRecoveryTriggered = false;
    persistSettingsExpectingConnected(true);
    settleConnect(record);
    startPolling();
    co_await refreshExternalIP();
    if (!self)
        co_return;
    co_await refreshAccountSummary();
    if (!self)
        co_return;
    setIsBusy(false);
}

// The steps and the wait may outlive this object (they run until their next
// pause or step even after it is gone): each resumption checks it still
// exists and ends with a cancellation otherwise. An abandoned connect starts
// no tunnel after a save that was under way; the time limit does not stop
// the steps between them.
QCoro::Task<> ClientViewModel::runTunnelSteps(WGConfigPayload payload, CancelTokenPtr token, CancelTokenPtr abandoned)
{
    QPointer<ClientViewModel> self(this);
    co_await m_tunnelManager->prepare(payload);
    if (!self || abandoned->isCancelled())
        throw CancellationError();
    co_await m_tunnelManager->connect();
    if (!self || abandoned->isCancelled())
        throw CancellationError();
    co_await waitForTunnelEstablish(tunnelEstablishWait, token);
}

QCoro::Task<> ClientViewModel::waitForTunnelEstablish(std::chrono::seconds timeout, CancelTokenPtr token)
{
    QPointer<ClientViewModel> self(this);
    const std::shared_ptr<Clock> clock = m_dependencies.clock;
    const QDateTime deadline = clock->now().addMSecs(std::chrono::milliseconds(timeout).count());
    while (clock->now() < deadline) {
        const vpn::Status status = co_await m_tunnelManager->status();
        if (!self)
            throw CancellationError();
        switch (status) {
        case vpn::Status::invalid:
        case vpn::Status::disconnected:
        case vpn::Status::disconnecting:
            co_await m_tunnelManager->recoverStuckSession();
            std::rethrow_exception(translatedError(AppStrings::Key::connectionGeneric));
        case vpn::Status::connected:
        case vpn::Status::reasserting:
            co_return;
        case vpn::Status::connecting:
            break;
        }
        // The poll comes again after a second, or sooner when the provider
        // reports a change. Awaited into a local: GCC 12 may resume a freed
        // frame when a suspending co_await sits in an if condition.
        const CancelTokenPtr pollSleep = token->createChild();
        m_establishPollSleep = pollSleep;
        const bool slept = co_await clock->sleep(establishPollInterval, pollSleep);
        if (!self || (!slept && token->isCancelled()))
            throw CancellationError();
    }
    co_await m_tunnelManager->recoverStuckSession();
    std::rethrow_exception(translatedError(AppStrings::Key::handshakeTimeout));
}

QCoro::Task<> ClientViewModel::connectFailed(std::shared_ptr<ConnectRecord> record, std::exception_ptr error)
{
    // An abandoned connect keeps the failure that abandoning it gave it.
    if (!record->failure)
        record->failure = error;
    QPointer<ClientViewModel> self(this);
    co_await stopSessionOf(record);
    // Abandoning the connect may have sent the stop already: the failure is
    // shown once it has been answered, before the connect ends.
    if (record->sessionOpen && record->sessionStopSent)
        co_await qCoro(record.get(), &ConnectRecord::sessionStopped);
    if (!self)
        co_return;
    showFailureIfReady(record);
}

// Stops the connect's backend session once its code is known, and only once;
// the session counts as open until the stop has been answered.
QCoro::Task<> ClientViewModel::stopSessionOf(std::shared_ptr<ConnectRecord> record)
{
    if (!record->sessionCode || record->sessionStopSent)
        co_return;
    record->sessionStopSent = true;
    QPointer<ClientViewModel> self(this);
    const QString hwid = co_await deviceIdentifier();
    try {
        co_await record->client.stopSession(*record->sessionCode, hwid);
    } catch (...) {
        // The session stop is a courtesy to the backend; the failure shown
        // is the one that ended the connect.
    }
    // Told also when this object is gone, so that nothing waits on forever.
    record->sessionOpen = false;
    Q_EMIT record->sessionStopped();
    if (!self)
        co_return;
    showFailureIfReady(record);
}

void ClientViewModel::showFailureIfReady(const std::shared_ptr<ConnectRecord>& record)
{
    if (!record->settled && record->readyToShowFailure())
        showConnectFailure(record);
}

void ClientViewModel::showConnectFailure(const std::shared_ptr<ConnectRecord>& record)
{
    record->settled = true;
    ++m_pollEpoch;
    setDeviceCode(std::nullopt);
    m_connectingStartedAt.reset();
    m_connectRecoveryTriggered = false;
    persistSettingsExpectingConnected(false);
    const QString message = userFacingErrorMessage(record->failure);
    setLastError(message);
    setStatusText(AppStrings::text(AppStrings::Key::connectionFailed));
    TunnelStatus failed;
    failed.validationState = ValidationState::failed;
    failed.detail = message;
    setTunnelStatus(failed);
    setIsBusy(false);
    settleConnect(record);
}

void ClientViewModel::abandonConnect()
{
    // A copy: the connect may run to its end inside the calls below and let
    // go of the member.
    const std::shared_ptr<ConnectRecord> record = m_connectRecord;
    if (!record || record->isAbandoned())
        return;
    if (!record->failure)
        record->failure = std::make_exception_ptr(CancellationError());
    stopSessionOf(record);
    if (record->tunnelOpen)
        m_tunnelManager->stopStart();
    record->abandoned->cancel();
    showFailureIfReady(record);
}

void ClientViewModel::cutConnectShort()
{
    const std::shared_ptr<ConnectRecord> record = m_connectRecord;
    if (!record)
        return;
    abandonConnect();
    if (record->settled)
        return;
    record->cut->cancel();
    if (record->tunnelOpen)
        m_tunnelManager->terminateStartedProvider();
    if (!record->settled)
        showConnectFailure(record);
}

void ClientViewModel::settleConnect(const std::shared_ptr<ConnectRecord>& record)
{
    record->settled = true;
    if (m_connectRecord == record)
        m_connectRecord.reset();
    Q_EMIT connectSettled();
}
