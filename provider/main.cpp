/*
 * Checks the command line, loads the scenario, and runs one TunnelProvider on the Qt event loop.
 * Every refusal before listening prints a reason to stderr and returns 2. After that, the exit
 * code comes from the provider's finish(): 0 when it ends normally, 1 when it refuses a start.
 * Termination signals are routed to stopNow, so a signal ends the provider the way a stop does,
 * without the scripted delay.
 */
#include "Scenario.h"
#include "TerminationSignals.h"
#include "TunnelProvider.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace {

// The reason is printed as a single prefixed line. Code 2 keeps setup failures apart from the
// provider's own exit codes 0 and 1 and the scripted crash code 3.
int refuseToRun(const QString& reason)
{
    std::fprintf(stderr, "kelo-tunnel-provider: %s\n", qPrintable(reason));
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // A write past the user's file-size limit (RLIMIT_FSIZE) then fails with
    // EFBIG like any failed write, instead of ending the provider halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelo-tunnel-provider"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in packet-tunnel provider for tests and the local demo.\n"
        "IT CARRIES NO PACKETS: no traffic passes through it and nothing is protected.\n"
        "It only plays the provider's part of the conversation with the client (start,\n"
        "stop, status figures, configuration messages), as its scenario file scripts it.\n"
        "The client's VPN layer launches it; it is not meant to be started by hand."));
    parser.addHelpOption();
    const QCommandLineOption configuration(QStringLiteral("configuration"),
                                           QStringLiteral("Identifier of the stored configuration to run."),
                                           QStringLiteral("uuid"));
    const QCommandLineOption store(QStringLiteral("store"), QStringLiteral("Path of the configuration store."),
                                   QStringLiteral("path"));
    const QCommandLineOption socket(QStringLiteral("socket"), QStringLiteral("Local socket to listen on."),
                                    QStringLiteral("path"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("Scenario file (JSON) that scripts its behaviour; required."),
                                      QStringLiteral("path"));
    const QCommandLineOption timeScale(QStringLiteral("time-scale"),
                                       QStringLiteral("Factor applied to every scripted duration."),
                                       QStringLiteral("factor"), QStringLiteral("1"));
    parser.addOptions({configuration, store, socket, scenario, timeScale});
    parser.process(app);

    TunnelProvider::Options options;
    // QUuid::fromString gives a null UUID for missing or malformed text, so the isNull check below
    // catches both.
    options.configuration = QUuid::fromString(parser.value(configuration));
    options.storePath = parser.value(store);
    options.socketPath = parser.value(socket);
    if (options.configuration.isNull() || options.storePath.isEmpty() || options.socketPath.isEmpty())
        return refuseToRun(QStringLiteral("--configuration, --store and --socket are required (see --help)"));
    bool scaleRead = false;
    // The default is "1". A failed parse sets scaleRead to false, and !(x > 0) also rejects zero,
    // negatives and NaN. For example, 0.1 turns a 2000 ms script delay into 200 ms.
    options.timeScale = parser.value(timeScale).toDouble(&scaleRead);
    if (!scaleRead || !(options.timeScale > 0))
        return refuseToRun(QStringLiteral("--time-scale must be a positive number"));
    // Without a scenario it would be taken for a real provider and report a
    // protected connection that nothing carries.
    if (!parser.isSet(scenario))
        return refuseToRun(QStringLiteral("no --scenario given: this stand-in carries no packets and runs only for "
                                          "tests and the demo, which script it with a scenario"));
    try {
        // Scenario::fromFile reports an unreadable or invalid file as std::runtime_error, and its
        // text becomes the refusal reason.
        options.scenario = Scenario::fromFile(parser.value(scenario));
    } catch (const std::runtime_error& error) {
        return refuseToRun(QStringLiteral("bad scenario: %1").arg(QString::fromStdString(error.what())));
    }

    TunnelProvider provider(std::move(options));
    // Installed before listening: a signal that comes meanwhile waits for the
    // event loop instead of killing the provider halfway.
    TerminationSignals stopSignals;
    // stopNow runs from the event loop, so it cannot cut into a handler that is already running.
    QObject::connect(&stopSignals, &TerminationSignals::received, &provider, &TunnelProvider::stopNow);
    if (const auto problem = provider.listen())
        return refuseToRun(*problem);
    // This returns the exit code that finish() passes to QCoreApplication::exit.
    return app.exec();
}
