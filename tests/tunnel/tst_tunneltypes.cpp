/*
 * Checks the tunnel layer's value types: split-tunnel modes and settings, validation states and
 * TunnelStatus. It covers their raw-value conversions, equality, JSON round trips and decoding
 * failures. Each rejected JSON must throw JsonDecodingError with the expected kind, and for
 * TunnelStatus also with the offending key as the coding path.
 */
#include "Json.h"
#include "SplitTunnel.h"
#include "TunnelStatus.h"

#include <QTest>

// Registered so these types can be used as QTest data columns.
Q_DECLARE_METATYPE(std::optional<SplitTunnelMode>)
Q_DECLARE_METATYPE(std::optional<ValidationState>)
Q_DECLARE_METATYPE(JsonDecodingError::Kind)

class TunnelTypesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitTunnelModeRawValues_data();
    void splitTunnelModeRawValues();
    void splitTunnelSettings();
    void splitTunnelSettingsJson();
    void validationStateRawValues_data();
    void validationStateRawValues();
    void tunnelStatusDefaultsAndEquality();
    void tunnelStatusJson();
    void tunnelStatusJsonFailures_data();
    void tunnelStatusJsonFailures();
};

void TunnelTypesTest::splitTunnelModeRawValues_data()
{
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<std::optional<SplitTunnelMode>>("expected");
    QTest::newRow("0") << qint64(0) << std::optional(SplitTunnelMode::disabled);
    QTest::newRow("1") << qint64(1) << std::optional(SplitTunnelMode::includeOnly);
    QTest::newRow("2") << qint64(2) << std::optional(SplitTunnelMode::excludeOnly);
    QTest::newRow("3") << qint64(3) << std::optional<SplitTunnelMode>();
    QTest::newRow("-1") << qint64(-1) << std::optional<SplitTunnelMode>();
    // 2^32 would become 0 if cut to 32 bits, so this row shows the full 64-bit value is rejected
    // rather than wrapping to disabled.
    QTest::newRow("2^32") << (qint64(1) << 32) << std::optional<SplitTunnelMode>();
}

void TunnelTypesTest::splitTunnelModeRawValues()
{
    QFETCH(qint64, raw);
    QFETCH(std::optional<SplitTunnelMode>, expected);
    QVERIFY(splitTunnelModeFromRawValue(raw) == expected);
    // For valid values, rawValue must give back the very number that produced the mode.
    if (expected)
        QCOMPARE(rawValue(*expected), raw);
}

void TunnelTypesTest::splitTunnelSettings()
{
    // The modes are listed in the order of their raw values 0, 1 and 2.
    QVERIFY((allSplitTunnelModes() == std::vector{SplitTunnelMode::disabled, SplitTunnelMode::includeOnly,
                                                  SplitTunnelMode::excludeOnly}));
    QVERIFY(SplitTunnelSettings() == SplitTunnelSettings::disabled());
    // disabled() returns the same object on each call, compared here by address.
    QCOMPARE(&SplitTunnelSettings::disabled(), &SplitTunnelSettings::disabled());
    QVERIFY(SplitTunnelSettings::disabled().sites.isEmpty());

    const SplitTunnelSettings ab{SplitTunnelMode::includeOnly, {"a.example", "b.example"}};
    const SplitTunnelSettings ba{SplitTunnelMode::includeOnly, {"b.example", "a.example"}};
    // Sites compare as an ordered list, so the same sites in another order are unequal.
    QVERIFY(ab != ba);
    QVERIFY(ab != (SplitTunnelSettings{SplitTunnelMode::excludeOnly, ab.sites}));
    // No invariant: a disabled mode may carry sites.
    QVERIFY((SplitTunnelSettings{SplitTunnelMode::disabled, ab.sites}) != SplitTunnelSettings::disabled());
}

void TunnelTypesTest::splitTunnelSettingsJson()
{
    const SplitTunnelSettings settings{SplitTunnelMode::excludeOnly, {"10.0.0.0/8", "b.example"}};
    // The mode is written as its raw number and the sites in their given order, with no spaces.
    QCOMPARE(settings.toJson(), QByteArray(R"({"mode":2,"sites":["10.0.0.0/8","b.example"]})"));
    QVERIFY(SplitTunnelSettings::fromJson(settings.toJson()) == settings);

    const auto kindOf = [](const QByteArray& json) {
        try {
            SplitTunnelSettings::fromJson(json);
        } catch (const JsonDecodingError& error) {
            return std::optional(error.kind());
        }
        return std::optional<JsonDecodingError::Kind>();
    };
    // A raw mode outside 0 to 2 is dataCorrupted, while a missing mode or sites key is
    // keyNotFound.
    QCOMPARE(kindOf(R"({"mode":3,"sites":[]})"), std::optional(JsonDecodingError::Kind::dataCorrupted));
    QCOMPARE(kindOf(R"({"mode":-1,"sites":[]})"), std::optional(JsonDecodingError::Kind::dataCorrupted));
    QCOMPARE(kindOf(R"({"mode":1})"), std::optional(JsonDecodingError::Kind::keyNotFound));
    QCOMPARE(kindOf(R"({"sites":[]})"), std::optional(JsonDecodingError::Kind::keyNotFound));
    // A string where a number belongs is typeMismatch, even when its text is a valid mode.
    QCOMPARE(kindOf(R"({"mode":"1","sites":[]})"), std::optional(JsonDecodingError::Kind::typeMismatch));
}

void TunnelTypesTest::validationStateRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<std::optional<ValidationState>>("expected");
    QTest::newRow("idle") << "idle" << std::optional(ValidationState::idle);
    QTest::newRow("connecting") << "connecting" << std::optional(ValidationState::connecting);
    QTest::newRow("connected") << "connected" << std::optional(ValidationState::connected);
    QTest::newRow("validating") << "validating" << std::optional(ValidationState::validating);
    QTest::newRow("degraded") << "degraded" << std::optional(ValidationState::degraded);
    QTest::newRow("disconnected") << "disconnected" << std::optional(ValidationState::disconnected);
    QTest::newRow("failed") << "failed" << std::optional(ValidationState::failed);
    QTest::newRow("capital") << "Connected" << std::optional<ValidationState>();
    QTest::newRow("blank") << " connected" << std::optional<ValidationState>();
    // Matching is exact: a capital letter, a leading blank or an empty string all fail.
    QTest::newRow("empty") << "" << std::optional<ValidationState>();
}

void TunnelTypesTest::validationStateRawValues()
{
    QFETCH(QString, raw);
    QFETCH(std::optional<ValidationState>, expected);
    QVERIFY(validationStateFromRawValue(raw) == expected);
    if (expected)
        QCOMPARE(rawValue(*expected), raw);
}

void TunnelTypesTest::tunnelStatusDefaultsAndEquality()
{
    const TunnelStatus status;
    QCOMPARE(status.connected, false);
    QCOMPARE(status.vpnActive, false);
    QCOMPARE(status.rxBytes, qint64(0));
    QCOMPARE(status.txBytes, qint64(0));
    // lastHandshake defaults to -1 rather than 0, while both byte counts start at 0.
    QCOMPARE(status.lastHandshake, qint64(-1));
    QVERIFY(!status.externalIP);
    QCOMPARE(status.validationState, ValidationState::idle);
    QVERIFY(!status.detail);

    QVERIFY((TunnelStatus{.detail = "a"}) != (TunnelStatus{.detail = "b"}));
    // An empty string is not the same as an absent value: each of these optional fields set to ""
    // differs from the default.
    QVERIFY((TunnelStatus{.detail = ""}) != TunnelStatus());
    QVERIFY((TunnelStatus{.externalIP = ""}) != TunnelStatus());
    QVERIFY((TunnelStatus{.rxBytes = 5, .validationState = ValidationState::connected})
            == (TunnelStatus{.rxBytes = 5, .validationState = ValidationState::connected}));
}

void TunnelTypesTest::tunnelStatusJson()
{
    // Absent optional fields are left out of the JSON rather than written as null.
    QCOMPARE(TunnelStatus().toJson(),
             QByteArray(R"({"connected":false,"vpnActive":false,"rxBytes":0,"txBytes":0,"lastHandshake":-1,)"
                        R"("validationState":"idle"})"));

    // 2^53+1 cannot be held exactly by a double, so the round trip shows large counts survive
    // without rounding. The detail text checks non-ASCII characters.
    const TunnelStatus full{.connected = true, .vpnActive = true, .rxBytes = 9007199254740993,
                            .txBytes = 7, .lastHandshake = 1700000000, .externalIP = "203.0.113.5",
                            .validationState = ValidationState::degraded, .detail = QString::fromUtf8("Нет рукопожатия")};
    QVERIFY(TunnelStatus::fromJson(full.toJson()) == full);

    // Decoding accepts keys in any order, treats null as absent for the optional fields and
    // ignores unknown keys such as other.
    const TunnelStatus read = TunnelStatus::fromJson(
        QByteArray(R"({"detail":null,"externalIP":null,"validationState":"failed","lastHandshake":3,"txBytes":2,
                      "rxBytes":1,"vpnActive":false,"connected":false,"other":1})"));
    QVERIFY((read == TunnelStatus{.rxBytes = 1, .txBytes = 2, .lastHandshake = 3,
                                  .validationState = ValidationState::failed}));
}

void TunnelTypesTest::tunnelStatusJsonFailures_data()
{
    using Kind = JsonDecodingError::Kind;
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("key");

    // Shared middle part of each object, so every row differs from a valid status in one field
    // only.
    const QByteArray counts = R"("rxBytes":0,"txBytes":0,"lastHandshake":-1)";
    QTest::newRow("no validationState")
        << R"({"connected":false,"vpnActive":false,)" + counts + "}" << Kind::keyNotFound << "validationState";
    QTest::newRow("unknown validationState")
        << R"({"connected":false,"vpnActive":false,)" + counts + R"(,"validationState":"Idle"})"
        << Kind::dataCorrupted << "validationState";
    // null for a required field is valueNotFound, a different kind from a missing key.
    QTest::newRow("null connected")
        << R"({"connected":null,"vpnActive":false,)" + counts + R"(,"validationState":"idle"})"
        << Kind::valueNotFound << "connected";
    QTest::newRow("connected as number")
        << R"({"connected":1,"vpnActive":false,)" + counts + R"(,"validationState":"idle"})"
        << Kind::typeMismatch << "connected";
    QTest::newRow("detail as number")
        << R"({"connected":false,"vpnActive":false,)" + counts + R"(,"validationState":"idle","detail":5})"
        << Kind::typeMismatch << "detail";
}

void TunnelTypesTest::tunnelStatusJsonFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(JsonDecodingError::Kind, kind);
    QFETCH(QString, key);
    try {
        TunnelStatus::fromJson(json);
        // Reached only if fromJson returned normally instead of throwing.
        QFAIL("the JSON was accepted");
    } catch (const JsonDecodingError& error) {
        QCOMPARE(error.kind(), kind);
        // The coding path names just the one offending key.
        QCOMPARE(error.codingPath(), QStringList{key});
    }
}

QTEST_GUILESS_MAIN(TunnelTypesTest)
#include "tst_tunneltypes.moc"
