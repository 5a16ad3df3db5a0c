// scripts/run as a user starts it, offscreen: a second run on the folder of a
// running demo hands over to that demo's client and leaves its server and
// tunnel alone; the demo stays up while any client of it runs and ends with
// the last one, whatever ended the runs' scripts (a kill, Ctrl-C, a signal
// at any point of a run's start); a kept folder survives all of it; and
// nothing the demo starts outlives it.
#include "ClosedPort.h"
#include "DemoAccount.h"
#include "ProcessTable.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 60'000;
// How long the demo has to end once its last client has.
constexpr int kEndMs = 10'000;
// How long the demo is watched for what should not happen to it.
constexpr int kSettleMs = 1'000;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Every process a run starts, and every process those start, inherits this
// variable, set to the run's state folder (which no other run of any test
// shares): what holds it is the demo's.
const QByteArray kMarkerName = "KELO_DEMO_SCRIPT_TEST";

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The live processes whose environment holds `marker`, by PID, with their
// command lines.
QMap<qint64, QList<QByteArray>> processesMarked(const QByteArray& marker)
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

QString describe(const QMap<qint64, QList<QByteArray>>& processes)
{
    QStringList lines;
    for (auto process = processes.begin(); process != processes.end(); ++process)
        lines << QStringLiteral("%1 %2").arg(process.key()).arg(QString::fromLocal8Bit(process.value().join(' ')));
    return lines.join(QLatin1Char('\n'));
}

QString programOf(const QList<QByteArray>& commandLine)
{
    return commandLine.isEmpty() ? QString() : QFileInfo(QString::fromLocal8Bit(commandLine.first())).fileName();
}

// The port of the server a client was started against.
quint16 apiPortOf(const QList<QByteArray>& commandLine)
{
    const qsizetype option = commandLine.indexOf("--api-url");
    return option >= 0 && option + 1 < commandLine.size()
               ? quint16(QUrl(QString::fromUtf8(commandLine[option + 1])).port())
               : 0;
}

// Whether something listens on this loopback port.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2'000);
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

} // namespace

class DemoScriptTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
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
    QList<qint64> providers() const { return demoProcessesOf(QStringLiteral("kelo-tunnel-provider")); }
    bool nothingOfTheDemoRuns() const { return demoProcesses().isEmpty(); }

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

    // scripts/run in a process group of its own, as a terminal starts it,
    // on the kept state folder; `adjust` may change its environment.
    void startRun(QProcess& run, const std::function<void(QProcessEnvironment&)>& adjust = {})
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
        const QString output = m_dir.filePath(QStringLiteral("output-%1-%2").arg(m_runs).arg(m_output.size()));
        m_output.insert(&run, output);
        run.setStandardOutputFile(output);
        run.setChildProcessModifier([] { ::setpgid(0, 0); });
        run.start(QStringLiteral(KELO_SOURCE_DIR "/scripts/run"), QStringList());
        QVERIFY(run.waitForStarted());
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

    // The settings of a signed-in demo user whose client connects at launch.
    void signIn(const QString& folder) const
    {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/config/kelo-vpn")));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/config/kelo-vpn"), kOwnerOnly));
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

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        ++m_runs;
        signIn(stateDir());
    }

    // Whatever a test left running is killed.
    void cleanup()
    {
        for (int round = 0; round < 3 && !nothingOfTheDemoRuns(); ++round) {
            for (const qint64 pid : demoProcesses().keys())
                ::kill(pid_t(pid), SIGKILL);
            if (QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, 5'000))
                break;
        }
        m_output.clear();
    }

    void secondRunHandsOverAndLeavesTheDemoUp()
    {
        QProcess first;
        startRun(first);
        const auto endFirst = qScopeGuard([&] { endRun(first); });
        QVERIFY2(waitForConnected(first), outputOf(first).constData());
        const QList<qint64> provider = providers();
        const QList<qint64> keeper = keepers();
        QCOMPARE(keeper.size(), 1);
        const QByteArray port = contentsOf(inState(QStringLiteral("server.port")));

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        QVERIFY(second.waitForFinished(kLimitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, outputOf(second).constData());
        QVERIFY2(outputOf(second).contains("brought its window forward"), outputOf(second).constData());

        // The first demo stays as it was: running, connected through the
        // same provider, served by the same keeper.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(providers(), provider);
        QCOMPARE(providerStatus(), QByteArray("connected"));
        QCOMPARE(keepers(), keeper);
        QCOMPARE(contentsOf(inState(QStringLiteral("server.port"))), port);
        QVERIFY(listens(quint16(port.trimmed().toUInt())));

        // Its client's end is the demo's.
        endRun(first);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
        QVERIFY(settingsSurvived());
    }

    void runsStartedTogetherKeepTheDemoOfTheClientThatStays_data()
    {
        QTest::addColumn<bool>("scriptKilled");
        QTest::newRow("its run stays") << false;
        QTest::newRow("its run's script is killed") << true;
    }

    // Two runs started together: the client that comes up first is the
    // demo's, and the other hands over to it. At worst that is the client of
    // the run that did not start the keeper (the order is forced here); the
    // demo then stays up for it after the other client has handed over, also
    // once its own run is killed, and once it quits nothing of the demo is
    // left.
    void runsStartedTogetherKeepTheDemoOfTheClientThatStays()
    {
        QFETCH(bool, scriptKilled);
        // Clients take turns at the instance socket through its lock file:
        // held here, it keeps both at the start until the order is set.
        const QString runtime = inState(QStringLiteral("run/kelo-vpn"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(inState(QStringLiteral("run")), kOwnerOnly));
        QVERIFY(QFile::setPermissions(runtime, kOwnerOnly));
        const QString instance = SingleInstance(inState(QStringLiteral("config/kelo-vpn"))).busName();
        const int turn = ::open(QFile::encodeName(runtime + QLatin1Char('/') + instance + QStringLiteral(".sock.lock")),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(turn >= 0 && ::flock(turn, LOCK_EX) == 0);
        const auto closeTurn = qScopeGuard([turn] { ::close(turn); });

        QProcess first;
        QProcess second;
        startRun(first);
        QTest::qWait(50);
        startRun(second);
        const auto endBoth = qScopeGuard([&] {
            endRun(second);
            endRun(first);
        });
        const auto outputs = [&] { return outputOf(first) + outputOf(second); };
        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 2; }, kLimitMs), outputs().constData());
        // The client of the run that started the keeper goes first, and
        // hands over to the other one.
        QCOMPARE(keepers().size(), 1);
        const QList<QByteArray> keeper = processes::commandLine(keepers().first());
        const QByteArray starter = keeper.value(keeper.indexOf("--for") + 1);
        QProcess& stays = starter == QByteArray::number(first.processId()) ? second : first;
        const qint64 staysGroup = stays.processId();
        qint64 goes = 0;
        qint64 client = 0;
        for (const qint64 pid : clients())
            (::getpgid(pid_t(pid)) == staysGroup ? client : goes) = pid;
        QVERIFY(goes != 0 && client != 0);
        QVERIFY(::kill(pid_t(goes), SIGSTOP) == 0);
        QVERIFY(::flock(turn, LOCK_UN) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return connected(); }, kLimitMs), outputs().constData());
        const QList<qint64> provider = providers();

        // That client hands over and goes; the demo stays.
        QVERIFY(::kill(pid_t(goes), SIGCONT) == 0);
        QVERIFY(QTest::qWaitFor([&] { return !processes::isAlive(goes); }, kLimitMs));
        if (scriptKilled) {
            QVERIFY(::kill(pid_t(staysGroup), SIGKILL) == 0);
            QVERIFY(stays.waitForFinished(kLimitMs));
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return outputOf(stays).contains("takes its place"); }, kLimitMs),
                     outputOf(stays).constData());
        }
        QTest::qWait(kSettleMs);
        QCOMPARE(clients(), QList<qint64>{client});
        QVERIFY2(connected(), outputs().constData());
        QCOMPARE(providers(), provider);
        QVERIFY(listens(apiPortOf(processes::commandLine(client))));

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        for (QProcess* run : {&first, &second})
            QVERIFY2(run->state() == QProcess::NotRunning || run->waitForFinished(kLimitMs), outputs().constData());
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    void leftServerRecordIsNotUsed_data()
    {
        QTest::addColumn<bool>("keeperLockLeft");
        QTest::newRow("its port alone") << false;
        QTest::newRow("with the keeper's lock file") << true;
    }

    // A kept folder holds server.port of a keeper that has ended, and a run
    // starts while another holds the demo (as a run does while it starts
    // the keeper): the run waits for it and then talks to a server that
    // listens, never to the port left behind.
    void leftServerRecordIsNotUsed()
    {
        QFETCH(bool, keeperLockLeft);
        const quint16 closedPort = closedLoopbackPort();
        QFile left(inState(QStringLiteral("server.port")));
        QVERIFY(left.open(QIODevice::WriteOnly) && left.write(QByteArray::number(closedPort) + '\n') > 0);
        left.close();
        if (keeperLockLeft)
            QVERIFY(QFile(inState(QStringLiteral("keeper.lock"))).open(QIODevice::WriteOnly));
        int lock = ::open(QFile::encodeName(inState(QStringLiteral("demo.lock"))), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        const auto closeLock = qScopeGuard([&lock] {
            if (lock >= 0)
                ::close(lock);
        });

        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        QTest::qWait(kSettleMs);
        QVERIFY2(clients().isEmpty() && keepers().isEmpty(), qPrintable(describe(demoProcesses())));
        QCOMPARE(run.state(), QProcess::Running);
        ::close(lock);
        lock = -1;

        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; },
                                 kLimitMs),
                 outputOf(run).constData());
        QVERIFY2(clients().size() == 1, outputOf(run).constData());
        const quint16 port = apiPortOf(processes::commandLine(clients().first()));
        QVERIFY(port != closedPort);
        QVERIFY(listens(port));
        endRun(run);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    void demoEndsWithItsLastClientWhenItsRunIsKilled_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("secondRun");
        QTest::newRow("kept folder") << false << false;
        QTest::newRow("kept folder, a second run hands over") << false << true;
        QTest::newRow("temporary folder") << true << false;
    }

    // A run killed outright leaves its client and the demo behind. The demo
    // stays up for that client, a second run on the folder hands over to it,
    // and once it quits nothing of the demo runs within a few seconds, not
    // even a provider that takes no SIGTERM (it is frozen), and a temporary
    // folder is gone.
    void demoEndsWithItsLastClientWhenItsRunIsKilled()
    {
        QFETCH(bool, temporary);
        QFETCH(bool, secondRun);
        const QString temporaryParent = m_dir.filePath(QStringLiteral("tmp-%1").arg(m_runs));
        QVERIFY(QDir().mkpath(temporaryParent));
        QProcess run;
        startRun(run, [&](QProcessEnvironment& environment) {
            if (temporary) {
                environment.remove(QStringLiteral("KELO_DEMO_STATE_DIR"));
                environment.insert(QStringLiteral("TMPDIR"), temporaryParent);
            }
        });
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; },
                                 kLimitMs),
                 outputOf(run).constData());
        const qint64 client = clients().value(0);
        const QString folder = temporary ? QDir(temporaryParent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)
                                               .value(0)
                                               .absoluteFilePath()
                                         : stateDir();
        QVERIFY(!folder.isEmpty());
        QProcess provider;
        if (temporary) {
            // Its client is not signed in: a tunnel of the demo is started
            // as the client starts one, for a socket in the demo's runtime
            // folder.
            provider.setProcessEnvironment(run.processEnvironment());
            provider.start(QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                           {QStringLiteral("--configuration"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                            QStringLiteral("--store"), folder + QStringLiteral("/store.json"), QStringLiteral("--socket"),
                            folder + QStringLiteral("/run/kelo-vpn/tunnel.sock"), QStringLiteral("--scenario"),
                            QStringLiteral(KELO_SOURCE_DIR "/provider/demo-scenario.json")});
            QVERIFY(provider.waitForStarted());
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(folder + QStringLiteral("/run/kelo-vpn/tunnel.sock")); },
                                    kLimitMs));
        } else {
            QVERIFY2(waitForConnected(run), outputOf(run).constData());
        }
        QCOMPARE(providers().size(), 1);
        QVERIFY(::kill(pid_t(providers().first()), SIGSTOP) == 0);
        QVERIFY(::kill(pid_t(run.processId()), SIGKILL) == 0);
        QVERIFY(run.waitForFinished(kLimitMs));

        QTest::qWait(kSettleMs);
        QCOMPARE(clients(), QList<qint64>{client});
        QCOMPARE(keepers().size(), 1);
        if (secondRun) {
            QProcess second;
            startRun(second);
            const auto endSecond = qScopeGuard([&] { endRun(second); });
            QVERIFY(second.waitForFinished(kLimitMs));
            QVERIFY2(outputOf(second).contains("brought its window forward"), outputOf(second).constData());
            QCOMPARE(clients(), QList<qint64>{client});
        }

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QCOMPARE(QFileInfo::exists(folder), !temporary);
        if (!temporary)
            QVERIFY(settingsSurvived());
    }

    void signalAtAnyPointKeepsTheFolder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("afterMs");
        for (const int afterMs : {0, 5, 15, 30, 60, 100, 200, 400, 800, -1}) {
            const QByteArray when = afterMs < 0 ? QByteArray("once its client is up") : QByteArray::number(afterMs) + " ms";
            QTest::newRow("SIGTERM to the run, " + when) << int(SIGTERM) << afterMs;
            QTest::newRow("SIGINT to its group, " + when) << int(SIGINT) << afterMs;
            QTest::newRow("SIGKILL to the run, " + when) << int(SIGKILL) << afterMs;
        }
    }

    // SIGINT goes to the run's whole process group, as from its terminal.
    static pid_t target(const QProcess& run, int signalNumber)
    {
        return signalNumber == SIGINT ? -pid_t(run.processId()) : pid_t(run.processId());
    }

    // On a loaded machine, a signal to a run at any point of its start (the
    // keeper not yet there, starting, the client starting or up) ends the
    // run; the kept folder and the settings in it are never lost, and once
    // the run's client has gone nothing of the demo is left. A run killed
    // outright leaves a client it started running: the user quits it.
    void signalAtAnyPointKeepsTheFolder()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, afterMs);
        QProcess run;
        {
            const Load load;
            startRun(run);
            if (afterMs >= 0)
                QTest::qWait(afterMs);
            else
                QVERIFY2(QTest::qWaitFor([&] { return !clients().isEmpty() || run.state() == QProcess::NotRunning; },
                                         kLimitMs),
                         outputOf(run).constData());
            QVERIFY(::kill(target(run, signalNumber), signalNumber) == 0);
        }
        const auto end = qScopeGuard([&] { endRun(run); });
        // The shell that starts the run takes a Ctrl-C that comes as it
        // hands over to the demo's program for itself, and then has no
        // process to end: the user presses Ctrl-C again.
        if (signalNumber == SIGINT && !run.waitForFinished(kSettleMs * 5))
            QVERIFY(::kill(target(run, signalNumber), signalNumber) == 0);
        QVERIFY2(run.state() == QProcess::NotRunning || run.waitForFinished(kLimitMs), outputOf(run).constData());
        QSet<qint64> quit;
        const auto quitClients = [&] {
            for (const qint64 client : clients()) {
                if (signalNumber == SIGKILL && !quit.contains(client) && ::kill(pid_t(client), SIGTERM) == 0)
                    quit.insert(client);
            }
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         quitClients();
                         return nothingOfTheDemoRuns();
                     },
                     kEndMs),
                 qPrintable(describe(demoProcesses())));
        QVERIFY2(settingsSurvived(), outputOf(run).constData());
        const QStringList records = QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(records, QStringList());
        QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
    }

    // Where no session bus is set, the client, which would start one of its
    // own on the display, is kept from it: nothing the demo starts leaves a
    // bus behind.
    void noSessionBusStartsNone()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("needs Xvfb");
        QProcess display;
        display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24")});
        const auto endDisplay = qScopeGuard([&] {
            display.terminate();
            display.waitForFinished();
        });
        QVERIFY(display.waitForReadyRead(kLimitMs));
        const QByteArray number = display.readLine().trimmed();
        QVERIFY(!number.isEmpty());

        const QString runtime = m_dir.filePath(QStringLiteral("runtime-%1").arg(m_runs));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, kOwnerOnly));
        QProcess run;
        startRun(run, [&](QProcessEnvironment& environment) {
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        });
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY2(waitForConnected(run), outputOf(run).constData());
        QTest::qWait(kSettleMs);
        const auto buses = [&] {
            return demoProcessesOf(QStringLiteral("dbus-launch")) + demoProcessesOf(QStringLiteral("dbus-daemon"));
        };
        QVERIFY2(buses().isEmpty(), qPrintable(describe(demoProcesses())));
        endRun(run);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    // On a state folder whose file system fills up, each record is written
    // whole or not at all: a run that cannot write one says so and stops,
    // leaves an earlier record as it was, and leaves nothing running. The
    // folder is a small file system of its own with `free` pages left: each
    // record takes one, and so does a new provider entry (one that replaces
    // an earlier entry takes one until it has).
    void fullFolderLeavesRecordsWholeAndNothingRunning_data()
    {
        QTest::addColumn<int>("free");
        QTest::addColumn<bool>("earlierEntry");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("the run") << 0 << true << QByteArray("the run could not be recorded");
        QTest::newRow("provider entry") << 1 << true << QByteArray("No space left on device");
        QTest::newRow("server's port") << 2 << false << QByteArray("the demo server's port could not be written");
        QTest::newRow("client") << 3 << false << QByteArray("this run's client could not be recorded");
    }
    void fullFolderLeavesRecordsWholeAndNothingRunning()
    {
        QFETCH(int, free);
        QFETCH(bool, earlierEntry);
        QFETCH(QByteArray, said);
        constexpr int kPages = 100;
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const QString folder = stateDir();
        const auto mount = [](const QStringList& arguments) {
            QProcess command;
            command.start(QStringLiteral("mount"), arguments);
            return command.waitForFinished(kLimitMs) && command.exitStatus() == QProcess::NormalExit
                   && command.exitCode() == 0;
        };
        if (::geteuid() != 0
            || !mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=%1,mode=0700").arg(kPages * page), QStringLiteral("tmpfs"), folder}))
            QSKIP("a small file system of the test's own can be mounted by root alone");
        // Whatever the test left running goes before the file system does.
        const auto unmount = qScopeGuard([&] {
            cleanup();
            QProcess::execute(QStringLiteral("umount"), {folder});
        });
        signIn(folder);
        // An entry an earlier run copied, which a run that cannot copy it
        // again must leave whole.
        const QString entryFolder = inState(QStringLiteral("data/kelo-vpn/providers"));
        QVERIFY(QDir().mkpath(entryFolder));
        QVERIFY(QDir().mkpath(inState(QStringLiteral("clients"))));
        const QStringList entries = QDir(QStringLiteral(KELO_BUILD_DIR "/demo/providers")).entryList(QDir::Files);
        QCOMPARE(entries.size(), 1);
        const QString entry = entryFolder + QLatin1Char('/') + entries.first();
        if (earlierEntry)
            QVERIFY(QFile::copy(QStringLiteral(KELO_BUILD_DIR "/demo/providers/") + entries.first(), entry));
        const QByteArray entryBefore = contentsOf(entry);
        for (const char* lock : {"demo.lock", "keeper.lock"})
            QVERIFY(QFile(inState(QString::fromLatin1(lock))).open(QIODevice::WriteOnly));
        // Leaves `free` pages.
        struct statvfs space {};
        QVERIFY(::statvfs(QFile::encodeName(folder).constData(), &space) == 0);
        const qint64 available = qint64(space.f_bavail) * qint64(space.f_frsize) / page;
        QFile filler(inState(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray((available - free) * page, '\0')) >= 0 && filler.flush());
        filler.close();

        QProcess run;
        startRun(run);
        QVERIFY(run.waitForFinished(kLimitMs));
        QVERIFY2(run.exitCode() == 1, outputOf(run).constData());
        QVERIFY2(outputOf(run).contains(said), outputOf(run).constData());
        if (earlierEntry)
            QCOMPARE(contentsOf(entry), entryBefore);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        const QStringList unfinished = QDir(folder).entryList({QStringLiteral("*.new"), QStringLiteral("*.port")}, QDir::Files)
            + QDir(entryFolder).entryList(QDir::Files).filter(QStringLiteral(".json."))
            + QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(unfinished, QStringList());
        QVERIFY(settingsSurvived());
    }
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "tst_demo_script.moc"
