/*
 * Turns one set of WireGuard tunnel parameters, with the optional AmneziaWG fields, into two
 * forms. One is a JSON object whose keys the provider expects; the other is wg-quick text for a
 * provider that is already running. Reading and writing JSON both go through the single
 * kJsonFields table, so the two directions share the same keys and fields.
 */
#include "WGConfigPayload.h"
#include "Json.h"

#include <tuple>
#include <utility>

namespace {

// The JSON keys mix styles on purpose: the provider reads exactly these.
const auto kJsonFields = std::tuple(
    jsonField(u"H1", &WGConfigPayload::H1),
    jsonField(u"H2", &WGConfigPayload::H2),
    jsonField(u"H3", &WGConfigPayload::H3),
    jsonField(u"H4", &WGConfigPayload::H4),
    jsonField(u"Jc", &WGConfigPayload::Jc),
    jsonField(u"Jmin", &WGConfigPayload::Jmin),
    jsonField(u"Jmax", &WGConfigPayload::Jmax),
    jsonField(u"S1", &WGConfigPayload::S1),
    jsonField(u"S2", &WGConfigPayload::S2),
    jsonField(u"S3", &WGConfigPayload::S3),
    jsonField(u"S4", &WGConfigPayload::S4),
    jsonField(u"I1", &WGConfigPayload::I1),
    jsonField(u"I2", &WGConfigPayload::I2),
    jsonField(u"I3", &WGConfigPayload::I3),
    jsonField(u"I4", &WGConfigPayload::I4),
    jsonField(u"I5", &WGConfigPayload::I5),
    jsonField(u"dns1", &WGConfigPayload::dns1),
    jsonField(u"dns2", &WGConfigPayload::dns2),
    jsonField(u"mtu", &WGConfigPayload::mtu),
    jsonField(u"hostName", &WGConfigPayload::hostName),
    jsonField(u"port", &WGConfigPayload::port),
    jsonField(u"client_ip", &WGConfigPayload::clientIP),
    jsonField(u"client_priv_key", &WGConfigPayload::clientPrivateKey),
    jsonField(u"server_pub_key", &WGConfigPayload::serverPublicKey),
    jsonField(u"psk_key", &WGConfigPayload::presharedKey),
    jsonField(u"allowed_ips", &WGConfigPayload::allowedIPs),
    jsonField(u"persistent_keep_alive", &WGConfigPayload::persistentKeepAlive),
    jsonField(u"splitTunnelType", &WGConfigPayload::splitTunnelType),
    jsonField(u"splitTunnelSites", &WGConfigPayload::splitTunnelSites));

// A field that is absent, or present but empty, produces no line; a Jc of "4" produces "Jc = 4".
void appendOptionalLine(QStringList& lines, QLatin1String name, const std::optional<QString>& value)
{
    if (value && !value->isEmpty())
        lines << name + QLatin1String(" = ") + *value;
}

} // namespace

QString WGConfigPayload::wgQuickConfig() const
{
    QStringList lines;
    lines << QStringLiteral("[Interface]");
    // The required interface fields are written unconditionally, even when empty, unlike the
    // optional AmneziaWG fields below.
    lines << QStringLiteral("Address = ") + clientIP;
    lines << QStringLiteral("DNS = ") + dns1 + QStringLiteral(", ") + dns2;
    lines << QStringLiteral("MTU = ") + mtu;
    lines << QStringLiteral("PrivateKey = ") + clientPrivateKey;

    // AmneziaWG lines in a fixed order (junk packets, padding sizes, headers,
    // signature packets), independent of the field order.
    const std::pair<QLatin1String, const std::optional<QString>*> amnezia[] = {
        {QLatin1String("Jc"), &Jc}, {QLatin1String("Jmin"), &Jmin}, {QLatin1String("Jmax"), &Jmax},
        {QLatin1String("S1"), &S1}, {QLatin1String("S2"), &S2}, {QLatin1String("S3"), &S3},
        {QLatin1String("S4"), &S4}, {QLatin1String("H1"), &H1}, {QLatin1String("H2"), &H2},
        {QLatin1String("H3"), &H3}, {QLatin1String("H4"), &H4}, {QLatin1String("I1"), &I1},
        {QLatin1String("I2"), &I2}, {QLatin1String("I3"), &I3}, {QLatin1String("I4"), &I4},
        {QLatin1String("I5"), &I5},
    };
    // Names that give no line are skipped without a gap, so the remaining lines keep this table's
    // order.
    for (const auto& [name, value] : amnezia)
        appendOptionalLine(lines, name, *value);

    lines << QStringLiteral("[Peer]");
    lines << QStringLiteral("PublicKey = ") + serverPublicKey;
    // An absent or empty preshared key leaves the peer without a PresharedKey line.
    appendOptionalLine(lines, QLatin1String("PresharedKey"), presharedKey);
    lines << QStringLiteral("AllowedIPs = ") + allowedIPs.join(QStringLiteral(", "));
    // The host is written as stored; an IPv6 host stays unbracketed and is
    // read back by splitting at the last colon.
    lines << QStringLiteral("Endpoint = ") + hostName + QLatin1Char(':') + QString::number(port);
    lines << QStringLiteral("PersistentKeepalive = ") + persistentKeepAlive;
    // Lines are joined with single newlines, with no newline after the last line.
    return lines.join(QLatin1Char('\n'));
}

QByteArray WGConfigPayload::toJson() const
{
    return encodeJson(*this);
}

WGConfigPayload WGConfigPayload::fromJson(const QByteArray& json)
{
    return decodeJson<WGConfigPayload>(json);
}

WGConfigPayload WGConfigPayload::fromJson(const QJsonValue& value, const QStringList& path)
{
    // Decoding is driven entirely by kJsonFields, so adding a field there changes both reading and
    // writing.
    return readJsonRecord(value, path, kJsonFields);
}

void WGConfigPayload::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, kJsonFields);
}
