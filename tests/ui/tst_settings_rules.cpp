/*
 * Unit tests for the settings text rules, run without a window: parsing, adding and removing
 * split-tunnel sites, the subscription tile texts in Russian and English, the logout offer, the
 * launch-at-login error prefix, the diagnostics placeholders and the chip grid's column count.
 * Each data-driven test pairs a _data method that adds rows with a method that fetches one row at
 * a time. Tests that depend on language set the PreferredLanguages override for each language in
 * turn. Account summaries are built by summary() and wrapped in QmlAccountSummary inside a
 * QVariant, the form the rules are given.
 */
#include "PreferredLanguages.h"
#include "UiRecords.h"
#include "settings/SettingsRules.h"
#include "settings/SplitSites.h"
#include "settings/SubscriptionTexts.h"

#include <QTest>

namespace {

// Every record starts from value-initialised fields with ok set, so each test sets only the fields
// it checks.
ClientAccountSummaryResponse summary()
{
    ClientAccountSummaryResponse value{};
    value.ok = true;
    return value;
}

} // namespace

class SettingsRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void splitSitesShown_data();
    void splitSitesShown();
    void splitSitesAdded_data();
    void splitSitesAdded();
    void splitSiteRemovedWithEveryEqualEntry();
    void subscriptionTiles_data();
    void subscriptionTiles();
    void subscriptionWithoutSummary();
    void summaryReachesTheRulesFromQml();
    void logOutOnlyForAKeyThatIsNotBlank();
    void launchAtLoginErrorIsAPrefix();
    void diagnosticsPlaceholders();
    void adaptiveColumns_data();
    void adaptiveColumns();
};

// QTest calls cleanup after every test function, so a language override set by one test never
// carries into the next.
void SettingsRulesTest::cleanup()
{
    PreferredLanguages::setOverride(std::nullopt);
}

void SettingsRulesTest::splitSitesShown_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("empty") << "" << QStringList{};
    // Commas, blanks and line breaks alone leave only empty pieces, and empty pieces are dropped,
    // so the result is an empty list.
    QTest::newRow("separators only") << ",\n, ,\r\n" << QStringList{};
    // Each entry is trimmed and lowercased, and the empty pieces between ",," are skipped: "
    // Example.COM" becomes "example.com".
    QTest::newRow("blanks, case, break and trailing commas")
        << " Example.COM\nfoo.org ,," << QStringList{"example.com", "foo.org"};
    // Vertical tab, form feed, CR, CRLF, next line, line separator and paragraph separator each
    // split once; CRLF yields "d","e" with no empty entry between them.
    QTest::newRow("every line break") << QString::fromUtf16(u"a\u000Bb\u000Cc\rd\r\ne\u0085f\u2028g\u2029h")
                                      << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
    // parse keeps a space inside an entry, unlike addSplitSites, which splits typed input on
    // spaces (see "three words").
    QTest::newRow("a space is no separator") << "my site.com,b" << QStringList{"my site.com", "b"};
    QTest::newRow("a tab inside stays") << "a\tb" << QStringList{"a\tb"};
    // Entries are lowercased but not deduplicated, so "a,A,a" gives three "a".
    QTest::newRow("duplicates kept") << "a,A,a" << QStringList{"a", "a", "a"};
}

void SettingsRulesTest::splitSitesShown()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, shown);
    QCOMPARE(SplitSites::parse(stored), shown);
}

void SettingsRulesTest::splitSitesAdded_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QVariant>("result");

    // A variant holding a null pointer marks a refused input; every other row expects the new
    // stored text as a string.
    const QVariant refused = QVariant::fromValue(nullptr);
    QTest::newRow("mixed input into an empty list")
        << "" << "Example.COM, 10.0.0.0/8\nfoo.org" << QVariant("example.com,10.0.0.0/8,foo.org");
    QTest::newRow("separators only") << "a.com" << " ,\n, \r\n" << refused;
    QTest::newRow("empty input") << "a.com" << "" << refused;
    QTest::newRow("a lone tab") << "a.com" << "\t" << refused;
    // Input pieces are lowercased before they are compared, so "NEW.com" merges into "new.com".
    QTest::newRow("same host twice") << "" << "new.com NEW.com" << QVariant("new.com");
    // Even when nothing new is added, the result is the whole stored list rewritten in normalised
    // form rather than a refusal.
    QTest::newRow("already listed, stored text normalised")
        << " A.com\nb.com ,," << "A.COM" << QVariant("a.com,b.com");
    QTest::newRow("three words") << "" << "one two three" << QVariant("one,two,three");
    // Within typed input a space separates pieces and a tab does not, so "a\tb c" gives "a\tb" and
    // "c".
    QTest::newRow("a tab inside a piece") << "" << "a\tb c" << QVariant("a\tb,c");
    QTest::newRow("unicode line breaks split")
        << "" << QString::fromUtf16(u"x\u2028y\u0085z") << QVariant("x,y,z");
    // Duplicates already in the stored text are kept; only the new pieces are compared against the
    // list.
    QTest::newRow("stored duplicates stay") << "a,a" << "b" << QVariant("a,a,b");
}

void SettingsRulesTest::splitSitesAdded()
{
    QFETCH(QString, stored);
    QFETCH(QString, input);
    QFETCH(QVariant, result);
    // A refused row passes only if the result equals the null-pointer marker, so an empty string
    // would not count as a refusal.
    QCOMPARE(SettingsRules::addSplitSites(stored, input), result);
}

void SettingsRulesTest::splitSiteRemovedWithEveryEqualEntry()
{
    // Removal normalises the stored text and then drops every entry equal to the name: both "
    // A.com" and "a.com " go, leaving "b.com,c.com".
    QCOMPARE(SplitSites::remove(" A.com\nb.com,a.com , C.com", "a.com"), QString("b.com,c.com"));
    QCOMPARE(SplitSites::remove("my site.com,b", "my site.com"), QString("b"));
    // Removing the only entry leaves an empty string.
    QCOMPARE(SplitSites::remove("a", "a"), QString());
    // A name that is not listed leaves the normalised list unchanged.
    QCOMPARE(SplitSites::remove("a,b", "z"), QString("a,b"));
}

void SettingsRulesTest::subscriptionTiles_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("english");

    // An invalid QVariant means "absent": the test then leaves the chosen field of the record
    // unset.
    const QVariant none;
    QTest::newRow("days 12") << "days" << QVariant(12) << "12 дн." << "12 days";
    QTest::newRow("days 0") << "days" << QVariant(0) << "0 дн." << "0 days";
    // Numbers are printed without group separators in both languages, e.g. 12500 and not 12,500.
    QTest::newRow("days large, no grouping") << "days" << QVariant(12500) << "12500 дн." << "12500 days";
    QTest::newRow("days absent") << "days" << none << "—" << "—";
    QTest::newRow("balance 150") << "balance" << QVariant(150) << "150 ₽" << "150 ₽";
    QTest::newRow("balance large") << "balance" << QVariant(1234567) << "1234567 ₽" << "1234567 ₽";
    QTest::newRow("balance absent") << "balance" << none << "—" << "—";
    QTest::newRow("referral 1024") << "referral" << QVariant(1024) << "1024" << "1024";
    QTest::newRow("referral absent") << "referral" << none << "—" << "—";
    // With usedDevices fixed at 1, a cap of zero or below shows only the count, while a positive
    // cap shows "used / cap".
    QTest::newRow("devices 1 of cap 0") << "cap" << QVariant(0) << "1" << "1";
    QTest::newRow("devices 1 of cap -1") << "cap" << QVariant(-1) << "1" << "1";
    QTest::newRow("devices 1 of cap 3") << "cap" << QVariant(3) << "1 / 3" << "1 / 3";
    // Plan codes are trimmed and matched ignoring case. Known codes get a localised name; an
    // unknown code such as "gold" is shown in capitals.
    QTest::newRow("plan premium blanks, capitals") << "plan" << QVariant(" PREMIUM ") << "Премиум" << "Premium";
    QTest::newRow("plan Base") << "plan" << QVariant("Base") << "Базовый" << "Basic";
    QTest::newRow("plan basic") << "plan" << QVariant("basic") << "Базовый" << "Basic";
    QTest::newRow("plan trial") << "plan" << QVariant("Trial") << "Пробный" << "Trial";
    QTest::newRow("plan standard") << "plan" << QVariant("standard\n") << "Стандарт" << "Standard";
    QTest::newRow("plan pro") << "plan" << QVariant("pro") << "Pro" << "Pro";
    QTest::newRow("plan gold") << "plan" << QVariant("gold") << "GOLD" << "GOLD";
    QTest::newRow("plan pro plus") << "plan" << QVariant("pro plus") << "PRO PLUS" << "PRO PLUS";
    QTest::newRow("plan empty") << "plan" << QVariant("") << "—" << "—";
    QTest::newRow("plan blanks") << "plan" << QVariant(" \n\t ") << "—" << "—";
    QTest::newRow("plan absent") << "plan" << none << "—" << "—";
}

void SettingsRulesTest::subscriptionTiles()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, russian);
    QFETCH(QString, english);

    // The defaults of 1 used and a cap of 3 matter only to the "cap" rows, which overwrite the
    // cap.
    ClientAccountSummaryResponse record = summary();
    record.usedDevices = 1;
    record.deviceCap = 3;
    if (value.isValid()) {
        if (field == "days")
            record.subscriptionDaysLeft = value.toLongLong();
        else if (field == "balance")
            record.referralBalance = value.toLongLong();
        else if (field == "referral")
            record.referralCode = value.toLongLong();
        else if (field == "cap")
            record.deviceCap = value.toLongLong();
        else
            record.planCode = value.toString();
    }
    // The record is wrapped once, before the language loop, so both languages read the same value.
    const QVariant fromQml = QVariant::fromValue(QmlAccountSummary(record));

    // Each pair switches the override to one language and reads the same tile again.
    for (const auto& [language, expected] : {std::pair{"ru", russian}, std::pair{"en", english}}) {
        PreferredLanguages::setOverride(QStringList{language});
        QString shown;
        if (field == "days")
            shown = SettingsRules::daysLeft(fromQml);
        else if (field == "balance")
            shown = SettingsRules::referralBalance(fromQml);
        else if (field == "referral")
            shown = SettingsRules::referralNumber(fromQml);
        else if (field == "cap")
            shown = SettingsRules::devices(fromQml);
        else
            shown = SettingsRules::currentPlan(fromQml);
        QCOMPARE(shown, expected);
    }
}

void SettingsRulesTest::subscriptionWithoutSummary()
{
    // A null-pointer variant stands for "no summary held"; all five tiles must then show the dash
    // in either language.
    const QVariant none = QVariant::fromValue(nullptr);
    for (const char* language : {"ru", "en"}) {
        PreferredLanguages::setOverride(QStringList{language});
        const QStringList shown{SettingsRules::daysLeft(none), SettingsRules::referralBalance(none),
                                SettingsRules::referralNumber(none), SettingsRules::devices(none),
                                SettingsRules::currentPlan(none)};
        QCOMPARE(shown, QStringList(5, QStringLiteral("—")));
    }
}

void SettingsRulesTest::summaryReachesTheRulesFromQml()
{
    // Only a held summary counts: undefined and other kinds read as none.
    QCOMPARE(SettingsRules::devices(QVariant()), QStringLiteral("—"));
    // A plain integer is not a summary, so it reads as none.
    QCOMPARE(SettingsRules::devices(QVariant(3)), QStringLiteral("—"));
    ClientAccountSummaryResponse record = summary();
    record.usedDevices = 2;
    // The cap is left as summary() made it, and only the used count "2" is shown.
    QCOMPARE(SettingsRules::devices(QVariant::fromValue(QmlAccountSummary(record))), QStringLiteral("2"));
}

// A blank key never reaches the tabs (the welcome screen shows instead), so
// the rule is checked here rather than on the window.
void SettingsRulesTest::logOutOnlyForAKeyThatIsNotBlank()
{
    QVERIFY(SettingsRules::offersLogout("demo-client-key"));
    // Blanks around a real key still count as a key.
    QVERIFY(SettingsRules::offersLogout("  key \n"));
    QVERIFY(!SettingsRules::offersLogout(""));
    QVERIFY(!SettingsRules::offersLogout(" \n\t "));
    // A line separator and a no-break space count as blank too.
    QVERIFY(!SettingsRules::offersLogout(QString::fromUtf16(u"\u2028\u00A0")));
}

void SettingsRulesTest::launchAtLoginErrorIsAPrefix()
{
    for (const char* language : {"ru", "en"}) {
        PreferredLanguages::setOverride(QStringList{language});
        // The error text comes from AppStrings in the current language, so the prefix rule is
        // checked against each translation.
        const QString error = AppStrings::text(AppStrings::Key::launchAtLoginStatusError);
        QVERIFY(SettingsRules::isLaunchAtLoginError(error + ": denied"));
        QVERIFY(SettingsRules::isLaunchAtLoginError(error));
        // The error text must start the status; the same text after a leading "Note: " does not
        // count.
        QVERIFY(!SettingsRules::isLaunchAtLoginError("Note: " + error));
        QVERIFY(!SettingsRules::isLaunchAtLoginError(AppStrings::text(AppStrings::Key::launchAtLoginStatusOn)));
        QVERIFY(!SettingsRules::isLaunchAtLoginError(""));
    }
}

void SettingsRulesTest::diagnosticsPlaceholders()
{
    // Only a null-pointer variant or an invalid variant becomes the dash.
    QCOMPARE(SettingsRules::valueOrPlaceholder(QVariant::fromValue(nullptr)), QStringLiteral("—"));
    QCOMPARE(SettingsRules::valueOrPlaceholder(QVariant()), QStringLiteral("—"));
    QCOMPARE(SettingsRules::valueOrPlaceholder(QVariant(QString(""))), QString(""));
    // An empty or null QString stays empty rather than becoming the dash.
    QCOMPARE(SettingsRules::valueOrPlaceholder(QVariant(QString())), QString(""));
    QCOMPARE(SettingsRules::valueOrPlaceholder(QVariant("10.0.0.1")), QString("10.0.0.1"));

    // English is forced so that the country code "de" resolves to "Germany".
    PreferredLanguages::setOverride(QStringList{"en"});
    QCOMPARE(SettingsRules::countryOrPlaceholder(""), QStringLiteral("—"));
    // Blanks are a name, not an absence: they show as the trimmed (empty) name.
    QCOMPARE(SettingsRules::countryOrPlaceholder("   "), QString(""));
    QCOMPARE(SettingsRules::countryOrPlaceholder("de"), QString("Germany"));
}

void SettingsRulesTest::adaptiveColumns_data()
{
    // Each row is passed to adaptiveColumns with a cell width of 130 and a gap of 8.
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");

    QTest::newRow("narrower than one cell") << 100.0 << 1;
    QTest::newRow("exactly one cell") << 130.0 << 1;
    // Two cells need 130 + 8 + 130 = 268, so 268 gives two columns and 267 stays at one.
    QTest::newRow("two cells and the gap") << 268.0 << 2;
    QTest::newRow("just short of two") << 267.0 << 1;
    // Four cells need 4·130 + 3·8 = 544 and five need 682, so a width of 680 gives four.
    QTest::newRow("card width") << 680.0 << 4;
    // A zero width, like any width below one cell, still yields one column rather than zero.
    QTest::newRow("no width yet") << 0.0 << 1;
}

void SettingsRulesTest::adaptiveColumns()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QCOMPARE(SettingsRules::adaptiveColumns(width, 130, 8), columns);
}

// The rules need no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(SettingsRulesTest)
#include "tst_settings_rules.moc"
