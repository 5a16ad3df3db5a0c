#pragma once

#include "Clock.h"
#include "ConfigurationStore.h"
#include "VpnConfiguration.h"

#include <memory>

namespace vpn {

class ProviderSession;

// A configuration object of FilePreferences: the properties in memory, whether
// the store holds them, and the connection made on first request (a
// ProviderSession unless the protocol is of another kind).
class FileConfiguration final : public Configuration {
    Q_OBJECT
public:
    FileConfiguration(std::shared_ptr<Clock> clock, QString storePath, StoredConfiguration contents, bool saved);

    QUuid identifier() const override { return m_contents.identifier; }
    QString localizedDescription() const override { return m_contents.localizedDescription; }
    void setLocalizedDescription(const QString& description) override { m_contents.localizedDescription = description; }
    bool isEnabled() const override { return m_contents.enabled; }
    void setEnabled(bool enabled) override { m_contents.enabled = enabled; }
    ProtocolConfiguration protocolConfiguration() const override { return m_contents.protocol; }
    void setProtocolConfiguration(const ProtocolConfiguration& protocol) override;
    Connection* connection() override;

    const StoredConfiguration& contents() const { return m_contents; }
    // The session, when one was made; nothing otherwise.
    ProviderSession* providerSession() const;

    // The store now holds these contents (after a save or a reread).
    void markStored(const StoredConfiguration& contents);
    // The store no longer holds this configuration.
    void markRemoved();

private:
    void updateConnection();

    std::shared_ptr<Clock> m_clock;
    QString m_storePath;
    StoredConfiguration m_contents;
    bool m_saved = false;
    Connection* m_connection = nullptr;
};

// The connection of a configuration of another kind: never runs, reads
// disconnected while saved and invalid otherwise.
class PassiveConnection final : public Connection {
    Q_OBJECT
public:
    PassiveConnection(bool saved, QObject* parent);

    Status status() const override { return m_saved ? Status::disconnected : Status::invalid; }
    void stopVPNTunnel() override {}
    void setSaved(bool saved);

private:
    bool m_saved;
};

} // namespace vpn
