#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The split-tunnel site list as the settings card edits it. The stored text
// holds entries separated by commas or line breaks; the card writes it back
// in one normal form: trimmed, lower-case entries joined by "," alone.
namespace SplitSites {

// The entries of a stored text, in order, trimmed and lower-cased; empty
// pieces are dropped, duplicates kept. A space inside an entry stays.
QStringList parse(const QString& stored);

// The stored text after adding what was typed: the input is split at commas,
// spaces and line breaks (not at tabs), and each piece not yet listed is
// appended once. Nullopt when the input holds no piece at all.
std::optional<QString> add(const QString& stored, const QString& input);

// The stored text without any entry equal to `entry`, in normal form.
QString remove(const QString& stored, const QString& entry);

} // namespace SplitSites
