#include "BundleInfo.h"

#include <QTest>

// The information list compiled into the binary carries the configured values
// with their JSON kinds.
class BundleInfoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compiledInValuesAreTexts()
    {
        const QJsonObject info = BundleInfo::compiledIn();
        for (const char* key : {"PacketTunnelBundleIdentifier", "AppGroupIdentifier", "APIBaseURL"}) {
            QVERIFY2(info.value(QLatin1String(key)).isString(), key);
            QVERIFY2(!info.value(QLatin1String(key)).toString().isEmpty(), key);
        }
        QVERIFY(!BundleInfo::object(QStringLiteral("NoSuchKey")).has_value());
    }
};

QTEST_GUILESS_MAIN(BundleInfoTest)
#include "tst_bundleinfo.moc"
