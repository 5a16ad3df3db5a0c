#include "CountryNames.h"

#include "AppStrings.h"
#include "CountryPresentation.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Two user-perceived characters whose code points are all letters: "DE",
// "ru", or two letters outside the basic plane. A letter with a combining
// mark is two characters' worth of code points but not all letters.
bool isLetterCode(const QString& piece)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        ++count;
    if (count != 2)
        return false;
    const QList<uint> scalars = piece.toUcs4();
    return std::all_of(scalars.cbegin(), scalars.cend(), [](uint scalar) { return QChar::isLetter(char32_t(scalar)); });
}

} // namespace

QString CountryNames::display(const QString& country)
{
    const QString trimmed = country.trimmed();
    if (trimmed.isEmpty())
        return trimmed;

    const qsizetype space = std::find_if(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); })
                            - trimmed.begin();
    if (space < trimmed.size()) {
        const QString code = trimmed.left(space);
        const QString name = trimmed.mid(space + 1).trimmed();
        if (isLetterCode(code) && !name.isEmpty())
            return name;
    }

    if (const auto code = CountryPresentation::regionCode(trimmed)) {
        if (const auto name = CountryPresentation::localizedCountryName(*code, AppStrings::language()))
            return *name;
    }
    return trimmed;
}

QString CountryNames::flag(const QString& country)
{
    const QString normalized = CountryPresentation::normalizeCountryName(display(country));
    auto code = CountryPresentation::countryAliases().value(normalized);
    if (code.isEmpty())
        code = CountryPresentation::countryNameToRegionCode().value(normalized);
    return CountryPresentation::flagEmoji(code);
}
