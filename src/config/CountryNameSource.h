#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>

// ICU's side of the country names: what the name table is built from, and
// the table as the build generated it from the same ICU. The generator links
// only the ICU part, so it does not depend on its own output.
namespace CountryNameSource {

// The name of the region in regionLocale ("en_" + code) as displayLocale
// writes it. ICU answers an unknown region, or a locale it has no data for,
// with a default-fallback warning (giving the code itself or another
// locale's name): that counts as no name, like an empty one.
std::optional<QString> displayRegion(const QByteArray& regionLocale, const char* displayLocale);

// The version of the ICU library in use, as "72.1".
QString icuVersion();

// One key of the generated name table and the index of its region code.
struct GeneratedName {
    const char16_t* key;
    int keyLength;
    int region;
};

// The name table generated at build time (keys sorted), the region codes it
// refers to and the ICU version it was generated with.
struct GeneratedTable {
    const char* icuVersion;
    std::span<const char* const> regions;
    std::span<const GeneratedName> names;
};
const GeneratedTable& generatedTable();

} // namespace CountryNameSource
