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
#include "DemoAppRun.h"
#include "FakeBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int kStepTimeoutMs = 60'000;
// Lets the closed window's teardown and the first status polls pass before
// the idle window opens.
constexpr int kSettleMs = 3'000;

struct Options {
    QString platform = QStringLiteral("offscreen");
    int runs = 5;
    int idleSeconds = 60;
};

DemoAppRun::Options appOptions(const Options& options, const QString& cacheDirectory)
{
    DemoAppRun::Options app;
    app.platform = options.platform;
    app.cacheDirectory = cacheDirectory;
    app.environment.insert(QStringLiteral("KELO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    app.environment.insert(QStringLiteral("KELO_CLOSE_WINDOW_AFTER_CONNECT"), QStringLiteral("1"));
    if (options.platform != QLatin1String("offscreen"))
        app.environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.rhi.general=true"));
    return app;
}

void printIdleFigures(const char* who, const ProcessCounters& before, const ProcessCounters& after, int seconds)
{
    const ThreadCounters threads = after.threadsSince(before);
    const double cpu = double(threads.cpuNanoseconds) / 1e9;
    std::printf("  %-9s CPU %.3f %% of a core (%.1f ms; %.2f s in clock ticks), wake-ups %.1f/s (%lld)\n", who,
                100.0 * cpu / seconds, cpu * 1e3, after.cpuSeconds - before.cpuSeconds,
                double(threads.contextSwitches) / seconds, static_cast<long long>(threads.contextSwitches));
}

// Brings the tunnel up, closes the window and watches the app at rest.
bool measureIdle(DemoAppRun& run, const Options& options)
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
    if (lacksDisplay(options->platform, "bench_app_startup"))
        return kExitNoDisplay;

    QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/kelo-bench-cache-XXXXXX"));
    std::printf("kelo-vpn --demo, platform %s, %d runs\n", qPrintable(options->platform), options->runs);

    QList<qint64> warmFrames;
    for (int i = 1; i <= options->runs; ++i) {
        // A fresh account per run: a run ended early may leave its device
        // session open, and each run's device is a new one.
        FakeBackend server;
        server.setHandler(DemoAccount::handler());
        DemoAppRun run(appOptions(*options, cache.path()), server.baseUrl());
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
