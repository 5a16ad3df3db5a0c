// The single-instance guard without a session bus: the running instance
// listens on a socket in the private runtime folder. What reaches it there
// is the user's own, but it must not be able to fill the app's memory or
// descriptors nor shut out a real launch; a launch while the instance quits
// waits for it to end, a launch whose request is dropped or could not be
// taken must not wait in vain, and a launch on a full disk must learn why it
// cannot claim. Where the socket cannot be used or does not lead to the
// running instance, the settings folder's lock keeps a second copy out, and
// only a lock file nobody else can open counts.
#include "InstanceLock.h"
#include "PrivateDirectory.h"
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kWait = 5'000;
// A user id that is not the test's.
constexpr uid_t kOtherUser = 65534;

// Which runtime folder a launch finds.
enum class Runtime {
    own,        // the user's, as prepared for each test
    anotherOwn, // another of the user's own (a launch from another session)
    othersUser, // one another user made first
};

// A client of the running instance's socket, connected.
std::unique_ptr<QLocalSocket> connectedClient(const QString& socketPath)
{
    auto client = std::make_unique<QLocalSocket>();
    client->connectToServer(socketPath);
    if (!client->waitForConnected(kWait))
        return nullptr;
    return client;
}

bool connected(const QLocalSocket& client)
{
    return client.state() == QLocalSocket::ConnectedState;
}

// Another launch of the app, claiming the same folder as a real one does:
// on a thread of its own, since the claim blocks until it is answered.
class Launch {
public:
    explicit Launch(const QString& settingsFolder, QVariantMap platformData = {})
        : m_thread(QThread::create([this, settingsFolder, platformData] {
            SingleInstance instance(settingsFolder);
            m_claim = instance.claim(platformData);
            m_problem = instance.problem();
        }))
    {
        m_thread->start();
    }
    ~Launch() { m_thread->wait(); }

    bool isFinished() const { return m_thread->isFinished(); }
    // Valid once the launch has finished.
    SingleInstance::Claim claim() const { return m_claim; }
    QString problem() const { return m_problem; }

private:
    SingleInstance::Claim m_claim{};
    QString m_problem;
    std::unique_ptr<QThread> m_thread;
};

// A running instance that drops every request: it holds the socket and the
// lock the serving instance keeps for its life, and closes each connection
// without an answer.
class DroppingInstance {
public:
    explicit DroppingInstance(const QString& socketPath)
        : m_lock(::open(QFile::encodeName(socketPath + QStringLiteral(".owner")).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection()) {
                client->abort();
                client->deleteLater();
            }
        });
        if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
            m_server.listen(socketPath);
    }
    ~DroppingInstance()
    {
        m_server.close();
        if (m_lock >= 0)
            ::close(m_lock);
    }

    bool isListening() const { return m_server.isListening(); }

private:
    int m_lock;
    QLocalServer m_server;
};

} // namespace

Q_DECLARE_METATYPE(SingleInstance::Claim)
Q_DECLARE_METATYPE(Runtime)

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString settingsFolder() const { return m_dir.filePath(QStringLiteral("config/kelo-vpn")); }

    // Points the launches that follow at `runtime`. False where its folder
    // cannot be given to another user (that needs root).
    bool useRuntime(Runtime runtime) const
    {
        const QString base = m_dir.filePath(runtime == Runtime::own          ? QStringLiteral("run")
                                            : runtime == Runtime::anotherOwn ? QStringLiteral("run-2")
                                                                             : QStringLiteral("run-of-another-user"));
        const QString folder = base + QStringLiteral("/kelo-vpn");
        if (runtime == Runtime::othersUser) {
            if (!QDir().mkpath(folder) || ::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) != 0)
                return false;
        } else if (preparePrivateDirectory(folder)) {
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base));
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The bus is looked up once, on first use: none is reachable here, so
        // every claim goes through the socket.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelo-no-bus");
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
    }

    void init()
    {
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QCOMPARE(preparePrivateDirectory(runtime), std::nullopt);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    // A request is one short line; a client that keeps sending without a
    // line end is cut off after a few KiB instead of being read into memory
    // without end, and the next launch is served as before.
    void oversizedRequestIsDropped()
    {
        auto clock = std::make_shared<VirtualClock>();
        SingleInstance instance(settingsFolder(), clock);
        QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);

        const auto flood = connectedClient(instance.socketPath());
        QVERIFY(flood);
        const QByteArray chunk(256 * 1024, 'x');
        constexpr qint64 kOffered = 16 * 1024 * 1024;
        qint64 written = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                if (!connected(*flood))
                    return true;
                if (flood->bytesToWrite() > 0)
                    return false;
                if (written >= kOffered)
                    return true;
                written += std::max<qint64>(flood->write(chunk), 0);
                return false;
            },
            30'000);
        // What the client got out before it was cut off sat in socket
        // buffers; the app itself reads no more than its limit.
        const QString taken = QStringLiteral("%1 bytes were taken in").arg(written);
        QVERIFY2(settled && !connected(*flood), qPrintable(taken));
        QVERIFY2(written <= 4 * chunk.size(), qPrintable(taken));
        QCOMPARE(activations.size(), 0);

        const auto launch = connectedClient(instance.socketPath());
        QVERIFY(launch);
        launch->write(R"({"activate":{"activation-token":"t1"}})" "\n");
        QTRY_VERIFY_WITH_TIMEOUT(launch->canReadLine(), kWait);
        QCOMPARE(launch->readLine(), QByteArray("ok\n"));
        QCOMPARE(activations.size(), 1);
        QCOMPARE(activations.first().first().toMap().value(QStringLiteral("activation-token")), QVariant("t1"));
    }

    // A client that sends nothing, or half a request, is dropped once the
    // time limit has passed on the instance's clock, not before.
    void idleClientIsDropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a request") << QByteArray(R"({"activate":)");
    }
    void idleClientIsDropped()
    {
        QFETCH(QByteArray, sent);
        auto clock = std::make_shared<VirtualClock>();
        SingleInstance instance(settingsFolder(), clock);
        QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);

        const auto client = connectedClient(instance.socketPath());
        QVERIFY(client);
        client->write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(clock->pendingSleepCount(), 1, kWait);
        clock->advance(SingleInstance::kRequestTimeLimit - 1ms);
        QTest::qWait(50);
        QVERIFY(connected(*client));
        clock->advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(!connected(*client), kWait);
    }

    // However many clients connect at once, only a bounded number is kept
    // open; the rest are turned away at once, and the kept ones go at the
    // time limit.
    void openClientsAreBounded()
    {
        auto clock = std::make_shared<VirtualClock>();
        SingleInstance instance(settingsFolder(), clock);
        QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);

        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = 0; i < SingleInstance::kMaxSocketClients + 20; ++i) {
            clients.push_back(connectedClient(instance.socketPath()));
            QVERIFY(clients.back());
        }
        const auto stillOpen = [&] {
            return std::count_if(clients.begin(), clients.end(), [](const auto& client) { return connected(*client); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), SingleInstance::kMaxSocketClients, kWait);
        QTest::qWait(50);
        QCOMPARE(stillOpen(), SingleInstance::kMaxSocketClients);
        clock->advance(SingleInstance::kRequestTimeLimit);
        QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), 0, kWait);
    }

    // Clients that connect and send nothing, as many as are let wait, do not
    // shut out a real launch: the one that has waited longest makes room.
    void launchIsServedWhileIdleClientsWait()
    {
        auto clock = std::make_shared<VirtualClock>();
        SingleInstance instance(settingsFolder(), clock);
        QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < SingleInstance::kMaxSocketClients; ++i) {
            idle.push_back(connectedClient(instance.socketPath()));
            QVERIFY(idle.back());
        }
        // Each client the instance has taken in has its time limit running.
        QTRY_COMPARE_WITH_TIMEOUT(clock->pendingSleepCount(), SingleInstance::kMaxSocketClients, kWait);

        const Launch launch(settingsFolder(), {{QStringLiteral("activation-token"), QStringLiteral("t2")}});
        QTRY_VERIFY_WITH_TIMEOUT(launch.isFinished(), 3 * kWait);
        QCOMPARE(launch.claim(), SingleInstance::Claim::handedOver);
        QCOMPARE(activations.size(), 1);
        QCOMPARE(activations.first().first().toMap().value(QStringLiteral("activation-token")), QVariant("t2"));
        QTRY_VERIFY_WITH_TIMEOUT(!connected(*idle.front()), kWait);
        for (std::size_t i = 1; i < idle.size(); ++i)
            QVERIFY(connected(*idle[i]));
    }

    // An activation hint too long to be real is left out rather than sent
    // in a request the instance would drop: the launch is answered at once
    // and the window is brought forward with the hints that fit.
    void hintTooLongIsLeftOut()
    {
        SingleInstance instance(settingsFolder());
        QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);

        QElapsedTimer elapsed;
        elapsed.start();
        const Launch launch(settingsFolder(), {{QStringLiteral("activation-token"), QString(5'000, u't')},
                                               {QStringLiteral("desktop-startup-id"), QStringLiteral("id-1")}});
        QTRY_VERIFY_WITH_TIMEOUT(launch.isFinished(), 3 * kWait);
        QVERIFY2(elapsed.elapsed() < 1'000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(launch.claim(), SingleInstance::Claim::handedOver);
        QCOMPARE(activations.size(), 1);
        QCOMPARE(activations.first().first().toMap(), (QVariantMap{{QStringLiteral("desktop-startup-id"), "id-1"}}));
    }

    // A running instance that closes the connection without an answer has
    // dropped the request: the launch says so at once instead of waiting
    // for an end that does not come.
    void droppedRequestIsReportedAtOnce()
    {
        QCOMPARE(preparePrivateDirectory(appRuntimeDirectory()), std::nullopt);
        const DroppingInstance running(SingleInstance(settingsFolder()).socketPath());
        QVERIFY(running.isListening());

        QElapsedTimer elapsed;
        elapsed.start();
        const Launch launch(settingsFolder());
        QTRY_VERIFY_WITH_TIMEOUT(launch.isFinished(), 3 * kWait);
        QVERIFY2(elapsed.elapsed() < 1'000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(launch.claim(), SingleInstance::Claim::unanswered);
        QVERIFY2(launch.problem().contains(QStringLiteral("closed the connection without taking the request")),
                 qPrintable(launch.problem()));
    }

    // A launch while the instance quits is not handed to it: it waits until
    // that instance has ended and then runs as the instance itself. So does
    // a launch that the instance, past its event loop, never answers, and
    // one that cannot reach it and finds the settings folder's lock held by
    // a copy that is quitting.
    void launchDuringQuitWaitsAndTakesOver_data()
    {
        QTest::addColumn<bool>("eventLoopRuns");
        QTest::addColumn<Runtime>("first");
        QTest::addColumn<Runtime>("second");
        QTest::newRow("told the instance is quitting") << true << Runtime::own << Runtime::own;
        QTest::newRow("left unanswered as the instance ends") << false << Runtime::own << Runtime::own;
        QTest::newRow("settings lock alone") << true << Runtime::othersUser << Runtime::othersUser;
        QTest::newRow("from another runtime folder") << true << Runtime::own << Runtime::anotherOwn;
    }
    void launchDuringQuitWaitsAndTakesOver()
    {
        QFETCH(bool, eventLoopRuns);
        QFETCH(Runtime, first);
        QFETCH(Runtime, second);
        if (!useRuntime(first))
            QSKIP("a folder cannot be given to another user here (needs root)");
        auto instance = std::make_unique<SingleInstance>(settingsFolder());
        QCOMPARE(instance->claim({}), SingleInstance::Claim::primary);
        QSignalSpy activations(instance.get(), &SingleInstance::activationRequested);
        instance->setQuitting();

        QVERIFY(useRuntime(second));
        const Launch launch(settingsFolder());
        if (eventLoopRuns)
            QTest::qWait(500);
        else
            QThread::msleep(500);
        QVERIFY(!launch.isFinished());
        QCOMPARE(activations.size(), 0);
        instance.reset();
        QTRY_VERIFY_WITH_TIMEOUT(launch.isFinished(), kWait);
        QCOMPARE(launch.claim(), SingleInstance::Claim::primary);
    }

    // A launch that cannot reach the running instance, because the runtime
    // folder belongs to another user who made it first or because the launch
    // comes with another runtime folder, finds the settings folder held and
    // says at once that another copy runs instead of running beside it. It
    // leaves nothing behind: once the running instance has ended, a launch
    // like it runs.
    void launchThatCannotReachTheInstanceDoesNotRun_data()
    {
        QTest::addColumn<Runtime>("first");
        QTest::addColumn<Runtime>("second");
        QTest::newRow("runtime folder of another user") << Runtime::othersUser << Runtime::othersUser;
        QTest::newRow("socket, then a runtime folder of another user") << Runtime::own << Runtime::othersUser;
        QTest::newRow("socket, then another runtime folder") << Runtime::own << Runtime::anotherOwn;
    }
    void launchThatCannotReachTheInstanceDoesNotRun()
    {
        QFETCH(Runtime, first);
        QFETCH(Runtime, second);
        if (!useRuntime(first))
            QSKIP("a folder cannot be given to another user here (needs root)");
        auto running = std::make_unique<SingleInstance>(settingsFolder());
        QCOMPARE(running->claim({}), SingleInstance::Claim::primary);

        if (!useRuntime(second))
            QSKIP("a folder cannot be given to another user here (needs root)");
        SingleInstance launch(settingsFolder());
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(launch.claim({}), SingleInstance::Claim::unanswered);
        QVERIFY2(elapsed.elapsed() < 1'000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(launch.problem().contains(launch.settingsLockPath()), qPrintable(launch.problem()));
        QVERIFY(!QFile::exists(launch.socketPath()) || second == Runtime::othersUser);

        running.reset();
        QCOMPARE(SingleInstance(settingsFolder()).claim({}), SingleInstance::Claim::primary);
    }

    // Where the settings folder's lock cannot be used, the runtime folder's
    // lock keeps a second copy away, with the same two states: a launch that
    // cannot reach the copy holding it (held here by the test, as a copy on
    // another session bus would) says at once that it runs, and one made
    // while that copy quits waits for it to end and runs in its place. The
    // running copy says which lock it goes without. A copy that started while
    // the settings folder was refused holds the runtime folder's lock alone,
    // and is found there once the folder is private again. A refused folder,
    // and a lock file others can open, are left as they were.
    void runtimeLockGuardsWhereTheSettingsLockCannotBeUsed_data()
    {
        QTest::addColumn<mode_t>("folderMode");
        QTest::addColumn<bool>("lockFileOpenToOthers");
        QTest::newRow("settings folder open to others (0755)") << mode_t(0755) << false;
        QTest::newRow("instance.lock open to others (0644)") << mode_t(0700) << true;
        QTest::newRow("settings folder private again") << mode_t(0700) << false;
    }
    void runtimeLockGuardsWhereTheSettingsLockCannotBeUsed()
    {
        QFETCH(mode_t, folderMode);
        QFETCH(bool, lockFileOpenToOthers);
        const QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("kelo-vpn"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), folderMode) == 0);
        SingleInstance launch(folder);
        if (lockFileOpenToOthers) {
            QVERIFY(QFile(launch.settingsLockPath()).open(QIODevice::WriteOnly));
            QVERIFY(::chmod(QFile::encodeName(launch.settingsLockPath()).constData(), 0644) == 0);
        }
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const bool settingsLockUsable = folderMode == 0700 && !lockFileOpenToOthers;
        const QFileInfo runtimeLock(launch.runtimeLockPath());
        auto other = std::make_unique<InstanceLock>(runtimeLock.path(), runtimeLock.fileName(), 0ms);
        QCOMPARE(other->state(), InstanceLock::State::held);

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(launch.claim({}), SingleInstance::Claim::unanswered);
        QVERIFY2(elapsed.elapsed() < 1'000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(launch.problem().contains(launch.runtimeLockPath()), qPrintable(launch.problem()));
        QVERIFY(!QFile::exists(launch.socketPath()));

        other->markQuitting();
        auto waiting = std::make_unique<Launch>(folder);
        QTest::qWait(500);
        QVERIFY(!waiting->isFinished());
        other.reset();
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), kWait);
        QCOMPARE(waiting->claim(), SingleInstance::Claim::primary);
        waiting.reset();

        SingleInstance running(folder);
        QCOMPARE(running.claim({}), SingleInstance::Claim::primary);
        if (settingsLockUsable) {
            QCOMPARE(running.notice(), QString());
            return;
        }
        for (const QString& named : {folder, running.settingsLockPath(), running.runtimeLockPath()})
            QVERIFY2(running.notice().contains(named), qPrintable(running.notice()));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(QFileInfo(running.settingsLockPath()).permissions() & QFileDevice::ReadOther,
                 lockFileOpenToOthers ? QFileDevice::ReadOther : QFileDevice::Permissions());
    }

    // Anyone who can open the lock file can hold it and keep the user's
    // copies from starting, so a file someone else put there or can open is
    // not taken for the lock: where the socket cannot be used either, the
    // launch does not run and says why, naming both; the file is left as it
    // was.
    void lockFileOthersCanOpenIsNotUsed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the user's own, left by an earlier launch") << "own" << QString();
        QTest::newRow("owned by another user") << "other owner" << "it belongs to another user (uid 65534)";
        QTest::newRow("readable by others") << "mode 0644" << "other users have access to it (mode 0644)";
        QTest::newRow("a link to a file of the user's") << "symlink" << "it is a symbolic link";
    }
    void lockFileOthersCanOpenIsNotUsed()
    {
        QFETCH(QString, planted);
        QFETCH(QString, refusal);
        if (!useRuntime(Runtime::othersUser))
            QSKIP("a folder cannot be given to another user here (needs root)");
        const QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("kelo-vpn"));
        QCOMPARE(preparePrivateDirectory(folder), std::nullopt);
        SingleInstance instance(folder);
        const QString lock = instance.settingsLockPath();
        if (planted == QLatin1String("symlink")) {
            const QString target = home.filePath(QStringLiteral("elsewhere"));
            QVERIFY(QFile(target).open(QIODevice::WriteOnly));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
            QVERIFY(QFile::link(target, lock));
        } else {
            const int file = ::open(QFile::encodeName(lock).constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(file >= 0);
            ::close(file);
            if (planted == QLatin1String("other owner"))
                QVERIFY(::chown(QFile::encodeName(lock).constData(), kOtherUser, kOtherUser) == 0);
            if (planted == QLatin1String("mode 0644"))
                QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0644) == 0);
        }
        struct stat before {};
        QVERIFY(::lstat(QFile::encodeName(lock).constData(), &before) == 0);

        if (refusal.isEmpty()) {
            QCOMPARE(instance.claim({}), SingleInstance::Claim::primary);
            return;
        }
        QCOMPARE(instance.claim({}), SingleInstance::Claim::unguarded);
        QVERIFY2(instance.problem().contains(appRuntimeDirectory()), qPrintable(instance.problem()));
        QVERIFY2(instance.problem().contains(QStringLiteral("The lock %1 cannot be used because %2").arg(lock, refusal)),
                 qPrintable(instance.problem()));
        struct stat after {};
        QVERIFY(::lstat(QFile::encodeName(lock).constData(), &after) == 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
    }

    // On a full disk the claim does not wait on a lock it cannot take: it
    // goes on at once where the lock files are there already, and where there
    // is no room to make them it fails at once and says why.
    void fullDiskAtTheLock_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<bool>("lockFileLeft");
        QTest::addColumn<SingleInstance::Claim>("claim");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no room for data, lock file left by an earlier launch")
            << "size=16k" << true << SingleInstance::Claim::primary << QString();
        QTest::newRow("no room for a file") << "nr_inodes=8" << false << SingleInstance::Claim::unguarded
                                            << "No space left on device";
    }
    void fullDiskAtTheLock()
    {
        QFETCH(QString, mountOptions);
        QFETCH(bool, lockFileLeft);
        QFETCH(SingleInstance::Claim, claim);
        QFETCH(QString, problem);
        const QString disk = m_dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0,
                    (QStringLiteral("mode=0700,") + mountOptions).toLatin1().constData())
            != 0)
            QSKIP("a small file system cannot be mounted here (needs root)");
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(disk));
        QCOMPARE(preparePrivateDirectory(appRuntimeDirectory()), std::nullopt);

        const QString settings = disk + QStringLiteral("/config/kelo-vpn");
        SingleInstance instance(settings);
        if (lockFileLeft) {
            QVERIFY(QFile(instance.socketPath() + QStringLiteral(".lock")).open(QIODevice::WriteOnly));
            const QFileInfo lock(instance.settingsLockPath());
            QCOMPARE(InstanceLock(lock.path(), lock.fileName(), 0ms).state(), InstanceLock::State::held);
        }
        // Filled up: with data until a write fails, with files until one
        // cannot be made.
        for (int i = 0;; ++i) {
            QFile filler(QStringLiteral("%1/filler-%2").arg(disk).arg(i));
            if (!filler.open(QIODevice::WriteOnly))
                break;
            if (filler.write(QByteArray(4096, 'x')) < 4096 || !filler.flush())
                break;
        }

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(instance.claim({}), claim);
        QVERIFY2(elapsed.elapsed() < 2'000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(instance.problem().contains(problem), qPrintable(instance.problem()));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
