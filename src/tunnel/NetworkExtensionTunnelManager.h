#pragma once

#include "AppError.h"
#include "SessionModels.h"
#include "VpnConfiguration.h"
#include "VpnTypes.h"
#include "WGConfigPayload.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

// The one failure the tunnel manager raises itself: the saved configuration's
// connection cannot run a packet-tunnel provider.
class TunnelManagerError final : public AppError {
public:
    QString domain() const { return QStringLiteral("DAZORID"); }
    qint64 code() const { return 1; }
    QString description() const override { return QStringLiteral("Tunnel session unavailable"); }
};

// Owns the app's one system VPN configuration for the service's packet-tunnel
// provider: finds or creates it, writes the tunnel parameters into it, starts
// and stops the tunnel, reads and watches its status, asks the running
// provider for its figures and removes the configuration when it is stuck.
//
// A configuration is ours when its protocol is a tunnel-provider protocol whose
// provider bundle identifier equals AppConfiguration::tunnelBundleIdentifier()
// exactly; every other configuration is left alone.
//
// Everything runs on the main thread: the fields are read and written only
// between awaits, so overlapping operations (a status poll during a connect)
// never see a half-replaced configuration or observer. Each operation re-checks
// that the manager still exists after every await; an operation that outlives
// the manager touches nothing of it (operations that can fail then throw
// CancellationError, the others yield their "nothing" value).
class NetworkExtensionTunnelManager final : public QObject {
    Q_OBJECT
public:
    explicit NetworkExtensionTunnelManager(std::shared_ptr<vpn::Preferences> preferences, QObject* parent = nullptr);
    ~NetworkExtensionTunnelManager() override;

    // Writes the payload into the configuration (creating it when the system
    // has none), saves it, reads it back and watches its status. Throws the
    // store's errors.
    QCoro::Task<> prepare(WGConfigPayload config);
    // Starts the saved tunnel; ends once the start was accepted. Throws the
    // store's or the start's error, or TunnelManagerError when the connection
    // is not a tunnel-provider session (after subscribing to its status).
    QCoro::Task<> connect();
    // Asks the cached configuration's tunnel to stop and returns at once; does
    // nothing when no operation has cached a configuration yet.
    void disconnect();
    // Asks the provider of the start under way in connect() to stop, so that
    // the start fails now rather than when the provider answers it. Returns
    // at once; does nothing when no start is under way.
    void stopStart();
    // Ends at once, as a process, the provider of the tunnel that connect()
    // started last, for an app that cannot wait for it to take a stop (see
    // vpn::TunnelProviderSession::terminateProvider()).
    void terminateStartedProvider();
    // The status of the first matching configuration, loaded afresh; invalid
    // when there is none or the store cannot be read. Never removes anything.
    QCoro::Task<vpn::Status> status();
    // Stops and removes every matching configuration (failures ignored) and
    // forgets the cached one; the next prepare() saves a new configuration.
    QCoro::Task<> recoverStuckSession();
    // The running provider's figures: sends {"action":"status"} and yields the
    // decoded reply whatever its "ok" says; nothing on any failure.
    QCoro::Task<std::optional<PeerStatsResponse>> runtimeStats();
    // Hands a running provider new parameters as wg-quick text; the saved
    // configuration keeps its earlier parameters. Falls back to prepare() when
    // the configuration cannot be loaded or has no provider session.
    QCoro::Task<> updateConfig(WGConfigPayload config);

    // The status hook, called on the main thread with the observed
    // connection's status read at delivery time. Set once by the owner.
    std::function<void(vpn::Status)> statusDidChange;
    void setStatusDidChange(std::function<void(vpn::Status)> hook) { statusDidChange = std::move(hook); }

    // The exact bytes of the provider's status request.
    static QByteArray statusRequestMessage();

private:
    static bool matches(const vpn::Configuration& configuration);
    static QList<vpn::ConfigurationPtr> matching(const QList<vpn::ConfigurationPtr>& all);

    QCoro::Task<vpn::ConfigurationPtr> loadManager();
    QCoro::Task<> save(vpn::ConfigurationPtr configuration);
    QCoro::Task<> load(vpn::ConfigurationPtr configuration);
    QCoro::Task<> remove(vpn::ConfigurationPtr configuration);
    void subscribeToStatusChanges(const vpn::ConfigurationPtr& configuration);
    void writeParameters(vpn::Configuration& configuration, const WGConfigPayload& config) const;

    std::shared_ptr<vpn::Preferences> m_preferences;
    // The configuration the operations work on; empty at start and after recovery.
    vpn::ConfigurationPtr m_manager;
    // The registration of the status observer; empty when nothing is observed.
    QMetaObject::Connection m_statusObserver;
    // The configuration whose connection is observed, kept alive for as long
    // as the registration stands (even after recovery forgot it).
    vpn::ConfigurationPtr m_observedConfiguration;
    // The connection the observer was registered for, by object identity.
    QPointer<vpn::Connection> m_observedConnection;
    // The configuration connect() started last, through whose session its
    // provider is reached; kept until the next prepare(), also after
    // recovery removed it, since its provider may outlive the removal.
    vpn::ConfigurationPtr m_started;
    bool m_startUnderWay = false;
};
