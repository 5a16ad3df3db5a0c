/*
 * Converts between strings and the text of desktop entry values: escapeValue and unescapeValue
 * handle a value's backslash escapes, execLine turns a program path into an Exec value that runs
 * it, and programOfExec reads that path back from an already unescaped Exec value.
 */
#include "DesktopEntryText.h"

#include <algorithm>

namespace DesktopEntryText {

QString escapeValue(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString unescapeValue(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // Unknown escapes keep both characters, so "\$" stays "\$" for programOfExec to read.
        default: out += c; out += next; break;
        }
    }
    return out;
}

QString execLine(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString line = program;
    // Quoting is added only when needed: "/opt/My App/run" becomes "\"/opt/My App/run\"", and
    // "/usr/bin/app" is left bare.
    if (std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); })) {
        line.clear();
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                line += QLatin1Char('\\');
            line += c;
        }
        line = QLatin1Char('"') + line + QLatin1Char('"');
    }
    // Percent is doubled after quoting, inside or outside the quotes, so "a%b" becomes "a%%b".
    return line.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

std::optional<QString> programOfExec(const QString& exec)
{
    qsizetype i = 0;
    while (i < exec.size() && exec[i].isSpace())
        ++i;
    QString program;
    if (i < exec.size() && exec[i] == QLatin1Char('"')) {
        static const QString escapable = QStringLiteral("\"`$\\");
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            const QChar c = exec[i];
            // Inside quotes only these four characters are escaped; any other backslash is kept as
            // a literal character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && escapable.contains(exec[i + 1])) {
                program += exec[++i];
            } else if (c == QLatin1Char('"')) {
                closed = true;
                break;
            } else {
                program += c;
            }
        }
        if (!closed)
            return std::nullopt;
    } else {
        // Without a quote, the program runs to the first blank and any arguments are ignored.
        while (i < exec.size() && !exec[i].isSpace())
            program += exec[i++];
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // An Exec value of only blanks, or a pair of empty quotes, names no program.
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

} // namespace DesktopEntryText
