/*
 * Builds the configurations the VPN layer's tests use. wireguardJson gives a compact WireGuard
 * payload for one port. providerProtocol puts that payload under the "wireguard" key of a tunnel
 * provider protocol addressed to the test bundle. savedConfiguration places the protocol in an
 * enabled configuration and saves it through the given preferences. run waits on a coroutine task
 * through awaitTask, and sessionOf gives a configuration's connection as a tunnel provider
 * session.
 */
#pragma once

// What the VPN layer's tests build their configurations from: a provider
// payload, the protocol that carries it to the test's provider, and a
// configuration saved with it.
#include "FilePreferences.h"
#include "VpnConnection.h"
#include "support/AwaitTask.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace vpnfixtures {

inline const QString kBundle = QStringLiteral("test.kelo.provider");

inline QByteArray wireguardJson(qint64 port)
{
    // Only the port varies between calls. Every other value is fixed, so two payloads built with
    // the same port come out byte for byte equal.
    const QJsonObject payload{{"dns1", "1.1.1.1"},
                              {"dns2", "8.8.8.8"},
                              {"mtu", "1280"},
                              {"hostName", "203.0.113.7"},
                              {"port", port},
                              {"client_ip", "10.8.0.2/32"},
                              {"client_priv_key", "cHJpdmF0ZQ=="},
                              {"server_pub_key", "cHVibGlj"},
                              {"allowed_ips", QJsonArray{"0.0.0.0/0"}},
                              {"persistent_keep_alive", "25"},
                              {"splitTunnelType", 0},
                              {"splitTunnelSites", QJsonArray{}}};
    // Compact form writes the payload with no spaces or line breaks.
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

inline vpn::TunnelProviderProtocol providerProtocol(const QByteArray& wireguard)
{
    vpn::TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = kBundle;
    protocol.serverAddress = QStringLiteral("203.0.113.7");
    protocol.providerConfiguration.insert(QStringLiteral("wireguard"), wireguard);
    protocol.disconnectOnSleep = false;
    return protocol;
}

template<class T>
T run(QCoro::Task<T> task)
{
    return awaitTask(std::move(task));
}

inline vpn::TunnelProviderSession* sessionOf(const vpn::ConfigurationPtr& configuration)
{
    // qobject_cast yields null when the connection is not a TunnelProviderSession, so callers must
    // check the pointer before use.
    return qobject_cast<vpn::TunnelProviderSession*>(configuration->connection());
}

inline vpn::ConfigurationPtr savedConfiguration(vpn::FilePreferences& preferences, const QByteArray& wireguard)
{
    vpn::ConfigurationPtr configuration = preferences.makeConfiguration();
    configuration->setLocalizedDescription(QStringLiteral("KELO VPN"));
    configuration->setProtocolConfiguration(providerProtocol(wireguard));
    configuration->setEnabled(true);
    // Blocks until the save finishes, so the configuration returned has already been persisted.
    run(preferences.save(configuration));
    return configuration;
}

} // namespace vpnfixtures
