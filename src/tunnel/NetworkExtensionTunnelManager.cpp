/*
 * Keeps the app's one system VPN configuration for its tunnel provider and works on it through a
 * shared preferences store. loadManager() finds or creates the configuration and caches it in
 * m_manager; prepare(), connect(), runtimeStats() and updateConfig() work on that cached
 * configuration, and status() refreshes it. connect() writes no parameters: it loads and starts
 * whatever prepare() last saved. prepare(), connect(), status() and a loadManager() that finds a
 * match call subscribeToStatusChanges(), which keeps one registration forwarding statusChanged to
 * the statusDidChange hook. connect() records what it starts in m_started, so that stopStart() and
 * terminateStartedProvider() can reach that provider.
 */
#include "NetworkExtensionTunnelManager.h"

#include "AppConfiguration.h"
#include "Json.h"
#include "VpnConnection.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

using vpn::ConfigurationPtr;

NetworkExtensionTunnelManager::NetworkExtensionTunnelManager(std::shared_ptr<vpn::Preferences> preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
{
}

NetworkExtensionTunnelManager::~NetworkExtensionTunnelManager()
{
    // Unregister before the observed configuration is released, so that the
    // registration never outlives what it reads.
    if (m_statusObserver)
        QObject::disconnect(m_statusObserver);
}

QByteArray NetworkExtensionTunnelManager::statusRequestMessage()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("action"), QStringLiteral("status")}}).toJson(QJsonDocument::Compact);
}

bool NetworkExtensionTunnelManager::matches(const vpn::Configuration& configuration)
{
    // protocolConfiguration() yields a variant; get_if gives null for every alternative other than
    // a tunnel-provider protocol.
    const vpn::ProtocolConfiguration protocol = configuration.protocolConfiguration();
    const auto* tunnel = std::get_if<vpn::TunnelProviderProtocol>(&protocol);
    // An empty provider identifier never matches, even if the app's own identifier were empty too.
    return tunnel && !tunnel->providerBundleIdentifier.isEmpty()
        && tunnel->providerBundleIdentifier == AppConfiguration::tunnelBundleIdentifier();
}

QList<ConfigurationPtr> NetworkExtensionTunnelManager::matching(const QList<ConfigurationPtr>& all)
{
    QList<ConfigurationPtr> found;
    for (const ConfigurationPtr& configuration : all) {
        // Null entries in the store's list are skipped rather than dereferenced.
        if (configuration && matches(*configuration))
            found << configuration;
    }
    return found;
}

// Yields the cached configuration when there is one. Otherwise it keeps the first match and
// removes the rest; for matches A, B and C, B and C are removed and A is cached and observed. With
// no match it yields a new configuration that is not yet saved or observed.
QCoro::Task<ConfigurationPtr> NetworkExtensionTunnelManager::loadManager()
{
    // QCoro 0.8 moves from a named non-const lvalue given to co_return, so
    // members are returned through a copy.
    if (m_manager)
        co_return ConfigurationPtr(m_manager);
    const QPointer<NetworkExtensionTunnelManager> self(this);
    // The store pointer is copied into the coroutine frame, so the store stays alive across the
    // awaits even if the manager is destroyed meanwhile.
    const auto preferences = m_preferences;

    // A failing loadAll() is not caught here and reaches the caller.
    const QList<ConfigurationPtr> found = matching(co_await preferences->loadAll());
    // Only the first of several is kept; the others would compete for the
    // same provider. A removal that fails is left for a later run.
    for (qsizetype i = 1; i < found.size(); ++i) {
        try {
            co_await preferences->remove(found[i]);
        } catch (const std::exception&) {
        }
    }
    // Checked only after the removals, which touch nothing of the manager.
    if (!self)
        throw CancellationError();

    if (!found.isEmpty()) {
        m_manager = found.first();
        subscribeToStatusChanges(m_manager);
    } else {
        // The new configuration is not subscribed here; prepare() subscribes once it has been
        // saved and loaded back.
        m_manager = preferences->makeConfiguration();
    }
    co_return ConfigurationPtr(m_manager);
}

QCoro::Task<> NetworkExtensionTunnelManager::save(ConfigurationPtr configuration)
{
    const auto preferences = m_preferences;
    co_await preferences->save(std::move(configuration));
}

QCoro::Task<> NetworkExtensionTunnelManager::load(ConfigurationPtr configuration)
{
    const auto preferences = m_preferences;
    co_await preferences->load(std::move(configuration));
}

QCoro::Task<> NetworkExtensionTunnelManager::remove(ConfigurationPtr configuration)
{
    const auto preferences = m_preferences;
    co_await preferences->remove(std::move(configuration));
}

void NetworkExtensionTunnelManager::writeParameters(vpn::Configuration& configuration, const WGConfigPayload& config) const
{
    vpn::TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = AppConfiguration::tunnelBundleIdentifier();
    protocol.serverAddress = config.hostName;
    protocol.providerConfiguration.insert(AppConfiguration::providerConfigurationKey(), config.toJson());
    // The tunnel stays up while the machine sleeps.
    protocol.disconnectOnSleep = false;

    configuration.setLocalizedDescription(AppConfiguration::tunnelDescription());
    configuration.setProtocolConfiguration(protocol);
    configuration.setEnabled(true);
}

QCoro::Task<> NetworkExtensionTunnelManager::prepare(WGConfigPayload config)
{
    const QPointer<NetworkExtensionTunnelManager> self(this);
    // Cleared before the first await, so terminateStartedProvider() does nothing until connect()
    // starts the new parameters.
    m_started.reset();
    const ConfigurationPtr configuration = co_await loadManager();
    if (!self)
        throw CancellationError();
    // The parameters are written into the cached object itself; save() then persists them, and
    // load() refreshes the object from the store.
    writeParameters(*configuration, config);

    co_await save(configuration);
    if (!self)
        throw CancellationError();
    co_await load(configuration);
    if (!self)
        throw CancellationError();
    subscribeToStatusChanges(configuration);
}

QCoro::Task<> NetworkExtensionTunnelManager::connect()
{
    const QPointer<NetworkExtensionTunnelManager> self(this);
    const ConfigurationPtr configuration = co_await loadManager();
    if (!self)
        throw CancellationError();
    co_await load(configuration);
    if (!self)
        throw CancellationError();
    subscribeToStatusChanges(configuration);

    auto* session = qobject_cast<vpn::TunnelProviderSession*>(configuration->connection());
    if (!session)
        throw TunnelManagerError();
    // Set just before the start is awaited, so stopStart() can reach this session while the start
    // is pending.
    m_started = configuration;
    m_startUnderWay = true;
    // The failure is captured rather than left to propagate, so that m_startUnderWay is cleared
    // before it is rethrown.
    std::exception_ptr failure;
    try {
        // The configuration is held by this frame, and with it its session.
        co_await session->startVPNTunnel();
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is reset only while the manager still exists.
    if (self)
        m_startUnderWay = false;
    if (failure)
        std::rethrow_exception(failure);
}

void NetworkExtensionTunnelManager::disconnect()
{
    if (m_manager)
        m_manager->connection()->stopVPNTunnel();
}

void NetworkExtensionTunnelManager::stopStart()
{
    // Both are needed: m_started stays set after the start ends, and only the flag marks a start
    // as still pending.
    if (m_startUnderWay && m_started)
        m_started->connection()->stopVPNTunnel();
}

void NetworkExtensionTunnelManager::terminateStartedProvider()
{
    if (!m_started)
        return;
    // Nothing happens when the started configuration's connection is not a tunnel-provider
    // session.
    if (auto* session = qobject_cast<vpn::TunnelProviderSession*>(m_started->connection()))
        session->terminateProvider();
}

QCoro::Task<vpn::Status> NetworkExtensionTunnelManager::status()
{
    const QPointer<NetworkExtensionTunnelManager> self(this);
    const auto preferences = m_preferences;
    QList<ConfigurationPtr> all;
    try {
        // A store that cannot be read yields invalid and leaves the cache and the observer as they
        // were.
        all = co_await preferences->loadAll();
    } catch (const std::exception&) {
        co_return vpn::Status::invalid;
    }
    const QList<ConfigurationPtr> found = matching(all);
    // No match keeps the cached configuration: disconnect() can still stop it.
    if (found.isEmpty() || !self)
        co_return vpn::Status::invalid;

    // Unlike loadManager(), status() removes no extra matches; it only re-caches the first one and
    // observes it.
    m_manager = found.first();
    subscribeToStatusChanges(m_manager);
    co_return m_manager->connection()->status();
}

QCoro::Task<> NetworkExtensionTunnelManager::recoverStuckSession()
{
    const QPointer<NetworkExtensionTunnelManager> self(this);
    const auto preferences = m_preferences;
    QList<ConfigurationPtr> all;
    try {
        // A failed read leaves the list empty: nothing is removed, but the cache is still cleared
        // below.
        all = co_await preferences->loadAll();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    const QList<ConfigurationPtr> found = matching(all);

    for (const ConfigurationPtr& configuration : found) {
        if (!self)
            co_return;
        // Each configuration is asked to stop before it is removed; a failed removal does not end
        // the loop.
        configuration->connection()->stopVPNTunnel();
        try {
            co_await remove(configuration);
        } catch (const std::exception&) {
        }
    }
    if (!self)
        co_return;
    // The status observer stays registered until the next subscription
    // replaces it.
    m_manager.reset();
    // With the observed connection cleared, the next subscription registers anew even for the same
    // connection object and replaces the old registration.
    m_observedConnection.clear();
}

// Each failure step yields nothing: loading fails, the connection is not a provider session, the
// send throws, no reply comes, or the reply does not decode as PeerStatsResponse.
QCoro::Task<std::optional<PeerStatsResponse>> NetworkExtensionTunnelManager::runtimeStats()
{
    ConfigurationPtr configuration;
    try {
        configuration = co_await loadManager();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    auto* session = qobject_cast<vpn::TunnelProviderSession*>(configuration->connection());
    if (!session)
        co_return std::nullopt;

    std::optional<QByteArray> reply;
    try {
        reply = co_await session->sendProviderMessage(statusRequestMessage());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!reply)
        co_return std::nullopt;
    try {
        co_return decodeJson<PeerStatsResponse>(*reply);
    } catch (const AppError&) {
        co_return std::nullopt;
    }
}

QCoro::Task<> NetworkExtensionTunnelManager::updateConfig(WGConfigPayload config)
{
    const QPointer<NetworkExtensionTunnelManager> self(this);
    ConfigurationPtr configuration;
    try {
        // CancellationError is passed on. Other load errors are swallowed and leave the
        // configuration null, so control goes to prepare(), which loads again and then throws the
        // store's error itself.
        configuration = co_await loadManager();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    if (!self)
        throw CancellationError();

    auto* session = configuration ? qobject_cast<vpn::TunnelProviderSession*>(configuration->connection()) : nullptr;
    // The fallback saves the new parameters instead of sending them to a running provider.
    if (!session) {
        co_await prepare(std::move(config));
        co_return;
    }
    // Only the arrival of the answer matters, not what it says.
    co_await session->sendProviderMessage(config.wgQuickConfig().toUtf8());
}

// Re-registers only when the connection changes. Calling status() twice for the same configuration
// returns early the second time, so there is never more than one registration.
void NetworkExtensionTunnelManager::subscribeToStatusChanges(const ConfigurationPtr& configuration)
{
    vpn::Connection* connection = configuration->connection();
    if (m_observedConnection && m_observedConnection == connection && m_statusObserver)
        return;
    if (m_statusObserver) {
        QObject::disconnect(m_statusObserver);
        m_statusObserver = {};
    }
    m_observedConnection = connection;
    // Holding the configuration keeps its connection, the sender of the registration, alive.
    m_observedConfiguration = configuration;

    const QPointer<NetworkExtensionTunnelManager> self(this);
    const QPointer<vpn::Connection> observed(connection);
    // The manager as context delivers on its (the main) thread and drops the
    // registration when the manager goes.
    m_statusObserver = QObject::connect(connection, &vpn::Connection::statusChanged, this, [self, observed] {
        // Delivery stops quietly once the manager or the observed connection has been destroyed,
        // or while no hook is set.
        if (!self || !observed || !self->statusDidChange)
            return;
        // A copy, so that the hook may replace itself while it runs.
        const auto hook = self->statusDidChange;
        hook(observed->status());
    });
}
