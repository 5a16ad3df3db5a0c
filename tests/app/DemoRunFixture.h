#pragma once

// What the tests of scripts/run share: runs started as a user starts them,
// offscreen, each on a kept state folder of its test function's own, and the
// processes of the demo they start, found by a marker in their environment.
#include "DemoAccount.h"
#include "PrivateDirectory.h"
#include "ProcessTable.h"
#include "support/PrivatePath.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

inline constexpr int kLimitMs = 60'000;
// How long the demo has to end once its last client has.
inline constexpr int kEndMs = 10'000;
// How long the demo is watched for what should not happen to it.
inline constexpr int kSettleMs = 1'000;
inline constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Every process a run starts, and every process those start, inherits this
// variable, set to the run's state folder (which no other run of any test
// shares): what holds it is the demo's.
inline const QByteArray kMarkerName = "KELO_DEMO_SCRIPT_TEST";

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The live processes whose environment holds `marker`, by PID, with their
// command lines.
inline QMap<qint64, QList<QByteArray>> processesMarked(const QByteArray& marker)
{
    QMap<qint64, QList<QByteArray>> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && pid != QCoreApplication::applicationPid() && processes::isAlive(pid)
            && contentsOf(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(marker))
            found.insert(pid, processes::commandLine(pid));
    }
    return found;
}

inline QString describe(const QMap<qint64, QList<QByteArray>>& processes)
{
    QStringList lines;
    for (auto process = processes.begin(); process != processes.end(); ++process)
        lines << QStringLiteral("%1 %2").arg(process.key()).arg(QString::fromLocal8Bit(process.value().join(' ')));
    return lines.join(QLatin1Char('\n'));
}

inline QString programOf(const QList<QByteArray>& commandLine)
{
    return commandLine.isEmpty() ? QString() : QFileInfo(QString::fromLocal8Bit(commandLine.first())).fileName();
}

// The port of the server a client was started against.
inline quint16 apiPortOf(const QList<QByteArray>& commandLine)
{
    const qsizetype option = commandLine.indexOf("--api-url");
    return option >= 0 && option + 1 < commandLine.size()
               ? quint16(QUrl(QString::fromUtf8(commandLine[option + 1])).port())
               : 0;
}

// Whether something listens on this loopback port.
inline bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2'000);
}

// Whether the process is stopped (by a signal or a tracer).
inline bool isStopped(qint64 pid)
{
    const QByteArray stat = contentsOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < stat.size() && (stat[nameEnd + 2] == 'T' || stat[nameEnd + 2] == 't');
}

// Stops each of `pids` with SIGSTOP and waits until all are stopped, so that
// none of them acts between the steps a test takes next; false when one
// could not be stopped.
inline bool freeze(const QList<qint64>& pids)
{
    for (const qint64 pid : pids) {
        if (::kill(pid_t(pid), SIGSTOP) != 0)
            return false;
    }
    return QTest::qWaitFor([&] { return std::ranges::all_of(pids, isStopped); }, 10'000);
}

// Keeps every processor busy while it lives, as a loaded machine does.
class Load {
public:
    Load()
    {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~Load()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

class DemoRunFixture {
protected:
    // A short name: the client's socket lies five levels below it in a
    // temporary demo, and a socket's path holds 107 bytes at most.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/d-XXXXXX")};
    int m_runs = 0;
    // Where each run writes: a file, as a terminal stays when a run is
    // killed, so that its client never writes into a closed pipe.
    QHash<const QProcess*, QString> m_output;

    // A state folder of each test function's own, and the marker of the
    // processes its runs start.
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state-%1").arg(m_runs)); }
    QString inState(const QString& relative) const { return stateDir() + QLatin1Char('/') + relative; }
    QByteArray markerValue() const { return QFile::encodeName(stateDir()); }
    QByteArray marker() const { return kMarkerName + '=' + markerValue(); }
    QMap<qint64, QList<QByteArray>> demoProcesses() const { return processesMarked(marker()); }

    // The demo's processes that run `program` (and hold `argument`, when
    // given).
    QList<qint64> demoProcessesOf(const QString& program, const QByteArray& argument = {}) const
    {
        QList<qint64> found;
        const auto processes = demoProcesses();
        for (auto process = processes.begin(); process != processes.end(); ++process) {
            if (programOf(process.value()) == program && (argument.isEmpty() || process.value().contains(argument)))
                found << process.key();
        }
        return found;
    }
    QList<qint64> clients() const { return demoProcessesOf(QStringLiteral("kelo-vpn")); }
    QList<qint64> keepers() const { return demoProcessesOf(QStringLiteral("kelo-demo"), "--keep"); }
    QList<qint64> wardens() const { return demoProcessesOf(QStringLiteral("kelo-demo"), "--warden"); }
    QList<qint64> providers() const { return demoProcessesOf(QStringLiteral("kelo-tunnel-provider")); }
    bool nothingOfTheDemoRuns() const { return demoProcesses().isEmpty(); }
    // Whether the run's client came up (the only one of the demo) before the
    // run ended or the limit passed.
    bool clientCameUp(const QProcess& run, int limitMs) const
    {
        return QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; }, limitMs)
            && clients().size() == 1;
    }
    // Whether every client of the demo that runs talks to a server that
    // listens.
    bool everyClientHasAServer() const
    {
        const QList<qint64> running = clients();
        return std::ranges::all_of(running, [](qint64 client) { return listens(apiPortOf(processes::commandLine(client))); });
    }

    // The status the demo's one provider reports, once its files are there.
    QByteArray providerStatus() const
    {
        const QDir runtime(inState(QStringLiteral("run/kelo-vpn")));
        const QStringList files = runtime.entryList({QStringLiteral("*.status")}, QDir::Files);
        return files.size() == 1 ? contentsOf(runtime.filePath(files.first())) : QByteArray();
    }
    bool connected() const { return providers().size() == 1 && providerStatus() == "connected"; }

    // What a run has printed so far.
    QByteArray outputOf(const QProcess& run) const { return contentsOf(m_output.value(&run)); }

    enum class Output { file, pipe };

    // scripts/run in a process group of its own, as a terminal starts it,
    // on the kept state folder; `adjust` may change its environment and
    // `inChild` set up its process further before it runs. Its output goes
    // to a file (outputOf()) or, where files cannot be written, to a pipe.
    void startRun(QProcess& run, const std::function<void(QProcessEnvironment&)>& adjust = {},
                  const std::function<void()>& inChild = {}, Output output = Output::file)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELO_BUILD_DIR"), QStringLiteral(KELO_BUILD_DIR));
        environment.insert(QStringLiteral("KELO_RUN_NO_BUILD"), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(kMarkerName), QFile::decodeName(markerValue()));
        environment.insert(QStringLiteral("KELO_DEMO_STATE_DIR"), stateDir());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the client's single instance is the socket in the
        // state folder, which nothing else shares.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        if (adjust)
            adjust(environment);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        if (output == Output::file) {
            const QString file = m_dir.filePath(QStringLiteral("output-%1-%2").arg(m_runs).arg(m_output.size()));
            m_output.insert(&run, file);
            run.setStandardOutputFile(file);
        }
        run.setChildProcessModifier([inChild] {
            ::setpgid(0, 0);
            if (inChild)
                inChild();
        });
        run.start(QStringLiteral(KELO_SOURCE_DIR "/scripts/run"), QStringList());
        QVERIFY(run.waitForStarted());
    }

    // Whether a run has ended, waiting for it for kLimitMs at most (a run
    // that the event loop saw end already counts).
    static bool waitForEnd(QProcess& run)
    {
        return run.state() == QProcess::NotRunning || run.waitForFinished(kLimitMs);
    }

    // Ends a run as a session's end would.
    static void endRun(QProcess& run)
    {
        if (run.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(run.processId()), SIGTERM);
        if (!run.waitForFinished(kLimitMs)) {
            ::kill(-pid_t(run.processId()), SIGKILL);
            run.waitForFinished();
        }
    }

    // The settings of a signed-in demo user whose client connects at launch,
    // in a state folder of the user's alone.
    void signIn(const QString& folder) const
    {
        QCOMPARE(preparePrivateDirectory(folder), std::nullopt);
        QVERIFY(makePrivatePath(folder + QStringLiteral("/config/kelo-vpn")));
        UserDefaults settings(folder + QStringLiteral("/config/kelo-vpn/settings.json"));
        settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
        settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
        settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);
    }

    // Whether the kept folder still holds the signed-in user's settings.
    bool settingsSurvived() const
    {
        const QJsonObject settings =
            QJsonDocument::fromJson(contentsOf(inState(QStringLiteral("config/kelo-vpn/settings.json")))).object();
        return settings.value(QStringLiteral("api_key")).toString() == QLatin1String(DemoAccount::kDemoKey)
               && settings.value(QStringLiteral("selected_country")).toString() == QLatin1String("de");
    }

    bool waitForConnected(QProcess& run)
    {
        const bool up = QTest::qWaitFor([&] { return connected() || run.state() == QProcess::NotRunning; }, kLimitMs);
        return up && connected();
    }

    // Where a run that onTemporaryFolder() adjusts makes its state folder,
    // and that folder once it is there.
    QString temporaryParent() const { return m_dir.filePath(QStringLiteral("t%1").arg(m_runs)); }
    QString temporaryFolder() const
    {
        return QDir(temporaryParent()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot).value(0).absoluteFilePath();
    }
    // Adjusts a run to a new temporary state folder below temporaryParent().
    std::function<void(QProcessEnvironment&)> onTemporaryFolder() const
    {
        return [parent = temporaryParent()](QProcessEnvironment& environment) {
            // A parent that cannot be made fails the run, which says so.
            QDir().mkpath(parent);
            environment.remove(QStringLiteral("KELO_DEMO_STATE_DIR"));
            environment.insert(QStringLiteral("TMPDIR"), parent);
        };
    }

    // Starts a tunnel of the demo on `folder` as its client starts one, for
    // a socket in the demo's runtime folder, where the client is not signed
    // in; `run` gives its environment.
    static void startTunnel(QProcess& provider, const QProcess& run, const QString& folder)
    {
        provider.setProcessEnvironment(run.processEnvironment());
        provider.start(QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                       {QStringLiteral("--configuration"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                        QStringLiteral("--store"), folder + QStringLiteral("/store.json"), QStringLiteral("--socket"),
                        folder + QStringLiteral("/run/kelo-vpn/tunnel.sock"), QStringLiteral("--scenario"),
                        QStringLiteral(KELO_SOURCE_DIR "/provider/demo-scenario.json")});
        QVERIFY(provider.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(folder + QStringLiteral("/run/kelo-vpn/tunnel.sock")); },
                                kLimitMs));
    }

    // A new state folder, signed in, for the next test function.
    void startTestFunction()
    {
        ++m_runs;
        signIn(stateDir());
    }

    // Whatever a test left running is killed.
    void killWhatIsLeft()
    {
        for (int round = 0; round < 3 && !nothingOfTheDemoRuns(); ++round) {
            for (const qint64 pid : demoProcesses().keys())
                ::kill(pid_t(pid), SIGKILL);
            if (QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, 5'000))
                break;
        }
        m_output.clear();
    }
};
