#pragma once

#include "AppError.h"
#include "SplitTunnel.h"
#include "WGConfigPayload.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// A fault in the backend's tunnel configuration text.
class WireGuardConfigAdapterError final : public AppError {
public:
    enum class Kind {
        missingSection,  // payload: the section's display name ("Interface" or "Peer")
        missingValue,    // payload: the key's name ("Endpoint", "Address", "PrivateKey", "PublicKey")
        invalidEndpoint, // payload: the whole endpoint value as found in the text
    };

    static WireGuardConfigAdapterError missingSection(const QString& name);
    static WireGuardConfigAdapterError missingValue(const QString& key);
    static WireGuardConfigAdapterError invalidEndpoint(const QString& value);

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString description() const override;

    friend bool operator==(const WireGuardConfigAdapterError& a, const WireGuardConfigAdapterError& b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    WireGuardConfigAdapterError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
};

// Turns the backend's INI-style tunnel configuration into tunnel parameters.
// Reads only the keys it needs and ignores everything else; supplies defaults
// for the resolvers, MTU, allowed networks and keepalive; insists on the two
// sections, the endpoint, the interface address, the private key and the
// peer's public key. Pure functions, safe on any thread. The text holds the
// private key and is neither kept nor reported.
class WireGuardConfigAdapter {
public:
    WireGuardConfigAdapter() = delete;

    // Throws WireGuardConfigAdapterError; never yields a partial result.
    static WGConfigPayload payload(const QString& text,
                                   const SplitTunnelSettings& splitTunnel = SplitTunnelSettings::disabled());

private:
    using Section = QHash<QString, QString>;
    using Document = QHash<QString, Section>; // keyed by lower-cased section name

    struct Endpoint {
        QString host;
        qint64 port = 0;
    };

    static Document parseINI(const QString& text);
    static Endpoint parseEndpoint(const std::optional<QString>& value);
    static QStringList csv(const std::optional<QString>& value);
};
