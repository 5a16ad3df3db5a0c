/*
 * Turns the backend's INI-style tunnel text into a WGConfigPayload in two passes. parseINI first
 * reads the text into sections named in lower case, each holding trimmed key/value pairs. payload
 * then looks up the "interface" and "peer" sections, parses the endpoint, checks the required
 * keys, fills defaults and copies the optional AmneziaWG values as found. Each failure is thrown
 * as a WireGuardConfigAdapterError made by one of the three factories, carrying a kind and a
 * payload that description() puts after a fixed prefix.
 */
#include "WireGuardConfigAdapter.h"

#include "LineBreaks.h"

#include <QStringView>
#include <limits>
#include <utility>

WireGuardConfigAdapterError::WireGuardConfigAdapterError(Kind kind, QString payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
{
}

WireGuardConfigAdapterError WireGuardConfigAdapterError::missingSection(const QString& name)
{
    return {Kind::missingSection, name};
}

WireGuardConfigAdapterError WireGuardConfigAdapterError::missingValue(const QString& key)
{
    return {Kind::missingValue, key};
}

WireGuardConfigAdapterError WireGuardConfigAdapterError::invalidEndpoint(const QString& value)
{
    return {Kind::invalidEndpoint, value};
}

QString WireGuardConfigAdapterError::description() const
{
    switch (m_kind) {
    case Kind::missingSection:
        return QStringLiteral("Missing section: ") + m_payload;
    case Kind::missingValue:
        return QStringLiteral("Missing value: ") + m_payload;
    case Kind::invalidEndpoint:
        return QStringLiteral("Invalid endpoint: ") + m_payload;
    }
    Q_UNREACHABLE();
}

namespace {

// QString::trimmed() strips exactly the Unicode white space and line breaks:
// the space separators, tab, U+000A-U+000D, U+0085, U+2028 and U+2029.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    // The loop runs one past the end so that a last line with no trailing break is still emitted;
    // a run between two adjacent breaks is skipped, so "a\n\nb" gives ["a", "b"].
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        if (i > start)
            lines << text.mid(start, i - start);
        start = i + 1;
    }
    return lines;
}

// An optional sign, then one or more ASCII digits, within the signed 64-bit
// range; nothing else (no blanks).
std::optional<qint64> parseSignedDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // A negative number may reach 2^63, so "-9223372036854775808" parses, while
    // "+9223372036854775808" does not.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // This is magnitude * 10 + digit <= limit, tested without overflowing. With a positive
        // sign and magnitude 922337203685477580, digit 7 gives (limit - 7) / 10 =
        // 922337203685477580 and is accepted; digit 8 gives 922337203685477579 and is rejected.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The unsigned subtraction wraps, so a magnitude of 2^63 becomes the smallest qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// Tells an absent key (nullopt) from one present with an empty value. Lookup is case-sensitive:
// only section names are lower-cased.
std::optional<QString> valueOf(const QHash<QString, QString>& section, const QString& key)
{
    const auto it = section.constFind(key);
    if (it == section.cend())
        return std::nullopt;
    return *it;
}

} // namespace

WireGuardConfigAdapter::Document WireGuardConfigAdapter::parseINI(const QString& text)
{
    Document document;
    std::optional<QString> current;
    for (const QString& rawLine : splitLines(text)) {
        const QString line = rawLine.trimmed();
        // Only a whole line starting with "#" or ";" is a comment; a "#" later in a line stays
        // part of the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A repeated header starts its section over.
            current = line.mid(1, line.size() - 2).toLower();
            // insert replaces any earlier section of the same name, so only the last [Peer] block
            // counts.
            document.insert(*current, Section{});
            continue;
        }
        // Pairs before the first header or under an empty "[]" header are dropped.
        if (!current || current->isEmpty())
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // Split at the first "=" so that Base64 values keep their padding.
        document[*current].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return document;
}

WireGuardConfigAdapter::Endpoint WireGuardConfigAdapter::parseEndpoint(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        throw WireGuardConfigAdapterError::missingValue(QStringLiteral("Endpoint"));
    const QString& text = *value;
    const auto invalid = [&text] { return WireGuardConfigAdapterError::invalidEndpoint(text); };

    Endpoint endpoint;
    QStringView portText;
    // Bracketed form: "[::1]:51820" gives host "::1" and port "51820". The ":" must come right
    // after "]".
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw invalid();
        if (close + 1 >= text.size() || text.at(close + 1) != QLatin1Char(':'))
            throw invalid();
        endpoint.host = text.mid(1, close - 1);
        portText = QStringView(text).mid(close + 2);
    } else {
        // Without brackets the last colon splits, so "a:b:51820" gives host "a:b".
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            throw invalid();
        portText = QStringView(text).mid(colon + 1);
        endpoint.host = text.left(colon);
        if (endpoint.host.isEmpty())
            throw invalid();
    }
    if (portText.isEmpty())
        throw invalid();
    // The port is any signed decimal in 64-bit range; signs are accepted and blanks are not.
    const std::optional<qint64> port = parseSignedDecimal(portText);
    if (!port)
        throw invalid();
    endpoint.port = *port;
    return endpoint;
}

QStringList WireGuardConfigAdapter::csv(const std::optional<QString>& value)
{
    QStringList entries;
    if (!value)
        return entries;
    for (const QString& piece : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

WGConfigPayload WireGuardConfigAdapter::payload(const QString& text, const SplitTunnelSettings& splitTunnel)
{
    const Document document = parseINI(text);
    const auto interfaceIt = document.constFind(QStringLiteral("interface"));
    // Sections are found by their lower-cased names, but the error names them as they are
    // displayed.
    if (interfaceIt == document.cend())
        throw WireGuardConfigAdapterError::missingSection(QStringLiteral("Interface"));
    const auto peerIt = document.constFind(QStringLiteral("peer"));
    if (peerIt == document.cend())
        throw WireGuardConfigAdapterError::missingSection(QStringLiteral("Peer"));
    const Section& interfaceSection = *interfaceIt;
    const Section& peer = *peerIt;

    // The endpoint is parsed before the other required keys, so its error comes first when several
    // are missing.
    const Endpoint endpoint = parseEndpoint(valueOf(peer, QStringLiteral("Endpoint")));

    const auto in = [&interfaceSection](const char* key) { return valueOf(interfaceSection, QLatin1String(key)); };
    const auto required = [](const std::optional<QString>& value, const char* key) {
        if (!value || value->isEmpty())
            throw WireGuardConfigAdapterError::missingValue(QLatin1String(key));
        return *value;
    };

    const QStringList dns = csv(in("DNS"));
    QStringList allowedIPs = csv(valueOf(peer, QStringLiteral("AllowedIPs")));
    // An AllowedIPs that is absent or has only blank entries means all IPv4 and IPv6 traffic.
    if (allowedIPs.isEmpty())
        allowedIPs = {QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
    std::optional<QString> keepAlive = valueOf(peer, QStringLiteral("PersistentKeepalive"));
    // Both spellings are tried because key lookup is case-sensitive; the first spelling wins when
    // both are present.
    if (!keepAlive)
        keepAlive = valueOf(peer, QStringLiteral("PersistentKeepAlive"));

    // These reject both an absent and an empty value, unlike the AmneziaWG keys, which are kept
    // even when empty.
    const QString clientIP = required(in("Address"), "Address");
    const QString clientPrivateKey = required(in("PrivateKey"), "PrivateKey");
    const QString serverPublicKey = required(valueOf(peer, QStringLiteral("PublicKey")), "PublicKey");

    // DNS takes at most two entries, and each missing one gets its default. value_or fills MTU and
    // the keepalive only when the key is absent, so a present empty value stays empty.
    return WGConfigPayload{
        .H1 = in("H1"),
        .H2 = in("H2"),
        .H3 = in("H3"),
        .H4 = in("H4"),
        .Jc = in("Jc"),
        .Jmin = in("Jmin"),
        .Jmax = in("Jmax"),
        .S1 = in("S1"),
        .S2 = in("S2"),
        .S3 = in("S3"),
        .S4 = in("S4"),
        .I1 = in("I1"),
        .I2 = in("I2"),
        .I3 = in("I3"),
        .I4 = in("I4"),
        .I5 = in("I5"),
        .dns1 = dns.size() > 0 ? dns.at(0) : QStringLiteral("1.1.1.1"),
        .dns2 = dns.size() > 1 ? dns.at(1) : QStringLiteral("8.8.8.8"),
        .mtu = in("MTU").value_or(QStringLiteral("1280")),
        .hostName = endpoint.host,
        .port = endpoint.port,
        .clientIP = clientIP,
        .clientPrivateKey = clientPrivateKey,
        .serverPublicKey = serverPublicKey,
        .presharedKey = valueOf(peer, QStringLiteral("PresharedKey")),
        .allowedIPs = allowedIPs,
        .persistentKeepAlive = keepAlive.value_or(QStringLiteral("25")),
        .splitTunnelType = rawValue(splitTunnel.mode),
        .splitTunnelSites = splitTunnel.sites,
    };
}
