/*
 * Reads a process's CPU time, context switches and resident memory from Linux /proc, and runs the
 * app as a child process whose state lives in a temporary directory. The constructor first fills
 * that directory (private folders, settings, provider registration), then starts the program with
 * the chosen Qt platform and environment. The app's stderr is appended to m_log only when Qt
 * delivers the signal, which is why waitUntil pumps the event loop while callers wait. providerPid
 * and tunnelUp read the provider's PID and status files under run/kelo-vpn. The destructor kills
 * the app first, then any provider it left behind.
 */
#include "DemoAppRun.h"

#include "DemoAccount.h"
#include "PrivateDirectory.h"
#include "ProviderRegistry.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// A "Name:   value kB" line of /proc/<pid>/status.
qint64 statusField(const QByteArray& status, const QByteArray& name)
{
    // Matching `name` plus ':' keeps one field from matching another that shares its prefix. For
    // example, "VmRSS:   5120 kB" yields 5120; a missing field or unreadable file yields 0.
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    // An unreadable or vanished file gives an empty array, so callers read zeros rather than
    // failing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ThreadCounters ProcessCounters::threadsSince(const ProcessCounters& before) const
{
    ThreadCounters total;
    // Threads missing from `before` default to zero and so count in full; threads only in `before`
    // are skipped. Passing {} therefore gives lifetime totals.
    for (auto it = threads.begin(); it != threads.end(); ++it) {
        const ThreadCounters start = before.threads.value(it.key());
        total.contextSwitches += it->contextSwitches - start.contextSwitches;
        total.cpuNanoseconds += it->cpuNanoseconds - start.cpuNanoseconds;
    }
    return total;
}

double residentMiB(qint64 pid)
{
    // VmRSS is in kB, so 5120 kB becomes 5.0 MiB.
    return double(statusField(readWholeFile(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS")) / 1024.0;
}

ProcessCounters countersOf(qint64 pid)
{
    ProcessCounters counters;
    // utime and stime are fields 14 and 15; the command name before them may
    // hold blanks, so count from its closing parenthesis.
    const QByteArray stat = readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // Skipping ") " puts field 3 at index 0, so utime (14) and stime (15) land at indexes 11 and
    // 12. Ticks are divided by _SC_CLK_TCK to give seconds.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        counters.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readWholeFile(tasks.filePath(task) + QStringLiteral("/status"));
        const QByteArray schedstat = readWholeFile(tasks.filePath(task) + QStringLiteral("/schedstat"));
        // Keyed by thread ID; schedstat's first field is the thread's CPU time in nanoseconds.
        counters.threads.insert(task, {statusField(status, "voluntary_ctxt_switches")
                                           + statusField(status, "nonvoluntary_ctxt_switches"),
                                       schedstat.split(' ').value(0).toLongLong()});
    }
    return counters;
}

bool lacksDisplay(const QString& platform, const char* program)
{
    // Only xcb needs an X display; offscreen never reports one missing.
    if (platform != QLatin1String("xcb") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    std::fprintf(stderr, "%s: --platform xcb needs a display (run it under xvfb-run)\n", program);
    return true;
}

QString qpaPlatform(const QString& platform)
{
    return platform == QLatin1String("offscreen") ? QStringLiteral("offscreen:configfile=" KELO_TEST_SCREEN) : platform;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the timeout, so a condition that holds late still returns
    // true. Each pass processes events for up to 5 ms, then sleeps 1 ms.
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

DemoAppRun::DemoAppRun(const Options& options, const QUrl& server)
{
    // Must come before the environment copy below, because prepareState sets XDG_DATA_HOME in this
    // process and the child inherits it from that copy.
    prepareState(server, options);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qpaPlatform(options.platform));
    if (options.speedUp != 1.0)
        environment.insert(QStringLiteral("KELO_DEMO_SPEED_UP"), QString::number(options.speedUp));
    // Inserted last, so caller entries override QT_QPA_PLATFORM and the speed-up variable.
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it)
        environment.insert(it.key(), it.value());
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(options.executable.isEmpty() ? QStringLiteral(KELO_APP_EXECUTABLE) : options.executable);
    m_process.setArguments({QStringLiteral("--demo"), QStringLiteral("--state-dir"), m_state.path(),
                            QStringLiteral("--api-url"), server.toString()});
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
        m_log += m_process.readAllStandardError();
    });
    // Started just before launch, so elapsedMs includes process start-up.
    m_started.start();
    m_process.start();
    m_process.waitForStarted();
}

DemoAppRun::~DemoAppRun()
{
    // The provider outlives the app, so it is stopped only after the app is gone.
    m_process.kill();
    m_process.waitForFinished();
    stopProviders();
}

bool DemoAppRun::waitForLine(const QByteArray& text, int timeoutMs)
{
    // The wait ends early if the app exits; the second check separates finding the text from
    // exiting or timing out.
    return waitUntil([&] { return m_log.contains(text) || !running(); }, timeoutMs) && m_log.contains(text);
}

std::optional<qint64> DemoAppRun::providerPid() const
{
    const QDir runtime(m_state.filePath(QStringLiteral("run/kelo-vpn")));
    for (const QString& name : runtime.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
        const qint64 pid = readWholeFile(runtime.filePath(name)).trimmed().toLongLong();
        // The cmdline check skips a PID file whose process ended and whose number now belongs to
        // something else.
        if (pid > 0 && readWholeFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("kelo-tunnel-provider"))
            return pid;
    }
    return std::nullopt;
}

bool DemoAppRun::tunnelUp() const
{
    const QDir runtime(m_state.filePath(QStringLiteral("run/kelo-vpn")));
    for (const QString& name : runtime.entryList({QStringLiteral("*.status")}, QDir::Files)) {
        // Any status file reading "connected" counts, whichever provider wrote it.
        if (readWholeFile(runtime.filePath(name)).trimmed() == "connected")
            return true;
    }
    return false;
}

void DemoAppRun::prepareState(const QUrl& server, const Options& options)
{
    const QDir root(m_state.path());
    // The app accepts its state folders only when nobody else can enter them.
    for (const char* sub : {"config", "config/kelo-vpn", "data", "run"})
        preparePrivateDirectory(root.filePath(QString::fromLatin1(sub)));
    if (!options.cacheDirectory.isEmpty())
        QFile::link(options.cacheDirectory, root.filePath(QStringLiteral("cache")));

    UserDefaults settings(root.filePath(QStringLiteral("config/kelo-vpn/settings.json")));
    settings.set(QStringLiteral("api_url"), server.toString());
    settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
    settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
    settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);
    if (options.onboardingSeen) {
        settings.set(QStringLiteral("english_onboarding_seen"), true);
        settings.set(QStringLiteral("russian_onboarding_seen"), true);
    }

    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    vpn::ProviderRegistry::install(QStringLiteral(KELO_TUNNEL_BUNDLE_ID),
                                   vpn::ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                                                      QStringLiteral(KELO_DEMO_SCENARIO), 1.0 / options.speedUp});
}

// A tunnel outlives the app by design; this run's must not.
void DemoAppRun::stopProviders()
{
    // Repeats until no PID file points at a live provider. Each kill waits up to 5 s for that PID
    // to disappear.
    while (const auto pid = providerPid()) {
        ::kill(pid_t(*pid), SIGKILL);
        waitUntil([&] { return providerPid() != pid; }, 5'000);
    }
}
