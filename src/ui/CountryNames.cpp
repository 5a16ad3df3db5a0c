#include "CountryNames.h"

#include "AppStrings.h"
#include "CountryPresentation.h"

namespace {

bool isLetterCode(const QString& piece)
{
    if (piece.size() != 2)
        return false;
    return std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.isLetter(); });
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
