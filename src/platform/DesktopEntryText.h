#pragma once

#include <QString>

#include <optional>

// The text rules of freedesktop.org desktop entries that the app's own
// entries need: the escapes of a string value, and the quoting of the Exec
// key's program. Both the autostart entry and the installed menu entry are
// written with them, so that a program path holding blanks, quotes or "%"
// starts that very program.
namespace DesktopEntryText {

// A string value as written after "Key=": backslash, line end, tab and
// carriage return escaped.
QString escapeValue(const QString& value);
// Undoes escapeValue(). Unknown escapes keep their backslash, so Exec's own
// quoting (\" \` \$) survives for programOfExec().
QString unescapeValue(const QString& raw);

// The Exec value (before escapeValue()) that runs `program` with no
// arguments: quoted when it holds a reserved character, with "%" doubled.
QString execLine(const QString& program);
// The program an unescaped Exec value runs; nothing when it names none or
// its quote is not closed.
std::optional<QString> programOfExec(const QString& exec);

} // namespace DesktopEntryText
