#include "FilePreferences.h"

#include "FileConfiguration.h"
#include "PrivateDirectory.h"
#include "ProviderSession.h"
#include "RunningTunnels.h"
#include "StopRequests.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QFileInfo>
#include <QSet>

#include <utility>

namespace vpn {

namespace {

FileConfiguration* fileConfiguration(const ConfigurationPtr& configuration)
{
    auto* file = qobject_cast<FileConfiguration*>(configuration.get());
    if (!file)
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("The VPN configuration does not belong to this store."));
    return file;
}

FileConfiguration* savedFileConfiguration(const ConfigurationPtr& configuration)
{
    FileConfiguration* file = fileConfiguration(configuration);
    if (file->identifier().isNull())
        throw VpnError(VpnError::Code::configurationInvalid, QStringLiteral("The VPN configuration has not been saved."));
    return file;
}

void checkSavable(const StoredConfiguration& contents)
{
    if (std::holds_alternative<std::monostate>(contents.protocol))
        throw VpnError(VpnError::Code::configurationInvalid, QStringLiteral("The VPN configuration has no protocol."));
    const auto* provider = std::get_if<TunnelProviderProtocol>(&contents.protocol);
    if (provider && provider->providerBundleIdentifier.isEmpty())
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("The VPN configuration names no tunnel provider."));
}

void appendUnseen(QList<StoredConfiguration>& list, QSet<QUuid>& seen, const StoredConfiguration& configuration)
{
    if (!seen.contains(configuration.identifier)) {
        seen.insert(configuration.identifier);
        list.append(configuration);
    }
}

VpnError noLongerExists()
{
    return VpnError(VpnError::Code::configurationInvalid, QStringLiteral("The VPN configuration no longer exists."));
}

} // namespace

FilePreferences::FilePreferences(std::shared_ptr<Clock> clock, QString storePath)
    : m_clock(std::move(clock))
    , m_takesInRuntimeStore(storePath.isEmpty())
    , m_store(storePath.isEmpty() ? paths::storeForThisRun() : std::move(storePath))
{
    if (m_store.path() != paths::defaultStore())
        m_takesInRuntimeStore = false;
}

// Moves the runtime folder's store into this one. Where the move cannot be
// written, the runtime store's entries are listed from there instead.
QList<StoredConfiguration> FilePreferences::takeInRuntimeStore()
{
    // A runtime folder another user made is neither read nor written, and
    // one that holds no store has nothing to give.
    const QString folder = appRuntimeDirectory();
    const ConfigurationStore runtimeStore(paths::runtimeStore());
    if (!QFileInfo::exists(folder) || preparePrivateDirectory(folder) || !QFileInfo::exists(runtimeStore.path()))
        return {};
    try {
        m_store.moveEntriesFrom(runtimeStore);
        return {};
    } catch (const VpnError& error) {
        tellListingProblem(error);
    }
    try {
        return runtimeStore.readAll();
    } catch (const VpnError&) {
        return {};
    }
}

QList<StoredConfiguration> FilePreferences::listStored()
{
    const QList<StoredConfiguration> carried = m_takesInRuntimeStore ? takeInRuntimeStore() : QList<StoredConfiguration>();
    const QList<StoredConfiguration> running = running::serving();
    QList<StoredConfiguration> own;
    try {
        own = m_store.readAll();
    } catch (const VpnError& error) {
        // A store that cannot be read lists nothing of its own, but the
        // tunnels that run must still show so that they can be ended.
        if (running.isEmpty() && carried.isEmpty())
            throw;
        tellListingProblem(error);
    }

    // The order the store takes once every write went through: the adopted
    // tunnels, then the moved entries (which replace own ones of the same
    // identifier), then the store's own.
    QList<StoredConfiguration> adopted;
    QSet<QUuid> seen;
    for (const StoredConfiguration& configuration : carried + own)
        seen.insert(configuration.identifier);
    for (const StoredConfiguration& configuration : running)
        appendUnseen(adopted, seen, configuration);
    QList<StoredConfiguration> listed;
    seen.clear();
    for (const StoredConfiguration& configuration : adopted + carried + own)
        appendUnseen(listed, seen, configuration);

    try {
        m_store.adoptMissing(adopted);
    } catch (const VpnError& error) {
        tellListingProblem(error);
    }
    return listed;
}

void FilePreferences::tellListingProblem(const VpnError& error)
{
    if (std::exchange(m_listingProblemTold, true))
        return;
    qWarning().noquote() << error.description();
    if (m_listingProblemHandler)
        m_listingProblemHandler(error.description());
    else
        m_untoldListingProblem = error.description();
}

void FilePreferences::setListingProblemHandler(ListingProblemHandler handler)
{
    m_listingProblemHandler = std::move(handler);
    if (m_listingProblemHandler && m_untoldListingProblem)
        m_listingProblemHandler(*std::exchange(m_untoldListingProblem, std::nullopt));
}

QCoro::Task<QList<ConfigurationPtr>> FilePreferences::loadAll()
{
    QList<ConfigurationPtr> configurations;
    for (StoredConfiguration& stored : listStored())
        configurations.append(std::make_shared<FileConfiguration>(m_clock, m_store.path(), std::move(stored), true));
    co_return configurations;
}

ConfigurationPtr FilePreferences::makeConfiguration()
{
    return std::make_shared<FileConfiguration>(m_clock, m_store.path(), StoredConfiguration{}, false);
}

QCoro::Task<> FilePreferences::save(ConfigurationPtr configuration)
{
    FileConfiguration* file = fileConfiguration(configuration);
    StoredConfiguration contents = file->contents();
    checkSavable(contents);
    if (contents.identifier.isNull())
        contents.identifier = QUuid::createUuid();
    m_store.write(contents);
    file->markStored(contents);
    co_return;
}

QCoro::Task<> FilePreferences::load(ConfigurationPtr configuration)
{
    FileConfiguration* file = savedFileConfiguration(configuration);
    const auto stored = m_store.find(file->identifier());
    if (!stored) {
        file->markRemoved();
        throw noLongerExists();
    }
    file->markStored(*stored);
    co_return;
}

QCoro::Task<> FilePreferences::remove(ConfigurationPtr configuration)
{
    FileConfiguration* file = savedFileConfiguration(configuration);
    const QUuid identifier = file->identifier();
    const bool existed = m_store.remove(identifier);
    // The tunnel of a removed configuration must not run on unseen: stop its
    // provider through the object's own link, or directly when it has none.
    if (ProviderSession* session = file->providerSession())
        session->stopVPNTunnel();
    else
        ProviderSession::requestStop(identifier);
    running::forget(identifier);
    file->markRemoved();
    ProviderSession::announceRemoval(identifier);
    // Done once the provider has the stop: an app that removes a tunnel's
    // configuration on its way out must not end before that.
    co_await StopRequests::awaitAnswered();
    if (!existed)
        throw noLongerExists();
}

} // namespace vpn
