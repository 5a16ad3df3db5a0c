#include "CountryNameSource.h"

#include "CountryPresentation.h"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <set>

namespace {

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

} // namespace

std::optional<QString> CountryNameSource::displayRegion(const QByteArray& regionLocale, const char* displayLocale)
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

QString CountryNameSource::icuVersion()
{
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return QString::fromLatin1(text);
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
            const std::optional<QString> name = CountryNameSource::displayRegion(regionLocale, locale.constData());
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

