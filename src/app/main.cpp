// The KELO VPN desktop client: the main window, the tray item and the client
// state behind them. One client runs per settings folder: a second launch
// hands over to it and exits, and a launch that cannot make sure of that does
// not start. With --demo it runs against a local demo server with all of its
// state in one directory of its own.
#include "AppShell.h"
#include "ClientDependencies.h"
#include "Clock.h"
#include "ClientViewModel.h"
#include "CommandLine.h"
#include "PrivateDirectory.h"
#include "ExternalIPService.h"
#include "SceneGraphChoice.h"
#include "SecretStore.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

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

// The demo keeps settings, VPN store, autostart entry, notifications and
// provider sockets under its own directory, which is the user's alone as the
// app's own folders are: mode 0700 whatever the umask, and refused when
// others can reach it. The folders made in it are mode 0700 too; one that is
// there already is taken as it is (nobody else can reach it), but for the
// runtime folder, which is made private as the desktop's own is. Why it
// cannot be used, or nothing.
std::optional<QString> redirectStateTo(const QString& directory)
{
    // The desktop's sockets stay reachable when the runtime folder moves:
    // a relative Wayland display and the default session bus live there.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!runtime.isEmpty() && !wayland.isEmpty() && !wayland.startsWith(QLatin1Char('/')))
        qputenv("WAYLAND_DISPLAY", (runtime + QLatin1Char('/') + wayland).toLocal8Bit());
    if (!runtime.isEmpty() && !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
        && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(runtime + QStringLiteral("/bus")));

    const QDir root(QDir(directory).absolutePath());
    if (auto problem = preparePrivateDirectory(root.path()))
        return problem;
    for (const char* sub : {"config", "data", "cache", "run"}) {
        const QString folder = root.filePath(QString::fromLatin1(sub));
        if (QFileInfo::exists(folder))
            continue;
        if (auto problem = preparePrivateDirectory(folder))
            return problem;
    }
    const QString runtimeFolder = root.filePath(QStringLiteral("run"));
    if (!QFile::setPermissions(runtimeFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QStringLiteral("The folder %1 cannot be made private.").arg(runtimeFolder);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder));
    return std::nullopt;
}

void print(const CommandLine::Exit& exit)
{
    std::fputs(exit.text.toLocal8Bit().constData(), exit.status == 0 ? stdout : stderr);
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
    // A write past the user's file-size limit (RLIMIT_FSIZE) then fails with
    // EFBIG, which every save reports, instead of ending the app unseen.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("kelo-vpn"));
    QApplication::setApplicationVersion(QStringLiteral(KELO_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine command = CommandLine::parse(arguments);
    if (command.exit) {
        print(*command.exit);
        return command.exit->status;
    }
    if (!hasDisplay()) {
        std::fprintf(stderr, "kelo-vpn: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return kExitNoDisplay;
    }
    // Only now, with a display to show the window on, is anything made.
    if (command.demo) {
        if (const auto problem = redirectStateTo(command.stateDir)) {
            std::fprintf(stderr, "kelo-vpn: the state folder %s cannot be used: %s\n", qPrintable(command.stateDir),
                         qPrintable(*problem));
            return 1;
        }
    }

    QApplication app(argc, argv);
    // The desktop adds the display name to every window title that differs
    // from it: the demo's must read "KELO VPN (demo)" alone.
    QApplication::setApplicationDisplayName(command.demo ? QStringLiteral("KELO VPN (demo)")
                                                         : QStringLiteral("KELO VPN"));
    QApplication::setDesktopFileName(QStringLiteral("kelo-vpn"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Kelo/Ui/icons/kelo-vpn.svg")));
    // The tray keeps the app running without a window.
    QApplication::setQuitOnLastWindowClosed(false);

    // One client per settings folder: the demo's folder is its own.
    SingleInstance instance(QFileInfo(UserDefaults::defaultPath()).absolutePath());
    switch (instance.claim(SingleInstance::launchPlatformData())) {
    case SingleInstance::Claim::primary:
        // A lock this copy goes without is named, so that the user can mend it.
        if (!instance.notice().isEmpty())
            std::fprintf(stderr, "kelo-vpn: %s\n", qPrintable(instance.notice()));
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::unanswered:
        std::fprintf(stderr, "kelo-vpn: another copy is running, but %s\n", qPrintable(instance.problem()));
        return 1;
    case SingleInstance::Claim::unguarded:
        // Two copies on one settings folder would overwrite each other's
        // settings and tunnels.
        std::fprintf(stderr,
                     "kelo-vpn: cannot make sure that no other copy is running, so this one does not start. %s\n",
                     qPrintable(instance.problem()));
        return 1;
    }

    // Only the copy that stays asks the graphics stack what it renders with;
    // a launch that hands over exits without that cost.
    SceneGraphChoice::apply();

    ClientDependencies dependencies = ClientDependencies::production();
    ShellOptions options;
    options.demo = command.demo;
    if (command.demo) {
        // Nothing of the demo reaches the user's keychain or the real
        // service: the key lives in memory and every address is the server's.
        const QUrl& server = command.apiUrl;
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

    int status = 0;
    {
        AppShell shell(std::move(dependencies), std::move(options));
        if (qEnvironmentVariableIntValue("KELO_REPORT_FIRST_FRAME") == 1)
            reportFirstFrame(shell, sinceStart);
        if (closeAfterConnect)
            closeWindowOnceConnected(shell);
        QObject::connect(&instance, &SingleInstance::activationRequested, &shell, [&shell](const QVariantMap& hints) {
            // Lets a Wayland compositor give the window the focus the launch
            // asked for; Qt takes the token from the environment.
            const QString token = hints.value(QStringLiteral("activation-token")).toString();
            if (!token.isEmpty())
                qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
            shell.showMainWindow();
        });
        // A launch while this copy quits waits for it to end and starts anew,
        // rather than being shown a window that is about to go.
        QObject::connect(&shell, &AppShell::quitting, &instance, &SingleInstance::setQuitting);
        shell.start();
        status = app.exec();
    }
    // The shell's end cancels what its work still waited on (timers, replies),
    // and those waits are resumed from the event queue: let them finish, so
    // that nothing they hold outlives the app.
    QCoreApplication::sendPostedEvents();
    return status;
}
