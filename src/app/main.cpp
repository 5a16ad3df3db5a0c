// The KELO VPN desktop client: the main window, the tray item and the client
// state behind them. With --demo it runs against a local demo server with all
// of its state in one directory of its own.
#include "AppShell.h"
#include "ClientDependencies.h"
#include "Clock.h"
#include "ClientViewModel.h"
#include "ExternalIPService.h"
#include "SceneGraphChoice.h"
#include "SecretStore.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kelo_UiPlugin)

namespace {

constexpr int kExitNoDisplay = 3;

// Whether a windowing system can be reached; QApplication aborts without one.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// The option value of `name` given as "--name value" or "--name=value", read
// before QApplication exists (the demo's directories must be set first).
QString earlyOption(int argc, char** argv, const char* name)
{
    const QByteArray flag = QByteArray("--") + name;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == flag && i + 1 < argc)
            return QString::fromLocal8Bit(argv[i + 1]);
        if (arg.startsWith(flag + '='))
            return QString::fromLocal8Bit(arg.mid(flag.size() + 1));
    }
    return {};
}

bool hasFlag(int argc, char** argv, const char* name)
{
    const QByteArray flag = QByteArray("--") + name;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == flag)
            return true;
    }
    return false;
}

// The demo keeps settings, VPN store, autostart entry, notifications and
// provider sockets under its own directory.
void redirectStateTo(const QString& directory)
{
    const QDir root(directory);
    for (const char* sub : {"config", "data", "cache", "run"})
        root.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toLocal8Bit());
}

// Measurement hooks of the benchmarks, off unless their variable is set:
// KELO_REPORT_FIRST_FRAME=1 prints when the first window frame is on screen;
// KELO_CLOSE_WINDOW_AFTER_CONNECT=1 closes the window once the tunnel is up
// and keeps the app running without it, as a tray host would; in demo mode,
// KELO_DEMO_SPEED_UP=N runs the client's clock N times faster (the demo's
// provider must be registered with the same speed-up), for soaks that cover
// hours in minutes.
void reportFirstFrame(AppShell& shell, QElapsedTimer sinceStart)
{
    QObject::connect(&shell, &AppShell::windowCreated, &shell, [sinceStart](QQuickWindow* window) {
        static std::atomic_flag reported;
        // frameSwapped comes from the render thread, once per frame.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [sinceStart] {
                if (!reported.test_and_set())
                    std::fprintf(stderr, "kelo-vpn: first frame %lld ms after main\n", sinceStart.elapsed());
            },
            Qt::DirectConnection);
    });
}

void closeWindowOnceConnected(AppShell& shell)
{
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = QObject::connect(&shell.viewModel(), &ClientViewModel::tunnelStatusChanged, &shell, [&shell, watch] {
        if (!shell.viewModel().tunnelStatus().connected || !shell.window())
            return;
        QObject::disconnect(*watch);
        shell.window()->close();
        std::fprintf(stderr, "kelo-vpn: window closed with the tunnel up\n");
    });
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const bool demo = hasFlag(argc, argv, "demo");
    if (demo) {
        const QString stateDir = earlyOption(argc, argv, "state-dir");
        if (stateDir.isEmpty()) {
            std::fprintf(stderr, "kelo-vpn: --demo needs --state-dir DIR\n");
            return 2;
        }
        redirectStateTo(stateDir);
    }
    if (!hasDisplay()) {
        std::fprintf(stderr, "kelo-vpn: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return kExitNoDisplay;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelo-vpn"));
    // The desktop adds the display name to every window title that differs
    // from it: the demo's must read "KELO VPN (demo)" alone.
    QApplication::setApplicationDisplayName(demo ? QStringLiteral("KELO VPN (demo)") : QStringLiteral("KELO VPN"));
    QApplication::setDesktopFileName(QStringLiteral("kelo-vpn"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Kelo/Ui/icons/kelo-vpn.svg")));
    // The tray keeps the app running without a window.
    QApplication::setQuitOnLastWindowClosed(false);
    SceneGraphChoice::apply();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KELO VPN desktop client"));
    parser.addHelpOption();
    const QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Run against a local demo server."));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Demo: directory for all of the app's state."),
                                         QStringLiteral("dir"));
    const QCommandLineOption apiOption(QStringLiteral("api-url"), QStringLiteral("Demo: the backend's base URL."),
                                       QStringLiteral("url"));
    parser.addOptions({demoOption, stateOption, apiOption});
    parser.process(app);

    ClientDependencies dependencies = ClientDependencies::production();
    ShellOptions options;
    options.demo = demo;
    if (demo) {
        const QUrl server(parser.value(apiOption));
        if (!server.isValid() || server.host().isEmpty()) {
            std::fprintf(stderr, "kelo-vpn: --demo needs --api-url http://127.0.0.1:PORT\n");
            return 2;
        }
        // Nothing of the demo reaches the user's keychain or the real
        // service: the key lives in memory and every address is the server's.
        dependencies.secrets = std::make_shared<InMemorySecretStore>();
        if (const double speedUp = qEnvironmentVariable("KELO_DEMO_SPEED_UP").toDouble(); speedUp > 0)
            dependencies.clock = std::make_shared<ScaledClock>(speedUp);
        dependencies.defaults->set(QStringLiteral("api_url"), server.toString());
        ExternalIPService::setEndpointsForTesting({server.resolved(QUrl(QStringLiteral("/ip")))});
        QUrl website = server;
        website.setPath(QStringLiteral("/"));
        options.links.website = website;
    }

    const bool closeAfterConnect = qEnvironmentVariableIntValue("KELO_CLOSE_WINDOW_AFTER_CONNECT") == 1;
    if (closeAfterConnect)
        options.trayHost = true;

    AppShell shell(std::move(dependencies), std::move(options));
    if (qEnvironmentVariableIntValue("KELO_REPORT_FIRST_FRAME") == 1)
        reportFirstFrame(shell, sinceStart);
    if (closeAfterConnect)
        closeWindowOnceConnected(shell);
    shell.start();
    return app.exec();
}
