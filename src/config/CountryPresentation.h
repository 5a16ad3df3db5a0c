#pragma once

#include "AppLanguage.h"

#include <QHash>
#include <QString>
#include <optional>

// Presentation of the countries the backend offers. The backend names them in
// free text (an ISO region code, an English or Russian name, an abbreviation
// or a dotted short form); this turns such a text into an uppercase region
// code, names the region in the UI language and builds its flag emoji.
//
// Both tables are built on first use under a thread-safe once-only guard and
// never change afterwards. Every function may be called from any thread.
class CountryPresentation {
public:
    CountryPresentation() = delete;

    // Normalised text -> region code.
    using Table = QHash<QString, QString>;

    // Fifteen fixed abbreviations and names, keys in normalised form.
    static const Table& countryAliases();

    // Lowercased region codes and the normalised names of every region in
    // every locale ICU offers, mapped to the region code. The build generates
    // it from the ICU it links, and the first read loads that in a few
    // milliseconds; only when the ICU in use is another version is it built
    // from ICU on the first read, which blocks that thread for a few tenths
    // of a second.
    static const Table& countryNameToRegionCode();

    // Builds a fresh name table from ICU on every call, without touching the
    // shared one: what the build's generator writes out, and what the first
    // read falls back to.
    static Table buildCountryNameTable();

    // Trims, folds case and diacritics, turns ".", "-" and "_" into blanks
    // and collapses runs of white space into single blanks:
    // " U.S.A. " -> "u s a", "Saint-Barthélemy" -> "saint barthelemy".
    static QString normalizeCountryName(const QString& text);

    // A trimmed text of exactly two letters (any script) is taken as a code
    // and only uppercased; anything else goes through the aliases and then
    // the name table. Absent when neither knows the text.
    static std::optional<QString> regionCode(const QString& text);

    // The region's name in Russian or English, else in the current locale,
    // else in US English; absent when the uppercased code is not exactly two
    // characters or none of those locales names it.
    static std::optional<QString> localizedCountryName(const QString& code, AppLanguage language);

    // The pair of regional indicator symbols for a two-character code (drawn
    // as the country's flag for letters A-Z); the globe U+1F310 otherwise.
    // Characters other than A-Z are shifted all the same and give other,
    // non-flag symbols.
    static QString flagEmoji(const QString& code);
};
