// scripts/run as a user starts it, offscreen, on a kept state folder: a second
// run on the folder of a running demo hands over to that demo's client and
// leaves its server and its tunnel alone, and of two runs started together
// the demo stays up for whichever client came up first.
#include "DemoAccount.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMultiMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 60'000;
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

// A process as /proc/<pid>/stat tells it: its name, its state and its
// process group.
struct ProcessStat {
    QByteArray name;
    char state = 0;
    qint64 group = 0;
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
    if (start < 0 || end < start || fields.size() < 3)
        return std::nullopt;
    return ProcessStat{line.mid(start + 1, end - start - 1), fields[0].at(0), fields[2].toLongLong()};
}

// A process that exists and has not ended (a zombie has ended).
bool isAlive(qint64 pid)
{
    const auto stat = statOf(pid);
    return stat && stat->state != 'Z';
}

// The live processes of a process group, by name.
QMultiMap<QByteArray, qint64> processesInGroup(qint64 group)
{
    QMultiMap<QByteArray, qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        const auto stat = isPid ? statOf(pid) : std::nullopt;
        if (stat && stat->group == group && stat->state != 'Z')
            found.insert(stat->name, pid);
    }
    return found;
}

// Whether something listens on this loopback port.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2'000);
}

} // namespace

class DemoScriptTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_runs = 0;

    // A state folder of each test function's own.
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state-%1").arg(m_runs)); }
    QString inState(const QString& relative) const { return stateDir() + QLatin1Char('/') + relative; }

    // The one provider of the demo: its PID and the status it reports, once
    // its files are there.
    std::optional<qint64> providerPid() const
    {
        const QStringList pidFiles =
            QDir(inState(QStringLiteral("run/kelo-vpn"))).entryList({QStringLiteral("*.pid")}, QDir::Files);
        if (pidFiles.size() != 1)
            return std::nullopt;
        bool ok = false;
        const qint64 pid = contentsOf(inState(QStringLiteral("run/kelo-vpn/") + pidFiles.first())).trimmed().toLongLong(&ok);
        return ok ? std::optional(pid) : std::nullopt;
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

    // scripts/run in a process group of its own, so that the whole demo
    // (script, server, client) can be ended at once.
    void startRun(QProcess& run) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELO_BUILD_DIR"), QStringLiteral(KELO_BUILD_DIR));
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
    }

    // Ends a demo as a session's end would, and any provider left behind.
    void endRun(QProcess& run) const
    {
        if (run.state() != QProcess::NotRunning) {
            ::kill(-pid_t(run.processId()), SIGTERM);
            if (!run.waitForFinished(kLimitMs)) {
                ::kill(-pid_t(run.processId()), SIGKILL);
                run.waitForFinished();
            }
        }
        if (const auto pid = providerPid(); pid && isAlive(*pid))
            ::kill(pid_t(*pid), SIGKILL);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        ++m_runs;
        // A signed-in demo user whose client connects at launch.
        QVERIFY(QDir().mkpath(inState(QStringLiteral("config/kelo-vpn"))));
        QVERIFY(QFile::setPermissions(inState(QStringLiteral("config/kelo-vpn")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        UserDefaults settings(inState(QStringLiteral("config/kelo-vpn/settings.json")));
        settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
        settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
        settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);
    }

    void secondRunHandsOverAndLeavesTheDemoUp()
    {
        QProcess first;
        startRun(first);
        const auto endFirst = qScopeGuard([&] { endRun(first); });
        QVERIFY2(QTest::qWaitFor([&] { return connected() || first.state() == QProcess::NotRunning; }, kLimitMs),
                 first.readAll().constData());
        QVERIFY2(connected(), first.readAll().constData());
        const qint64 provider = *providerPid();
        const FileState port = stateOf(inState(QStringLiteral("server.port")));
        const FileState log = stateOf(inState(QStringLiteral("server.log")));
        QVERIFY(!port.contents.trimmed().isEmpty());

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        QVERIFY(second.waitForFinished(kLimitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, second.readAll().constData());

        // The first demo stays as it was: running, connected through the
        // same provider, its server files untouched.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(isAlive(provider));
        QCOMPARE(*providerPid(), provider);
        QCOMPARE(providerStatus(), QByteArray("connected"));
        QVERIFY(stateOf(inState(QStringLiteral("server.port"))) == port);
        QVERIFY(stateOf(inState(QStringLiteral("server.log"))) == log);
    }

    // Two runs started together: the client that comes up first is the
    // demo's, and the other hands over to it. At worst that is the client of
    // the run that does not own the demo (the order is forced here); the
    // demo then stays up for it after the owner's client has handed over,
    // and once it quits nothing of the demo is left.
    void runsStartedTogetherKeepTheDemoOfTheClientThatStays()
    {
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
        QVERIFY(first.waitForStarted() && second.waitForStarted());
        const QList<qint64> groups{first.processId(), second.processId()};
        const auto clientsIn = [](qint64 group) { return processesInGroup(group).values("kelo-vpn"); };
        QVERIFY2(QTest::qWaitFor([&] { return clientsIn(groups[0]).size() == 1 && clientsIn(groups[1]).size() == 1; },
                                 kLimitMs),
                 (first.readAll() + second.readAll()).constData());
        const int owner = processesInGroup(groups[0]).contains("kelo-fake-backe") ? 0 : 1;
        const auto ownersClient = pid_t(clientsIn(groups[owner]).first());
        const qint64 client = clientsIn(groups[1 - owner]).first();
        QVERIFY(::kill(ownersClient, SIGSTOP) == 0);
        QVERIFY(::flock(turn, LOCK_UN) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return connected(); }, kLimitMs),
                 (first.readAll() + second.readAll()).constData());
        const qint64 provider = *providerPid();
        const auto port = quint16(contentsOf(inState(QStringLiteral("server.port"))).trimmed().toUInt());

        // The owner's client hands over and goes; the demo stays.
        QVERIFY(::kill(ownersClient, SIGCONT) == 0);
        QVERIFY(QTest::qWaitFor([&] { return clientsIn(groups[owner]).isEmpty(); }, kLimitMs));
        QTest::qWait(1'500);
        QCOMPARE(clientsIn(groups[1 - owner]), QList<qint64>{client});
        QVERIFY(connected());
        QCOMPARE(*providerPid(), provider);
        QVERIFY(listens(port));

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        for (QProcess* run : {&first, &second})
            QVERIFY(run->state() == QProcess::NotRunning || run->waitForFinished(kLimitMs));
        QVERIFY(QTest::qWaitFor([&] { return !isAlive(provider) && !listens(port); }, kLimitMs));
        QVERIFY(processesInGroup(groups[0]).isEmpty());
        QVERIFY(processesInGroup(groups[1]).isEmpty());
    }
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "tst_demo_script.moc"
