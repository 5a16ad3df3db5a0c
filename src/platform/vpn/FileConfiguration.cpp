/*
 * Keeps one configuration's properties in memory and, on first request, makes the connection
 * object that follows its saved state. FilePreferences calls markStored after a save or reread,
 * and markRemoved after a removal. Both push the bundle identifier and the saved flag into the
 * connection if one exists; a connection made later takes them from the fields instead. A
 * ProviderSession serves tunnel-provider protocols and objects with no protocol yet, and a
 * PassiveConnection serves any other kind.
 */
#include "FileConfiguration.h"

#include "ProviderSession.h"

namespace vpn {

namespace {

QString bundleIdentifierOf(const ProtocolConfiguration& protocol)
{
    // Yields an empty string for any protocol that is not a tunnel provider, including the empty
    // protocol of a new object.
    const auto* provider = std::get_if<TunnelProviderProtocol>(&protocol);
    return provider ? provider->providerBundleIdentifier : QString();
}

} // namespace

FileConfiguration::FileConfiguration(std::shared_ptr<Clock> clock, QString storePath, StoredConfiguration contents,
                                     bool saved)
    : m_clock(std::move(clock))
    , m_storePath(std::move(storePath))
    , m_contents(std::move(contents))
    , m_saved(saved)
{
}

void FileConfiguration::setProtocolConfiguration(const ProtocolConfiguration& protocol)
{
    m_contents.protocol = protocol;
    // Only the bundle identifier is pushed here: the saved flag does not change, because nothing
    // has been written to the store.
    if (auto* session = providerSession())
        session->setProviderBundleIdentifier(bundleIdentifierOf(protocol));
}

Connection* FileConfiguration::connection()
{
    // The connection is parented to this object, so it is made at most once and Qt deletes it
    // along with this object.
    if (m_connection)
        return m_connection;
    // A new object is made for a tunnel provider before its protocol is set,
    // so anything but a protocol of another kind gets a provider session.
    if (std::holds_alternative<OtherProtocol>(m_contents.protocol))
        m_connection = new PassiveConnection(m_saved, this);
    else
        m_connection = new ProviderSession(m_clock, m_storePath, m_contents.identifier, m_saved,
                                           bundleIdentifierOf(m_contents.protocol), this);
    return m_connection;
}

ProviderSession* FileConfiguration::providerSession() const
{
    return qobject_cast<ProviderSession*>(m_connection);
}

void FileConfiguration::markStored(const StoredConfiguration& contents)
{
    m_contents = contents;
    m_saved = true;
    updateConnection();
}

void FileConfiguration::markRemoved()
{
    m_saved = false;
    updateConnection();
}

void FileConfiguration::updateConnection()
{
    if (auto* session = providerSession()) {
        session->setProviderBundleIdentifier(bundleIdentifierOf(m_contents.protocol));
        session->setStoreState(m_contents.identifier, m_saved);
    } else if (auto* passive = qobject_cast<PassiveConnection*>(m_connection)) {
        passive->setSaved(m_saved);
    }
}

PassiveConnection::PassiveConnection(bool saved, QObject* parent)
    : Connection(parent)
    , m_saved(saved)
{
}

void PassiveConnection::setSaved(bool saved)
{
    // Status depends only on the saved flag, so an unchanged flag emits nothing. The signal is
    // queued, so listeners run after the caller returns rather than inside markStored or
    // markRemoved.
    if (saved == m_saved)
        return;
    m_saved = saved;
    QMetaObject::invokeMethod(this, &Connection::statusChanged, Qt::QueuedConnection);
}

} // namespace vpn
