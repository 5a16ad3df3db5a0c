// scripts/run as a user starts it, offscreen, on a kept state folder: a second
// run on the folder of a running demo hands over to that demo's client and
// leaves its server and its tunnel alone.
#include "DemoAccount.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kLimitMs = 60'000;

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

// A process that exists and has not ended (a zombie has ended).
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) != "Z";
}

} // namespace

class DemoScriptTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }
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
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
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
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "tst_demo_script.moc"
