#pragma once

#include <QStringList>
#include <optional>

// The system's ordered list of preferred UI languages. Read anew on every
// call: a change of LANGUAGE/LC_ALL/LANG or of the override shows at once.
class PreferredLanguages {
public:
    static QStringList list();

    // Replaces the system's list for this process; nothing restores it.
    static void setOverride(std::optional<QStringList> languages);
};
