/*
 * Turns the raw argument list into a CommandLine without needing an application object: it either
 * sets exit (help, version or a usage error) or fills demo, stateDir and apiUrl. Qt's own window
 * and platform options are registered as hidden options so they are accepted here and left for
 * QApplication to read from argv. The demo settings are only checked and kept when --demo is
 * given.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Exit status of every usage error, distinct from the 0 of --help and --version.
constexpr int kExitUsage = 2;

// The options QGuiApplication and QApplication take for themselves; with a
// value, or as a switch.
const QStringList kQtOptionsWithValue{
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
    QStringLiteral("geometry"), QStringLiteral("qwindowicon"), QStringLiteral("icon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("title"), QStringLiteral("display"),
    QStringLiteral("name"), QStringLiteral("session"), QStringLiteral("style"), QStringLiteral("stylesheet"),
};
// Qt options that take no value; registered without a value name so that the next argument is not
// taken as theirs.
const QStringList kQtSwitches{
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"), QStringLiteral("sync"),
};

// For example "unexpected argument 'x'." becomes "kelo-vpn: unexpected argument 'x'.\nTry
// 'kelo-vpn --help'.\n" with status 2.
CommandLine::Exit usageError(const QString& message)
{
    return {kExitUsage, QStringLiteral("kelo-vpn: %1\nTry 'kelo-vpn --help'.\n").arg(message)};
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KELO VPN desktop client"));
    // Qt's options come with one dash; ours with one or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // addHelpOption also accepts --help-all, which is checked by name below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Run against a local demo server."));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Demo: directory for all of the app's state."),
                                         QStringLiteral("dir"));
    const QCommandLineOption apiOption(QStringLiteral("api-url"), QStringLiteral("Demo: the backend's base URL."),
                                       QStringLiteral("url"));
    parser.addOptions({demoOption, stateOption, apiOption});
    // Without these registrations parse would fail on "-style fusion" as an unknown option; their
    // values are read here and then dropped.
    for (const QString& name : kQtOptionsWithValue) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : kQtSwitches) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine command;
    // parse, unlike process, neither prints nor exits, so every outcome comes back through
    // command.exit.
    if (!parser.parse(arguments)) {
        command.exit = usageError(parser.errorText());
        return command;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object Qt cannot name the program in its
        // usage line.
        QString text = parser.helpText();
        // Swaps only the text before the first line end, the usage line, and keeps the rest of
        // Qt's help.
        text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: kelo-vpn [options]"));
        command.exit = Exit{0, text};
        return command;
    }
    if (parser.isSet(version)) {
        // The name and version come from the application attributes, so they must be set before
        // parse is called.
        command.exit = Exit{0, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                            QCoreApplication::applicationVersion())};
        return command;
    }
    // The program takes no positional arguments; only the first extra one is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        command.exit = usageError(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
        return command;
    }

    // Without --demo, any --state-dir or --api-url given is ignored.
    command.demo = parser.isSet(demoOption);
    if (!command.demo)
        return command;
    command.stateDir = parser.value(stateOption);
    command.apiUrl = QUrl(parser.value(apiOption));
    // The state folder is checked first, so a --demo with neither value reports only the missing
    // --state-dir; an --api-url such as "/path" parses as valid but has no host and is refused.
    if (command.stateDir.isEmpty())
        command.exit = usageError(QStringLiteral("--demo needs --state-dir DIR."));
    else if (!command.apiUrl.isValid() || command.apiUrl.host().isEmpty())
        command.exit = usageError(QStringLiteral("--demo needs --api-url http://127.0.0.1:PORT."));
    return command;
}
