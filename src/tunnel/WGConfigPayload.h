#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

class JsonWriter;

// Complete parameters of one WireGuard tunnel with the AmneziaWG extension
// parameters and the user's split-tunnel choice. Texts are kept exactly as
// read from the backend's configuration (or the parser's defaults), never
// interpreted. Holds the client's private key in plain text, and so do both
// rendered forms: treat every copy as a secret.
struct WGConfigPayload {
    // AmneziaWG parameters, opaque texts; a present value may be empty.
    std::optional<QString> H1;
    std::optional<QString> H2;
    std::optional<QString> H3;
    std::optional<QString> H4;
    std::optional<QString> Jc;
    std::optional<QString> Jmin;
    std::optional<QString> Jmax;
    std::optional<QString> S1;
    std::optional<QString> S2;
    std::optional<QString> S3;
    std::optional<QString> S4;
    std::optional<QString> I1;
    std::optional<QString> I2;
    std::optional<QString> I3;
    std::optional<QString> I4;
    std::optional<QString> I5;
    QString dns1;
    QString dns2;
    QString mtu;
    QString hostName; // IP address or host name; an IPv6 address without brackets
    qint64 port = 0;
    QString clientIP; // interface address as written, e.g. with a prefix length
    QString clientPrivateKey; // secret
    QString serverPublicKey;
    std::optional<QString> presharedKey; // secret
    QStringList allowedIPs;
    QString persistentKeepAlive;
    qint64 splitTunnelType = 0; // raw value of SplitTunnelMode
    QStringList splitTunnelSites;

    // The wg-quick configuration text: lines joined by "\n", no trailing line
    // feed, values inserted verbatim. Optional lines appear only for present,
    // non-empty values; the split-tunnel fields are not part of it.
    QString wgQuickConfig() const;

    // The JSON form handed to the tunnel provider: one compact UTF-8 object.
    // Absent optionals are left out, never written as null. Reading needs
    // the 12 always-written keys, accepts the 17 optional ones missing or
    // null, ignores other keys and throws JsonDecodingError on a value of the
    // wrong kind.
    QByteArray toJson() const;
    static WGConfigPayload fromJson(const QByteArray& json);
    static WGConfigPayload fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;

    friend bool operator==(const WGConfigPayload&, const WGConfigPayload&) = default;
};
