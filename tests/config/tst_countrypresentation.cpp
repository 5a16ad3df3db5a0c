/*
 * Tests the country helpers through paired QTest slots: name normalisation, turning free text into
 * a region code through aliases and a name table, localized names per app language, and flag emoji
 * built from a code. The first slot reads the shared name table from four threads at once and
 * expects all of them to get the same object. Another slot checks that the table generated at
 * build time matches the one ICU builds at run time. Each *_data slot adds rows whose columns its
 * paired slot reads back by name with QFETCH.
 */
#include "CountryNameSource.h"
#include "CountryPresentation.h"

#include <QTest>

#include <array>
#include <thread>

using OptionalText = std::optional<QString>;

// QTest runs private slots in the order they are declared, so placing the concurrent slot first is
// what makes it the first reader.
class CountryPresentationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // First, so that it sees the name table unbuilt.
    void concurrentFirstReadersShareOneBuild();
    void generatedTableMatchesIcu();
    void normalize_data();
    void normalize();
    void regionCode_data();
    void regionCode();
    void aliasesAreNormalisedCodes();
    void localizedCountryName_data();
    void localizedCountryName();
    void flagEmoji_data();
    void flagEmoji();
};

void CountryPresentationTest::concurrentFirstReadersShareOneBuild()
{
    // Each thread writes only its own slot, and all threads are joined before the array is read,
    // so no lock is needed.
    std::array<const CountryPresentation::Table*, 4> seen{};
    std::array<std::thread, 4> readers;
    for (std::size_t i = 0; i < readers.size(); ++i)
        readers[i] = std::thread([&seen, i] { seen[i] = &CountryPresentation::countryNameToRegionCode(); });
    for (std::thread& reader : readers)
        reader.join();
    // Equal addresses show that racing first callers all received one shared instance rather than
    // one table each.
    for (const CountryPresentation::Table* table : seen)
        QCOMPARE(table, seen[0]);

    const CountryPresentation::Table& names = *seen[0];
    // Keys are normalised lowercase text: a code, the English, German and Russian names all lead
    // to "DE".
    QCOMPARE(names.value(QStringLiteral("de")), QStringLiteral("DE"));
    QCOMPARE(names.value(QStringLiteral("germany")), QStringLiteral("DE"));
    QCOMPARE(names.value(QStringLiteral("deutschland")), QStringLiteral("DE"));
    QCOMPARE(names.value(QStringLiteral("германия")), QStringLiteral("DE"));
    // The empty key is absent, so input that normalises to nothing cannot match a region.
    QVERIFY(!names.contains(QString()));
}

// The table the build generated must be exactly what ICU gives at run time:
// every key, every region, collisions resolved the same way.
void CountryPresentationTest::generatedTableMatchesIcu()
{
    const CountryNameSource::GeneratedTable& generated = CountryNameSource::generatedTable();
    // A version mismatch is reported here, before any difference in the contents.
    QCOMPARE(QString::fromLatin1(generated.icuVersion), CountryNameSource::icuVersion());
    QVERIFY(!generated.names.empty());

    const CountryPresentation::Table& shared = CountryPresentation::countryNameToRegionCode();
    // A fresh build is compared with the shared table: equal sizes plus every built key matching
    // in the shared table means both hold the same pairs.
    const CountryPresentation::Table built = CountryPresentation::buildCountryNameTable();
    QCOMPARE(shared.size(), built.size());
    for (auto entry = built.cbegin(); entry != built.cend(); ++entry)
        QCOMPARE(shared.value(entry.key()), entry.value());
}

void CountryPresentationTest::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Dots become separators and trailing ones vanish: "U.S.A." gives "u s a", and runs of blanks
    // collapse to one.
    QTest::newRow("dotted") << QStringLiteral("U.S.A.") << QStringLiteral("u s a");
    QTest::newRow("hyphen and blanks") << QStringLiteral("  South-Korea  ") << QStringLiteral("south korea");
    QTest::newRow("underscore") << QStringLiteral("North_Korea") << QStringLiteral("north korea");
    // Input made only of separators normalises to an empty string.
    QTest::newRow("only dots and blanks") << QStringLiteral(" . .. ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("diacritics") << QStringLiteral("Saint-Barthélemy") << QStringLiteral("saint barthelemy");
    // Precomposed and decomposed marks are both stripped, so both spellings produce one key.
    QTest::newRow("decomposed diacritics") << QStringLiteral("Co\u0302te") << QStringLiteral("cote");
    QTest::newRow("tabs inside") << QStringLiteral(" a\t\tb ") << QStringLiteral("a b");
    QTest::newRow("line breaks") << QStringLiteral("\nUnited\r\nKingdom\n") << QStringLiteral("united kingdom");
    QTest::newRow("Cyrillic") << QStringLiteral("Россия") << QStringLiteral("россия");
    // Full case folding lengthens the text: ẞ becomes "ss".
    QTest::newRow("full case folding") << QStringLiteral("STRAẞE") << QStringLiteral("strasse");
    QTest::newRow("ring above") << QStringLiteral("Åland") << QStringLiteral("aland");
    // Hangul syllables come out composed, even though diacritics are removed from other scripts.
    QTest::newRow("Hangul stays composed") << QStringLiteral("대한민국") << QStringLiteral("대한민국");
}

void CountryPresentationTest::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CountryPresentation::normalizeCountryName(text), expected);
}

void CountryPresentationTest::regionCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalText>("expected");

    // A matched row holds an engaged optional, and OptionalText() is the no-match case.
    const auto code = [](const char16_t* text) { return OptionalText(QString::fromUtf16(text)); };
    QTest::newRow("code with blanks") << QStringLiteral("  de ") << code(u"DE");
    // After trimming, a two-letter input is taken as a code and returned uppercased, so "uk" stays
    // UK and is not turned into GB.
    QTest::newRow("two letters are never mapped") << QStringLiteral("uk") << code(u"UK");
    QTest::newRow("two Cyrillic letters") << QStringLiteral("ру") << code(u"РУ");
    QTest::newRow("letter with combining mark") << QStringLiteral("e\u0301x") << code(u"E\u0301X");
    // "U.K." normalises to "u k", which is not two letters, so it reaches the alias table.
    QTest::newRow("dotted alias") << QStringLiteral("U.K.") << code(u"GB");
    QTest::newRow("alias") << QStringLiteral("USA") << code(u"US");
    QTest::newRow("Cyrillic alias") << QStringLiteral("Россия") << code(u"RU");
    QTest::newRow("hyphenated alias") << QStringLiteral(" South-Korea ") << code(u"KR");
    QTest::newRow("English name") << QStringLiteral("Germany") << code(u"DE");
    QTest::newRow("Russian name") << QStringLiteral("Германия") << code(u"DE");
    QTest::newRow("French name, any case") << QStringLiteral("ALLEMAGNE") << code(u"DE");
    QTest::newRow("name with diacritics") << QStringLiteral("Côte d’Ivoire") << code(u"CI");
    QTest::newRow("Korean name") << QStringLiteral("대한민국") << code(u"KR");
    // Two letters from any script count as a code; uppercasing leaves these characters as they
    // are.
    QTest::newRow("two-character name is taken as a code") << QStringLiteral("日本") << code(u"日本");
    // Three letters are not a code, and "deu" is no name key, so there is no result.
    QTest::newRow("three-letter code is a name key only") << QStringLiteral("deu") << OptionalText();
    QTest::newRow("two characters, not letters") << QStringLiteral("d1") << OptionalText();
    QTest::newRow("empty") << QString() << OptionalText();
    QTest::newRow("blanks and dots") << QStringLiteral(" . ") << OptionalText();
    QTest::newRow("unknown") << QStringLiteral("Atlantis") << OptionalText();
}

void CountryPresentationTest::regionCode()
{
    QFETCH(QString, text);
    QFETCH(OptionalText, expected);
    QCOMPARE(CountryPresentation::regionCode(text), expected);
}

void CountryPresentationTest::aliasesAreNormalisedCodes()
{
    const CountryPresentation::Table& aliases = CountryPresentation::countryAliases();
    // Keys are stored already normalised, so normalised input looks them up directly; every value
    // is a two-character uppercase code.
    QCOMPARE(aliases.size(), 15);
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
        QCOMPARE(CountryPresentation::normalizeCountryName(it.key()), it.key());
        QCOMPARE(it.value(), it.value().toUpper());
        QCOMPARE(it.value().size(), 2);
    }
}

void CountryPresentationTest::localizedCountryName_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<OptionalText>("expected");

    QTest::newRow("de in Russian") << QStringLiteral("de") << AppLanguage::ru << OptionalText(QStringLiteral("Германия"));
    QTest::newRow("DE in English") << QStringLiteral("DE") << AppLanguage::en << OptionalText(QStringLiteral("Germany"));
    QTest::newRow("gb in Russian") << QStringLiteral("gb") << AppLanguage::ru << OptionalText(QStringLiteral("Великобритания"));
    QTest::newRow("three letters") << QStringLiteral("DEU") << AppLanguage::en << OptionalText();
    // Unlike regionCode, no trimming is done here, so a leading blank gives no name.
    QTest::newRow("not trimmed") << QStringLiteral(" de") << AppLanguage::en << OptionalText();
    QTest::newRow("empty") << QString() << AppLanguage::ru << OptionalText();
    QTest::newRow("named by no locale") << QStringLiteral("QQ") << AppLanguage::ru << OptionalText();
    QTest::newRow("digits") << QStringLiteral("12") << AppLanguage::en << OptionalText();
    // Cyrillic letters give no name here, although regionCode accepts them as a code.
    QTest::newRow("Cyrillic letters") << QStringLiteral("ру") << AppLanguage::ru << OptionalText();
    QTest::newRow("locale syntax") << QStringLiteral("@x") << AppLanguage::en << OptionalText();
}

void CountryPresentationTest::localizedCountryName()
{
    QFETCH(QString, code);
    QFETCH(AppLanguage, language);
    QFETCH(OptionalText, expected);
    QCOMPARE(CountryPresentation::localizedCountryName(code, language), expected);
}

void CountryPresentationTest::flagEmoji_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QList<uint>>("scalars");

    // U+1F310 is the fallback for an empty or rejected code.
    const QList<uint> globe{0x1F310};
    QTest::newRow("us") << QStringLiteral("us") << QList<uint>{0x1F1FA, 0x1F1F8};
    QTest::newRow("DE") << QStringLiteral("DE") << QList<uint>{0x1F1E9, 0x1F1EA};
    QTest::newRow("empty") << QString() << globe;
    QTest::newRow("three letters") << QStringLiteral("usa") << globe;
    QTest::newRow("not trimmed") << QStringLiteral(" us") << globe;
    // Each character is uppercased and then shifted by 0x1F1A5, which is U+1F1E6 minus 'A': 'U'
    // (0x55) becomes 0x1F1FA. Digits are shifted the same way.
    QTest::newRow("digits shift too") << QStringLiteral("12") << QList<uint>{0x31 + 0x1F1A5, 0x32 + 0x1F1A5};
    QTest::newRow("Cyrillic uppercased then shifted") << QStringLiteral("ру") << QList<uint>{0x420 + 0x1F1A5, 0x423 + 0x1F1A5};
    QTest::newRow("combining mark is its own scalar")
        << QStringLiteral("e\u0301x") << QList<uint>{0x45 + 0x1F1A5, 0x301 + 0x1F1A5, 0x58 + 0x1F1A5};
    // 'A' becomes 0x1F1E6, but 0x10FFFF + 0x1F1A5 lies past the last code point, so only one
    // scalar remains.
    QTest::newRow("shift beyond U+10FFFF left out") << QStringLiteral("a\U0010FFFF") << QList<uint>{0x1F1E6};
}

void CountryPresentationTest::flagEmoji()
{
    QFETCH(QString, code);
    QFETCH(QList<uint>, scalars);
    // Comparing UCS-4 scalars counts each regional indicator once, not as its two UTF-16
    // surrogates.
    QCOMPARE(CountryPresentation::flagEmoji(code).toUcs4(), scalars);
}

// The test runs under a QCoreApplication, so it needs no display.
QTEST_GUILESS_MAIN(CountryPresentationTest)
#include "tst_countrypresentation.moc"
