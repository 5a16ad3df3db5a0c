#include "DemoRun.h"

#include "DemoEnd.h"
#include "DemoSpawn.h"
#include "DemoState.h"
#include "PrivateDirectory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How long a new keeper has to say that it serves, and a running keeper to
// answer on its port (one started by a run that was killed may not have
// written it yet).
constexpr auto kKeeperStartLimit = 10s;
// How long a keeper has to answer one request on its port.
constexpr auto kAnswerLimit = 1s;
// How long a run waits for the demo's records: a run holds them for a moment,
// the keeper for a few seconds while it ends the demo. A holder that is
// stopped or hangs longer is not waited for.
constexpr auto kDemoLockLimit = 30s;
// How long the client has, once a signal was passed on to it, to quit before
// it is killed (its quit waits 5 s at most for a connect to end).
constexpr auto kClientQuitLimit = 15s;
constexpr auto kPoll = 50ms;

void say(const QString& text)
{
    std::fprintf(stderr, "run: %s\n", qPrintable(text));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// SIGTERM, SIGINT and SIGHUP: what asks a run to end. They stay blocked for
// the run's whole life and are taken only where it waits, so that no step
// is cut in two.
sigset_t endingSignals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, signalNumber);
    return ending;
}

// In the client's process before its program runs: records the process in
// the folder `clients` as DemoState::record() does, with system calls alone.
// Returns 0 or the error number.
int recordThisProcess(const char* clients)
{
    char stat[1024];
    const int statFile = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    const ssize_t size = statFile < 0 ? -1 : ::read(statFile, stat, sizeof stat - 1);
    if (statFile >= 0)
        ::close(statFile);
    if (size <= 0)
        return errno ? errno : EIO;
    stat[size] = '\0';
    // The start time is the 20th field after the name's closing parenthesis.
    const char* field = std::strrchr(stat, ')');
    for (int skipped = 0; field && skipped < 20; ++skipped)
        field = std::strchr(field + 1, ' ');
    if (!field)
        return EIO;
    const size_t length = std::strcspn(field + 1, " ");
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/%d", clients, int(::getpid())) >= int(sizeof path))
        return ENAMETOOLONG;
    char line[32];
    const int lineSize = std::snprintf(line, sizeof line, "%.*s\n", int(std::min(length, sizeof line - 2)), field + 1);
    return replaceFile(path, line, size_t(lineSize));
}

// Whether a server on this loopback port answers a request within
// kAnswerLimit. A keeper that is stopped, or killed but not yet wholly gone,
// still has its port open and takes connections, but answers none.
bool answers(quint16 port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QDeadlineTimer deadline(kAnswerLimit);
    pollfd ready{socket, POLLOUT, 0};
    int error = 0;
    socklen_t errorSize = sizeof error;
    bool answered = false;
    if ((::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS)
        && ::poll(&ready, 1, int(deadline.remainingTime())) == 1
        && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0) {
        constexpr char request[] = "GET /demo-keeper HTTP/1.0\r\n\r\n";
        ready.events = POLLIN;
        char reply[16];
        answered = ::send(socket, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)
                   && ::poll(&ready, 1, int(deadline.remainingTime())) == 1 && ::recv(socket, reply, sizeof reply, 0) > 0;
    }
    ::close(socket);
    return answered;
}

// A signal by its name: "SIGKILL".
QString signalName(int signalNumber)
{
    const char* abbreviation = ::sigabbrev_np(signalNumber);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                        : QStringLiteral("signal %1").arg(signalNumber);
}

class Run {
public:
    explicit Run(QStringList clientArguments)
        : m_clientArguments(std::move(clientArguments))
    {
    }

    int exec();

private:
    enum class Mode {
        started, // this run started the keeper
        adopted, // the keeper ran with no client
        joined,  // the keeper ran for other clients
    };
    struct Demo {
        explicit Demo(DemoState demoState, quint16 demoPort = 0)
            : state(std::move(demoState))
            , port(demoPort)
        {
        }

        DemoState state;
        quint16 port = 0;
        Mode mode = Mode::started;
        // What the demo stayed up for when this run joined it.
        QList<ProcessIdentity> others;
        // demo.lock, held until this run's client is recorded.
        std::unique_ptr<LockFile> lock;
        // demo.end of the demo this run joined or started.
        std::unique_ptr<EndRecord> end;
    };
    struct KeeperReady {
        quint16 port = 0;
        QString folder;
    };
    struct ClientEnd {
        int status = 0;
        bool tookPlace = false;
        // The signal that ended the client, if one did, and whether this run
        // sent it because the client did not quit in time.
        int signal = 0;
        bool killedByRun = false;
    };

    // Waits for `wait`; false when a signal asked the run to end (now or
    // before).
    bool pause(std::chrono::milliseconds wait);
    int stopped() const { return 128 + m_signal; }
    std::unique_ptr<LockFile> takeDemoLock(const DemoState& state);
    std::optional<Demo> demoOnFolder(const QString& path);
    bool joinOrStart(Demo& demo);
    bool startOnFolder(Demo& demo);
    std::optional<pid_t> startServedClient(Demo& demo, bool kept);
    bool keeperServes(const Demo& demo) const;
    void withdrawClient(pid_t client, const Demo& demo);
    std::optional<int> runOnce(const QString& keptFolder, bool mayStartAnew);
    enum class KeeperFound { answers, gone, failed };
    KeeperFound awaitKeeper(const DemoState& state, LockFile& keeperLock, quint16& port);
    void endLeftDemo(const DemoState& state);
    std::optional<Demo> temporaryDemo();
    std::optional<KeeperReady> startKeeper(const std::optional<QString>& folder);
    std::optional<KeeperReady> readKeeper(int output);
    QString keeperEnd();
    std::optional<pid_t> startClient(const Demo& demo);
    ClientEnd waitForClient(pid_t client, const Demo& demo);
    void reapKeeper();

    QStringList m_clientArguments;
    ProcessIdentity m_self;
    int m_signal = 0;
    pid_t m_keeper = 0;
};

bool Run::pause(std::chrono::milliseconds wait)
{
    const sigset_t ending = endingSignals();
    const timespec timeout{time_t(wait.count() / 1000), long(wait.count() % 1000) * 1'000'000};
    const int taken = ::sigtimedwait(&ending, nullptr, &timeout);
    if (taken > 0 && m_signal == 0)
        m_signal = taken;
    return m_signal == 0;
}

std::unique_ptr<LockFile> Run::takeDemoLock(const DemoState& state)
{
    auto lock = std::make_unique<LockFile>(state.path(QStringLiteral("demo.lock")));
    if (lock->problem()) {
        say(*lock->problem());
        return nullptr;
    }
    const QDeadlineTimer deadline(kDemoLockLimit);
    while (!lock->tryLock()) {
        if (!pause(kPoll))
            return nullptr;
        if (deadline.hasExpired()) {
            say(QStringLiteral("%1 has been held for %2 s by another run or the demo's keeper, which may be stopped")
                    .arg(state.path(QStringLiteral("demo.lock")))
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kDemoLockLimit).count()));
            return nullptr;
        }
    }
    return lock;
}

// A kept folder: its keeper, when one runs and answers, or a new one.
std::optional<Run::Demo> Run::demoOnFolder(const QString& path)
{
    if (const auto problem = preparePrivateDirectory(path)) {
        say(*problem);
        return std::nullopt;
    }
    Demo demo(DemoState(QFileInfo(path).canonicalFilePath()));
    demo.lock = takeDemoLock(demo.state);
    if (!demo.lock || !joinOrStart(demo))
        return std::nullopt;
    return demo;
}

// With demo.lock held: joins the folder's keeper once it answers, or, where
// it has gone, starts the demo anew; false when neither could be done.
bool Run::joinOrStart(Demo& demo)
{
    demo.mode = Mode::started;
    demo.others.clear();
    LockFile keeperLock(demo.state.path(QStringLiteral("keeper.lock")));
    if (keeperLock.problem()) {
        say(*keeperLock.problem());
        return false;
    }
    if (!keeperLock.isHeldElsewhere()) {
        // This run is no client of what the gone keeper left.
        demo.state.forget(m_self.pid);
        return startOnFolder(demo);
    }
    if (const auto problem = demo.state.record(m_self)) {
        say(QStringLiteral("this run could not be recorded: %1").arg(*problem));
        return false;
    }
    const KeeperFound found = awaitKeeper(demo.state, keeperLock, demo.port);
    if (found != KeeperFound::answers) {
        demo.state.forget(m_self.pid);
        // Its keeper has gone: what it left ends, and the demo starts anew.
        return found == KeeperFound::gone && startOnFolder(demo);
    }
    demo.end = std::make_unique<EndRecord>(demo.state);
    demo.others = demo.state.liveRecords();
    demo.others.removeOne(m_self);
    demo.mode = demo.others.isEmpty() ? Mode::adopted : Mode::joined;
    return true;
}

// Starts the client, with demo.lock held. On a kept folder the keeper is
// then asked once more whether it serves: one killed as the client started
// would have its warden end that client once this run lets the records go,
// so the client is withdrawn and the run joins or starts the folder's demo
// anew. What happens to the keeper afterwards is the demo's end, which the
// run reports.
std::optional<pid_t> Run::startServedClient(Demo& demo, bool kept)
{
    std::optional<pid_t> client = startClient(demo);
    while (client && kept && !keeperServes(demo)) {
        withdrawClient(*client, demo);
        if (m_signal || !joinOrStart(demo))
            return std::nullopt;
        client = startClient(demo);
    }
    return client;
}

// Whether the demo's keeper still holds the folder and answers on its port.
bool Run::keeperServes(const Demo& demo) const
{
    return LockFile(demo.state.path(QStringLiteral("keeper.lock"))).isHeldElsewhere() && answers(demo.port);
}

// Ends a client this run has just started, as its Quit does, and forgets it.
void Run::withdrawClient(pid_t client, const Demo& demo)
{
    ::kill(client, SIGTERM);
    const QDeadlineTimer deadline(kClientQuitLimit);
    while (::waitpid(client, nullptr, WNOHANG) != client) {
        if (deadline.hasExpired()) {
            ::kill(client, SIGKILL);
            ::waitpid(client, nullptr, 0);
            break;
        }
        pause(kPoll);
    }
    demo.state.forget(client);
}

// Ends what a gone keeper left on the folder and starts a keeper; false when
// it could not.
bool Run::startOnFolder(Demo& demo)
{
    reapKeeper();
    endLeftDemo(demo.state);
    const auto ready = startKeeper(demo.state.folder());
    if (!ready)
        return false;
    demo.port = ready->port;
    demo.end = std::make_unique<EndRecord>(demo.state);
    return true;
}

// Waits until the folder's keeper answers on its port, which it sets, or has
// gone: keeper.lock is free (a killed keeper holds it until it has wholly
// ended, and answers no more meanwhile). Fails when the keeper has not
// answered within kKeeperStartLimit, which it says, or a signal asked this
// run to end.
Run::KeeperFound Run::awaitKeeper(const DemoState& state, LockFile& keeperLock, quint16& port)
{
    const QDeadlineTimer deadline(kKeeperStartLimit);
    for (;;) {
        const auto written = state.serverPort();
        if (written && answers(*written)) {
            port = *written;
            return KeeperFound::answers;
        }
        if (!keeperLock.isHeldElsewhere())
            return KeeperFound::gone;
        if (deadline.hasExpired()) {
            const auto keeper = keeperLock.holder();
            say(written ? QStringLiteral("the demo's keeper%1 on %2 has not answered on its port %3 within %4 s"
                                         " (it may be stopped); this run starts no client")
                              .arg(keeper ? QStringLiteral(" (PID %1)").arg(*keeper) : QString(), state.folder())
                              .arg(*written)
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(kKeeperStartLimit).count())
                        : QStringLiteral("the demo's keeper on %1 has not said which port it serves on").arg(state.folder()));
            return KeeperFound::failed;
        }
        if (!pause(kPoll))
            return KeeperFound::failed;
    }
}

// What a keeper that has gone left on a kept folder ends before a new keeper
// starts: its port, which names no server, its clients, which talk to that
// port and are asked to quit (the keeper's warden does so too, unless it was
// killed with the keeper), and its tunnels.
void Run::endLeftDemo(const DemoState& state)
{
    QStringList clients;
    for (const ProcessIdentity& client : state.liveRecords())
        clients << QString::number(client.pid);
    if (!clients.isEmpty()) {
        std::printf("KELO VPN demo on %s: its keeper has gone while %s still ran (PID %s), talking to no server;"
                    " %s asked to quit, and the demo starts anew.\n",
                    qPrintable(state.folder()), clients.size() == 1 ? "its client" : "its clients",
                    qPrintable(clients.join(QStringLiteral(", "))), clients.size() == 1 ? "it is" : "they are");
        std::fflush(stdout);
    }
    endKeeperlessDemo(state);
}

std::optional<Run::Demo> Run::temporaryDemo()
{
    const auto ready = startKeeper(std::nullopt);
    if (!ready)
        return std::nullopt;
    Demo demo(DemoState(ready->folder), ready->port);
    demo.lock = takeDemoLock(demo.state);
    if (!demo.lock)
        return std::nullopt;
    demo.end = std::make_unique<EndRecord>(demo.state);
    return demo;
}

// Starts the keeper in a session of its own, so that nothing meant for this
// run's terminal reaches it, and waits for it to say that it serves.
std::optional<Run::KeeperReady> Run::startKeeper(const std::optional<QString>& folder)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        say(QStringLiteral("the demo's keeper cannot be started: %1").arg(systemReason(errno)));
        return std::nullopt;
    }
    QStringList arguments{demoProgram(), QStringLiteral("--keep"), QStringLiteral("--for"), QString::number(m_self.pid),
                          QString::number(m_self.started)};
    if (folder)
        arguments << QStringLiteral("--state") << *folder;
    const int result = startInSession(arguments, -1, output[1], m_keeper);
    ::close(output[1]);
    if (result != 0) {
        ::close(output[0]);
        m_keeper = 0;
        say(QStringLiteral("the demo's keeper cannot be started: %1").arg(systemReason(result)));
        return std::nullopt;
    }
    const auto ready = readKeeper(output[0]);
    ::close(output[0]);
    // A keeper that has not said it serves (it hangs, or is stopped) is not
    // left holding the demo; one this run leaves because a signal came ends
    // the demo by itself, as this run's record goes with the run.
    if (!ready && !m_signal && m_keeper > 0) {
        ::kill(m_keeper, SIGKILL);
        ::waitpid(m_keeper, nullptr, 0);
        m_keeper = 0;
    }
    return ready;
}

// Reads what a new keeper writes until it says "ready <port> <folder>" or
// ends; what else it wrote is why it did not start.
std::optional<Run::KeeperReady> Run::readKeeper(int output)
{
    const QDeadlineTimer deadline(kKeeperStartLimit);
    QByteArray said;
    for (;;) {
        const qsizetype lineEnd = said.indexOf('\n');
        if (lineEnd >= 0 && said.startsWith("ready ")) {
            const QByteArray line = said.left(lineEnd);
            const qsizetype portEnd = line.indexOf(' ', 6);
            return KeeperReady{quint16(line.mid(6, portEnd - 6).toUInt()), QFile::decodeName(line.mid(portEnd + 1))};
        }
        pollfd readable{output, POLLIN, 0};
        const int polled = ::poll(&readable, 1, int(kPoll.count()));
        char chunk[4096];
        const ssize_t size = polled > 0 ? ::read(output, chunk, sizeof chunk) : -1;
        if (size > 0)
            said.append(chunk, size);
        const bool ended = polled > 0 && size == 0;
        if (ended || deadline.hasExpired()) {
            say(ended ? QStringLiteral("the demo server did not start%1:").arg(keeperEnd())
                      : QStringLiteral("the demo server did not start within %1 s; it is stopped. It said:")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(kKeeperStartLimit).count()));
            std::fputs(said.isEmpty() ? "(it said nothing)\n" : said.constData(), stderr);
            return std::nullopt;
        }
        if (!pause(0ms))
            return std::nullopt;
    }
}

// Reaps a keeper that has closed its output before it said that it serves,
// which it does only as it ends: how a signal ended it, or nothing.
QString Run::keeperEnd()
{
    int status = 0;
    const bool reaped = ::waitpid(m_keeper, &status, 0) == m_keeper;
    m_keeper = 0;
    return reaped && WIFSIGNALED(status) ? QStringLiteral(" (its keeper was killed by %1)").arg(signalName(WTERMSIG(status)))
                                         : QString();
}

// Starts the client. The client's process records itself in the state
// folder before it runs the client program, while it still shares this
// run's hold on demo.lock: the keeper never looks at the records between a
// client that runs and its record, whatever ends this run meanwhile.
std::optional<pid_t> Run::startClient(const Demo& demo)
{
    QStringList arguments{QStringLiteral(KELO_CLIENT_EXECUTABLE), QStringLiteral("--demo"),
                          QStringLiteral("--state-dir"), demo.state.folder(), QStringLiteral("--api-url"),
                          QStringLiteral("http://127.0.0.1:%1").arg(demo.port)};
    arguments += m_clientArguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a session bus the client would start one of its own, which
    // would outlive the demo; it is pointed at none, and its single instance
    // takes its socket in the state folder.
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty()
        && (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + demo.state.path(QStringLiteral("run/no-session-bus")));
    const CStrings argv(arguments);
    const CStrings envp(environment.toStringList());
    if (const auto problem = demo.state.prepareFolder(QStringLiteral("clients"))) {
        say(QStringLiteral("this run's client could not be recorded: %1").arg(*problem));
        return std::nullopt;
    }
    const QByteArray clients = QFile::encodeName(demo.state.clientsFolder());

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        say(QStringLiteral("the client cannot be started: %1").arg(systemReason(errno)));
        return std::nullopt;
    }
    const pid_t client = ::fork();
    if (client == 0) {
        // The client shares the terminal's process group: it starts with the
        // signals that end a run blocked and unblocks them once its handlers
        // are in place, so that one that comes before waits for them and it
        // quits as its Quit does.
        const sigset_t ending = endingSignals();
        ::sigprocmask(SIG_SETMASK, &ending, nullptr);
        // What failed (0: the record, 1: the program) and why.
        int failure[2] = {0, recordThisProcess(clients.constData())};
        if (failure[1] == 0) {
            ::execve(argv.data()[0], argv.data(), envp.data());
            failure[0] = 1;
            failure[1] = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    if (client < 0) {
        ::close(report[0]);
        say(QStringLiteral("the client cannot be started: %1").arg(systemReason(errno)));
        return std::nullopt;
    }
    int failure[2] = {0, 0};
    ssize_t size = 0;
    do
        size = ::read(report[0], failure, sizeof failure);
    while (size < 0 && errno == EINTR);
    ::close(report[0]);
    if (size != ssize_t(sizeof failure))
        return client;
    ::waitpid(client, nullptr, 0);
    if (failure[0] == 0)
        say(QStringLiteral("this run's client could not be recorded in %1: %2; it is not started")
                .arg(demo.state.clientsFolder(), systemReason(failure[1])));
    else
        say(QStringLiteral("the client %1 cannot be started: %2").arg(arguments.first(), systemReason(failure[1])));
    return std::nullopt;
}

// Waits for the client to end. A joining run's client hands over to the
// demo's client and ends, or, where that one is quitting, waits for it and
// runs in its place: once what the demo stayed up for has ended and it still
// runs.
Run::ClientEnd Run::waitForClient(pid_t client, const Demo& demo)
{
    ClientEnd end;
    const QList<ProcessIdentity>& others = demo.others;
    bool othersRun = !others.isEmpty();
    std::optional<QDeadlineTimer> killAfter;
    for (;;) {
        int status = 0;
        if (::waitpid(client, &status, WNOHANG) == client) {
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            end.status = end.signal ? 128 + end.signal : WEXITSTATUS(status);
            end.killedByRun = end.signal == SIGKILL && killAfter && killAfter->hasExpired();
            return end;
        }
        if (othersRun && std::ranges::none_of(others, &ProcessIdentity::isRunning)) {
            othersRun = false;
            end.tookPlace = true;
            std::printf("KELO VPN demo on %s: its client has ended; this run's client takes its place"
                        " (server http://127.0.0.1:%u).\n",
                        qPrintable(demo.state.folder()), unsigned(demo.port));
            std::fflush(stdout);
        }
        reapKeeper();
        if (!pause(kPoll) && !killAfter) {
            ::kill(client, SIGTERM);
            killAfter = QDeadlineTimer(kClientQuitLimit);
        }
        if (killAfter && killAfter->hasExpired())
            ::kill(client, SIGKILL);
    }
}

// A keeper that has ended before this run is not left a zombie.
void Run::reapKeeper()
{
    if (m_keeper > 0 && ::waitpid(m_keeper, nullptr, WNOHANG) == m_keeper)
        m_keeper = 0;
}

void printBanner(const QString& title, quint16 port, const QString& folder)
{
    std::printf("%s\n"
                "  server:   http://127.0.0.1:%u (demo account)\n"
                "  key:      demo-client-key\n"
                "  e-mail:   any address with an @ and any non-empty password (e.g. demo@example.org / demo)\n"
                "  state:    %s\n"
                "The tunnel is a stand-in: it carries no traffic.\n",
                qPrintable(title), unsigned(port), qPrintable(folder));
    std::fflush(stdout);
}

int Run::exec()
{
    const auto self = ProcessIdentity::of(::getpid());
    if (!self) {
        say(QStringLiteral("this run cannot read its own process record in /proc"));
        return 1;
    }
    m_self = *self;
    const QString keptFolder = qEnvironmentVariable("KELO_DEMO_STATE_DIR");
    for (bool anew = false;; anew = true) {
        std::optional<int> status = runOnce(keptFolder, !anew);
        if (status)
            return *status;
        say(QStringLiteral("the demo's keeper was killed as this run's client started; the demo starts anew"));
    }
}

// Sets up or joins the demo and runs the client to its end: the run's exit
// status, or nothing where `mayStartAnew` and the demo this run joined on a
// kept folder was ended because its keeper was killed as the client started
// (within kKeeperStartLimit): the run then starts the demo anew rather than
// leave the user without a client. A run that started the demo itself
// reports its keeper's death instead.
std::optional<int> Run::runOnce(const QString& keptFolder, bool mayStartAnew)
{
    std::optional<Demo> demo = keptFolder.isEmpty() ? temporaryDemo() : demoOnFolder(keptFolder);
    if (!demo || !pause(0ms))
        return m_signal ? stopped() : 1;
    const auto client = startServedClient(*demo, !keptFolder.isEmpty());
    // From here on the demo stays up for the client, not for this run.
    demo->state.forget(m_self.pid);
    demo->lock.reset();
    if (!client)
        return m_signal ? stopped() : 1;

    const QDeadlineTimer starting(kKeeperStartLimit);
    const QString folder = demo->state.folder();
    if (demo->mode == Mode::started)
        printBanner(QStringLiteral("KELO VPN demo"), demo->port, folder);
    else if (demo->mode == Mode::adopted)
        printBanner(QStringLiteral("KELO VPN demo (its server was still running, with no client)"), demo->port, folder);
    const ClientEnd end = waitForClient(*client, *demo);
    demo->state.forget(*client);
    const bool keeperKilled = demo->end->keeperWasKilled();
    if (keeperKilled && mayStartAnew && demo->mode != Mode::started && !starting.hasExpired() && !m_signal)
        return std::nullopt;
    if (end.killedByRun)
        say(QStringLiteral("its client did not quit within %1 s and was killed")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(kClientQuitLimit).count()));
    else if (end.signal)
        say(QStringLiteral("its client (PID %1) was killed by %2").arg(*client).arg(signalName(end.signal)));
    if (keeperKilled) {
        say(QStringLiteral("the demo was ended because its keeper (kelo-demo --keep, which serves it) was killed."
                           " Run scripts/run again to start it anew."));
        return m_signal ? stopped() : 1;
    }
    if (demo->mode == Mode::joined && !end.tookPlace && end.status == 0)
        std::printf("KELO VPN demo already runs on %s: brought its window forward.\n", qPrintable(folder));
    return m_signal ? stopped() : end.status;
}

} // namespace

int runDemo(const QStringList& clientArguments)
{
    const sigset_t ending = endingSignals();
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    return Run(clientArguments).exec();
}
