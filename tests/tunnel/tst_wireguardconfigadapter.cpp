/*
 * Tests WireGuardConfigAdapter::payload, which parses wg-quick style text into a WGConfigPayload
 * or throws WireGuardConfigAdapterError. config() builds a valid text holding the four keys the
 * failure rows show are required, and rows splice extra lines into either section or rewrite parts
 * of it. values reads one field back through fieldText, so every row is three strings. lineBreaks
 * checks that the result does not depend on the line separator, splitTunnelIsCopied covers the
 * optional settings argument, and failures checks the error kind and the exact message.
 */
#include "WireGuardConfigAdapter.h"

#include <QTest>
#include <functional>
#include <map>

Q_DECLARE_METATYPE(WireGuardConfigAdapterError::Kind)

namespace {

// A complete configuration; rows add lines to either section.
QString config(const QString& interfaceExtra = {}, const QString& peerExtra = {})
{
    // Interface extras go after PrivateKey and peer extras go after Endpoint. A header placed in
    // peerExtra therefore opens a new section after the required peer keys, and the blank line
    // before [Peer] is always part of the input.
    return QStringLiteral("[Interface]\n"
                          "Address = 10.8.0.2/32\n"
                          "PrivateKey = cHJpdmF0ZQ==\n")
        + interfaceExtra
        + QStringLiteral("\n[Peer]\n"
                         "PublicKey = c2VydmVy\n"
                         "Endpoint = 203.0.113.5:51820\n")
        + peerExtra;
}

// One field of the payload as text, so that value rows fit one table:
// "<absent>" for an absent optional, lists joined with "|".
QString fieldText(const WGConfigPayload& p, const QString& name)
{
    // Absent maps to a marker, so an empty but present value ("") stays distinguishable from a
    // missing one in a row's expected text.
    const auto opt = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("<absent>"); };
    // The lambdas capture p by reference, which works because exactly one of them is called before
    // the function returns.
    const std::map<QString, std::function<QString()>> fields{
        {"H1", [&] { return opt(p.H1); }},
        {"H4", [&] { return opt(p.H4); }},
        {"Jc", [&] { return opt(p.Jc); }},
        {"I1", [&] { return opt(p.I1); }},
        {"I5", [&] { return opt(p.I5); }},
        {"dns", [&] { return p.dns1 + u'|' + p.dns2; }},
        {"mtu", [&] { return p.mtu; }},
        {"host", [&] { return p.hostName; }},
        {"port", [&] { return QString::number(p.port); }},
        {"clientIP", [&] { return p.clientIP; }},
        {"privateKey", [&] { return p.clientPrivateKey; }},
        {"publicKey", [&] { return p.serverPublicKey; }},
        {"psk", [&] { return opt(p.presharedKey); }},
        {"allowedIPs", [&] { return p.allowedIPs.join(u'|'); }},
        {"keepalive", [&] { return p.persistentKeepAlive; }},
    };
    // at() throws on an unknown field name, so a misspelled row fails instead of comparing against
    // an empty text.
    return fields.at(name)();
}

} // namespace

class WireGuardConfigAdapterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void lineBreaks_data();
    void lineBreaks();
    void splitTunnelIsCopied();
    void failures_data();
    void failures();
};

void WireGuardConfigAdapterTest::values_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Sections and keys.
    QTest::newRow("header in capitals") << config().replace("[Interface]", "[INTERFACE]") << "clientIP" << "10.8.0.2/32";
    // No MTU line sits in any section, so the expected "1280" is the default, not the 999 placed
    // before the first header.
    QTest::newRow("key before first header ignored") << "MTU = 999\n" + config() << "mtu" << "1280";
    // "[]" opens a section with an empty name whose keys are dropped, so the first PublicKey
    // survives.
    QTest::newRow("key after [] ignored") << config({}, "[]\nPublicKey = other\n") << "publicKey" << "c2VydmVy";
    QTest::newRow("line without = ignored") << config("MTU 1400\n") << "mtu" << "1280";
    // Header names match in any case ([INTERFACE], [peer]), but key names must match exactly.
    QTest::newRow("key case is exact") << config("mtu = 1400\n") << "mtu" << "1280";
    QTest::newRow("key in the other section ignored") << config({}, "MTU = 1400\n") << "mtu" << "1280";
    QTest::newRow("later key wins") << config("MTU = 1400\nMTU = 1420\n") << "mtu" << "1420";
    // A repeated [Peer] header throws away the keys of the earlier block, so the second block
    // needs its own PublicKey and Endpoint to pass validation.
    QTest::newRow("repeated header drops earlier keys")
        << config({}, "PresharedKey = cHNr\n[Peer]\nPublicKey = second\nEndpoint = 198.51.100.1:1\n") << "psk" << "<absent>";
    QTest::newRow("repeated header keeps its own keys")
        << config({}, "[peer]\nPublicKey = second\nEndpoint = 198.51.100.1:1\n") << "publicKey" << "second";
    QTest::newRow("base64 keeps trailing =") << config() << "privateKey" << "cHJpdmF0ZQ==";
    // Only the first "=" splits key from value, which keeps the "=" inside values and base64
    // padding.
    QTest::newRow("value split at first =") << config("I1 = <b 0x=ab>\n") << "I1" << "<b 0x=ab>";
    // Only lines whose first non-blank character is "#" or ";" are comments; a "#" later in the
    // line stays in the value.
    QTest::newRow("inline # is part of the value") << config("MTU = 1280 # note\n") << "mtu" << "1280 # note";
    QTest::newRow("whole-line comments") << config("# MTU = 1\n; MTU = 2\n   # MTU = 3\n") << "mtu" << "1280";
    // The trimming covers non-ASCII blanks such as U+00A0, U+3000 and U+2003 around both the key
    // and the value.
    QTest::newRow("unicode blanks trimmed")
        << config(QString::fromUtf8("\u00A0\tMTU\u3000=\u2003 1400 \u00A0\n")) << "mtu" << "1400";

    // Defaults and which empty values stay empty.
    QTest::newRow("mtu absent") << config() << "mtu" << "1280";
    // An absent MTU gives 1280, but an empty one stays empty.
    QTest::newRow("mtu empty") << config("MTU =\n") << "mtu" << "";
    QTest::newRow("dns absent") << config() << "dns" << "1.1.1.1|8.8.8.8";
    // DNS is split only on commas, and empty entries are dropped. One entry replaces dns1 only,
    // entries after the second are ignored, and a list of only separators keeps both defaults.
    QTest::newRow("dns one entry") << config("DNS = 9.9.9.9\n") << "dns" << "9.9.9.9|8.8.8.8";
    QTest::newRow("dns three entries") << config("DNS = 9.9.9.9, 149.112.112.112,1.0.0.1\n") << "dns" << "9.9.9.9|149.112.112.112";
    QTest::newRow("dns only separators") << config("DNS = , ,  ,\n") << "dns" << "1.1.1.1|8.8.8.8";
    QTest::newRow("dns blank does not split") << config("DNS = 9.9.9.9 1.0.0.1\n") << "dns" << "9.9.9.9 1.0.0.1|8.8.8.8";
    QTest::newRow("allowed absent") << config() << "allowedIPs" << "0.0.0.0/0|::/0";
    // Unlike MTU, an empty AllowedIPs falls back to the default pair, and empty entries in a list
    // are dropped.
    QTest::newRow("allowed empty") << config({}, "AllowedIPs =\n") << "allowedIPs" << "0.0.0.0/0|::/0";
    QTest::newRow("allowed with empty entry")
        << config({}, "AllowedIPs = 10.0.0.0/8, , 192.168.0.0/16\n") << "allowedIPs" << "10.0.0.0/8|192.168.0.0/16";
    QTest::newRow("keepalive absent") << config() << "keepalive" << "25";
    QTest::newRow("keepalive empty") << config({}, "PersistentKeepalive =\n") << "keepalive" << "";
    // Both capitalizations of the keepalive key are read; in the next row the lower-case "a" line
    // comes last and gives 15.
    QTest::newRow("keepalive other spelling") << config({}, "PersistentKeepAlive = 30\n") << "keepalive" << "30";
    QTest::newRow("keepalive lower a wins")
        << config({}, "PersistentKeepAlive = 30\nPersistentKeepalive = 15\n") << "keepalive" << "15";
    QTest::newRow("psk absent") << config() << "psk" << "<absent>";
    // A present empty PresharedKey or Jc stays present as "", which the JSON writer then emits.
    QTest::newRow("psk empty stays present") << config({}, "PresharedKey =\n") << "psk" << "";
    QTest::newRow("amnezia absent") << config() << "Jc" << "<absent>";
    QTest::newRow("amnezia empty stays present") << config("Jc =\n") << "Jc" << "";
    QTest::newRow("amnezia value") << config("H4 = 1234567\n") << "H4" << "1234567";
    // Interface-only keys such as I5 are not read from the Peer section.
    QTest::newRow("amnezia in peer ignored") << config({}, "I5 = x\n") << "I5" << "<absent>";
    // Address is copied as one text; a comma list is not split.
    QTest::newRow("address taken unchanged") << config().replace("10.8.0.2/32", "10.8.0.2/32, fd00::2/128") << "clientIP"
                                             << "10.8.0.2/32, fd00::2/128";

    // Endpoint forms that are accepted.
    const auto endpoint = [](const char* value) { return config().replace("203.0.113.5:51820", QLatin1String(value)); };
    QTest::newRow("ipv4 host") << endpoint("203.0.113.5:51820") << "host" << "203.0.113.5";
    QTest::newRow("ipv4 port") << endpoint("203.0.113.5:51820") << "port" << "51820";
    QTest::newRow("host name") << endpoint("vpn.example.net:443") << "host" << "vpn.example.net";
    QTest::newRow("bracketed ipv6 host") << endpoint("[2001:db8::1]:51820") << "host" << "2001:db8::1";
    QTest::newRow("bracketed ipv6 port") << endpoint("[2001:db8::1]:51820") << "port" << "51820";
    // Without brackets the host is everything before the last colon, so "2001:db8::1:51820" gives
    // host "2001:db8::1" and port 51820.
    QTest::newRow("unbracketed ipv6 host") << endpoint("2001:db8::1:51820") << "host" << "2001:db8::1";
    QTest::newRow("unbracketed ipv6 port") << endpoint("2001:db8::1:51820") << "port" << "51820";
    // Empty brackets are accepted as an empty host, although ":51820" in the bad list is rejected.
    QTest::newRow("empty brackets") << endpoint("[]:51820") << "host" << "";
    // The port takes an optional "+" or "-" and any value that fits in a qint64; no 0–65535 range
    // check is applied.
    QTest::newRow("plus sign") << endpoint("h:+51820") << "port" << "51820";
    QTest::newRow("negative port") << endpoint("h:-1") << "port" << "-1";
    QTest::newRow("port above 65535") << endpoint("h:70000") << "port" << "70000";
    QTest::newRow("port int64 min") << endpoint("h:-9223372036854775808") << "port" << "-9223372036854775808";
    QTest::newRow("port int64 max") << endpoint("h:9223372036854775807") << "port" << "9223372036854775807";
}

void WireGuardConfigAdapterTest::values()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QCOMPARE(fieldText(WireGuardConfigAdapter::payload(text), field), expected);
}

void WireGuardConfigAdapterTest::lineBreaks_data()
{
    QTest::addColumn<QString>("separator");
    QTest::newRow("LF") << QStringLiteral("\n");
    QTest::newRow("CRLF") << QStringLiteral("\r\n");
    QTest::newRow("CR") << QStringLiteral("\r");
    QTest::newRow("VT") << QStringLiteral("\v");
    QTest::newRow("FF") << QStringLiteral("\f");
    QTest::newRow("NEL") << QStringLiteral("\u0085");
    QTest::newRow("LS") << QStringLiteral("\u2028");
    QTest::newRow("PS") << QStringLiteral("\u2029");
    // Each "\n" becomes a newline, a blank line and a tab-only line, so whitespace-only lines must
    // be skipped.
    QTest::newRow("blank lines") << QStringLiteral("\n \n\t\n");
}

// Every field must come out the same whichever line break separates the lines.
void WireGuardConfigAdapterTest::lineBreaks()
{
    QFETCH(QString, separator);
    // The text mixes a one-entry DNS, a present Jc, an empty MTU and a psk ending in "=", so the
    // separators are tested against non-default values.
    const QString text = config(QStringLiteral("DNS = 9.9.9.9\nJc = 4\nMTU =\n"),
                                QStringLiteral("AllowedIPs = 10.0.0.0/8\nPresharedKey = cHNr=\n"));
    const WGConfigPayload expected = WireGuardConfigAdapter::payload(text);
    // These checks make sure the LF baseline really parsed the extras, so the later equality is
    // not between two default payloads.
    QCOMPARE(expected.mtu, QString());
    QCOMPARE(expected.Jc, std::optional<QString>(QStringLiteral("4")));
    // Every "\n" is replaced, including the one before [Peer] and the final one.
    const WGConfigPayload actual = WireGuardConfigAdapter::payload(QString(text).replace(u'\n', separator));
    QVERIFY(actual == expected);
}

void WireGuardConfigAdapterTest::splitTunnelIsCopied()
{
    // With no settings argument, the split-tunnel fields keep type 0 and an empty list.
    const WGConfigPayload plain = WireGuardConfigAdapter::payload(config());
    QCOMPARE(plain.splitTunnelType, qint64(0));
    QVERIFY(plain.splitTunnelSites.isEmpty());

    const QStringList sites{QStringLiteral("example.com"), QStringLiteral("10.0.0.0/8"), QStringLiteral("example.com")};
    // excludeOnly becomes type 2, and the sites are copied as given, keeping their order and the
    // duplicate entry.
    const WGConfigPayload split =
        WireGuardConfigAdapter::payload(config(), SplitTunnelSettings{SplitTunnelMode::excludeOnly, sites});
    QCOMPARE(split.splitTunnelType, qint64(2));
    QCOMPARE(split.splitTunnelSites, sites);
}

void WireGuardConfigAdapterTest::failures_data()
{
    using Kind = WireGuardConfigAdapterError::Kind;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("description");

    // An empty text fails on the missing Interface section rather than on any value.
    QTest::newRow("empty text") << QString() << Kind::missingSection << "Missing section: Interface";
    QTest::newRow("no sections") << QStringLiteral("Address = 10.8.0.2/32\n") << Kind::missingSection
                                 << "Missing section: Interface";
    // The name inside the brackets is not trimmed, so "[ Interface ]" is a different, unknown
    // section.
    QTest::newRow("blanks inside brackets") << config().replace("[Interface]", "[ Interface ]") << Kind::missingSection
                                            << "Missing section: Interface";
    // Interface is checked before Peer, so a text missing both reports only Interface.
    QTest::newRow("interface checked first") << QStringLiteral("[Other]\n") << Kind::missingSection
                                             << "Missing section: Interface";
    QTest::newRow("interface only") << QStringLiteral("[Interface]\nAddress = a\nPrivateKey = k\n")
                                    << Kind::missingSection << "Missing section: Peer";
    // Endpoint is read only from the Peer section; missing, empty and Interface-only all give
    // missingValue.
    QTest::newRow("no endpoint") << config().remove("Endpoint = 203.0.113.5:51820\n") << Kind::missingValue
                                 << "Missing value: Endpoint";
    QTest::newRow("empty endpoint") << config().replace("203.0.113.5:51820", "") << Kind::missingValue
                                    << "Missing value: Endpoint";
    QTest::newRow("endpoint in interface only")
        << QStringLiteral("[Interface]\nAddress = a\nPrivateKey = k\nEndpoint = h:1\n[Peer]\nPublicKey = p\n")
        << Kind::missingValue << "Missing value: Endpoint";

    // Each entry either lacks a host or port, has broken brackets, extra or blank characters, a
    // bare or doubled sign, a value one past the qint64 limits, or fullwidth digits. The message
    // repeats the raw value.
    const char* badEndpoints[] = {
        "203.0.113.5", "203.0.113.5:", ":51820", "[2001:db8::1]", "[2001:db8::1]51820", "[2001:db8::1]:",
        "[2001:db8::1:51820", "203.0.113.5:51820x", "203.0.113.5: 51820", "203.0.113.5:+", "203.0.113.5:-",
        "203.0.113.5:+-1", "203.0.113.5:9223372036854775808", "203.0.113.5:-9223372036854775809",
        "203.0.113.5:５１８２０",
    };
    for (const char* bad : badEndpoints) {
        const QString value = QString::fromUtf8(bad);
        QTest::addRow("endpoint %s", bad) << config().replace("203.0.113.5:51820", value) << Kind::invalidEndpoint
                                          << "Invalid endpoint: " + value;
    }

    // An invalid Endpoint is reported even though Address is empty, so the endpoint is checked
    // before Address.
    QTest::newRow("endpoint before address") << config().replace("10.8.0.2/32", "").replace("203.0.113.5:51820", "host")
                                             << Kind::invalidEndpoint << "Invalid endpoint: host";
    QTest::newRow("no address") << config().remove("Address = 10.8.0.2/32\n") << Kind::missingValue
                                << "Missing value: Address";
    QTest::newRow("empty address") << config().replace("10.8.0.2/32", "") << Kind::missingValue
                                   << "Missing value: Address";
    // With Address and PrivateKey both missing, Address is reported, so it is checked first.
    QTest::newRow("address before private key")
        << config().remove("Address = 10.8.0.2/32\n").remove("PrivateKey = cHJpdmF0ZQ==\n") << Kind::missingValue
        << "Missing value: Address";
    // The key match is exact, so "privatekey" counts as a missing PrivateKey.
    QTest::newRow("lower-case privatekey") << config().replace("PrivateKey", "privatekey") << Kind::missingValue
                                           << "Missing value: PrivateKey";
    QTest::newRow("empty private key") << config().replace("cHJpdmF0ZQ==", "") << Kind::missingValue
                                       << "Missing value: PrivateKey";
    QTest::newRow("no public key") << config().remove("PublicKey = c2VydmVy\n") << Kind::missingValue
                                   << "Missing value: PublicKey";
    QTest::newRow("public key in interface only")
        << QStringLiteral("[Interface]\nAddress = a\nPrivateKey = k\nPublicKey = p\n[Peer]\nEndpoint = h:1\n")
        << Kind::missingValue << "Missing value: PublicKey";
}

void WireGuardConfigAdapterTest::failures()
{
    QFETCH(QString, text);
    QFETCH(WireGuardConfigAdapterError::Kind, kind);
    QFETCH(QString, description);
    try {
        WireGuardConfigAdapter::payload(text);
        QFAIL("the text was accepted");
    } catch (const WireGuardConfigAdapterError& error) {
        // The kind, the description and what() read as UTF-8 must all agree with the expected
        // message.
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.description(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
    }
}

QTEST_GUILESS_MAIN(WireGuardConfigAdapterTest)
#include "tst_wireguardconfigadapter.moc"
