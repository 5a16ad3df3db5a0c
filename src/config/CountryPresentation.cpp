#include "CountryPresentation.h"

#include <QByteArray>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <set>

namespace {

// Distance from LATIN CAPITAL LETTER A to REGIONAL INDICATOR SYMBOL LETTER A.
constexpr char32_t kRegionalIndicatorOffset = 0x1F1A5;
constexpr char32_t kLastScalar = 0x10FFFF;

// Locales asked for names besides every locale ICU lists as available.
constexpr const char* kExtraNameLocales[] = {"en_US", "ru_RU", "es_ES", "de_DE", "fr_FR", "zh_Hans", "ar"};

const UChar* utf16(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

UChar* utf16(QString& text)
{
    return reinterpret_cast<UChar*>(text.data());
}

// Runs an ICU function of the usual (source, length, destination, capacity,
// status) shape, growing the destination once when ICU asks for more room.
// Gives the source unchanged if ICU fails.
template <typename Transform>
QString icuTransform(const QString& source, Transform transform)
{
    QString result(source.size() * 2 + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = transform(utf16(source), int32_t(source.size()), utf16(result), int32_t(result.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(length);
        status = U_ZERO_ERROR;
        length = transform(utf16(source), int32_t(source.size()), utf16(result), int32_t(result.size()), &status);
    }
    if (U_FAILURE(status))
        return source;
    result.resize(length);
    return result;
}

const UNormalizer2* normalizer(const UNormalizer2* (*instance)(UErrorCode*))
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* result = instance(&status);
    return U_SUCCESS(status) ? result : nullptr;
}

QString normalize(const QString& text, const UNormalizer2* form)
{
    if (!form)
        return text;
    return icuTransform(text, [form](const UChar* src, int32_t length, UChar* dest, int32_t capacity, UErrorCode* status) {
        return unorm2_normalize(form, src, length, dest, capacity, status);
    });
}

// Full, locale-independent case folding, then diacritics dropped: the text is
// decomposed, its non-spacing marks removed and the rest recomposed (so that
// Hangul syllables and other compositions without marks come back whole).
QString foldCaseAndDiacritics(const QString& text)
{
    static const UNormalizer2* const nfd = normalizer(unorm2_getNFDInstance);
    static const UNormalizer2* const nfc = normalizer(unorm2_getNFCInstance);

    const QString folded = icuTransform(text, [](const UChar* src, int32_t length, UChar* dest, int32_t capacity, UErrorCode* status) {
        return u_strFoldCase(dest, capacity, src, length, U_FOLD_CASE_DEFAULT, status);
    });
    // ASCII has neither decompositions nor marks.
    if (std::all_of(folded.cbegin(), folded.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return folded;
    const QString decomposed = normalize(folded, nfd);

    QString bare;
    bare.reserve(decomposed.size());
    const UChar* units = utf16(decomposed);
    const int32_t length = int32_t(decomposed.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(decomposed.constData() + start, i - start);
    }
    return normalize(bare, nfc);
}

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
        if (!(U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK)))
            return false;
    }
    return true;
}

bool isAsciiAlphanumeric(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

// The name of the region in regionLocale ("en_" + code) as displayLocale
// writes it. ICU answers an unknown region, or a locale it has no data for,
// with a default-fallback warning (giving the code itself or another locale's
// name): that counts as no name, like an empty one.
std::optional<QString> displayRegion(const QByteArray& regionLocale, const char* displayLocale)
{
    QString name(64, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayCountry(regionLocale.constData(), displayLocale, utf16(name), int32_t(name.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        name.resize(length);
        status = U_ZERO_ERROR;
        length = uloc_getDisplayCountry(regionLocale.constData(), displayLocale, utf16(name), int32_t(name.size()), &status);
    }
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return std::nullopt;
    name.resize(length);
    return name;
}

QByteArray currentLocaleName()
{
    return QLocale::system().name().toLatin1();
}

} // namespace

const CountryPresentation::Table& CountryPresentation::countryAliases()
{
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

const CountryPresentation::Table& CountryPresentation::countryNameToRegionCode()
{
    static const Table names = buildCountryNameTable();
    return names;
}

CountryPresentation::Table CountryPresentation::buildCountryNameTable()
{
    std::set<QByteArray> locales;
    for (int32_t i = 0, count = uloc_countAvailable(); i < count; ++i)
        locales.insert(QByteArray(uloc_getAvailable(i)));
    for (const char* extra : kExtraNameLocales)
        locales.insert(QByteArray(extra));

    // Regions in ICU's order; a name shared by two regions ends up with the
    // later one, whatever the order of the locales.
    Table names;
    for (const char* const* region = uloc_getISOCountries(); *region; ++region) {
        const QString code = QString::fromLatin1(*region);
        names.insert(code.toLower(), code);
        const QByteArray regionLocale = QByteArray("en_") + *region;
        for (const QByteArray& locale : locales) {
            const std::optional<QString> name = displayRegion(regionLocale, locale.constData());
            if (!name)
                continue;
            const QString key = normalizeCountryName(*name);
            if (!key.isEmpty())
                names.insert(key, code);
        }
    }
    return names;
}

QString CountryPresentation::normalizeCountryName(const QString& text)
{
    QString folded = foldCaseAndDiacritics(text.trimmed());
    folded.replace(u'.', u' ').replace(u'-', u' ').replace(u'_', u' ');
    return folded.simplified();
}

std::optional<QString> CountryPresentation::regionCode(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (graphemeCount(trimmed) == 2 && allLetters(trimmed))
        return trimmed.toUpper();

    const QString key = normalizeCountryName(trimmed);
    // No region is named by an empty text; answering that here spares the
    // name table's build.
    if (key.isEmpty())
        return std::nullopt;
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
    if (graphemeCount(upper) != 2)
        return std::nullopt;
    // Region codes are ASCII; anything else would be parsed by ICU as part of
    // a locale identifier, and no locale names it anyway.
    if (!isAsciiAlphanumeric(upper))
        return std::nullopt;

    const QByteArray regionLocale = "en_" + upper.toLatin1();
    const QByteArray current = currentLocaleName();
    for (const char* locale : {language == AppLanguage::ru ? "ru_RU" : "en_US", current.constData(), "en_US"}) {
        if (std::optional<QString> name = displayRegion(regionLocale, locale))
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
    for (const char32_t scalar : upper.toUcs4()) {
        if (scalar <= kLastScalar - kRegionalIndicatorOffset)
            indicators.append(scalar + kRegionalIndicatorOffset);
    }
    return QString::fromUcs4(indicators.constData(), indicators.size());
}
