// Memory of the real app left on the connected home screen for hours: the
// kelo-vpn program in demo mode on a scaled clock (the client's polls,
// refreshes and the provider's figures run that many times faster), its
// window open on the home screen with the tunnel up. At each simulated hour
// it prints the resident memory and the QML heap (the JavaScript engine's
// memory in use after its latest collection, from the engine's own
// statistics), then the growth after the first hour. Run by hand:
//
//   soak_home_screen [--platform offscreen|xcb] [--hours 6] [--speed-up 60]
//
// Exits non-zero when the resident memory at the end lies more than 1 MiB
// above that after the first hour.
#include "DemoAccount.h"
#include "DemoAppRun.h"
#include "FakeBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace {

constexpr int kStepTimeoutMs = 60'000;
constexpr double kAllowedGrowthMiB = 1.0;

struct Options {
    QString platform = QStringLiteral("offscreen");
    int hours = 6;
    double speedUp = 60;
};

// The engine's "Used memory after GC" figure of its latest collection, in
// KiB; nullopt before the first one.
std::optional<double> qmlHeapKiB(const QByteArray& log)
{
    static const QRegularExpression usedAfter(QStringLiteral("Used memory after GC:\\s*(\\d+)"));
    QRegularExpressionMatchIterator matches = usedAfter.globalMatch(QString::fromLatin1(log));
    std::optional<double> last;
    while (matches.hasNext())
        last = matches.next().captured(1).toDouble() / 1024.0;
    return last;
}

std::optional<Options> parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Memory of the connected home screen over simulated hours"));
    parser.addHelpOption();
    const QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("offscreen or xcb."),
                                      QStringLiteral("name"), QStringLiteral("offscreen"));
    const QCommandLineOption hours(QStringLiteral("hours"), QStringLiteral("Simulated hours."), QStringLiteral("n"),
                                   QStringLiteral("6"));
    const QCommandLineOption speedUp(QStringLiteral("speed-up"), QStringLiteral("Simulated seconds per real second."),
                                     QStringLiteral("s"), QStringLiteral("60"));
    parser.addOptions({platform, hours, speedUp});
    parser.process(app);

    Options options;
    options.platform = parser.value(platform);
    bool hoursRead = false;
    bool speedRead = false;
    options.hours = parser.value(hours).toInt(&hoursRead);
    options.speedUp = parser.value(speedUp).toDouble(&speedRead);
    if (!hoursRead || options.hours < 2 || !speedRead || options.speedUp < 1
        || (options.platform != QLatin1String("offscreen") && options.platform != QLatin1String("xcb"))) {
        std::fprintf(stderr, "soak_home_screen: --platform offscreen|xcb, --hours >= 2, --speed-up >= 1\n");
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
    if (lacksDisplay(options->platform, "soak_home_screen"))
        return kExitNoDisplay;

    FakeBackend server;
    server.setHandler(DemoAccount::handler());
    DemoAppRun::Options appOptions;
    appOptions.platform = options->platform;
    appOptions.onboardingSeen = true;
    appOptions.speedUp = options->speedUp;
    // The engine prints its figures at each collection only with both on.
    appOptions.environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                                  QStringLiteral("qt.qml.gc.statistics=true\nqt.qml.gc.allocatorStats=true"));
    DemoAppRun run(appOptions, server.baseUrl());
    if (!waitUntil([&] { return run.tunnelUp() || !run.running(); }, kStepTimeoutMs) || !run.running()) {
        std::fprintf(stderr, "soak_home_screen: the tunnel did not come up:\n%s", run.log().constData());
        return 1;
    }

    const int hourMs = int(3600'000 / options->speedUp);
    std::printf("kelo-vpn --demo on the home screen, connected; platform %s, %d simulated hours at %gx (%d s each)\n",
                qPrintable(options->platform), options->hours, options->speedUp, hourMs / 1000);
    double firstHourMiB = 0;
    double lastMiB = 0;
    for (int hour = 1; hour <= options->hours; ++hour) {
        waitUntil([&] { return !run.running() || !run.tunnelUp(); }, hourMs);
        if (!run.running() || !run.tunnelUp()) {
            std::fprintf(stderr, "soak_home_screen: the app ended or the tunnel went down in hour %d\n", hour);
            return 1;
        }
        lastMiB = residentMiB(run.pid());
        if (hour == 1)
            firstHourMiB = lastMiB;
        const std::optional<double> heap = qmlHeapKiB(run.log());
        std::printf("hour %d: RSS %.2f MiB, QML heap %s\n", hour, lastMiB,
                    heap ? qPrintable(QStringLiteral("%1 KiB").arg(*heap, 0, 'f', 0)) : "(no collection yet)");
        std::fflush(stdout);
        server.clearRequests();
    }
    const double growth = lastMiB - firstHourMiB;
    std::printf("RSS growth after the first hour: %.2f MiB (allowed %.1f)\n", growth, kAllowedGrowthMiB);
    return growth <= kAllowedGrowthMiB ? 0 : 1;
}
