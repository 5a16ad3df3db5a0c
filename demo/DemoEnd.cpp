/*
 * Ends the demo's processes with signals. Tunnel providers are found by scanning /proc for command
 * lines whose program is kelo-tunnel-provider and whose --socket argument lies inside the runtime
 * folder. endProcesses sends SIGTERM, polls every 50 ms until all have ended or the grace has
 * passed, then sends SIGKILL and waits up to 2 s more. endKeeperlessDemo marks the keeper killed,
 * removes server.port, then ends the recorded processes and then the providers, checking `taken`
 * before each of these stages.
 */
#include "DemoEnd.h"

#include "ProcessTable.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 50ms;

// The processes that run the stand-in provider for a socket in
// `runtimeFolder`.
QList<ProcessIdentity> providersOf(const QString& runtimeFolder)
{
    QList<ProcessIdentity> providers;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        // A non-numeric /proc entry gets an empty list, which the isEmpty test below skips.
        const QList<QByteArray> arguments = isPid ? processes::commandLine(pid) : QList<QByteArray>();
        const qsizetype socket = arguments.indexOf("--socket");
        // The added '/' keeps a sibling folder from matching: "/s/run/kelo-vpn2/x" does not start
        // with "/s/run/kelo-vpn/".
        if (arguments.isEmpty() || QFileInfo(QFile::decodeName(arguments.first())).fileName()
                                       != QLatin1String("kelo-tunnel-provider")
            || socket < 0 || socket + 1 >= arguments.size()
            || !QFile::decodeName(arguments[socket + 1]).startsWith(runtimeFolder + QLatin1Char('/')))
            continue;
        if (const auto process = ProcessIdentity::of(pid))
            providers.append(*process);
    }
    return providers;
}

// Whether any of `processes` still runs, waiting for all to end for at most
// `wait`.
bool stillRuns(const QList<ProcessIdentity>& processes, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    for (;;) {
        const bool anyRuns = std::ranges::any_of(processes, &ProcessIdentity::isRunning);
        // Checking before the deadline means a zero wait still reports the current state.
        if (!anyRuns || deadline.hasExpired())
            return anyRuns;
        QThread::msleep(kPoll.count());
    }
}

} // namespace

void signalEach(const QList<ProcessIdentity>& processes, int signalNumber)
{
    for (const ProcessIdentity& process : processes)
        process.signal(signalNumber);
}

void endProcesses(const QList<ProcessIdentity>& processes, std::chrono::milliseconds grace)
{
    signalEach(processes, SIGTERM);
    if (!stillRuns(processes, grace))
        return;
    signalEach(processes, SIGKILL);
    // The result is ignored because nothing stronger than SIGKILL is left to send.
    stillRuns(processes, 2s);
}

void endProviders(const DemoState& state)
{
    endProcesses(providersOf(state.path(QStringLiteral("run/kelo-vpn"))), kProviderGrace);
}

void endKeeperlessDemo(const DemoState& state, const std::function<bool()>& taken)
{
    // An empty `taken` counts as never taken.
    const auto folderTaken = [&] { return taken && taken(); };
    if (folderTaken())
        return;
    state.recordKeeperKilled();
    QFile::remove(state.path(QStringLiteral("server.port")));
    endProcesses(state.liveRecords(), kClientGrace);
    // Checked again because ending the clients may have taken up to kClientGrace plus 2 s.
    if (!folderTaken())
        endProviders(state);
}
