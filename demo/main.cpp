// kelo-demo: the local demo (scripts/run). Without options it is one run of
// the demo, and every argument goes to the client; "--keep --for PID START
// [--state FOLDER]" is the demo's keeper, which a run starts, and "--warden
// FOLDER --kept|--temporary" the keeper's warden, which the keeper starts.
#include "DemoKeeper.h"
#include "DemoRun.h"
#include "DemoWarden.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The keeper's options, as a run gives them; nothing when they are not.
std::optional<KeeperOptions> keeperOptions(int argc, char** argv)
{
    if (argc != 5 && argc != 7)
        return std::nullopt;
    if (std::strcmp(argv[2], "--for") != 0 || (argc == 7 && std::strcmp(argv[5], "--state") != 0))
        return std::nullopt;
    bool pidValid = false;
    bool startValid = false;
    KeeperOptions options;
    options.run.pid = pid_t(QByteArray(argv[3]).toInt(&pidValid));
    options.run.started = QByteArray(argv[4]).toULongLong(&startValid);
    if (!pidValid || !startValid || options.run.pid <= 0)
        return std::nullopt;
    if (argc == 7)
        options.folder = QString::fromLocal8Bit(argv[6]);
    return options;
}

// The warden's options, as a keeper gives them: the folder and whether it is
// temporary; nothing when they are not.
std::optional<std::pair<QString, bool>> wardenOptions(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "--kept") != 0 && std::strcmp(argv[3], "--temporary") != 0))
        return std::nullopt;
    return std::pair(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "--temporary") == 0);
}

} // namespace

int main(int argc, char** argv)
{
    // A write past the user's file-size limit (RLIMIT_FSIZE) then fails with
    // EFBIG, which is reported as any failed write is, instead of killing the
    // run, the keeper or the warden unseen and leaving the demo's folder.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "--warden") == 0) {
        const auto options = wardenOptions(argc, argv);
        if (!options) {
            std::fputs("usage: kelo-demo --warden FOLDER --kept|--temporary\n", stderr);
            return 2;
        }
        return wardDemo(options->first, options->second);
    }
    if (argc > 1 && std::strcmp(argv[1], "--keep") == 0) {
        const auto options = keeperOptions(argc, argv);
        if (!options) {
            std::fputs("usage: kelo-demo --keep --for PID START [--state FOLDER]\n", stderr);
            return 2;
        }
        return keepDemo(argc, argv, *options);
    }
    QStringList clientArguments;
    for (int i = 1; i < argc; ++i)
        clientArguments << QString::fromLocal8Bit(argv[i]);
    return runDemo(clientArguments);
}
