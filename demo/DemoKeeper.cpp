#include "DemoKeeper.h"

#include "DemoAccount.h"
#include "DemoEnd.h"
#include "DemoWarden.h"
#include "FakeBackend.h"
#include "PrivateDirectory.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often the keeper looks whether the demo's processes still run.
constexpr auto kWatchInterval = 200ms;

void say(const QString& text)
{
    std::fprintf(stderr, "kelo-demo: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Makes a new temporary state folder, mode 0700.
std::optional<QString> makeTemporaryFolder()
{
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("kelo-demo-XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        say(QStringLiteral("a temporary state folder cannot be made in %1: %2")
                .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

// The kept state folder, made or checked as the user's alone.
std::optional<QString> keptFolder(const QString& folder)
{
    if (const auto problem = preparePrivateDirectory(folder)) {
        say(*problem);
        return std::nullopt;
    }
    return QFileInfo(folder).absoluteFilePath();
}

// Copies the stand-in provider's entries where the client looks them up:
// under $XDG_DATA_HOME, which demo mode points at "<state folder>/data".
std::optional<QString> registerProviders(const DemoState& state)
{
    const QString providers = QStringLiteral("data/kelo-vpn/providers");
    if (auto problem = state.prepareFolder(providers))
        return problem;
    const QDir entries(QStringLiteral(KELO_DEMO_PROVIDERS_DIR));
    for (const QString& name : entries.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile entry(entries.filePath(name));
        if (!entry.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 cannot be read: %2").arg(entry.fileName(), entry.errorString());
        if (auto problem = writeWhole(state.path(providers + QLatin1Char('/') + name), entry.readAll()))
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
    ~Keeper() override
    {
        if (m_log >= 0)
            ::close(m_log);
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
        // From here on a kill leaves nothing of the demo behind.
        if (auto problem = m_warden.start(m_state.folder(), m_temporary))
            return problem;
        if (auto problem = m_state.record(run))
            return QStringLiteral("the run could not be recorded: %1").arg(*problem);
        if (auto problem = registerProviders(m_state))
            return problem;
        // The tunnels' folder, where the client and its providers make their
        // sockets, is the user's alone from the start, whichever comes first.
        if (auto problem = m_state.prepareFolder(QStringLiteral("run/kelo-vpn")))
            return problem;
        m_server = std::make_unique<FakeBackend>();
        if (!m_server->isListening())
            return QStringLiteral("the demo server cannot listen on a loopback port");
        m_server->setHandler(DemoAccount::handler());
        const auto log = m_state.openLog();
        if (const QString* problem = std::get_if<QString>(&log))
            return *problem;
        m_log = std::get<int>(log);
        // Each demo has a record of its end of its own: a run of an earlier
        // demo that still holds the last one reads nothing meant for this.
        if (auto problem = m_state.startEndRecord())
            return problem;
        if (auto problem = writeWhole(m_state.path(QStringLiteral("server.port")),
                                      QByteArray::number(m_server->port()) + '\n'))
            return QStringLiteral("the demo server's port could not be written: %1").arg(*problem);
        connect(&m_watch, &QTimer::timeout, this, &Keeper::check);
        m_watch.start(kWatchInterval);
        return std::nullopt;
    }

    quint16 port() const { return m_server->port(); }
    const QString& folder() const { return m_state.folder(); }

    // From now on the keeper writes to the demo's log, never to the run that
    // started it, which may be gone.
    void writeToLog()
    {
        redirectOutputTo(m_log);
        m_log = -1;
    }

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
        if (m_warden.hasEnded()) {
            say(QStringLiteral("the demo's warden has ended; another one takes its place"));
            if (auto problem = m_warden.start(m_state.folder(), m_temporary))
                say(*problem);
        }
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
        endProviders(m_state);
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
    Warden m_warden;
    std::unique_ptr<FakeBackend> m_server;
    int m_log = -1;
    QTimer m_watch;
    std::optional<QDeadlineTimer> m_clientsDeadline;
};

} // namespace

int keepDemo(int argc, char** argv, const KeeperOptions& options)
{
    // The run that reads the first lines may be gone: a write to it fails
    // instead of ending the keeper.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const TerminationSignals termination;

    const auto folder = options.folder ? keptFolder(*options.folder) : makeTemporaryFolder();
    // No folder is held busy by the keeper's working folder.
    if (!folder || ::chdir("/") != 0)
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
    keeper.writeToLog();
    say(QStringLiteral("serving the demo account on http://127.0.0.1:%1 for %2").arg(keeper.port()).arg(keeper.folder()));
    return app.exec();
}
