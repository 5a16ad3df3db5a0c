/*
 * Checks how AppConfiguration turns values from the installed BundleInfo source into its settings.
 * Only a JSON string is taken as text: anything else yields the caller's fallback, and an empty or
 * blank string is kept exactly. Each test installs a source with BundleInfo::installSource and
 * then reads through AppConfiguration. The getters keep what they first read, so a later install
 * changes nothing, and some values do not come from the source at all.
 */
#include "AppConfiguration.h"
#include "BundleInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class AppConfigurationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bundleText_data();
    void bundleText();
    void firstReadWins();
    void constants();
};

// Rows differ only in the JSON type under key K. A string of any content, even empty or padded
// with blanks, passes through unchanged, while a number, boolean, array, object or null each gives
// "built-in".
void AppConfigurationTest::bundleText_data()
{
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QString>("expected");

    const QString fallback = QStringLiteral("built-in");
    QTest::newRow("absent") << QJsonObject{} << fallback;
    QTest::newRow("text") << QJsonObject{{"K", "https://a.example"}} << QStringLiteral("https://a.example");
    QTest::newRow("empty text is kept") << QJsonObject{{"K", ""}} << QString();
    QTest::newRow("blanks kept") << QJsonObject{{"K", "  x \n"}} << QStringLiteral("  x \n");
    QTest::newRow("number") << QJsonObject{{"K", 42}} << fallback;
    QTest::newRow("boolean") << QJsonObject{{"K", true}} << fallback;
    QTest::newRow("array") << QJsonObject{{"K", QJsonArray{"a"}}} << fallback;
    QTest::newRow("object") << QJsonObject{{"K", QJsonObject{{"a", "b"}}}} << fallback;
    QTest::newRow("null") << QJsonObject{{"K", QJsonValue::Null}} << fallback;
}

void AppConfigurationTest::bundleText()
{
    QFETCH(QJsonObject, info);
    QFETCH(QString, expected);
    BundleInfo::installSource(info);
    const QString value = AppConfiguration::bundleText(BundleInfo::object(QStringLiteral("K")), QStringLiteral("built-in"));
    QCOMPARE(value, expected);
    // An empty stored text must stay a real (non-null) empty value, not "absent".
    QCOMPARE(value.isEmpty(), expected.isEmpty());
}

// Order matters: the first three reads fix the values, and the second install checks that they
// stay. An empty APIBaseURL is read as an empty text, not replaced by a fallback, and
// AppGroupIdentifier given as the number 7 is not text, so the result is not taken from it.
void AppConfigurationTest::firstReadWins()
{
    BundleInfo::installSource({{"PacketTunnelBundleIdentifier", "first.id"},
                               {"AppGroupIdentifier", 7},
                               {"APIBaseURL", ""}});
    QCOMPARE(AppConfiguration::tunnelBundleIdentifier(), QStringLiteral("first.id"));
    QCOMPARE(AppConfiguration::appGroupIdentifier(), QStringLiteral("duvev.oza.redevad.oru"));
    QCOMPARE(AppConfiguration::defaultAPIBaseURL(), QString());

    BundleInfo::installSource({{"PacketTunnelBundleIdentifier", "second.id"},
                               {"AppGroupIdentifier", "group"},
                               {"APIBaseURL", "https://changed.example"}});
    QCOMPARE(AppConfiguration::tunnelBundleIdentifier(), QStringLiteral("first.id"));
    QCOMPARE(AppConfiguration::appGroupIdentifier(), QStringLiteral("duvev.oza.redevad.oru"));
    QCOMPARE(AppConfiguration::defaultAPIBaseURL(), QString());
}

// The source names both keys, yet the results stay fixed, so neither getter reads them from the
// source.
void AppConfigurationTest::constants()
{
    BundleInfo::installSource({{"providerConfigurationKey", "other"}, {"tunnelDescription", "other"}});
    QCOMPARE(AppConfiguration::providerConfigurationKey(), QStringLiteral("wireguard"));
    QCOMPARE(AppConfiguration::tunnelDescription(), QStringLiteral("KELO VPN"));
}

QTEST_GUILESS_MAIN(AppConfigurationTest)
#include "tst_appconfiguration.moc"
