#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the command line asks for, read before anything else happens (no
// display, no application object, nothing on disk), so that --help and
// --version answer anywhere and a mistake is reported before the app starts.
struct CommandLine {
    bool demo = false;
    QString stateDir;
    QUrl apiUrl;

    // Set when the process should end at once: the text to print (on
    // standard output for exit status 0, on standard error otherwise).
    struct Exit {
        int status = 0;
        QString text;
    };
    std::optional<Exit> exit;

    // `arguments` includes the program name first. Qt's own options
    // (-platform, -style, ...) are accepted and left to the application.
    static CommandLine parse(const QStringList& arguments);
};
