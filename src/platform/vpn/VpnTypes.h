#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>

#include <memory>
#include <variant>

namespace vpn {

// Status of a system VPN connection, ordered as the system reports it.
enum class Status : int {
    invalid = 0,       // no saved configuration behind the connection
    disconnected = 1,  // saved, no tunnel running
    connecting = 2,    // the provider is bringing the tunnel up
    connected = 3,     // the tunnel is up
    reasserting = 4,   // the tunnel is re-establishing after a network change
    disconnecting = 5, // the provider is tearing the tunnel down
};

// The protocol of a configuration that a packet-tunnel provider process runs.
struct TunnelProviderProtocol {
    QString providerBundleIdentifier;
    QString serverAddress;
    // Raw bytes per key, kept byte for byte.
    QMap<QString, QByteArray> providerConfiguration;
    bool disconnectOnSleep = true;

    friend bool operator==(const TunnelProviderProtocol&, const TunnelProviderProtocol&) = default;
};

// A configuration of another kind (for example one made by another VPN
// client). It is kept and listed, never started by this layer.
struct OtherProtocol {
    QString kind;
    QString serverAddress;

    friend bool operator==(const OtherProtocol&, const OtherProtocol&) = default;
};

using ProtocolConfiguration = std::variant<std::monostate, TunnelProviderProtocol, OtherProtocol>;

} // namespace vpn
