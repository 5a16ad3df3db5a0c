// What the real app costs at start and at rest: the kelo-vpn program in demo
// mode as a child process, against a demo server of its own, with the
// stand-in provider registered and all of its state in a fresh directory.
//
// Each run measures the time from the process start to its first window
// frame (and the CPU time the app used up to it, which a busy machine does
// not stretch) and the resident memory right after that frame. The last run then
// lets the start-up automation bring the tunnel up, closes the window (the
// app stays, as it does with a tray) and measures the app's CPU time and
// wake-ups (context switches of all its threads) over an idle window, and
// the provider's alongside.
//
//   bench_app_startup [--platform offscreen|xcb] [--runs N] [--idle-seconds S]
//
// The first run starts with cold caches (QML, shaders); the later ones share
// its cache directory. For xcb run it on a display, e.g. under
// xvfb-run -a -s "-screen 0 1400x1000x24"; it prints the OpenGL renderer.
#include "DemoAccount.h"
#include "FakeBackend.h"
#include "ProviderRegistry.h"
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kExitNoDisplay = 3;
constexpr int kStepTimeoutMs = 60'000;
// Lets the closed window's teardown and the first status polls pass before
// the idle window opens.
constexpr int kSettleMs = 3'000;

struct Options {
    QString platform = QStringLiteral("offscreen");
    int runs = 5;
    int idleSeconds = 60;
};

// What each live thread of a process has used so far: context switches and
// CPU time (nanoseconds, from its schedstat: finer than the clock ticks of
// stat). Deltas count the threads alive at the end, from `before` or, for
// threads started since, from their start; a thread that ended meanwhile
// has taken its figures along.
struct ThreadCounters {
    qint64 contextSwitches = 0;
    qint64 cpuNanoseconds = 0;
};

struct ProcessCounters {
    // utime + stime of the whole process, exited threads included.
    double cpuSeconds = 0;
    QHash<QString, ThreadCounters> threads;

    ThreadCounters threadsSince(const ProcessCounters& before) const
    {
        ThreadCounters total;
        for (auto it = threads.begin(); it != threads.end(); ++it) {
            const ThreadCounters start = before.threads.value(it.key());
            total.contextSwitches += it->contextSwitches - start.contextSwitches;
            total.cpuNanoseconds += it->cpuNanoseconds - start.cpuNanoseconds;
        }
        return total;
    }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Name:   value kB" line of /proc/<pid>/status.
qint64 statusField(const QByteArray& status, const QByteArray& name)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double residentMiB(qint64 pid)
{
    return double(statusField(readFile(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS")) / 1024.0;
}

ProcessCounters countersOf(qint64 pid)
{
    ProcessCounters counters;
    // utime and stime are fields 14 and 15; the command name before them may
    // hold blanks, so count from its closing parenthesis.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        counters.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readFile(tasks.filePath(task) + QStringLiteral("/status"));
        const QByteArray schedstat = readFile(tasks.filePath(task) + QStringLiteral("/schedstat"));
        counters.threads.insert(task, {statusField(status, "voluntary_ctxt_switches")
                                           + statusField(status, "nonvoluntary_ctxt_switches"),
                                       schedstat.split(' ').value(0).toLongLong()});
    }
    return counters;
}

// Processes events until the condition holds; false after the timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// One start of the app in a state directory of its own.
class AppRun {
public:
    AppRun(const Options& options, const QUrl& server, const QString& cacheDirectory)
    {
        prepareState(server, cacheDirectory);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), options.platform);
        environment.insert(QStringLiteral("KELO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("KELO_CLOSE_WINDOW_AFTER_CONNECT"), QStringLiteral("1"));
        if (options.platform != QLatin1String("offscreen"))
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.rhi.general=true"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(KELO_APP_EXECUTABLE));
        m_process.setArguments({QStringLiteral("--demo"), QStringLiteral("--state-dir"), m_state.path(),
                                QStringLiteral("--api-url"), server.toString()});
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_log += m_process.readAllStandardError();
        });
        m_started.start();
        m_process.start();
        m_process.waitForStarted();
    }

    ~AppRun()
    {
        m_process.kill();
        m_process.waitForFinished();
        stopProviders();
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QByteArray& log() const { return m_log; }
    qint64 elapsedMs() const { return m_started.elapsed(); }

    // Waits for a line of the app's error output that contains `text`.
    bool waitForLine(const QByteArray& text, int timeoutMs)
    {
        return waitUntil([&] { return m_log.contains(text) || !running(); }, timeoutMs) && m_log.contains(text);
    }

    // The PID of the provider the app started, from its PID file.
    std::optional<qint64> providerPid() const
    {
        const QDir runtime(m_state.filePath(QStringLiteral("run/kelo-vpn")));
        for (const QString& name : runtime.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
            const qint64 pid = readFile(runtime.filePath(name)).trimmed().toLongLong();
            if (pid > 0 && readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("kelo-tunnel-provider"))
                return pid;
        }
        return std::nullopt;
    }

private:
    // Signed in with the demo key, a country chosen and the tunnel set to
    // come up at launch; the provider registered where demo mode looks.
    void prepareState(const QUrl& server, const QString& cacheDirectory)
    {
        const QDir root(m_state.path());
        for (const char* sub : {"config/kelo-vpn", "data", "run"})
            root.mkpath(QString::fromLatin1(sub));
        // The app accepts its settings folder only when nobody else can
        // enter it.
        QFile::setPermissions(root.filePath(QStringLiteral("config/kelo-vpn")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::link(cacheDirectory, root.filePath(QStringLiteral("cache")));

        UserDefaults settings(root.filePath(QStringLiteral("config/kelo-vpn/settings.json")));
        settings.set(QStringLiteral("api_url"), server.toString());
        settings.set(QStringLiteral("api_key"), QString::fromLatin1(DemoAccount::kDemoKey));
        settings.set(QStringLiteral("selected_country"), QStringLiteral("de"));
        settings.set(QStringLiteral("auto_connect_last_location_on_launch"), true);

        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
        vpn::ProviderRegistry::install(QStringLiteral(KELO_TUNNEL_BUNDLE_ID),
                                       vpn::ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE),
                                                          QStringLiteral(KELO_DEMO_SCENARIO), 1.0});
    }

    // A tunnel outlives the app by design; this run's must not.
    void stopProviders()
    {
        while (const auto pid = providerPid()) {
            ::kill(pid_t(*pid), SIGKILL);
            waitUntil([&] { return providerPid() != pid; }, 5'000);
        }
    }

    QTemporaryDir m_state{QDir::tempPath() + QStringLiteral("/kelo-bench-XXXXXX")};
    QProcess m_process;
    QElapsedTimer m_started;
    QByteArray m_log;
};

void printIdleFigures(const char* who, const ProcessCounters& before, const ProcessCounters& after, int seconds)
{
    const ThreadCounters threads = after.threadsSince(before);
    const double cpu = double(threads.cpuNanoseconds) / 1e9;
    std::printf("  %-9s CPU %.3f %% of a core (%.1f ms; %.2f s in clock ticks), wake-ups %.1f/s (%lld)\n", who,
                100.0 * cpu / seconds, cpu * 1e3, after.cpuSeconds - before.cpuSeconds,
                double(threads.contextSwitches) / seconds, static_cast<long long>(threads.contextSwitches));
}

// Brings the tunnel up, closes the window and watches the app at rest.
bool measureIdle(AppRun& run, const Options& options)
{
    if (!run.waitForLine("window closed with the tunnel up", kStepTimeoutMs)) {
        std::fprintf(stderr, "bench_app_startup: the tunnel did not come up:\n%s", run.log().constData());
        return false;
    }
    QThread::msleep(kSettleMs);
    const std::optional<qint64> provider = run.providerPid();
    const ProcessCounters appBefore = countersOf(run.pid());
    const ProcessCounters providerBefore = provider ? countersOf(*provider) : ProcessCounters{};
    waitUntil([] { return false; }, options.idleSeconds * 1000);
    if (!run.running()) {
        std::fprintf(stderr, "bench_app_startup: the app ended during the idle window:\n%s", run.log().constData());
        return false;
    }
    std::printf("idle %d s, window closed, tunnel up (RSS %.1f MiB):\n", options.idleSeconds, residentMiB(run.pid()));
    printIdleFigures("app", appBefore, countersOf(run.pid()), options.idleSeconds);
    if (provider)
        printIdleFigures("provider", providerBefore, countersOf(*provider), options.idleSeconds);
    return true;
}

std::optional<Options> parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up and idle figures of the kelo-vpn app in demo mode"));
    parser.addHelpOption();
    const QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("offscreen or xcb."),
                                      QStringLiteral("name"), QStringLiteral("offscreen"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Starts measured (first frame, memory)."),
                                  QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption idle(QStringLiteral("idle-seconds"),
                                  QStringLiteral("Length of the idle window after the last start."),
                                  QStringLiteral("s"), QStringLiteral("60"));
    parser.addOptions({platform, runs, idle});
    parser.process(app);

    Options options;
    options.platform = parser.value(platform);
    bool runsRead = false;
    bool idleRead = false;
    options.runs = parser.value(runs).toInt(&runsRead);
    options.idleSeconds = parser.value(idle).toInt(&idleRead);
    if (!runsRead || options.runs < 1 || !idleRead || options.idleSeconds < 1
        || (options.platform != QLatin1String("offscreen") && options.platform != QLatin1String("xcb"))) {
        std::fprintf(stderr, "bench_app_startup: --platform offscreen|xcb, --runs >= 1, --idle-seconds >= 1\n");
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return 2;
    if (options->platform == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_app_startup: --platform xcb needs a display (run it under xvfb-run)\n");
        return kExitNoDisplay;
    }

    QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/kelo-bench-cache-XXXXXX"));
    std::printf("kelo-vpn --demo, platform %s, %d runs\n", qPrintable(options->platform), options->runs);

    QList<qint64> warmFrames;
    for (int i = 1; i <= options->runs; ++i) {
        // A fresh account per run: a run ended early may leave its device
        // session open, and each run's device is a new one.
        FakeBackend server;
        server.setHandler(DemoAccount::handler());
        AppRun run(*options, server.baseUrl(), cache.path());
        if (!run.waitForLine("first frame", kStepTimeoutMs)) {
            std::fprintf(stderr, "bench_app_startup: no first frame:\n%s", run.log().constData());
            return 1;
        }
        const qint64 firstFrame = run.elapsedMs();
        const double rss = residentMiB(run.pid());
        const double cpuMs = double(countersOf(run.pid()).threadsSince({}).cpuNanoseconds) / 1e6;
        static const QRegularExpression afterMain(QStringLiteral("first frame (\\d+) ms after main"));
        const QString inApp = afterMain.match(QString::fromUtf8(run.log())).captured(1);
        std::printf("run %d%s: first frame %lld ms (%s ms after main, %.0f ms of CPU), RSS %.1f MiB\n", i,
                    i == 1 ? " (cold caches)" : "", static_cast<long long>(firstFrame), qPrintable(inApp), cpuMs, rss);
        if (i > 1)
            warmFrames << firstFrame;
        if (i == 1 && options->platform != QLatin1String("offscreen")) {
            static const QRegularExpression renderer(QStringLiteral("RENDERER: ([^\\n]*?) VERSION"));
            const QString name = renderer.match(QString::fromUtf8(run.log())).captured(1);
            std::printf("OpenGL renderer: %s\n", name.isEmpty() ? "none (not drawn with OpenGL)" : qPrintable(name));
        }
        std::fflush(stdout);
        if (i == options->runs) {
            if (!warmFrames.isEmpty()) {
                std::sort(warmFrames.begin(), warmFrames.end());
                std::printf("first frame, warm median: %lld ms\n", static_cast<long long>(warmFrames[warmFrames.size() / 2]));
            }
            if (!measureIdle(run, *options))
                return 1;
        }
    }
    return 0;
}
