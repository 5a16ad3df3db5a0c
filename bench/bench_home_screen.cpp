// What the home screen costs while the tunnel is up and the window is shown:
// the kelo-vpn program in demo mode, connected at launch and left on the home
// screen (its power button pulsing), beside a bare reference window of the
// same size that runs one ring with the same scale and opacity animation, in
// the same run, so that a busy machine slows both alike.
//
//   bench_home_screen [--platform offscreen|xcb] [--runs N] [--seconds S] [--app PATH]
//
// --app measures another build of kelo-vpn (an older one, for a before and
// after) instead of this tree's.
// For each run it prints, for the app and for the reference: CPU share of a
// core, wake-ups per second (context switches of all threads) and frames per
// second (counted from the scene graph's per-frame timing lines), and the
// ratios app / reference; at the end the median ratios. For xcb run it on a
// display, e.g. under xvfb-run -a -s "-screen 0 1400x1000x24".
//
// With --reference it is the reference window itself (started by the
// benchmark as a child).
#include "DemoAccount.h"
#include "DemoAppRun.h"
#include "FakeBackend.h"
#include "HomeRules.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int kStepTimeoutMs = 60'000;
// Lets the start-up sequence finish (the pulse starts after it) and the
// metrics settle before the window opens.
constexpr int kSettleMs = 4'000;

// The app's window size, its power button's pulse ring (as the app sizes it
// for its button's diameter on this screen) and the pulse's animation, on the
// app's backdrop colour.
const char* const kReferenceQml = R"(
import QtQuick
Window {
    width: 1120; height: 840; visible: true; color: "#07162e"
    Rectangle {
        id: pulse
        anchors.centerIn: parent
        width: pulseSize; height: width; radius: width / 2
        color: "transparent"; border.width: 14; border.color: Qt.rgba(0.14, 0.92, 0.70, 0.45)
        scale: 0.92; opacity: 0.55
        SequentialAnimation {
            running: true; loops: Animation.Infinite
            ParallelAnimation {
                NumberAnimation { target: pulse; property: "scale"; to: 1.18; duration: 1400; easing.type: Easing.InOutQuad }
                NumberAnimation { target: pulse; property: "opacity"; to: 0.12; duration: 1400; easing.type: Easing.InOutQuad }
            }
            ParallelAnimation {
                NumberAnimation { target: pulse; property: "scale"; to: 0.92; duration: 1400; easing.type: Easing.InOutQuad }
                NumberAnimation { target: pulse; property: "opacity"; to: 0.55; duration: 1400; easing.type: Easing.InOutQuad }
            }
        }
    }
}
)";

// One line per rendered frame, from either render loop.
const QString kFrameLogRules = QStringLiteral("qt.scenegraph.time.renderloop.debug=true");
const QByteArray kFrameLine = "rendered";

struct Options {
    QString app;
    QString platform = QStringLiteral("offscreen");
    int runs = 3;
    int seconds = 20;
};

struct Figures {
    double cpuShare = 0;
    double wakeUpsPerSecond = 0;
    double framesPerSecond = 0;
};

int runReference(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    // The app sizes its button by the screen's available width.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double diameter =
        HomeRules::powerDiameter(screen ? screen->availableGeometry().width() : 0, screen != nullptr);
    engine.rootContext()->setContextProperty(QStringLiteral("pulseSize"), HomeRules::pulseSize(diameter));
    engine.loadData(kReferenceQml);
    if (engine.rootObjects().isEmpty())
        return 1;
    std::fprintf(stderr, "reference: shown\n");
    return app.exec();
}

// The reference window as a child process, its error output collected.
class ReferenceRun {
public:
    explicit ReferenceRun(const QString& platform)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qpaPlatform(platform));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), kFrameLogRules);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QStringLiteral("--reference")});
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_log += m_process.readAllStandardError();
        });
        m_process.start();
        m_process.waitForStarted();
    }
    ~ReferenceRun()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    qint64 pid() const { return m_process.processId(); }
    bool shown() { return waitUntil([this] { return m_log.contains("reference: shown"); }, kStepTimeoutMs); }
    qsizetype frames() const { return m_log.count(kFrameLine); }

private:
    QProcess m_process;
    QByteArray m_log;
};

Figures figuresOver(const ProcessCounters& before, const ProcessCounters& after, qsizetype frames, double seconds)
{
    const ThreadCounters used = after.threadsSince(before);
    return {100.0 * double(used.cpuNanoseconds) / 1e9 / seconds, double(used.contextSwitches) / seconds,
            double(frames) / seconds};
}

void printFigures(const char* who, const Figures& figures)
{
    std::printf("  %-10s CPU %6.2f %% of a core, wake-ups %7.1f/s, frames %5.1f/s\n", who, figures.cpuShare,
                figures.wakeUpsPerSecond, figures.framesPerSecond);
}

double ratio(double app, double reference)
{
    return reference > 0 ? app / reference : 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

struct Ratios {
    QList<double> cpu;
    QList<double> wakeUps;
    QList<double> frames;
};

bool measureRun(const Options& options, const QString& cacheDirectory, int index, Ratios& ratios)
{
    FakeBackend server;
    server.setHandler(DemoAccount::handler());
    DemoAppRun::Options appOptions;
    appOptions.executable = options.app;
    appOptions.platform = options.platform;
    appOptions.cacheDirectory = cacheDirectory;
    appOptions.onboardingSeen = true;
    appOptions.environment.insert(QStringLiteral("QT_LOGGING_RULES"), kFrameLogRules);
    DemoAppRun app(appOptions, server.baseUrl());
    ReferenceRun reference(options.platform);

    if (!waitUntil([&] { return app.tunnelUp() || !app.running(); }, kStepTimeoutMs) || !app.running()) {
        std::fprintf(stderr, "bench_home_screen: the tunnel did not come up:\n%s", app.log().constData());
        return false;
    }
    if (!reference.shown()) {
        std::fprintf(stderr, "bench_home_screen: the reference window did not show\n");
        return false;
    }
    waitUntil([] { return false; }, kSettleMs);

    const ProcessCounters appBefore = countersOf(app.pid());
    const ProcessCounters referenceBefore = countersOf(reference.pid());
    const qsizetype appFramesBefore = app.countInLog(kFrameLine);
    const qsizetype referenceFramesBefore = reference.frames();
    waitUntil([] { return false; }, options.seconds * 1000);
    if (!app.running()) {
        std::fprintf(stderr, "bench_home_screen: the app ended during the measurement:\n%s", app.log().constData());
        return false;
    }
    const Figures appFigures = figuresOver(appBefore, countersOf(app.pid()),
                                           app.countInLog(kFrameLine) - appFramesBefore, options.seconds);
    const Figures referenceFigures = figuresOver(referenceBefore, countersOf(reference.pid()),
                                                 reference.frames() - referenceFramesBefore, options.seconds);

    std::printf("run %d (%d s, app RSS %.1f MiB, reference RSS %.1f MiB):\n", index, options.seconds,
                residentMiB(app.pid()), residentMiB(reference.pid()));
    printFigures("app", appFigures);
    printFigures("reference", referenceFigures);
    ratios.cpu << ratio(appFigures.cpuShare, referenceFigures.cpuShare);
    ratios.wakeUps << ratio(appFigures.wakeUpsPerSecond, referenceFigures.wakeUpsPerSecond);
    ratios.frames << ratio(appFigures.framesPerSecond, referenceFigures.framesPerSecond);
    std::printf("  app / reference: CPU %.2fx, wake-ups %.2fx, frames %.2fx\n", ratios.cpu.last(),
                ratios.wakeUps.last(), ratios.frames.last());
    std::fflush(stdout);
    return true;
}

std::optional<Options> parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The connected home screen against a bare pulsing ring"));
    parser.addHelpOption();
    const QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("offscreen or xcb."),
                                      QStringLiteral("name"), QStringLiteral("offscreen"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Measured runs."), QStringLiteral("n"),
                                  QStringLiteral("3"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each measurement."),
                                     QStringLiteral("s"), QStringLiteral("20"));
    const QCommandLineOption appPath(QStringLiteral("app"), QStringLiteral("Another build of kelo-vpn to measure."),
                                     QStringLiteral("path"));
    parser.addOptions({platform, runs, seconds, appPath});
    parser.process(app);

    Options options;
    options.app = parser.value(appPath);
    options.platform = parser.value(platform);
    bool runsRead = false;
    bool secondsRead = false;
    options.runs = parser.value(runs).toInt(&runsRead);
    options.seconds = parser.value(seconds).toInt(&secondsRead);
    if (!runsRead || options.runs < 1 || !secondsRead || options.seconds < 1
        || (options.platform != QLatin1String("offscreen") && options.platform != QLatin1String("xcb"))) {
        std::fprintf(stderr, "bench_home_screen: --platform offscreen|xcb, --runs >= 1, --seconds >= 1\n");
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && QByteArray(argv[1]) == "--reference")
        return runReference(argc, argv);

    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return 2;
    if (lacksDisplay(options->platform, "bench_home_screen"))
        return kExitNoDisplay;

    QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/kelo-bench-cache-XXXXXX"));
    std::printf("kelo-vpn --demo on the home screen, connected, against a bare pulsing ring; platform %s%s%s\n",
                qPrintable(options->platform), options->app.isEmpty() ? "" : "; app ", qPrintable(options->app));
    Ratios ratios;
    for (int i = 1; i <= options->runs; ++i) {
        if (!measureRun(*options, cache.path(), i, ratios))
            return 1;
    }
    std::printf("median app / reference over %d runs: CPU %.2fx, wake-ups %.2fx, frames %.2fx\n", options->runs,
                median(ratios.cpu), median(ratios.wakeUps), median(ratios.frames));
    return 0;
}
