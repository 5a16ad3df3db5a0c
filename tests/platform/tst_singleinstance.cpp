// The single-instance guard without a session bus: the running instance
// listens on a socket in the private runtime folder. What reaches it there
// is the user's own, but it must not be able to fill the app's memory or
// descriptors nor shut out a real launch; a launch while the instance quits
// waits for it to end, a launch whose request is dropped or could not be
// taken must not wait in vain, and a launch on a full disk must learn why it
// cannot claim.
#include "PrivateDirectory.h"
#include "SettingsFolderLock.h"
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <unistd.h>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SingleInstance::Claim)

namespace {

constexpr int kWait = 5'000;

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

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString settingsFolder() const { return m_dir.filePath(QStringLiteral("config/kelo-vpn")); }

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
    // a launch that the instance, past its event loop, never answers.
    void launchDuringQuitWaitsAndTakesOver_data()
    {
        QTest::addColumn<bool>("eventLoopRuns");
        QTest::newRow("told the instance is quitting") << true;
        QTest::newRow("left unanswered as the instance ends") << false;
    }
    void launchDuringQuitWaitsAndTakesOver()
    {
        QFETCH(bool, eventLoopRuns);
        auto instance = std::make_unique<SingleInstance>(settingsFolder());
        QCOMPARE(instance->claim({}), SingleInstance::Claim::primary);
        QSignalSpy activations(instance.get(), &SingleInstance::activationRequested);
        instance->setQuitting();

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
            QCOMPARE(SettingsFolderLock(settings, 0ms).state(), SettingsFolderLock::State::held);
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
