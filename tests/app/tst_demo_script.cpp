// scripts/run as a user starts it, offscreen, on a kept state folder: a second
// run on the folder of a running demo hands over to that demo's client and
// leaves its server and its tunnel alone; the demo stays up while any client
// of it runs, whichever runs' scripts are gone; and no run talks to a server
// that an earlier run left behind and that has ended, nor leaves one running.
#include "ClosedPort.h"
#include "DemoAccount.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMultiMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 60'000;
// How long the demo is watched for what should not happen to it.
constexpr int kSettleMs = 1'000;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A file as it stands: its bytes and when it was last written.
struct FileState {
    QByteArray contents;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const QString& path)
{
    return {contentsOf(path), QFileInfo(path).fileTime(QFileDevice::FileModificationTime)};
}

// A process as /proc/<pid>/stat tells it.
struct ProcessStat {
    QByteArray name;
    char state = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QByteArray started; // clock ticks after boot
};

std::optional<ProcessStat> statOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype start = line.indexOf('(');
    const qsizetype end = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (start < 0 || end < start || fields.size() < 20)
        return std::nullopt;
    return ProcessStat{line.mid(start + 1, end - start - 1), fields[0].at(0), fields[1].toLongLong(),
                       fields[2].toLongLong(), fields[19]};
}

// A process that exists and has not ended (a zombie has ended).
bool isAlive(qint64 pid)
{
    const auto stat = statOf(pid);
    return stat && stat->state != 'Z';
}

// The live processes that `wanted` picks, by name.
QMultiMap<QByteArray, qint64> liveProcesses(const std::function<bool(const ProcessStat&)>& wanted)
{
    QMultiMap<QByteArray, qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        const auto stat = isPid ? statOf(pid) : std::nullopt;
        if (stat && stat->state != 'Z' && wanted(*stat))
            found.insert(stat->name, pid);
    }
    return found;
}

QMultiMap<QByteArray, qint64> processesInGroup(qint64 group)
{
    return liveProcesses([group](const ProcessStat& stat) { return stat.group == group; });
}

QList<qint64> clientsIn(qint64 group)
{
    return processesInGroup(group).values("kelo-vpn");
}

// The port of the server a client was started against.
quint16 apiPortOf(qint64 client)
{
    const QList<QByteArray> arguments = contentsOf(QStringLiteral("/proc/%1/cmdline").arg(client)).split('\0');
    const qsizetype option = arguments.indexOf("--api-url");
    return option >= 0 && option + 1 < arguments.size()
               ? quint16(QUrl(QString::fromUtf8(arguments[option + 1])).port())
               : 0;
}

// Whether something listens on this loopback port.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2'000);
}

// The live demo servers whose output goes to a file in `folder`.
QList<qint64> serversWritingTo(const QString& folder)
{
    QList<qint64> found;
    for (const qint64 pid : liveProcesses([](const ProcessStat& stat) { return stat.name == "kelo-fake-backe"; })) {
        if (QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(pid)).symLinkTarget().startsWith(folder + QLatin1Char('/')))
            found.append(pid);
    }
    return found;
}

// Runs a command to its end; whether it succeeded.
bool succeeds(const QString& program, const QStringList& arguments)
{
    QProcess command;
    command.start(program, arguments);
    return command.waitForFinished(kLimitMs) && command.exitStatus() == QProcess::NormalExit
        && command.exitCode() == 0;
}

// A demo server: its port and PID.
struct Server {
    quint16 port = 0;
    qint64 pid = 0;
};

} // namespace

class DemoScriptTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_runs = 0;
    // What each test function started, for the clean-up after it.
    QList<qint64> m_groups;
    QList<qint64> m_servers;
    QHash<const QProcess*, QByteArray> m_output;

    // A state folder of each test function's own.
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state-%1").arg(m_runs)); }
    QString inState(const QString& relative) const { return stateDir() + QLatin1Char('/') + relative; }

    // The demo's providers by their PID files.
    QList<qint64> providerPids() const
    {
        QList<qint64> pids;
        const QDir runtime(inState(QStringLiteral("run/kelo-vpn")));
        for (const QString& name : runtime.entryList({QStringLiteral("*.pid")}, QDir::Files))
            pids.append(contentsOf(runtime.filePath(name)).trimmed().toLongLong());
        return pids;
    }
    // The one provider of the demo and the status it reports, once its
    // files are there.
    std::optional<qint64> providerPid() const
    {
        const QList<qint64> pids = providerPids();
        return pids.size() == 1 ? std::optional(pids.first()) : std::nullopt;
    }
    QByteArray providerStatus() const
    {
        const QStringList statusFiles =
            QDir(inState(QStringLiteral("run/kelo-vpn"))).entryList({QStringLiteral("*.status")}, QDir::Files);
        return statusFiles.size() == 1 ? contentsOf(inState(QStringLiteral("run/kelo-vpn/") + statusFiles.first()))
                                       : QByteArray();
    }
    bool connected() const
    {
        const auto pid = providerPid();
        return pid && isAlive(*pid) && providerStatus() == "connected";
    }
    bool anyProviderAlive() const
    {
        const QList<qint64> pids = providerPids();
        return std::any_of(pids.begin(), pids.end(), isAlive);
    }

    // The server a run started (a child of its script) while it runs, with
    // the port that server.port begins with; it is ended after the test.
    std::optional<Server> serverOf(qint64 run)
    {
        const QList<qint64> servers =
            liveProcesses([run](const ProcessStat& stat) { return stat.parent == run; }).values("kelo-fake-backe");
        if (servers.size() != 1)
            return std::nullopt;
        m_servers.append(servers.first());
        return Server{quint16(contentsOf(inState(QStringLiteral("server.port"))).split('\n').first().toUInt()),
                      servers.first()};
    }

    // What a run has printed so far.
    QByteArray outputOf(QProcess& run)
    {
        return m_output[&run] += run.readAll();
    }

    // scripts/run in a process group of its own, so that the whole demo
    // (script, client) can be ended at once.
    void startRun(QProcess& run)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELO_BUILD_DIR"), QStringLiteral(KELO_BUILD_DIR));
        environment.insert(QStringLiteral("KELO_RUN_NO_BUILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("KELO_DEMO_STATE_DIR"), stateDir());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the client's single instance is the socket in the
        // state folder, which nothing else shares.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setChildProcessModifier([] { ::setpgid(0, 0); });
        run.start(QStringLiteral(KELO_SOURCE_DIR "/scripts/run"), QStringList());
        if (run.waitForStarted())
            m_groups.append(run.processId());
    }

    // Ends a demo as a session's end would.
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

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        ++m_runs;
        // A signed-in demo user whose client connects at launch.
        QVERIFY(QDir().mkpath(inState(QStringLiteral("config/kelo-vpn"))));
        QVERIFY(QFile::setPermissions(inState(QStringLiteral("config/kelo-vpn")), kOwnerOnly));
        UserDefaults settings(inState(QStringLiteral("config/kelo-vpn/settings.json")));
        settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
        settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
        settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);
    }

    // Whatever a test left running (a client whose script was killed, its
    // providers, servers) is killed.
    void cleanup()
    {
        for (const qint64 group : std::as_const(m_groups)) {
            for (const qint64 pid : processesInGroup(group))
                ::kill(pid_t(pid), SIGKILL);
        }
        for (const qint64 pid : providerPids()) {
            if (const auto stat = statOf(pid); stat && stat->name == "kelo-tunnel-pro")
                ::kill(pid_t(pid), SIGKILL);
        }
        for (const qint64 pid : std::as_const(m_servers)) {
            if (const auto stat = statOf(pid); stat && stat->name == "kelo-fake-backe")
                ::kill(pid_t(pid), SIGKILL);
        }
        m_groups.clear();
        m_servers.clear();
        m_output.clear();
    }

    void secondRunHandsOverAndLeavesTheDemoUp()
    {
        QProcess first;
        startRun(first);
        const auto endFirst = qScopeGuard([&] { endRun(first); });
        QVERIFY2(QTest::qWaitFor([&] { return connected() || first.state() == QProcess::NotRunning; }, kLimitMs),
                 outputOf(first).constData());
        QVERIFY2(connected(), outputOf(first).constData());
        const qint64 provider = *providerPid();
        const auto demoServer = serverOf(m_groups.first());
        QVERIFY(demoServer);
        const FileState port = stateOf(inState(QStringLiteral("server.port")));
        const FileState log = stateOf(inState(QStringLiteral("server.log")));

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        QVERIFY(second.waitForFinished(kLimitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, outputOf(second).constData());
        QVERIFY2(outputOf(second).contains("brought its window forward"), outputOf(second).constData());

        // The first demo stays as it was: running, connected through the
        // same provider, its server files untouched.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(isAlive(provider));
        QCOMPARE(*providerPid(), provider);
        QCOMPARE(providerStatus(), QByteArray("connected"));
        QVERIFY(stateOf(inState(QStringLiteral("server.port"))) == port);
        QVERIFY(stateOf(inState(QStringLiteral("server.log"))) == log);
        QVERIFY(listens(demoServer->port));

        // Its client's end is the demo's.
        endRun(first);
        QVERIFY(QTest::qWaitFor([&] { return !isAlive(provider) && !isAlive(demoServer->pid); }, kLimitMs));
    }

    void runsStartedTogetherKeepTheDemoOfTheClientThatStays_data()
    {
        QTest::addColumn<bool>("scriptKilled");
        QTest::newRow("its run stays") << false;
        QTest::newRow("its run's script is killed") << true;
    }

    // Two runs started together: the client that comes up first is the
    // demo's, and the other hands over to it. At worst that is the client of
    // the run that did not start the server (the order is forced here); the
    // demo then stays up for it after the other client has handed over, also
    // once its own run's script is killed, and once it quits nothing of the
    // demo is left.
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
        QCOMPARE(m_groups.size(), 2);
        const QList<qint64> groups = m_groups;
        const auto outputs = [&] { return outputOf(first) + outputOf(second); };
        QVERIFY2(QTest::qWaitFor([&] { return clientsIn(groups[0]).size() == 1 && clientsIn(groups[1]).size() == 1; },
                                 kLimitMs),
                 outputs().constData());
        // The run that started the server is the demo's owner.
        const auto firstsServer = serverOf(groups[0]);
        const int owner = firstsServer ? 0 : 1;
        const auto demoServer = firstsServer ? firstsServer : serverOf(groups[1]);
        QVERIFY(demoServer);
        QProcess& stays = owner == 0 ? second : first;
        const auto ownersClient = pid_t(clientsIn(groups[owner]).first());
        const qint64 client = clientsIn(groups[1 - owner]).first();
        QVERIFY(::kill(ownersClient, SIGSTOP) == 0);
        QVERIFY(::flock(turn, LOCK_UN) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return connected(); }, kLimitMs), outputs().constData());
        const qint64 provider = *providerPid();

        // The owner's client hands over and goes; the demo stays.
        QVERIFY(::kill(ownersClient, SIGCONT) == 0);
        QVERIFY(QTest::qWaitFor([&] { return clientsIn(groups[owner]).isEmpty(); }, kLimitMs));
        if (scriptKilled) {
            QVERIFY(::kill(pid_t(groups[1 - owner]), SIGKILL) == 0);
            QVERIFY(stays.waitForFinished(kLimitMs));
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return outputOf(stays).contains("takes its place"); }, kLimitMs),
                     outputOf(stays).constData());
        }
        QTest::qWait(kSettleMs);
        QCOMPARE(clientsIn(groups[1 - owner]), QList<qint64>{client});
        QVERIFY2(connected(), outputs().constData());
        QCOMPARE(*providerPid(), provider);
        QVERIFY(listens(demoServer->port));

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        for (QProcess* run : {&first, &second})
            QVERIFY2(run->state() == QProcess::NotRunning || run->waitForFinished(kLimitMs), outputs().constData());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !isAlive(provider) && !isAlive(demoServer->pid) && processesInGroup(groups[0]).isEmpty() &&
                       processesInGroup(groups[1]).isEmpty();
            },
            kLimitMs));
    }

    void leftServerRecordIsNotUsed_data()
    {
        QTest::addColumn<bool>("pidReused");
        QTest::newRow("its port alone") << false;
        QTest::newRow("its PID now another program's") << true;
    }

    // A kept folder holds server.port from a run whose server has ended, and
    // a run starts while another one holds the demo (as it does while it
    // starts the server): the run waits for it and talks to a server that
    // listens, never to the port left behind.
    void leftServerRecordIsNotUsed()
    {
        QFETCH(bool, pidReused);
        const auto self = statOf(QCoreApplication::applicationPid());
        QVERIFY(self);
        QByteArray record = QByteArray::number(closedLoopbackPort()) + '\n';
        if (pidReused)
            record += QByteArray::number(QCoreApplication::applicationPid()) + ' ' + self->started + '\n';
        QFile left(inState(QStringLiteral("server.port")));
        QVERIFY(left.open(QIODevice::WriteOnly) && left.write(record) == record.size());
        left.close();
        int lock = ::open(QFile::encodeName(inState(QStringLiteral("demo.lock"))), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        const auto closeLock = qScopeGuard([&lock] {
            if (lock >= 0)
                ::close(lock);
        });

        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        QCOMPARE(m_groups.size(), 1);
        const qint64 group = m_groups.first();
        // Until the run waits for the lock (a flock of it lasts), or has
        // gone on without it.
        qint64 waiting = 0;
        QElapsedTimer waitingFor;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (!clientsIn(group).isEmpty() || run.state() == QProcess::NotRunning)
                             return true;
                         const QList<qint64> flocks = processesInGroup(group).values("flock");
                         if (!flocks.contains(waiting)) {
                             waiting = flocks.value(0);
                             waitingFor.start();
                         }
                         return waiting != 0 && waitingFor.elapsed() >= 300;
                     },
                     kLimitMs),
                 outputOf(run).constData());
        ::close(lock);
        lock = -1;

        QVERIFY2(QTest::qWaitFor([&] { return clientsIn(group).size() == 1 || run.state() == QProcess::NotRunning; },
                                 kLimitMs),
                 outputOf(run).constData());
        QVERIFY2(clientsIn(group).size() == 1, outputOf(run).constData());
        const quint16 port = apiPortOf(clientsIn(group).first());
        QVERIFY(listens(port));
        const auto demoServer = serverOf(group);
        QVERIFY(demoServer);
        QCOMPARE(port, demoServer->port);
        endRun(run);
        QVERIFY(QTest::qWaitFor([&] { return !isAlive(demoServer->pid); }, kLimitMs));
    }

    void killedRunsServerIsTakenOver_data()
    {
        QTest::addColumn<bool>("clientKilled");
        QTest::newRow("its client still runs") << false;
        QTest::newRow("its client killed too") << true;
    }

    // A run killed outright leaves its server behind (and maybe its client).
    // The next run on the folder takes the server over: its client talks to
    // the one server of the demo, the demo stays up for the client that
    // still runs, and once no client runs no server of the demo is left.
    void killedRunsServerIsTakenOver()
    {
        QFETCH(bool, clientKilled);
        QProcess first;
        startRun(first);
        const auto endFirst = qScopeGuard([&] { endRun(first); });
        QVERIFY2(QTest::qWaitFor([&] { return connected() || first.state() == QProcess::NotRunning; }, kLimitMs),
                 outputOf(first).constData());
        QVERIFY2(connected(), outputOf(first).constData());
        const auto leftServer = serverOf(m_groups.first());
        QVERIFY(leftServer);
        const QList<qint64> firstClient = clientsIn(m_groups.first());
        QCOMPARE(firstClient.size(), 1);
        QVERIFY(::kill(pid_t(m_groups.first()), SIGKILL) == 0);
        QVERIFY(first.waitForFinished(kLimitMs));
        if (clientKilled) {
            QVERIFY(::kill(pid_t(firstClient.first()), SIGKILL) == 0);
            QVERIFY(QTest::qWaitFor([&] { return !isAlive(firstClient.first()); }, kLimitMs));
        }

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        const qint64 group = m_groups.last();
        if (clientKilled) {
            // Its client is the demo's, on the one server of the demo.
            QVERIFY2(QTest::qWaitFor(
                         [&] { return clientsIn(group).size() == 1 || second.state() == QProcess::NotRunning; },
                         kLimitMs),
                     outputOf(second).constData());
            QVERIFY2(clientsIn(group).size() == 1, outputOf(second).constData());
            const quint16 port = apiPortOf(clientsIn(group).first());
            QVERIFY(listens(port));
            QVERIFY(!isAlive(leftServer->pid) || port == leftServer->port);
            const auto ownServer = serverOf(group);
            QVERIFY(QTest::qWaitFor([&] { return !ownServer || !isAlive(leftServer->pid); }, kLimitMs));
            endRun(second);
        } else {
            // Its client hands over to the one still running, and the run
            // stays for that one.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return outputOf(second).contains("brought its window forward") ||
                                    second.state() == QProcess::NotRunning;
                         },
                         kLimitMs),
                     outputOf(second).constData());
            QTest::qWait(kSettleMs);
            QCOMPARE(second.state(), QProcess::Running);
            QVERIFY(!serverOf(group));
            QVERIFY(isAlive(firstClient.first()));
            QVERIFY(connected());
            QVERIFY(listens(leftServer->port));
            QVERIFY(::kill(pid_t(firstClient.first()), SIGTERM) == 0);
            QVERIFY2(second.waitForFinished(kLimitMs), outputOf(second).constData());
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return std::none_of(m_servers.begin(), m_servers.end(), isAlive) && !anyProviderAlive(); },
            kLimitMs));
    }

    // On a state folder whose file system fills up, each record is written
    // whole or not at all: a run that cannot write one says so and stops,
    // leaves an earlier record as it was, and leaves no server or client
    // running. The folder is a small file system of its own, with `free`
    // pages left besides the earlier entry's: each record takes one (a new
    // entry's until it replaces the earlier one), and so does the server's
    // log.
    void fullFolderLeavesRecordsWholeAndNothingRunning_data()
    {
        QTest::addColumn<int>("free");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("provider entry") << 0 << QByteArray("No space left on device");
        QTest::newRow("server's port") << 1 << QByteArray("the demo server's port could not be written");
        QTest::newRow("client") << 2 << QByteArray("this run's client could not be recorded");
    }
    void fullFolderLeavesRecordsWholeAndNothingRunning()
    {
        QFETCH(int, free);
        QFETCH(QByteArray, said);
        constexpr int kPages = 100;
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const QString folder = stateDir();
        if (::geteuid() != 0
            || !succeeds(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                   QStringLiteral("size=%1,mode=0700").arg(kPages * page),
                                                   QStringLiteral("tmpfs"), folder}))
            QSKIP("a small file system of the test's own can be mounted by root alone");
        // Whatever the test left running goes before the file system does;
        // one still held is let go as soon as nothing uses it.
        const auto unmount = qScopeGuard([&] {
            cleanup();
            QTest::qWaitFor([&] { return serversWritingTo(folder).isEmpty(); }, kLimitMs);
            if (!succeeds(QStringLiteral("umount"), {folder}))
                succeeds(QStringLiteral("umount"), {QStringLiteral("--lazy"), folder});
        });
        // An entry an earlier run copied, which a run that cannot copy it
        // again must leave whole.
        const QString entryFolder = inState(QStringLiteral("data/kelo-vpn/providers"));
        QVERIFY(QDir().mkpath(entryFolder));
        const QStringList entries = QDir(QStringLiteral(KELO_BUILD_DIR "/demo/providers")).entryList(QDir::Files);
        QCOMPARE(entries.size(), 1);
        const QString entry = entryFolder + QLatin1Char('/') + entries.first();
        QVERIFY(QFile::copy(QStringLiteral(KELO_BUILD_DIR "/demo/providers/") + entries.first(), entry));
        const QByteArray earlierEntry = contentsOf(entry);
        QFile filler(inState(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray((kPages - 1 - free) * page, '\0')) >= 0 && filler.flush());
        filler.close();

        QProcess run;
        startRun(run);
        QVERIFY(run.waitForFinished(kLimitMs));
        QVERIFY2(run.exitCode() == 1, outputOf(run).constData());
        QVERIFY2(outputOf(run).contains(said), outputOf(run).constData());
        QCOMPARE(contentsOf(entry), earlierEntry);
        const QStringList unfinished = QDir(folder).entryList({QStringLiteral("*.new")}, QDir::Files)
            + QDir(entryFolder).entryList({QStringLiteral("*.new")}, QDir::Files)
            + QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files);
        QCOMPARE(unfinished, QStringList());
        QVERIFY(QTest::qWaitFor([&] { return serversWritingTo(folder).isEmpty(); }, kLimitMs));
        QVERIFY(QTest::qWaitFor([&] { return clientsIn(m_groups.first()).isEmpty(); }, kLimitMs));
    }
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "tst_demo_script.moc"
