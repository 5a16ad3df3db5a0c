/*
 * Checks CountryNames::display and CountryNames::flag against a table of inputs: labels with a
 * code prefix, bare codes, aliases, names in other languages, and empty and unknown text. Each row
 * gives the expected English and Russian names and a flag. The test switches the
 * preferred-language override between en-US and ru-RU and checks that the name follows the
 * language while the flag stays the same.
 */
#include "CountryNames.h"
#include "PreferredLanguages.h"

#include <QTest>

namespace {

// The flag expected for every input that resolves to no country.
const QString kGlobe = QStringLiteral("\U0001F310");

} // namespace

class CountryNamesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Clears the language override after each row, so later tests start from the system languages.
    void cleanup() { PreferredLanguages::setOverride(std::nullopt); }
    void displayAndFlag_data();
    void displayAndFlag();
};

void CountryNamesTest::displayAndFlag_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("flag");

    // Shared by the three rows that resolve to Germany in different ways.
    const QString germany = QStringLiteral("\U0001F1E9\U0001F1EA");
    // A leading two-letter code labels the name: the flag comes from the code, and the name after
    // it is kept as written in both languages.
    QTest::newRow("code and name label") << QStringLiteral("DE Germany") << QStringLiteral("Germany")
                                         << QStringLiteral("Germany") << germany;
    QTest::newRow("label with blanks around and inside")
        << QStringLiteral("  NL  Netherlands ") << QStringLiteral("Netherlands") << QStringLiteral("Netherlands")
        << QStringLiteral("\U0001F1F3\U0001F1F1");
    QTest::newRow("lower-case label prefix") << QStringLiteral("ru Россия") << QStringLiteral("Россия")
                                             << QStringLiteral("Россия") << QStringLiteral("\U0001F1F7\U0001F1FA");
    // A digit in the prefix disqualifies the label, so the whole text is kept, with no country and
    // the globe.
    QTest::newRow("digit in the prefix: no label, unknown") << QStringLiteral("D1 Foo") << QStringLiteral("D1 Foo")
                                                            << QStringLiteral("D1 Foo") << kGlobe;
    // Two letters outside the basic plane still count as a label prefix and are stripped, but they
    // name no country.
    QTest::newRow("prefix of two letters beyond the basic plane")
        << QStringLiteral("\U00010428\U00010429 Deseret") << QStringLiteral("Deseret") << QStringLiteral("Deseret")
        << kGlobe;
    // A combining mark makes the prefix more than two plain letters, so no label is recognised.
    QTest::newRow("prefix with a combining mark: no label")
        << QStringLiteral("e\u0301s Foo") << QStringLiteral("e\u0301s Foo") << QStringLiteral("e\u0301s Foo") << kGlobe;
    QTest::newRow("Russian alias") << QStringLiteral("россия") << QStringLiteral("Russia")
                                   << QStringLiteral("Россия") << QStringLiteral("\U0001F1F7\U0001F1FA");
    QTest::newRow("name with diacritics and a curly apostrophe")
        << QStringLiteral("Côte d’Ivoire") << QStringLiteral("Côte d’Ivoire") << QStringLiteral("Кот-д’Ивуар")
        << QStringLiteral("\U0001F1E8\U0001F1EE");
    // A bare code, padded with blanks, is translated into each language.
    QTest::newRow("bare code") << QStringLiteral(" de ") << QStringLiteral("Germany") << QStringLiteral("Германия")
                               << germany;
    QTest::newRow("name in another language") << QStringLiteral("Deutschland") << QStringLiteral("Germany")
                                              << QStringLiteral("Германия") << germany;
    QTest::newRow("dotted alias") << QStringLiteral("U.S.A.") << QStringLiteral("United States")
                                  << QStringLiteral("Соединенные Штаты") << QStringLiteral("\U0001F1FA\U0001F1F8");
    // Empty and blank-only inputs both give an empty name and the globe.
    QTest::newRow("empty") << QString() << QString() << QString() << kGlobe;
    QTest::newRow("blanks only") << QStringLiteral(" \n ") << QString() << QString() << kGlobe;
    QTest::newRow("unknown") << QStringLiteral("Atlantis") << QStringLiteral("Atlantis")
                             << QStringLiteral("Atlantis") << kGlobe;
}

void CountryNamesTest::displayAndFlag()
{
    QFETCH(QString, country);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    QFETCH(QString, flag);

    // The same input is resolved twice, once per language; the flag is checked both times to show
    // that it does not depend on language.
    PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")});
    QCOMPARE(CountryNames::display(country), english);
    QCOMPARE(CountryNames::flag(country), flag);
    PreferredLanguages::setOverride(QStringList{QStringLiteral("ru-RU")});
    QCOMPARE(CountryNames::display(country), russian);
    QCOMPARE(CountryNames::flag(country), flag);
}

QTEST_GUILESS_MAIN(CountryNamesTest)
#include "tst_countrynames.moc"
