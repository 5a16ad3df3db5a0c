#pragma once

#include "AppError.h"
#include "VpnTypes.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace vpn {

// The connection of one configuration. status() is always current and
// synchronous; statusChanged() is delivered queued on the main thread, only
// on a real change, with this object as sender.
class Connection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual Status status() const = 0;

    // Asks the system to stop the tunnel and returns at once; the status moves
    // to disconnecting and then disconnected as the provider goes down.
    virtual void stopVPNTunnel() = 0;

Q_SIGNALS:
    void statusChanged();
};

// The connection of a configuration run by a packet-tunnel provider.
class TunnelProviderSession : public Connection {
    Q_OBJECT
public:
    using Connection::Connection;

    // Starts the provider with the saved configuration. Completes once the
    // provider accepted the start and status() already reads connecting or
    // later; throws an AppError when the start is refused. A stop asked for
    // while the start is under way ends it: a provider not yet asked to
    // start is asked to stop instead, and the start throws.
    virtual QCoro::Task<> startVPNTunnel() = 0;

    // Sends message bytes to the running provider. Always completes: with the
    // reply's bytes, with nothing when the reply carries no data, the provider
    // is gone or no reply came within the deadline; throws an AppError when
    // the message could not be sent at all.
    virtual QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) = 0;

    // Ends the configuration's provider process at once, for an app that
    // cannot wait any longer for it to take a stop: a provider that no longer
    // reads its requests (stopped or hung) would otherwise run on with nobody
    // left to stop it. What the provider keeps next to its socket goes with
    // it, so that the next start launches a new one. A start under way then
    // fails as when the provider dies. Does nothing when no provider runs.
    virtual void terminateProvider() = 0;
};

} // namespace vpn
