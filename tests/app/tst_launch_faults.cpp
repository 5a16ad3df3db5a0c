// The real program meeting what a desktop session can do to it: a limit on
// the size of the files it writes, and a launch made while the running copy
// is quitting. Each runs as separate kelo-vpn processes on a session bus of
// the test's own.
#include "ClosedPort.h"
#include "DemoFolder.h"
#include "DemoAccount.h"
#include "FakeBackend.h"
#include "PrivateBus.h"
#include "SingleInstance.h"
#include "UserDefaults.h"
#include "X11Windows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr int kAppLimitMs = 30'000;
constexpr int kExitLimitMs = 15'000;
const QString kDemoTitle = QStringLiteral("KELO VPN (demo)");

bool running(const QProcess& process)
{
    return process.state() == QProcess::Running;
}

} // namespace

class LaunchFaultsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DemoFolder> m_demo;
    std::unique_ptr<PrivateBus> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_launched;

    QString path(const QString& relative) const { return m_demo->path(relative); }
    QString demoState() const { return m_demo->state(); }
    QString demoSettingsPath() const { return m_demo->settingsPath(); }
    QMap<qint64, QString> runningDemoProviders() const { return m_demo->runningProviders(); }

    // A launch from the desktop on the test's own platform and bus, with
    // home and XDG folders of this test function alone. `beforeStart` runs
    // in the new process just before the program starts.
    QProcess& launch(const QString& apiUrl, std::function<void()> beforeStart = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("home/run")));
        // The app says when its first window frame is drawn.
        environment.insert(QStringLiteral("KELO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        if (beforeStart)
            process->setChildProcessModifier(std::move(beforeStart));
        process->start(QStringLiteral(KELO_APP_EXECUTABLE),
                       {QStringLiteral("--demo"), QStringLiteral("--state-dir"), demoState(),
                        QStringLiteral("--api-url"), apiUrl});
        m_launched.push_back(std::move(process));
        return *m_launched.back();
    }

private Q_SLOTS:
    void init()
    {
        m_demo = std::make_unique<DemoFolder>();
        QVERIFY(m_demo->isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/run"))));
        QFile::setPermissions(path(QStringLiteral("home/run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(makePrivatePath(QFileInfo(demoSettingsPath()).absolutePath()));
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->start());
    }

    void cleanup()
    {
        for (const auto& process : m_launched) {
            process->kill();
            process->waitForFinished();
        }
        m_launched.clear();
        for (const qint64 pid : runningDemoProviders().keys())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_bus.reset();
        m_demo.reset();
    }

    // The state folder a demo launch names is the user's alone: made under a
    // umask that lets the group in, it and the folders the app makes in it
    // are mode 0700; one that others can reach is refused, named and left
    // as it was.
    void stateFolderIsTheUsersAlone_data()
    {
        QTest::addColumn<bool>("openToOthers");
        QTest::newRow("made by the app") << false;
        QTest::newRow("open to others") << true;
    }
    void stateFolderIsTheUsersAlone()
    {
        QFETCH(bool, openToOthers);
        QVERIFY(QDir(demoState()).removeRecursively());
        if (openToOthers) {
            QVERIFY(QDir().mkpath(demoState()));
            QVERIFY(QFile::setPermissions(demoState(), QFileDevice::Permissions(0x7755)));
        }
        QProcess& app = launch(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()), [] { ::umask(002); });
        QVERIFY(app.waitForStarted());
        const QStringList made{QString(), QStringLiteral("/config"), QStringLiteral("/data"), QStringLiteral("/cache"),
                               QStringLiteral("/run")};
        if (openToOthers) {
            QVERIFY(app.waitForFinished(kExitLimitMs));
            QCOMPARE(app.exitCode(), 1);
            const QString printed = QString::fromLocal8Bit(app.readAllStandardError());
            QVERIFY2(printed.contains(QStringLiteral("%1 cannot be used because other users have access to it")
                                          .arg(demoState())),
                     qPrintable(printed));
            QCOMPARE(QDir(demoState()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(demoState() + made.last()) || !running(app); },
                                kAppLimitMs));
        for (const QString& folder : made) {
            struct stat status {};
            QVERIFY(::lstat(QFile::encodeName(demoState() + folder).constData(), &status) == 0);
            QVERIFY2(S_ISDIR(status.st_mode) && (status.st_mode & 07777) == 0700,
                     qPrintable(QStringLiteral("%1: mode %2").arg(demoState() + folder).arg(status.st_mode, 0, 8)));
        }
    }

    // Under a limit on the size of the files it writes (a user's `ulimit -f`)
    // the app starts, says the settings could not be saved, keeps the file
    // as it was, and ends normally when asked.
    void fileSizeLimitFailsTheSaveAndKeepsTheFile()
    {
        UserDefaults(demoSettingsPath()).update({{"selected_country", "nl"}});
        const QByteArray before = contentsOf(demoSettingsPath());
        QVERIFY(before.startsWith('{'));
        // Smaller than any settings file the app writes; the signal is left
        // as a user's shell leaves it.
        QProcess& app = launch(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()), [] {
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
        });
        QVERIFY(app.waitForStarted());
        const QString expected = QStringLiteral("The settings could not be saved: %1 (%2).")
                                     .arg(demoSettingsPath(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        QString printed;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         printed += QString::fromLocal8Bit(app.readAllStandardError());
                         // Asked to end only once its window is drawn.
                         return (printed.contains(expected) && printed.contains(QLatin1String("first frame")))
                             || !running(app);
                     },
                     kAppLimitMs),
                 qPrintable(printed));
        QVERIFY2(running(app), qPrintable(QStringLiteral("exit %1: %2").arg(app.exitCode()).arg(printed)));
        QVERIFY2(printed.contains(expected), qPrintable(printed));

        QVERIFY(::kill(static_cast<pid_t>(app.processId()), SIGTERM) == 0);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(contentsOf(demoSettingsPath()), before);
    }

    // A launch made while the running copy waits out its quit (ending a
    // connect under way, held open here by a provider that is stopped) is
    // not handed to that copy, which would show it a window about to go: it
    // waits for the copy to end, then runs with its own window.
    void launchDuringQuitStartsOnceTheQuittingCopyHasEnded()
    {
        X11Windows x11;
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || !x11.isConnected())
            QSKIP("runs in the Xvfb variant (tst_launch_faults_xcb)");
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        QVERIFY(m_demo->installProvider({{"connectAfterMs", QJsonValue::Null}}));
        UserDefaults(demoSettingsPath())
            .update({{"api_key", DemoAccount::kDemoKey},
                     {"selected_country", "nl"},
                     {"auto_connect_last_location_on_launch", true}});
        QProcess& first = launch(backend.baseUrl().toString());
        QVERIFY(QTest::qWaitFor(
            [&] { return runningDemoProviders().values() == QStringList{QStringLiteral("connecting")}; }, kAppLimitMs));
        QVERIFY(x11.isShown(kDemoTitle));
        const auto provider = static_cast<pid_t>(runningDemoProviders().firstKey());

        QVERIFY(::kill(provider, SIGSTOP) == 0);
        QVERIFY(::kill(static_cast<pid_t>(first.processId()), SIGTERM) == 0);
        QVERIFY(!first.waitForFinished(300));
        QProcess& second = launch(backend.baseUrl().toString());
        QVERIFY(!second.waitForFinished(1000));
        QVERIFY(::kill(provider, SIGCONT) == 0);

        QVERIFY(first.waitForFinished(kExitLimitMs));
        QCOMPARE(first.exitCode(), 0);
        const QString instance = SingleInstance(QFileInfo(demoSettingsPath()).absolutePath()).busName();
        QVERIFY(QTest::qWaitFor([&] { return m_bus->isOwned(instance) && x11.isShown(kDemoTitle); }, kAppLimitMs));
        QTest::qWait(300);
        QVERIFY2(running(second), second.readAllStandardError().constData());
        QVERIFY(x11.isShown(kDemoTitle));
    }
};

QTEST_GUILESS_MAIN(LaunchFaultsTest)
#include "tst_launch_faults.moc"
