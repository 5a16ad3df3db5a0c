#include "DemoKeeper.h"

#include "DemoAccount.h"
#include "FakeBackend.h"
#include "ProcessTable.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often the keeper looks whether the demo's processes still run.
constexpr auto kWatchInterval = 200ms;
// How long a provider has to end after SIGTERM, and the recorded processes
// after the keeper was asked to end the demo (a client's quit waits 5 s at
// most for a connect to end), before they are killed.
constexpr auto kProviderGrace = 3s;
constexpr auto kClientGrace = 10s;
constexpr auto kPoll = 50ms;

void say(const QString& text)
{
    std::fprintf(stderr, "kelo-demo: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The processes that run the stand-in provider for a socket in the demo's
// runtime folder: the demo's tunnels, whichever client started them.
QList<ProcessIdentity> providersOf(const QString& runtimeFolder)
{
    QList<ProcessIdentity> providers;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        const QList<QByteArray> arguments = isPid ? processes::commandLine(pid) : QList<QByteArray>();
        const qsizetype socket = arguments.indexOf("--socket");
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
        if (!anyRuns || deadline.hasExpired())
            return anyRuns;
        QThread::msleep(kPoll.count());
    }
}

void signalEach(const QList<ProcessIdentity>& processes, int signalNumber)
{
    for (const ProcessIdentity& process : processes) {
        if (process.isRunning())
            ::kill(process.pid, signalNumber);
    }
}

// Ends `processes`: SIGTERM, and SIGKILL for those still there after
// `grace` (a stopped process takes no SIGTERM until it goes on).
void endProcesses(const QList<ProcessIdentity>& processes, std::chrono::milliseconds grace)
{
    signalEach(processes, SIGTERM);
    if (!stillRuns(processes, grace))
        return;
    signalEach(processes, SIGKILL);
    stillRuns(processes, 2s);
}

// Makes a new temporary state folder, mode 0700.
std::optional<QString> makeTemporaryFolder()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kelo-demo-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        say(QStringLiteral("a temporary state folder cannot be made in %1: %2")
                .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

// Copies the stand-in provider's entries where the client looks them up:
// under $XDG_DATA_HOME, which demo mode points at "<state folder>/data".
std::optional<QString> registerProviders(const DemoState& state)
{
    const QString folder = state.path(QStringLiteral("data/kelo-vpn/providers"));
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1 cannot be made").arg(folder);
    const QDir entries(QStringLiteral(KELO_DEMO_PROVIDERS_DIR));
    for (const QString& name : entries.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile entry(entries.filePath(name));
        if (!entry.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 cannot be read: %2").arg(entry.fileName(), entry.errorString());
        if (auto problem = writeWhole(folder + QLatin1Char('/') + name, entry.readAll()))
            return problem;
    }
    return std::nullopt;
}

class Keeper final : public QObject {
public:
    Keeper(QString folder, bool temporary)
        : m_state(std::move(folder))
        , m_temporary(temporary)
    {
    }

    // Sets the demo up for `run`; why it could not, or nothing.
    std::optional<QString> start(const ProcessIdentity& run)
    {
        m_keeperLock = std::make_unique<LockFile>(m_state.path(QStringLiteral("keeper.lock")));
        m_demoLock = std::make_unique<LockFile>(m_state.path(QStringLiteral("demo.lock")));
        if (m_keeperLock->problem() || m_demoLock->problem())
            return m_keeperLock->problem() ? m_keeperLock->problem() : m_demoLock->problem();
        if (!m_keeperLock->tryLock())
            return QStringLiteral("another keeper already runs the demo on %1").arg(m_state.folder());
        if (auto problem = m_state.record(run))
            return QStringLiteral("the run could not be recorded: %1").arg(*problem);
        if (auto problem = registerProviders(m_state))
            return problem;
        m_server = std::make_unique<FakeBackend>();
        if (!m_server->isListening())
            return QStringLiteral("the demo server cannot listen on a loopback port");
        m_server->setHandler(DemoAccount::handler());
        if (auto problem = writeWhole(m_state.path(QStringLiteral("server.port")),
                                      QByteArray::number(m_server->port()) + '\n'))
            return QStringLiteral("the demo server's port could not be written: %1").arg(*problem);
        connect(&m_watch, &QTimer::timeout, this, &Keeper::check);
        m_watch.start(kWatchInterval);
        return std::nullopt;
    }

    quint16 port() const { return m_server->port(); }
    const QString& folder() const { return m_state.folder(); }

    // Asks every recorded process to quit; the demo ends once they have.
    void endOnRequest()
    {
        if (m_clientsDeadline)
            return;
        say(QStringLiteral("asked to end the demo; its clients are asked to quit"));
        m_clientsDeadline = QDeadlineTimer(kClientGrace);
        signalEach(m_state.liveRecords(), SIGTERM);
    }

    // Leaves nothing of a demo that could not be set up for `run`: a
    // temporary folder goes; a kept one keeps no record of the run, and no
    // port of this keeper, which writes it last.
    void abandon(const ProcessIdentity& run)
    {
        m_server.reset();
        if (m_temporary)
            QDir(m_state.folder()).removeRecursively();
        else
            m_state.forget(run.pid);
    }

private:
    // Ends the demo once none of its processes runs. A run that holds the
    // records now is left to finish: they are looked at again next time.
    void check()
    {
        if (!m_demoLock->tryLock())
            return;
        const QList<ProcessIdentity> live = m_state.liveRecords();
        if (live.isEmpty()) {
            endDemo();
            return;
        }
        if (m_clientsDeadline && m_clientsDeadline->hasExpired())
            signalEach(live, SIGKILL);
        m_demoLock->unlock();
    }

    // Runs with demo.lock held, which the keeper keeps until it has ended:
    // a run that comes meanwhile finds no keeper and sets up a demo anew.
    void endDemo()
    {
        m_watch.stop();
        say(QStringLiteral("no client of the demo runs any more; the demo ends"));
        QFile::remove(m_state.path(QStringLiteral("server.port")));
        m_server.reset();
        endProcesses(providersOf(m_state.path(QStringLiteral("run/kelo-vpn"))), kProviderGrace);
        if (m_temporary)
            QDir(m_state.folder()).removeRecursively();
        // The keeper's lock goes first: a run that then takes demo.lock finds
        // the keeper gone, never a keeper that no longer serves.
        m_keeperLock.reset();
        m_demoLock.reset();
        QCoreApplication::exit(0);
    }

    DemoState m_state;
    bool m_temporary = false;
    std::unique_ptr<LockFile> m_keeperLock;
    std::unique_ptr<LockFile> m_demoLock;
    std::unique_ptr<FakeBackend> m_server;
    QTimer m_watch;
    std::optional<QDeadlineTimer> m_clientsDeadline;
};

// From now on the keeper writes to the demo's log (or nowhere, when it
// cannot be opened), never to the run that started it, which may be gone.
void writeToLog(const QString& path)
{
    int log = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(log);
}

} // namespace

int keepDemo(int argc, char** argv, const KeeperOptions& options)
{
    // The run that reads the first lines may be gone: a write to it fails
    // instead of ending the keeper.
    std::signal(SIGPIPE, SIG_IGN);
    // No folder is held busy by the keeper's working folder.
    if (::chdir("/") != 0)
        return 1;
    QCoreApplication app(argc, argv);
    const TerminationSignals termination;

    const auto folder = options.folder ? options.folder : makeTemporaryFolder();
    if (!folder)
        return 1;
    Keeper keeper(*folder, !options.folder);
    if (const auto problem = keeper.start(options.run)) {
        say(*problem);
        keeper.abandon(options.run);
        return 1;
    }
    QObject::connect(&termination, &TerminationSignals::received, &keeper, &Keeper::endOnRequest);
    std::printf("ready %u %s\n", unsigned(keeper.port()), QFile::encodeName(keeper.folder()).constData());
    std::fflush(stdout);
    writeToLog(keeper.folder() + QStringLiteral("/server.log"));
    say(QStringLiteral("serving the demo account on http://127.0.0.1:%1 for %2").arg(keeper.port()).arg(keeper.folder()));
    return app.exec();
}
