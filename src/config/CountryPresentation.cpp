/*
 * Turns a free-text country into an uppercase region code, names a code in a chosen locale and
 * builds its flag. A text of two letters is taken as a code outright. Any other text is normalised
 * and looked up first in the fixed aliases, then in the name table. That table comes from the
 * generated data when its ICU version matches the running one, and is otherwise built from ICU
 * once. Naming asks CountryNameSource for the region in up to three locales in turn.
 */
#include "CountryPresentation.h"

#include "CountryNameSource.h"

#include <QByteArray>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>


namespace {

// Distance from LATIN CAPITAL LETTER A to REGIONAL INDICATOR SYMBOL LETTER A.
constexpr char32_t kRegionalIndicatorOffset = 0x1F1A5;
constexpr char32_t kLastScalar = 0x10FFFF;

// Counts the boundaries after the start, which equals the number of user-perceived characters: an
// e followed by a combining acute counts as one, and an empty text gives 0.
qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Letters of any script, combining marks included.
bool allLetters(const QString& text)
{
    for (const char32_t scalar : text.toUcs4()) {
        // Tests each scalar's ICU general category against the letter and mark masks; a digit
        // fails, so "12" is not taken as a code.
        if (!(U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK)))
            return false;
    }
    return true;
}

// Only ASCII letters and digits pass; an empty text passes too.
bool isAsciiAlphanumeric(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

// The system locale as text such as "de_DE", the second choice of display locale.
QByteArray currentLocaleName()
{
    return QLocale::system().name().toLatin1();
}

} // namespace

const CountryPresentation::Table& CountryPresentation::countryAliases()
{
    // Built once on first call. The keys are already in normalizeCountryName's form, so a key
    // normalised the same way matches them directly.
    static const Table aliases{
        {QStringLiteral("usa"), QStringLiteral("US")},
        {QStringLiteral("u s a"), QStringLiteral("US")},
        {QStringLiteral("us"), QStringLiteral("US")},
        {QStringLiteral("u s"), QStringLiteral("US")},
        {QStringLiteral("uk"), QStringLiteral("GB")},
        {QStringLiteral("u k"), QStringLiteral("GB")},
        {QStringLiteral("uae"), QStringLiteral("AE")},
        {QStringLiteral("u a e"), QStringLiteral("AE")},
        {QStringLiteral("south korea"), QStringLiteral("KR")},
        {QStringLiteral("north korea"), QStringLiteral("KP")},
        {QStringLiteral("russia"), QStringLiteral("RU")},
        {QStringLiteral("россия"), QStringLiteral("RU")},
        {QStringLiteral("сша"), QStringLiteral("US")},
        {QStringLiteral("великобритания"), QStringLiteral("GB")},
        {QStringLiteral("оаэ"), QStringLiteral("AE")},
    };
    return aliases;
}

namespace {

// The table generated at build time, when the ICU in use is the one that
// generated it; otherwise nothing, and the table is built from ICU.
std::optional<CountryPresentation::Table> generatedNameTable()
{
    const CountryNameSource::GeneratedTable& generated = CountryNameSource::generatedTable();
    // An empty generated table, or one from another ICU version, may not match what ICU answers
    // now, so the caller builds the table instead.
    if (generated.names.empty() || CountryNameSource::icuVersion() != QLatin1String(generated.icuVersion))
        return std::nullopt;

    // Each region code becomes one QString, shared by every name that refers to it.
    QList<QString> regions;
    regions.reserve(qsizetype(generated.regions.size()));
    for (const char* region : generated.regions)
        regions.append(QString::fromLatin1(region));

    CountryPresentation::Table names;
    names.reserve(qsizetype(generated.names.size()));
    // fromRawData does not copy: each key points into the generated table's storage, which must
    // outlive the returned table.
    for (const CountryNameSource::GeneratedName& name : generated.names)
        names.insert(QString::fromRawData(reinterpret_cast<const QChar*>(name.key), name.keyLength),
                     regions.at(name.region));
    return names;
}

} // namespace

const CountryPresentation::Table& CountryPresentation::countryNameToRegionCode()
{
    // The lambda runs once under the static-initialisation guard, so concurrent first readers wait
    // for a single load or build.
    static const Table names = [] {
        if (std::optional<Table> generated = generatedNameTable())
            return std::move(*generated);
        return buildCountryNameTable();
    }();
    return names;
}

std::optional<QString> CountryPresentation::regionCode(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Two letters of any script count as a code without checking that a region has it: "de " gives
    // "DE", while "12" goes on to the lookups.
    if (graphemeCount(trimmed) == 2 && allLetters(trimmed))
        return trimmed.toUpper();

    // "UK" becomes "uk", which the aliases map to GB.
    const QString key = normalizeCountryName(trimmed);
    // No region is named by an empty text; answering that here spares the
    // name table's build.
    if (key.isEmpty())
        return std::nullopt;
    // Aliases are searched first, so an alias decides a key that both hold, and a hit spares
    // building the name table.
    if (const auto alias = countryAliases().constFind(key); alias != countryAliases().constEnd())
        return alias->toUpper();
    const Table& names = countryNameToRegionCode();
    if (const auto name = names.constFind(key); name != names.constEnd())
        return name->toUpper();
    return std::nullopt;
}

std::optional<QString> CountryPresentation::localizedCountryName(const QString& code, AppLanguage language)
{
    const QString upper = code.toUpper();
    // Codes such as "U" or "USA" are refused before any locale is asked.
    if (graphemeCount(upper) != 2)
        return std::nullopt;
    // Region codes are ASCII; anything else would be parsed by ICU as part of
    // a locale identifier, and no locale names it anyway.
    if (!isAsciiAlphanumeric(upper))
        return std::nullopt;

    // The region is read from a locale identifier, so "de" becomes "en_DE".
    const QByteArray regionLocale = "en_" + upper.toLatin1();
    const QByteArray current = currentLocaleName();
    // The first non-empty answer wins. With English chosen and a German system, en_US, de_DE and
    // en_US are asked in that order, the first of them twice.
    for (const char* locale : {language == AppLanguage::ru ? "ru_RU" : "en_US", current.constData(), "en_US"}) {
        if (std::optional<QString> name = CountryNameSource::displayRegion(regionLocale, locale))
            return name;
    }
    return std::nullopt;
}

QString CountryPresentation::flagEmoji(const QString& code)
{
    const QString upper = code.toUpper();
    if (graphemeCount(upper) != 2)
        return QStringLiteral("\U0001F310");

    QList<char32_t> indicators;
    // Each scalar is moved by the offset: "US" gives U+1F1FA U+1F1F8. A scalar whose shift would
    // pass U+10FFFF is dropped, leaving fewer than two symbols. A grapheme of several scalars
    // gives one symbol per scalar.
    for (const char32_t scalar : upper.toUcs4()) {
        if (scalar <= kLastScalar - kRegionalIndicatorOffset)
            indicators.append(scalar + kRegionalIndicatorOffset);
    }
    return QString::fromUcs4(indicators.constData(), indicators.size());
}
