#pragma once

// The language of the whole user interface. There is no setting of its own:
// AppStrings::language() derives it from the system's preferred languages.
enum class AppLanguage {
    ru,
    en,
};
