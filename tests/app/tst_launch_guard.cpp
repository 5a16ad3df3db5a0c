// The single-instance guard of the real program where launches cannot reach
// each other: each on a session bus of its own (as from two
// dbus-run-session), with one settings folder and one runtime folder. The
// lock in the settings folder keeps the second copy away; where that lock
// cannot be used, the lock in the private runtime folder does, and nothing is
// written into a settings folder that is refused. A launch that can hold
// neither lock does not start. Each launch runs on the test's own platform.
#include "ClosedPort.h"
#include "DemoFolder.h"
#include "PrivateBus.h"
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAppLimitMs = 30'000;
constexpr int kExitLimitMs = 15'000;

// Whether a process holds the first byte of the lock file, as a running copy
// does for its life. Only looks: takes no lock.
bool isHeld(const QString& lockPath)
{
    const int file = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const bool held = ::fcntl(file, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(file);
    return held;
}

// What a folder holds, each entry with its mode and size.
QStringList entriesOf(const QString& folder)
{
    QStringList entries;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        struct stat status {};
        ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &status);
        entries.append(QStringLiteral("%1 %2 %3").arg(name).arg(status.st_mode, 0, 8).arg(status.st_size));
    }
    return entries;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class LaunchGuardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DemoFolder> m_demo;
    std::unique_ptr<PrivateBus> m_firstBus;
    std::unique_ptr<PrivateBus> m_secondBus;
    std::vector<std::unique_ptr<QProcess>> m_launched;
    QString m_apiUrl;

    QString settingsFolder() const { return m_demo->state() + QStringLiteral("/config/kelo-vpn"); }
    QString runtimeFolder() const { return m_demo->runtime(); }

    // A launch of the demo on `bus`, with home and state folders of this
    // test function alone.
    QProcess& launch(const PrivateBus& bus)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("HOME"), m_demo->path(QStringLiteral("home")));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KELO_APP_EXECUTABLE),
                       {QStringLiteral("--demo"), QStringLiteral("--state-dir"), m_demo->state(),
                        QStringLiteral("--api-url"), m_apiUrl});
        m_launched.push_back(std::move(process));
        return *m_launched.back();
    }

    static QString standardError(QProcess& process) { return QString::fromLocal8Bit(process.readAllStandardError()); }

private Q_SLOTS:
    void init()
    {
        m_demo = std::make_unique<DemoFolder>();
        QVERIFY(m_demo->isValid());
        m_firstBus = std::make_unique<PrivateBus>();
        QVERIFY(m_firstBus->start());
        m_secondBus = std::make_unique<PrivateBus>();
        QVERIFY(m_secondBus->start());
        m_apiUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort());
        // The demo keeps its runtime folder in its state folder: the lock
        // paths the test names are the ones the launches use.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_demo->state() + QStringLiteral("/run")));
        QVERIFY(makePrivatePath(settingsFolder()));
    }

    void cleanup()
    {
        for (const auto& process : m_launched) {
            process->kill();
            process->waitForFinished();
        }
        m_launched.clear();
        m_secondBus.reset();
        m_firstBus.reset();
        m_demo.reset();
    }

    // The second launch, on a bus of its own, finds the lock the first one
    // holds, says that another copy runs and names that lock, and exits: the
    // settings folder's lock where it can be used, else the runtime folder's,
    // which the first copy says it relies on. A refused folder, and a lock
    // file others can open, are left as they were.
    void secondBusFindsTheRunningCopy_data()
    {
        QTest::addColumn<mode_t>("folderMode");
        QTest::addColumn<bool>("lockFileOpenToOthers");
        QTest::addColumn<bool>("settingsLockUsed");
        QTest::newRow("settings folder private") << mode_t(0700) << false << true;
        QTest::newRow("settings folder open to others (0755)") << mode_t(0755) << false << false;
        QTest::newRow("instance.lock open to others (0644)") << mode_t(0700) << true << false;
    }
    void secondBusFindsTheRunningCopy()
    {
        QFETCH(mode_t, folderMode);
        QFETCH(bool, lockFileOpenToOthers);
        QFETCH(bool, settingsLockUsed);
        const SingleInstance instance(settingsFolder());
        const QString settingsLock = instance.settingsLockPath();
        if (lockFileOpenToOthers) {
            QVERIFY(QFile(settingsLock).open(QIODevice::WriteOnly));
            QVERIFY(setMode(settingsLock, 0644));
        }
        QVERIFY(setMode(settingsFolder(), folderMode));
        const QStringList folderBefore = entriesOf(settingsFolder());
        const QString guard = settingsLockUsed ? settingsLock : instance.runtimeLockPath();

        QProcess& first = launch(*m_firstBus);
        QVERIFY(first.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return isHeld(guard) || first.state() != QProcess::Running; }, kAppLimitMs));
        QCOMPARE(first.state(), QProcess::Running);

        QProcess& second = launch(*m_secondBus);
        QVERIFY(second.waitForFinished(kExitLimitMs));
        const QString said = standardError(second);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(said.contains(QLatin1String("another copy is running")) && said.contains(guard), qPrintable(said));
        QVERIFY(first.state() == QProcess::Running);

        if (settingsLockUsed)
            return;
        QString firstSaid;
        const bool toldWhy = QTest::qWaitFor(
            [&] {
                firstSaid += standardError(first);
                return firstSaid.contains(settingsLock) && firstSaid.contains(guard);
            },
            kExitLimitMs);
        QVERIFY2(toldWhy, qPrintable(firstSaid));
        if (folderMode != 0700)
            QCOMPARE(entriesOf(settingsFolder()), folderBefore);
        else
            QCOMPARE(entriesOf(settingsFolder()).filter(QStringLiteral("instance.lock")),
                     folderBefore.filter(QStringLiteral("instance.lock")));
    }

    // Where neither the settings folder nor the runtime folder can hold a
    // lock, the bus alone would not keep a copy on another bus away: the
    // launch does not start and names both folders.
    void launchThatCanHoldNeitherLockDoesNotStart()
    {
        QVERIFY(setMode(settingsFolder(), 0755));
        QVERIFY(makePrivatePath(runtimeFolder()));
        QVERIFY(setMode(runtimeFolder(), 0755));

        QProcess& app = launch(*m_firstBus);
        QVERIFY(app.waitForFinished(kExitLimitMs));
        const QString said = standardError(app);
        QCOMPARE(app.exitCode(), 1);
        for (const QString& named : {QStringLiteral("does not start"), settingsFolder(), runtimeFolder()})
            QVERIFY2(said.contains(named), qPrintable(said));
        QCOMPARE(entriesOf(settingsFolder()), QStringList());
    }
};

QTEST_GUILESS_MAIN(LaunchGuardTest)
#include "tst_launch_guard.moc"
