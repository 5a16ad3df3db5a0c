/*
 * Gives tests reach into ClientViewModel's private members. The language allows this only if
 * ClientViewModel declares this class a friend. Reference getters let a test read or overwrite
 * connection timestamps and flags before it drives the view model. The two poll checks report
 * whether the status and payment polling tasks are live. The forwarding calls run private helpers
 * such as building the API client or working out split-tunnel settings. Every method is static and
 * takes the view model explicitly.
 */
#pragma once

#include "APIClient.h"
#include "CancelToken.h"
#include "ClientViewModel.h"

#include <QDateTime>

#include <optional>

// Reads and sets private state of the client state object for tests.
class ClientViewModelTestAccess {
public:
    static std::optional<QDateTime>& connectedAt(ClientViewModel& client) { return client.m_connectedAt; }
    static std::optional<QDateTime>& connectingStartedAt(ClientViewModel& client) { return client.m_connectingStartedAt; }
    static bool& connectRecoveryTriggered(ClientViewModel& client) { return client.m_connectRecoveryTriggered; }
    static bool& lastPolledConnected(ClientViewModel& client) { return client.m_lastPolledConnected; }
    static bool& userInitiatedDisconnect(ClientViewModel& client) { return client.m_userInitiatedDisconnect; }
    static bool& startupAutomationHandled(ClientViewModel& client) { return client.m_startupAutomationHandled; }

    static bool statusPollRunning(const ClientViewModel& client)
    {
        // A task counts as running only while it exists and is not cancelled, so a cancelled task
        // still held in the member reads as stopped.
        return client.m_pollingTask && !client.m_pollingTask->isCancelled();
    }
    static bool paymentPollRunning(const ClientViewModel& client)
    {
        return client.m_paymentStatusTask && !client.m_paymentStatusTask->isCancelled();
    }

    static std::optional<APIClient> makeClient(const ClientViewModel& client) { return client.makeClient(); }
    static SplitTunnelSettings splitTunnelSettings(const ClientViewModel& client) { return client.splitTunnelSettings(); }
    static bool isValidDeviceName(const QString& name) { return ClientViewModel::isValidDeviceName(name); }
    static void syncLaunchAtLoginStatus(ClientViewModel& client) { client.syncLaunchAtLoginStatus(); }
    static void startPaymentStatusPolling(ClientViewModel& client, qint64 paymentID)
    {
        client.startPaymentStatusPolling(paymentID);
    }
};
