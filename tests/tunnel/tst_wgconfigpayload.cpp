/*
 * Tests WGConfigPayload in three directions: the wg-quick text from wgQuickConfig, the compact
 * JSON from toJson, and fromJson reading that JSON back or rejecting it with a JsonDecodingError.
 * minimal() and full() build the base payloads, and each data row changes a few fields of a copy.
 * kAlwaysWritten lists the JSON keys written whatever the optionals hold. It also drives the
 * missing and null failure rows, so jsonKeys and jsonFailures both depend on it staying equal to
 * what toJson emits.
 */
#include "Json.h"
#include "WGConfigPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Registering both types lets QTest hold them in data columns and hand them out through QFETCH.
Q_DECLARE_METATYPE(WGConfigPayload)
Q_DECLARE_METATYPE(JsonDecodingError::Kind)

namespace {

// port is the only number here; mtu and persistentKeepAlive are texts, which the type-swap failure
// rows rely on.
WGConfigPayload minimal()
{
    // Assigned one by one: the optional fields keep their defaults.
    WGConfigPayload payload;
    payload.dns1 = QStringLiteral("1.1.1.1");
    payload.dns2 = QStringLiteral("8.8.8.8");
    payload.mtu = QStringLiteral("1280");
    payload.hostName = QStringLiteral("203.0.113.5");
    payload.port = 51820;
    payload.clientIP = QStringLiteral("10.8.0.2/32");
    payload.clientPrivateKey = QStringLiteral("cHJpdmF0ZQ==");
    payload.serverPublicKey = QStringLiteral("c2VydmVy");
    payload.allowedIPs = QStringList{QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
    payload.persistentKeepAlive = QStringLiteral("25");
    return payload;
}

// Every optional present, each with a value that tells the fields apart.
WGConfigPayload full()
{
    WGConfigPayload p = minimal();
    // The fields are assigned in a different order than wgQuickFull expects them written: the
    // expected text has Jc, Jmin, Jmax, then S, H and I, so the writer's order, not this one,
    // decides the output.
    p.H1 = "h1"; p.H2 = "h2"; p.H3 = "h3"; p.H4 = "h4";
    p.Jc = "4"; p.Jmin = "40"; p.Jmax = "70";
    p.S1 = "s1"; p.S2 = "s2"; p.S3 = "s3"; p.S4 = "s4";
    p.I1 = "i1"; p.I2 = "i2"; p.I3 = "i3"; p.I4 = "i4"; p.I5 = "i5";
    p.presharedKey = "cHNr";
    p.splitTunnelType = 2;
    // The sites are out of alphabetical order so that the round trip and exact-bytes checks would
    // catch any sorting.
    p.splitTunnelSites = {QStringLiteral("b.example"), QStringLiteral("a.example")};
    return p;
}

// These are the JSON key names, not the field names; the split-tunnel keys are listed although the
// wg-quick text never carries them.
const QStringList kAlwaysWritten{"dns1", "dns2", "mtu", "hostName", "port", "client_ip", "client_priv_key",
                                 "server_pub_key", "allowed_ips", "persistent_keep_alive", "splitTunnelType",
                                 "splitTunnelSites"};

// Sorting makes the comparison ignore key order; text that fails to parse gives an empty object
// and so an empty list, which fails the comparison.
QStringList sortedKeys(const QByteArray& json)
{
    QStringList keys = QJsonDocument::fromJson(json).object().keys();
    keys.sort();
    return keys;
}

} // namespace

class WGConfigPayloadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wgQuickFull();
    void wgQuick_data();
    void wgQuick();
    void jsonExactBytes();
    void jsonKeys();
    void jsonRoundTrip_data();
    void jsonRoundTrip();
    void jsonReadsAnyLayout();
    void jsonFailures_data();
    void jsonFailures();
};

void WGConfigPayloadTest::wgQuickFull()
{
    QCOMPARE(full().wgQuickConfig(),
             QStringLiteral("[Interface]\n"
                            "Address = 10.8.0.2/32\n"
                            "DNS = 1.1.1.1, 8.8.8.8\n"
                            "MTU = 1280\n"
                            "PrivateKey = cHJpdmF0ZQ==\n"
                            "Jc = 4\nJmin = 40\nJmax = 70\n"
                            "S1 = s1\nS2 = s2\nS3 = s3\nS4 = s4\n"
                            "H1 = h1\nH2 = h2\nH3 = h3\nH4 = h4\n"
                            "I1 = i1\nI2 = i2\nI3 = i3\nI4 = i4\nI5 = i5\n"
                            "[Peer]\n"
                            "PublicKey = c2VydmVy\n"
                            "PresharedKey = cHNr\n"
                            "AllowedIPs = 0.0.0.0/0, ::/0\n"
                            "Endpoint = 203.0.113.5:51820\n"
                            "PersistentKeepalive = 25"));
}

void WGConfigPayloadTest::wgQuick_data()
{
    QTest::addColumn<WGConfigPayload>("payload");
    QTest::addColumn<QString>("expected");

    const QString head = QStringLiteral("[Interface]\nAddress = 10.8.0.2/32\nDNS = 1.1.1.1, 8.8.8.8\nMTU = 1280\n"
                                        "PrivateKey = cHJpdmF0ZQ==\n");
    const QString peer = QStringLiteral("[Peer]\nPublicKey = c2VydmVy\n");
    const QString tail = QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.5:51820\n"
                                        "PersistentKeepalive = 25");

    // The ten lines are two headers, four Interface keys and four Peer keys.
    QTest::newRow("ten lines") << minimal() << head + peer + tail;

    // An optional that is present but empty writes no line, just like an absent one, and the
    // split-tunnel fields never reach this text.
    WGConfigPayload p = minimal();
    p.presharedKey = QString();
    p.Jc = QString();
    p.splitTunnelType = 1;
    p.splitTunnelSites = {QStringLiteral("x.example")};
    QTest::newRow("empty optionals and split tunnel leave no line") << p << head + peer + tail;

    p = minimal();
    p.H1 = "1";
    p.Jc = "3";
    QTest::newRow("Jc before H1") << p << head + "Jc = 3\nH1 = 1\n" + peer + tail;

    // An empty network list still writes the key with nothing after "= ". The IPv6 host is joined
    // to the port without brackets, giving "2001:db8::1:51820".
    p = minimal();
    p.allowedIPs = {};
    p.hostName = "2001:db8::1";
    QTest::newRow("no networks, ipv6 host")
        << p << head + peer + "AllowedIPs = \nEndpoint = 2001:db8::1:51820\nPersistentKeepalive = 25";

    p = minimal();
    p.mtu = QString();
    p.persistentKeepAlive = QString();
    p.port = -1;
    QTest::newRow("empty texts stay verbatim")
        << p << QString(head).replace("MTU = 1280", "MTU = ") + peer
                    + "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.5:-1\nPersistentKeepalive = ";
}

void WGConfigPayloadTest::wgQuick()
{
    QFETCH(WGConfigPayload, payload);
    QFETCH(QString, expected);
    QCOMPARE(payload.wgQuickConfig(), expected);
}

void WGConfigPayloadTest::jsonExactBytes()
{
    // With Jc present but empty, the expected bytes put "Jc" before "dns1", so this test pins the
    // key order as well as the formatting.
    WGConfigPayload p = minimal();
    p.Jc = QString();
    p.hostName = QString::fromUtf8("сервер.example");
    p.splitTunnelType = 2;
    p.splitTunnelSites = {QStringLiteral("b.example"), QStringLiteral("10.0.0.0/8")};
    // Compact, absent optionals left out, an empty text kept, "/" and
    // non-ASCII written as they are.
    QCOMPARE(p.toJson(),
             QByteArray("{\"Jc\":\"\",\"dns1\":\"1.1.1.1\",\"dns2\":\"8.8.8.8\",\"mtu\":\"1280\","
                        "\"hostName\":\"\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80.example\",\"port\":51820,"
                        "\"client_ip\":\"10.8.0.2/32\",\"client_priv_key\":\"cHJpdmF0ZQ==\","
                        "\"server_pub_key\":\"c2VydmVy\",\"allowed_ips\":[\"0.0.0.0/0\",\"::/0\"],"
                        "\"persistent_keep_alive\":\"25\",\"splitTunnelType\":2,"
                        "\"splitTunnelSites\":[\"b.example\",\"10.0.0.0/8\"]}"));
}

void WGConfigPayloadTest::jsonKeys()
{
    QStringList expected = kAlwaysWritten;
    expected.sort();
    QCOMPARE(sortedKeys(minimal().toJson()), expected);

    // Unlike in the wg-quick text, an empty present psk is written as "" and an empty network list
    // as [].
    WGConfigPayload p = minimal();
    p.presharedKey = QString();
    p.allowedIPs = {};
    const QJsonObject object = QJsonDocument::fromJson(p.toJson()).object();
    // value() yields Undefined for a missing key, so matching an empty string proves that psk_key
    // is written.
    QCOMPARE(object.value("psk_key"), QJsonValue(QString()));
    QCOMPARE(object.value("allowed_ips"), QJsonValue(QJsonArray()));

    // full() adds 17 keys: 16 header-style optionals plus psk_key.
    expected << "H1" << "H2" << "H3" << "H4" << "Jc" << "Jmin" << "Jmax" << "S1" << "S2" << "S3" << "S4" << "I1"
             << "I2" << "I3" << "I4" << "I5" << "psk_key";
    expected.sort();
    QCOMPARE(sortedKeys(full().toJson()), expected);
}

void WGConfigPayloadTest::jsonRoundTrip_data()
{
    QTest::addColumn<WGConfigPayload>("payload");
    QTest::newRow("minimal") << minimal();
    QTest::newRow("full") << full();
    WGConfigPayload p = full();
    // The lowest qint64 and texts with a quote, a backslash, a tab, a control byte, an emoji and a
    // lone non-ASCII blank must all come back unchanged, so nothing may be trimmed or lost in
    // escaping.
    p.port = std::numeric_limits<qint64>::min();
    p.I3 = QString::fromUtf8("<b 0x\"\\\t\x01 😀>");
    p.clientIP = QString::fromUtf8("\u2003");
    QTest::newRow("awkward texts and extreme port") << p;
}

void WGConfigPayloadTest::jsonRoundTrip()
{
    QFETCH(WGConfigPayload, payload);
    QVERIFY(WGConfigPayload::fromJson(payload.toJson()) == payload);
}

// The keys are reversed and spaced out, slashes are escaped as "\/", H1 and psk_key are null,
// "extra" is unknown, and "jc" differs from "Jc" only in case. Equality with minimal() means nulls
// read as absent, unknown keys are skipped, key case is exact, and minimal()'s split-tunnel
// defaults are 0 and an empty list.
void WGConfigPayloadTest::jsonReadsAnyLayout()
{
    const QByteArray json = R"(
        { "splitTunnelSites" : [ ], "splitTunnelType" : 0, "persistent_keep_alive" : "25",
          "allowed_ips" : [ "0.0.0.0\/0", "::/0" ], "server_pub_key" : "c2VydmVy",
          "client_priv_key" : "cHJpdmF0ZQ==", "client_ip" : "10.8.0.2\/32", "port" : 51820,
          "hostName" : "203.0.113.5", "mtu" : "1280", "dns2" : "8.8.8.8", "dns1" : "1.1.1.1",
          "H1" : null, "psk_key" : null, "extra" : {"nested": [1, 2]}, "jc" : 5 }
    )";
    QVERIFY(WGConfigPayload::fromJson(json) == minimal());
}

void WGConfigPayloadTest::jsonFailures_data()
{
    using Kind = JsonDecodingError::Kind;
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("path");

    const QJsonObject base = QJsonDocument::fromJson(minimal().toJson()).object();
    // An Undefined value removes the key, and any other value replaces it. Either way the object
    // is written out compactly again.
    const auto with = [&base](const QString& key, const QJsonValue& value) {
        QJsonObject object = base;
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };

    // Each always-written key is required when reading: a missing key gives keyNotFound and a null
    // gives valueNotFound, with the key as the path.
    for (const QString& key : kAlwaysWritten) {
        QTest::addRow("missing %s", qPrintable(key)) << with(key, QJsonValue::Undefined) << Kind::keyNotFound << key;
        QTest::addRow("null %s", qPrintable(key)) << with(key, QJsonValue::Null) << Kind::valueNotFound << key;
    }
    // A whole number given as text is a type mismatch, but 1.5 has the right JSON type and fails
    // as dataCorrupted because it is not whole.
    QTest::newRow("port as text") << with("port", "51820") << Kind::typeMismatch << "port";
    QTest::newRow("fractional port") << with("port", 1.5) << Kind::dataCorrupted << "port";
    QTest::newRow("mtu as number") << with("mtu", 1280) << Kind::typeMismatch << "mtu";
    // A present optional of the wrong type fails instead of being read as absent, unlike the null
    // optionals in jsonReadsAnyLayout.
    QTest::newRow("optional of wrong kind") << with("Jc", 4) << Kind::typeMismatch << "Jc";
    QTest::newRow("psk as bool") << with("psk_key", true) << Kind::typeMismatch << "psk_key";
    QTest::newRow("networks as text") << with("allowed_ips", "0.0.0.0/0") << Kind::typeMismatch << "allowed_ips";
    QTest::newRow("network as number") << with("allowed_ips", QJsonArray{"a", 1}) << Kind::typeMismatch
                                       << "allowed_ips[1]";
    // Errors found before any key has been entered carry an empty path.
    QTest::newRow("top-level array") << QByteArray("[]") << Kind::typeMismatch << "";
    QTest::newRow("not JSON") << QByteArray("{\"dns1\":") << Kind::dataCorrupted << "";
}

void WGConfigPayloadTest::jsonFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(JsonDecodingError::Kind, kind);
    QFETCH(QString, path);
    // If fromJson returns normally, QFAIL ends the row; an exception of another type is not caught
    // here.
    try {
        WGConfigPayload::fromJson(json);
        QFAIL("the JSON was accepted");
    } catch (const JsonDecodingError& error) {
        QCOMPARE(error.kind(), kind);
        // The path parts are joined with no separator, so an array element shows as
        // "allowed_ips[1]".
        QCOMPARE(error.codingPath().join(QString()), path);
    }
}

QTEST_GUILESS_MAIN(WGConfigPayloadTest)
#include "tst_wgconfigpayload.moc"
