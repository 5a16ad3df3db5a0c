/*
 * Checks the pure rules behind the home tab against fixed inputs and exact expected results, with
 * no window or backend involved. Each table-driven slot takes its rows from the _data slot of the
 * same name and makes a single call into HomeRules per row. initTestCase pins the preferred
 * languages before any slot runs, so expected country names are written in English. The rows mark
 * the boundaries the home tab's UI tests rely on: the 900 px width switch, even pulse sizes, the
 * 10 px fill floor, and how an empty string differs from blanks.
 */
#include "CountryNames.h"
#include "PreferredLanguages.h"
#include "UiRecords.h"
#include "home/HomeRules.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Wraps each string as a country option with no protocols, in the order given, which is the list
// shape selectedCountryName reads its first offer from.
QVariantList options(const QStringList& countries)
{
    QVariantList list;
    for (const QString& country : countries)
        list.append(QVariant::fromValue(QmlCountryOption(ClientOption{country, {}})));
    return list;
}

// The text expected for an absent value; an empty string is a different case and stays empty.
const QString kDash = QStringLiteral("\u2014");

} // namespace

class HomeRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test slot, so every name such as Germany resolves in English.
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }
    void powerDiameter_data();
    void powerDiameter();
    void pulseSize_data();
    void pulseSize();
    void locationRowMaxWidth();
    void powerEnabled_data();
    void powerEnabled();
    void selectedCountryName_data();
    void selectedCountryName();
    void trafficRatio_data();
    void trafficRatio();
    void trafficFillWidth();
    void tileTexts();
};

// From 900 px up, or with no screen, the wide rule applies: an outer size of 196 gives 231.28,
// while 899 px falls to the compact 196. At 300 px the result is 156 unless the outer size is
// smaller, as 120 gives 120. With an outer size of 400 the result is 300 at 1200 and 600 px, and
// 200 at 400 px.
void HomeRulesTest::powerDiameter_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("hasScreen");
    QTest::addColumn<double>("outerSize");
    QTest::addColumn<double>("expected");

    QTest::newRow("no screen") << 0.0 << false << 196.0 << 231.28;
    QTest::newRow("wide") << 1000.0 << true << 196.0 << 231.28;
    QTest::newRow("compact, share clamped to 300") << 800.0 << true << 196.0 << 196.0;
    QTest::newRow("just below the switch") << 899.0 << true << 196.0 << 196.0;
    QTest::newRow("at the switch") << 900.0 << true << 196.0 << 231.28;
    QTest::newRow("floor") << 300.0 << true << 196.0 << 156.0;
    QTest::newRow("small text beats the floor") << 300.0 << true << 120.0 << 120.0;
    QTest::newRow("share between the bounds") << 1200.0 << true << 400.0 << 300.0;
    QTest::newRow("share below the cap") << 600.0 << true << 400.0 << 300.0;
    QTest::newRow("compact share") << 400.0 << true << 400.0 << 200.0;
}

// QCOMPARE on doubles uses a fuzzy comparison, so 231.28 need not match to the last bit.
void HomeRulesTest::powerDiameter()
{
    QFETCH(double, width);
    QFETCH(bool, hasScreen);
    QFETCH(double, outerSize);
    QFETCH(double, expected);
    QCOMPARE(HomeRules::powerDiameter(width, hasScreen, outerSize), expected);
}

// Worked through: 231.28 + 14 = 245.28 rounds up to the even 246. 232 + 14 = 246 stays as it is.
// 196.01 + 14 = 210.01 rounds up to 212, because 210 would be too small to hold it.
void HomeRulesTest::pulseSize_data()
{
    QTest::addColumn<double>("diameter");
    QTest::addColumn<double>("expected");

    QTest::newRow("wide screen's fraction") << 231.28 << 246.0;
    QTest::newRow("odd whole size") << 231.0 << 246.0;
    QTest::newRow("even whole size as it is") << 232.0 << 246.0;
    QTest::newRow("just past an even size") << 196.01 << 212.0;
}

// The ring's box is a whole even size, the smallest that holds the 14 px
// stroke about the button's edge.
void HomeRulesTest::pulseSize()
{
    QFETCH(double, diameter);
    QFETCH(double, expected);
    QCOMPARE(HomeRules::pulseSize(diameter), expected);
}

// A wide window, or no screen, caps the row at 420, and a compact one caps it at 320. A smaller
// third argument wins over either cap, as 244 does at 300 px.
void HomeRulesTest::locationRowMaxWidth()
{
    QCOMPARE(HomeRules::locationRowMaxWidth(1280, true, 760), 420.0);
    QCOMPARE(HomeRules::locationRowMaxWidth(899, true, 520), 320.0);
    QCOMPARE(HomeRules::locationRowMaxWidth(0, false, 760), 420.0);
    QCOMPARE(HomeRules::locationRowMaxWidth(300, true, 244), 244.0);
}

// Being connected enables the button even with no choice, so the user can always disconnect. When
// not connected, any non-empty string enables it, blanks included.
void HomeRulesTest::powerEnabled_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("nothing chosen") << false << QString() << false;
    QTest::newRow("blanks count as a choice") << false << QStringLiteral("   ") << true;
    QTest::newRow("a country") << false << QStringLiteral("DE") << true;
    QTest::newRow("connected without a choice") << true << QString() << true;
}

void HomeRulesTest::powerEnabled()
{
    QFETCH(bool, connected);
    QFETCH(QString, selected);
    QFETCH(bool, enabled);
    QCOMPARE(HomeRules::powerEnabled(connected, selected), enabled);
}

// The choice is trimmed before it is named, so "  de " gives Germany. A blank choice falls back to
// the first offer, here NL, not DE. With no choice and no offers the result is Auto. An unknown
// choice is shown trimmed, as it was typed.
void HomeRulesTest::selectedCountryName_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("expected");

    QTest::newRow("choice, trimmed and named") << QStringLiteral("  de ") << QStringList{QStringLiteral("NL")}
                                               << QStringLiteral("Germany");
    QTest::newRow("blanks fall back to the first offer") << QStringLiteral(" \n ")
                                                         << QStringList{QStringLiteral("NL"), QStringLiteral("DE")}
                                                         << QStringLiteral("Netherlands");
    QTest::newRow("nothing offered") << QString() << QStringList{} << QStringLiteral("Auto");
    QTest::newRow("unknown choice as trimmed") << QStringLiteral(" Narnia ") << QStringList{} << QStringLiteral("Narnia");
}

void HomeRulesTest::selectedCountryName()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, offered);
    QFETCH(QString, expected);
    QCOMPARE(HomeRules::selectedCountryName(selected, options(offered)), expected);
}

void HomeRulesTest::trafficRatio_data()
{
    // The largest qint64 converted to double rounds up to exactly 2^63.
    constexpr double maxCount = double(std::numeric_limits<qint64>::max());
    QTest::addColumn<double>("rx");
    QTest::addColumn<double>("tx");
    QTest::addColumn<double>("ratio");

    // A zero total gives 0 rather than the NaN that 0/0 would produce.
    QTest::newRow("no traffic") << 0.0 << 0.0 << 0.0;
    QTest::newRow("received only") << 5000.0 << 0.0 << 1.0;
    QTest::newRow("sent only") << 0.0 << 5000.0 << 0.0;
    QTest::newRow("equal") << 1024.0 << 1024.0 << 0.5;
    QTest::newRow("one byte") << 1.0 << 0.0 << 1.0;
    // 2^62 + 2^62 = 2^63, which is one more than a qint64 can hold, so an exact 0.5 shows the sum
    // is formed in double.
    QTest::newRow("2^62 each, whose sum overflows 64 bits") << std::ldexp(1.0, 62) << std::ldexp(1.0, 62) << 0.5;
    QTest::newRow("largest counts") << maxCount << maxCount << 0.5;
    // Negative counts behave as zero: -10 received with 20 sent gives 0, and 10 received with -20
    // sent gives 1.
    QTest::newRow("negative received") << -10.0 << 20.0 << 0.0;
    QTest::newRow("negative sent") << 10.0 << -20.0 << 1.0;
    // Counts that are not finite give 0 instead of passing NaN on to the fill width.
    QTest::newRow("not a number") << std::nan("") << 1.0 << 0.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0 << 0.0;
}

void HomeRulesTest::trafficRatio()
{
    QFETCH(double, rx);
    QFETCH(double, tx);
    QFETCH(double, ratio);
    QCOMPARE(HomeRules::trafficRatio(rx, tx), ratio);
}

// The fill is ratio × track width with a 10 px floor. For example 1:1 on 600 px gives 300, and
// 1:99 gives 6 px, which is raised to 10.
void HomeRulesTest::trafficFillWidth()
{
    QCOMPARE(HomeRules::trafficFillWidth(0, 0, 600), 10.0);
    QCOMPARE(HomeRules::trafficFillWidth(1, 0, 600), 600.0);
    QCOMPARE(HomeRules::trafficFillWidth(1, 1, 600), 300.0);
    QCOMPARE(HomeRules::trafficFillWidth(1, 99, 600), 10.0);
    QCOMPARE(HomeRules::trafficFillWidth(std::ldexp(1.0, 62), std::ldexp(1.0, 62), 600), 300.0);
}

// The address text is the dash for a null QVariant and for one holding nullptr; an empty string
// stays empty and any other text passes through unchanged. The country text is the dash when
// empty, blank for blanks, and the display name for a code.
void HomeRulesTest::tileTexts()
{
    QCOMPARE(HomeRules::externalIPText(QVariant::fromValue(nullptr)), kDash);
    QCOMPARE(HomeRules::externalIPText(QVariant()), kDash);
    QCOMPARE(HomeRules::externalIPText(QVariant(QString())), QString());
    QCOMPARE(HomeRules::externalIPText(QVariant(QStringLiteral("203.0.113.7"))), QStringLiteral("203.0.113.7"));

    QCOMPARE(HomeRules::countryTileText(QString()), kDash);
    QCOMPARE(HomeRules::countryTileText(QStringLiteral("  ")), QString());
    QCOMPARE(HomeRules::countryTileText(QStringLiteral("DE")), QStringLiteral("Germany"));
}

// Runs without a GUI application, since none of these rules needs a window.
QTEST_GUILESS_MAIN(HomeRulesTest)
#include "tst_homerules.moc"
