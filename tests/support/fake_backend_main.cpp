// Serves the demo account on 127.0.0.1 until stopped, for the local demo and
// end-to-end runs. Prints the port it listens on as the first line of output.
#include "DemoAccount.h"
#include "FakeBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelo-fake-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in service backend with a demo account"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    bool portValid = false;
    // toUInt rejects text that is not a non-negative whole number. The bound then rejects values
    // such as 70000, which fit a uint but not a port, so the quint16 cast below cannot wrap.
    const uint port = parser.value(portOption).toUInt(&portValid);
    if (!portValid || port > 65535) {
        std::fprintf(stderr, "kelo-fake-backend: invalid port\n");
        return 2;
    }

    // With port 0 the listening socket takes any free port, which is why backend.port() rather
    // than the parsed value is printed below.
    FakeBackend backend{quint16(port)};
    if (!backend.isListening()) {
        std::fprintf(stderr, "kelo-fake-backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    backend.setHandler(DemoAccount::handler());
    std::printf("%u\n", unsigned(backend.port()));
    // stdout going to a pipe is block-buffered, so without this flush a process reading the first
    // line might not see it until the buffer fills or the program ends.
    std::fflush(stdout);
    std::fprintf(stderr, "kelo-fake-backend: serving %s (client key: %s)\n",
                 qPrintable(backend.baseUrl().toString()), DemoAccount::kDemoKey);
    // Serves requests until the process is stopped; exec's exit code becomes the program's.
    return app.exec();
}
