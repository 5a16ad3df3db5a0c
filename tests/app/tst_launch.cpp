// The program as the desktop starts it: real kelo-vpn processes on the test's
// X display and on a session bus of the test's own (never the user's, and no
// other test's). One client runs per settings folder and a second launch
// brings its window back, or, where it cannot reach the running client, says
// that one runs and exits; a launch that cannot make sure no other copy runs
// does not start; a tray that comes late keeps the app without its
// window; the termination signals end it as Quit does, after ending a
// connect under way, and also on a full disk; the command line answers
// without a display.
#include "ClosedPort.h"
#include "DemoFolder.h"
#include "DemoAccount.h"
#include "DiskFaults.h"
#include "EndToEndRig.h"
#include "FakeBackend.h"
#include "FakeTrayWatcher.h"
#include "PrivateBus.h"
#include "SingleInstance.h"
#include "UserDefaults.h"
#include "X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kAppLimitMs = 30'000;
constexpr int kExitLimitMs = 15'000;
// How long the app may take to exit after a quit during a connect: the 5 s
// it gives the connect to end, and a second.
constexpr qint64 kQuitDuringConnectMs = 6'000;
const QString kDemoTitle = QStringLiteral("KELO VPN (demo)");
const QString kTitle = QStringLiteral("KELO VPN");

QString programPath()
{
    return QStringLiteral(KELO_APP_EXECUTABLE);
}

qsizetype requestsTo(const FakeBackend& backend, const QByteArray& path)
{
    const QList<FakeBackend::Request> requests = backend.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&path](const FakeBackend::Request& request) { return request.path() == path; });
}

} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DemoFolder> m_demo;
    std::unique_ptr<PrivateBus> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_launched;
    QString m_apiUrl;

    QString path(const QString& relative) const { return m_demo->path(relative); }
    QString demoState() const { return m_demo->state(); }
    QStringList demoArguments() const
    {
        return {QStringLiteral("--demo"), QStringLiteral("--state-dir"), demoState(), QStringLiteral("--api-url"),
                m_apiUrl};
    }

    // The environment of a launch from the desktop: the test's display and
    // bus, and home and XDG folders of this test function alone.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("home/run")));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        return environment;
    }

    // A launch with no session bus to reach.
    QProcessEnvironment withoutSessionBus(QProcessEnvironment environment) const
    {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
        return environment;
    }

    // A launch with no session bus and no runtime folder set, as from a
    // plain login shell, whose runtime folder in the temporary folder
    // another user has made first. Nothing where a folder cannot be given to
    // another user (that needs root).
    std::optional<QProcessEnvironment> withRuntimeFolderOfAnotherUser() const
    {
        QProcessEnvironment environment = withoutSessionBus(this->environment());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        const QString runtime = path(QStringLiteral("tmp/kelo-vpn-%1").arg(::getuid()));
        if (!QDir().mkpath(runtime) || ::chown(QFile::encodeName(runtime).constData(), 65534, 65534) != 0)
            return std::nullopt;
        return environment;
    }

    QProcess& launch(const QStringList& arguments, QProcessEnvironment environment)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(programPath(), arguments);
        m_launched.push_back(std::move(process));
        return *m_launched.back();
    }
    QProcess& launch(const QStringList& arguments) { return launch(arguments, environment()); }

    // A launch that should hand over and end at once, with status 0 and
    // nothing printed.
    static bool handsOver(QProcess& process)
    {
        if (!process.waitForFinished(kExitLimitMs))
            return false;
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        if (!output.isEmpty())
            qWarning().noquote() << "second launch said:" << output;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && output.isEmpty();
    }

    // Minimises the app's window as a window manager would, once the window
    // is on screen and drawn (the app reports its first frame when asked)
    // and the app has stopped bringing it forward (it does so again 0.2 s
    // after showing it).
    static bool minimiseOnceSettled(X11Windows& x11, QProcess& app)
    {
        QByteArray printed;
        const bool drawn = QTest::qWaitFor(
            [&] {
                printed += app.readAllStandardError();
                return printed.contains("first frame");
            },
            kAppLimitMs);
        QTest::qWait(500);
        x11.minimise(x11.find(kDemoTitle));
        return drawn;
    }
    static QProcessEnvironment reportingFirstFrame(QProcessEnvironment environment)
    {
        environment.insert(QStringLiteral("KELO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        return environment;
    }

    // The launches on a display run in the Xvfb variant only, where the
    // test's own platform is xcb; the plain run (also under the sanitizers)
    // covers the command line.
    static bool onX11(const X11Windows& x11)
    {
        return qgetenv("QT_QPA_PLATFORM") == "xcb" && x11.isConnected();
    }

    static bool running(const QProcess& process) { return process.state() == QProcess::Running; }

    static QString demoInstanceName(const QString& stateDir)
    {
        return SingleInstance(stateDir + QStringLiteral("/config/kelo-vpn")).busName();
    }

    QString demoSettingsPath() const { return m_demo->settingsPath(); }

    // Registers the stand-in provider with a scenario that logs the requests
    // it receives.
    bool installDemoProvider(QJsonObject scenario) const
    {
        scenario.insert(QStringLiteral("log"), path(QStringLiteral("provider.log")));
        return m_demo->installProvider(scenario);
    }

    // Launches the demo signed in with auto-connect, so that it connects to
    // the Netherlands as it starts.
    QProcess& launchConnectingOnStart(const FakeBackend& backend)
    {
        UserDefaults(demoSettingsPath())
            .update({{"api_key", DemoAccount::kDemoKey},
                     {"selected_country", "nl"},
                     {"auto_connect_last_location_on_launch", true}});
        return launch({QStringLiteral("--demo"), QStringLiteral("--state-dir"), demoState(),
                       QStringLiteral("--api-url"), backend.baseUrl().toString()});
    }

    QStringList providerRequests() const
    {
        QFile log(path(QStringLiteral("provider.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                             : QStringList();
    }

    // What the demo's providers last reported, by their status files.
    QStringList demoProviderStatuses() const
    {
        QStringList statuses;
        const QDir runtime(m_demo->runtime());
        for (const QString& name : runtime.entryList({QStringLiteral("*.status")}, QDir::Files)) {
            QFile file(runtime.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                statuses.append(QString::fromUtf8(file.readAll().trimmed()));
        }
        return statuses;
    }

    QList<qint64> runningDemoProviders() const { return m_demo->runningProviders().keys(); }

private Q_SLOTS:
    void init()
    {
        m_demo = std::make_unique<DemoFolder>();
        QVERIFY(m_demo->isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/run"))));
        QFile::setPermissions(path(QStringLiteral("home/run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->start());
        m_apiUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort());
    }

    void cleanup()
    {
        for (const auto& process : m_launched) {
            process->kill();
            process->waitForFinished();
        }
        m_launched.clear();
        for (const qint64 pid : runningDemoProviders())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_bus.reset();
        m_demo.reset();
    }

    void commandLineWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output"); // what stdout (status 0) or stderr holds
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--state-dir <dir>";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "kelo-vpn 0.";
        QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << "Unknown option 'colour'";
        QTest::newRow("stray argument") << QStringList{"extra"} << 2 << "unexpected argument 'extra'";
        QTest::newRow("demo without a state folder") << QStringList{"--demo"} << 2 << "--state-dir";
        QTest::newRow("no display") << QStringList{} << 3 << "no display";
    }
    void commandLineWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QProcessEnvironment environment = this->environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess& process = launch(arguments, environment);
        QVERIFY(process.waitForFinished(kExitLimitMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QString printed =
            QString::fromLocal8Bit(status == 0 ? process.readAllStandardOutput() : process.readAllStandardError());
        QVERIFY2(printed.contains(output), qPrintable(printed));
    }

    // Nothing is made on disk before the app knows it can show a window.
    void noDisplayLeavesTheStateFolderEmpty()
    {
        QVERIFY(QDir().mkpath(demoState()));
        QProcessEnvironment environment = this->environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess& process = launch(demoArguments(), environment);
        QVERIFY(process.waitForFinished(kExitLimitMs));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(QDir(demoState()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void secondLaunchShowsTheFirstWindow()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& first = launch(demoArguments());
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        QVERIFY(m_bus->isOwned(demoInstanceName(demoState())));

        QVERIFY(handsOver(launch(demoArguments())));
        QVERIFY(running(first));
        QVERIFY(x11.isShown(kDemoTitle));
        // A normal start prints nothing.
        QCOMPARE(first.readAllStandardError(), QByteArray());
    }

    void secondLaunchRestoresAMinimisedWindow()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& first = launch(demoArguments(), reportingFirstFrame(environment()));
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        QVERIFY(m_bus->isOwned(demoInstanceName(demoState())));
        QVERIFY(minimiseOnceSettled(x11, first));
        QVERIFY(QTest::qWaitFor([&] { return !x11.isShown(kDemoTitle); }, kAppLimitMs));

        QVERIFY(handsOver(launch(demoArguments())));
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        QVERIFY(running(first));
    }

    // Started before the panel: once the tray appears the icon registers
    // with it, closing the window leaves the app running, and the next
    // launch opens a new window in it.
    void trayThatComesLateKeepsTheAppForTheNextLaunch()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& first = launch(demoArguments());
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        FakeTrayWatcher tray(m_bus->address());
        QVERIFY(tray.start());
        QVERIFY(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, kAppLimitMs));

        x11.requestClose(x11.find(kDemoTitle));
        QVERIFY(QTest::qWaitFor([&] { return x11.find(kDemoTitle) == XCB_WINDOW_NONE; }, kAppLimitMs));
        QTest::qWait(300);
        QVERIFY(running(first));

        QVERIFY(handsOver(launch(demoArguments())));
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        QVERIFY(running(first));
    }

    void withoutTrayClosingTheWindowQuits()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& first = launch(demoArguments());
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        x11.requestClose(x11.find(kDemoTitle));
        QVERIFY(first.waitForFinished(kExitLimitMs));
        QCOMPARE(first.exitCode(), 0);
    }

    void demoAndRealInstanceStayApart()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& real = launch({});
        QProcess& demo = launch(demoArguments());
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kTitle) && x11.isShown(kDemoTitle); }, kAppLimitMs));
        const QString realName = SingleInstance(path(QStringLiteral("home/config/kelo-vpn"))).busName();
        QVERIFY(realName != demoInstanceName(demoState()));
        QVERIFY(m_bus->isOwned(realName));
        QVERIFY(m_bus->isOwned(demoInstanceName(demoState())));

        QVERIFY(handsOver(launch({})));
        QVERIFY(handsOver(launch(demoArguments())));
        QVERIFY(running(real));
        QVERIFY(running(demo));
    }

    // A launch that cannot reach the running client, as its runtime folder
    // belongs to another user who made it first or as it has no session bus
    // where the client has one, says that another copy runs and exits
    // instead of running a second copy on the same settings.
    void launchThatCannotReachTheRunningCopyDoesNotStart_data()
    {
        QTest::addColumn<bool>("firstOnTheBus");
        QTest::newRow("no bus, runtime folder of another user") << false;
        QTest::newRow("first on the bus, second without a bus") << true;
    }
    void launchThatCannotReachTheRunningCopyDoesNotStart()
    {
        QFETCH(bool, firstOnTheBus);
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        const std::optional<QProcessEnvironment> cutOff = withRuntimeFolderOfAnotherUser();
        if (!cutOff)
            QSKIP("a folder cannot be given to another user here (needs root)");
        QProcess& first = launch({}, firstOnTheBus ? environment() : *cutOff);
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kTitle); }, kAppLimitMs));

        QProcess& second = launch({}, firstOnTheBus ? withoutSessionBus(environment()) : *cutOff);
        QVERIFY(second.waitForFinished(kExitLimitMs));
        const QString printed = QString::fromLocal8Bit(second.readAllStandardError());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(printed.contains(QLatin1String("another copy is running")), qPrintable(printed));
        QVERIFY(running(first));
    }

    // Where neither a bus, nor the runtime folder, nor the settings folder's
    // lock can be used, the launch does not start and says why, naming what
    // it could not use. No display is needed to learn that.
    void launchWithoutAnyGuardDoesNotStart()
    {
        std::optional<QProcessEnvironment> environment = withRuntimeFolderOfAnotherUser();
        if (!environment)
            QSKIP("a folder cannot be given to another user here (needs root)");
        environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString settings = path(QStringLiteral("home/config/kelo-vpn"));
        QVERIFY(QDir().mkpath(settings));
        QVERIFY(QFile::setPermissions(settings,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString lock = SingleInstance(settings).settingsLockPath();
        QVERIFY(QFile(lock).open(QIODevice::WriteOnly));
        QVERIFY(::chown(QFile::encodeName(lock).constData(), 65534, 65534) == 0);

        QProcess& app = launch({}, *environment);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        const QString printed = QString::fromLocal8Bit(app.readAllStandardError());
        QCOMPARE(app.exitCode(), 1);
        for (const QString& named : {QStringLiteral("does not start"),
                                     path(QStringLiteral("tmp/kelo-vpn-%1").arg(::getuid())), lock})
            QVERIFY2(printed.contains(named), qPrintable(printed));
    }

    // Without a session bus the running instance listens on a socket in the
    // private runtime folder. A launch's activation token too long to be real
    // is left out of its request, which would be too long to be taken.
    void socketWithoutSessionBus()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
        QProcess& first = launch(demoArguments(), reportingFirstFrame(environment));
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        const QString socket =
            demoState() + QStringLiteral("/run/kelo-vpn/") + demoInstanceName(demoState()) + QStringLiteral(".sock");
        QVERIFY(QFile::exists(socket));
        QVERIFY(minimiseOnceSettled(x11, first));
        QVERIFY(QTest::qWaitFor([&] { return !x11.isShown(kDemoTitle); }, kAppLimitMs));

        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString(5'000, u't'));
        QVERIFY(handsOver(launch(demoArguments(), environment)));
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        QVERIFY(running(first));
    }

    void terminationSignalsEndTheAppAsQuitDoes_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalsEndTheAppAsQuitDoes()
    {
        QFETCH(int, signalNumber);
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        QProcess& app = launch(demoArguments());
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        const QString settings = demoState() + QStringLiteral("/config/kelo-vpn/settings.json");
        QFile::remove(settings);
        QVERIFY(::kill(static_cast<pid_t>(app.processId()), signalNumber) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(QFile::exists(settings));
    }

    // The disk fills up while the app runs: the save at quit keeps the
    // settings file as it was, and since no window is left to tell it in,
    // the app says why on stderr.
    void fullDiskAtQuitKeepsTheSettingsAndSaysSo()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("No tmpfs can be mounted here: that needs CAP_SYS_ADMIN.");
        const QString state = disk.filePath(QStringLiteral("demo"));
        QProcess& app = launch({QStringLiteral("--demo"), QStringLiteral("--state-dir"), state,
                                QStringLiteral("--api-url"), m_apiUrl});
        QVERIFY(QTest::qWaitFor([&] { return x11.isShown(kDemoTitle); }, kAppLimitMs));
        const QString settings = state + QStringLiteral("/config/kelo-vpn/settings.json");
        const QByteArray before = contentsOf(settings);
        QVERIFY(before.startsWith('{'));

        QVERIFY(disk.fill());
        QVERIFY(::kill(static_cast<pid_t>(app.processId()), SIGTERM) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(contentsOf(settings), before);
        const QString printed = QString::fromLocal8Bit(app.readAllStandardError());
        const QString expected = QStringLiteral("The settings could not be saved: %1 (%2).")
                                     .arg(settings, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QVERIFY2(printed.contains(expected), qPrintable(printed));
    }

    // Signed in with auto-connect, the app is ended while its connect is
    // under way: it first stops the backend session the connect started and
    // the tunnel it launched, and forgets both, then exits. A tunnel that is
    // already up stays up with its session, for the next start to take over.
    void terminationDuringConnect_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("session started") << "session";
        QTest::newRow("provider connecting") << "connecting";
        QTest::newRow("connected") << "connected";
    }
    void terminationDuringConnect()
    {
        QFETCH(QString, phase);
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        const bool comesUp = phase == QLatin1String("connected");
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        QVERIFY(installDemoProvider({{"connectAfterMs", comesUp ? QJsonValue(0) : QJsonValue(QJsonValue::Null)}}));
        QProcess& app = launchConnectingOnStart(backend);
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (phase == QLatin1String("session"))
                    return requestsTo(backend, "/api/client/start") == 1;
                if (phase == QLatin1String("connecting"))
                    return providerRequests().contains(QStringLiteral("start"));
                return UserDefaults(demoSettingsPath()).boolean(QStringLiteral("vpn_expected_connected"));
            },
            kAppLimitMs));
        QElapsedTimer quitting;
        quitting.start();
        QVERIFY(::kill(static_cast<pid_t>(app.processId()), SIGTERM) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        qInfo("SIGTERM to exit: %lld ms", quitting.elapsed());
        QVERIFY(quitting.elapsed() < kQuitDuringConnectMs);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const UserDefaults settings(demoSettingsPath());
        if (comesUp) {
            QCOMPARE(requestsTo(backend, "/api/client/stop"), 0);
            QCOMPARE(runningDemoProviders().size(), 1);
            QVERIFY(!providerRequests().contains(QStringLiteral("stop")));
            QVERIFY(settings.string(QStringLiteral("device_code")).has_value());
            QVERIFY(settings.boolean(QStringLiteral("vpn_expected_connected")));
            return;
        }
        QCOMPARE(requestsTo(backend, "/api/client/stop"), 1);
        QCOMPARE(settings.string(QStringLiteral("device_code")), std::nullopt);
        QVERIFY(!settings.boolean(QStringLiteral("vpn_expected_connected")));
        // The provider reads the stop in its own time, maybe after the app
        // is gone.
        if (phase == QLatin1String("connecting"))
            QVERIFY(QTest::qWaitFor([&] { return providerRequests().contains(QStringLiteral("stop")); }, kExitLimitMs));
        else
            QVERIFY(!providerRequests().contains(QStringLiteral("stop")));
        QVERIFY(QTest::qWaitFor([&] { return runningDemoProviders().isEmpty(); }, kExitLimitMs));
    }

    // A provider that takes its time to read: the app ended during a connect
    // waits until the provider has the stop, rather than leaving it a
    // request from a socket that is gone, which it may never read.
    void terminationWaitsForTheProviderToTakeTheStop()
    {
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        QVERIFY(installDemoProvider({{"connectAfterMs", QJsonValue::Null}}));
        QProcess& app = launchConnectingOnStart(backend);
        QVERIFY(QTest::qWaitFor([&] { return demoProviderStatuses() == QStringList{QStringLiteral("connecting")}; },
                                kAppLimitMs));
        const QList<qint64> providers = runningDemoProviders();
        QCOMPARE(providers.size(), 1);
        const auto provider = static_cast<pid_t>(providers.first());

        QVERIFY(::kill(provider, SIGSTOP) == 0);
        QVERIFY(::kill(static_cast<pid_t>(app.processId()), SIGTERM) == 0);
        // The app waits for the provider's answer, so it is still there.
        QVERIFY(!app.waitForFinished(1000));
        QVERIFY(::kill(provider, SIGCONT) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(requestsTo(backend, "/api/client/stop"), 1);
        QVERIFY(QTest::qWaitFor([&] { return runningDemoProviders().isEmpty(); }, kExitLimitMs));
        QVERIFY(providerRequests().contains(QStringLiteral("stop")));
    }

    // A quit does not wait for the step in flight: it stops the backend
    // session as soon as its code is known and the provider at once, and
    // cuts short what has not ended within 5 s. The app is gone within a
    // second more, and no provider is left, whichever step was slow: the
    // provider's start, a provider that no longer reads (SIGSTOP), or the
    // backend's session start (answered within the 5 s or after them, when
    // the session's code is never known and nothing can be stopped).
    void quitEndsAConnectAtAnyStep_data()
    {
        QTest::addColumn<QString>("slow");
        QTest::addColumn<int>("sessionStartMs"); // how long the backend takes to start a session
        QTest::addColumn<bool>("sessionKnown");
        QTest::addColumn<qint64>("fewestMs"); // from SIGTERM to exit
        QTest::newRow("provider's start") << "start" << 0 << true << qint64(0);
        QTest::newRow("provider stopped") << "frozen" << 0 << true << qint64(4'500);
        QTest::newRow("session start, answered within the limit") << "backend" << 2'000 << true << qint64(1'500);
        QTest::newRow("session start, answered after the limit") << "backend" << 8'000 << false << qint64(4'500);
    }
    void quitEndsAConnectAtAnyStep()
    {
        QFETCH(QString, slow);
        QFETCH(int, sessionStartMs);
        QFETCH(bool, sessionKnown);
        QFETCH(qint64, fewestMs);
        X11Windows x11;
        if (!onX11(x11))
            QSKIP("runs in the Xvfb variant (tst_launch_xcb)");
        FakeBackend backend;
        const FakeBackend::Handler demo = DemoAccount::handler();
        backend.setHandler([demo, sessionStartMs](const FakeBackend::Request& request) {
            FakeBackend::Reply reply = demo(request);
            if (request.path() == "/api/client/start")
                reply.delay = std::chrono::milliseconds(sessionStartMs);
            return reply;
        });
        QJsonObject scenario{{"connectAfterMs", slow == QLatin1String("frozen") ? QJsonValue(QJsonValue::Null) : 0}};
        if (slow == QLatin1String("start"))
            scenario.insert(QStringLiteral("startDelayMs"), 12'000);
        QVERIFY(installDemoProvider(scenario));
        QProcess& app = launchConnectingOnStart(backend);

        qint64 provider = 0;
        if (slow == QLatin1String("backend")) {
            QVERIFY(QTest::qWaitFor([&] { return requestsTo(backend, "/api/client/start") == 1; }, kAppLimitMs));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return providerRequests().contains(QStringLiteral("start")); }, kAppLimitMs));
            if (slow == QLatin1String("frozen"))
                QVERIFY(QTest::qWaitFor([&] { return demoProviderStatuses() == QStringList{"connecting"}; }, kAppLimitMs));
            QCOMPARE(runningDemoProviders().size(), 1);
            provider = runningDemoProviders().first();
            if (slow == QLatin1String("frozen"))
                QVERIFY(::kill(static_cast<pid_t>(provider), SIGSTOP) == 0);
            else
                QTest::qWait(500);
        }
        QElapsedTimer quitting;
        quitting.start();
        QVERIFY(::kill(static_cast<pid_t>(app.processId()), SIGTERM) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        const qint64 tookMs = quitting.elapsed();
        qInfo("SIGTERM to exit: %lld ms", tookMs);
        QVERIFY2(tookMs >= fewestMs && tookMs < kQuitDuringConnectMs, qPrintable(QString::number(tookMs)));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        QCOMPARE(requestsTo(backend, "/api/client/stop"), sessionKnown ? 1 : 0);
        const UserDefaults settings(demoSettingsPath());
        QCOMPARE(settings.string(QStringLiteral("device_code")), std::nullopt);
        QVERIFY(!settings.boolean(QStringLiteral("vpn_expected_connected")));
        if (provider != 0)
            QVERIFY(QTest::qWaitFor([&] { return !EndToEndRig::isRunning(provider); }, 2'000));
        QCOMPARE(runningDemoProviders(), QList<qint64>{});
        QVERIFY(!demoProviderStatuses().contains(QStringLiteral("connected")));
        if (slow == QLatin1String("backend"))
            QCOMPARE(providerRequests(), QStringList{});

        // What the layer keeps of a provider it ended is consistent: the next
        // launch connects with a new one.
        if (slow == QLatin1String("frozen")) {
            QVERIFY(installDemoProvider({{"connectAfterMs", 0}}));
            QProcess& again = launchConnectingOnStart(backend);
            QVERIFY(QTest::qWaitFor(
                [&] { return UserDefaults(demoSettingsPath()).boolean(QStringLiteral("vpn_expected_connected")); },
                kAppLimitMs));
            QCOMPARE(runningDemoProviders().size(), 1);
            QVERIFY(runningDemoProviders().first() != provider);
            QVERIFY(running(again));
        }
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"
