// kelo-install-entries: writes, at install time, the installed files that
// name installed paths, once the real installation prefix is known. Paths go
// through the format's own escaping instead of text substitution, so that a
// prefix holding blanks, quotes or "%" still names the installed program; a
// path no entry can name (bytes that are not UTF-8, or a control character
// in a menu entry) is refused with exit status 1.
//
//   kelo-install-entries menu-entry <prefix> <template> <program> <output>
//     the menu entry: <template> with "@KELO_EXEC@" replaced by the Exec value
//     that starts <prefix>/<program>.
//   kelo-install-entries provider-entry <prefix> <executable> <scenario> <output>
//     the registry entry of the provider <prefix>/<executable>, scripted by
//     <prefix>/<scenario>.

#include "DesktopEntryText.h"
#include "ProviderRegistry.h"
#include "VpnError.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

const QString kExecPlaceholder = QStringLiteral("@KELO_EXEC@");

int fail(const QString& reason)
{
    std::fprintf(stderr, "kelo-install-entries: %s\n", qPrintable(reason));
    return 1;
}

// What each command takes after its name, as the messages call it.
const QStringList kMenuEntryArguments{QStringLiteral("installation prefix"), QStringLiteral("template"),
                                      QStringLiteral("program path"), QStringLiteral("output path")};
const QStringList kProviderEntryArguments{QStringLiteral("installation prefix"), QStringLiteral("executable path"),
                                          QStringLiteral("scenario path"), QStringLiteral("output path")};

// Bytes as a message can show them: printable ASCII as it is, every other
// byte (and the backslash) as a \xHH escape.
QString escaped(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f && value != '\\')
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// The entries name paths as UTF-8 text, so a path whose bytes are not UTF-8
// cannot be named: it would be read with U+FFFD in the place of the bad
// bytes, and name a path that does not exist.
std::optional<QString> notUtf8(const QStringList& names, char** arguments)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray bytes(arguments[i]);
        // Only valid UTF-8 comes back byte for byte.
        if (QString::fromUtf8(bytes).toUtf8() != bytes)
            return QStringLiteral("the %1 is not valid UTF-8, so no installed entry can name it: \"%2\"")
                .arg(names[i], escaped(bytes));
    }
    return std::nullopt;
}

QString underPrefix(const QString& prefix, const QString& relative)
{
    return prefix + QLatin1Char('/') + relative;
}

// The first control character of `text` (a line end, a tab, an escape...)
// and where it is; none when there is none.
std::optional<std::pair<QChar, qsizetype>> firstControlCharacter(const QString& text)
{
    const auto found = std::find_if(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (found == text.end())
        return std::nullopt;
    return std::pair{*found, qsizetype(found - text.begin())};
}

int writeMenuEntry(const QString& prefix, const QString& templatePath, const QString& program, const QString& output)
{
    // A desktop entry's values may hold no control character, escaped or
    // not: the desktop would refuse the entry, or start something else.
    // The character is told by its code, never written out as it is.
    for (const auto& [what, text] : {std::pair{QStringLiteral("installation prefix"), prefix},
                                     std::pair{QStringLiteral("program path"), program}}) {
        if (const auto control = firstControlCharacter(text))
            return fail(QStringLiteral("the %1 holds a control character (U+%2 at position %3), which a menu "
                                       "entry cannot name")
                            .arg(what)
                            .arg(control->first.unicode(), 4, 16, QLatin1Char('0'))
                            .arg(control->second + 1));
    }
    QFile source(templatePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(templatePath, source.errorString()));
    QString text = QString::fromUtf8(source.readAll());
    if (text.count(kExecPlaceholder) != 1)
        return fail(QStringLiteral("%1 must hold %2 once").arg(templatePath, kExecPlaceholder));
    const QString exec = DesktopEntryText::execLine(underPrefix(prefix, program));
    text.replace(kExecPlaceholder, DesktopEntryText::escapeValue(exec));

    if (const auto problem = writeFileWhole(output, text.toUtf8()))
        return fail(QStringLiteral("cannot write %1: %2").arg(output, *problem));
    return 0;
}

int writeProviderEntry(const QString& prefix, const QString& executable, const QString& scenario,
                       const QString& output)
{
    try {
        vpn::ProviderRegistry::writeEntryFile(
            output, vpn::ProviderEntry{underPrefix(prefix, executable), underPrefix(prefix, scenario), 1.0});
    } catch (const vpn::VpnError& error) {
        return fail(error.description());
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool menuEntry = arguments.size() == 5 && arguments[0] == QLatin1String("menu-entry");
    const bool providerEntry = arguments.size() == 5 && arguments[0] == QLatin1String("provider-entry");
    // Checked on the bytes as given: the arguments as text hold U+FFFD
    // where the bytes were not UTF-8.
    if (menuEntry || providerEntry) {
        if (const auto problem = notUtf8(menuEntry ? kMenuEntryArguments : kProviderEntryArguments, argv + 2))
            return fail(*problem);
    }
    if (menuEntry)
        return writeMenuEntry(arguments[1], arguments[2], arguments[3], arguments[4]);
    if (providerEntry)
        return writeProviderEntry(arguments[1], arguments[2], arguments[3], arguments[4]);
    return fail(QStringLiteral("usage: menu-entry <prefix> <template> <program> <output>\n"
                               "       provider-entry <prefix> <executable> <scenario> <output>"));
}
