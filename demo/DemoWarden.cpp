#include "DemoWarden.h"

#include "DemoEnd.h"
#include "DemoSpawn.h"
#include "DemoState.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

using namespace std::chrono_literals;

// What a keeper that ends by itself writes to its warden.
constexpr char kKeeperEnds = 'e';
constexpr auto kPoll = 50ms;
// How long the warden of a killed keeper waits for demo.lock.
constexpr auto kDemoLockLimit = 5s;

void say(const QString& text)
{
    std::fprintf(stderr, "kelo-demo (warden): %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The keeper, the warden's parent as it starts, as a descriptor that reads
// once the keeper has ended with every thread of it; -1 when it has gone
// already (the warden then has another parent) or cannot be watched.
int keeperProcess()
{
    const pid_t parent = ::getppid();
    const int process = ::pidfd_open(parent, 0);
    if (process >= 0 && ::getppid() != parent) {
        ::close(process);
        return -1;
    }
    return process;
}

// Waits until the keeper has ended. A killed process closes its files as its
// last thread ends, and the pipe may tell the warden before the keeper's hold
// on keeper.lock is gone: that lock would then read as another keeper's.
void awaitEnd(int keeper)
{
    if (keeper < 0)
        return;
    pollfd ended{keeper, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(keeper);
}

QByteArray readProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

// Whether the keeper was killed: its end of the pipe closed without a word.
bool keeperWasKilled()
{
    char said = 0;
    ssize_t size = 0;
    do
        size = ::read(STDIN_FILENO, &said, 1);
    while (size < 0 && errno == EINTR);
    return size == 0;
}

// The process that holds a lock, for the log: "PID 1234 (name, stopped)".
QString describeHolder(std::optional<pid_t> holder)
{
    if (!holder)
        return QStringLiteral("a process that cannot be told");
    const QByteArray stat = readProcFile(*holder, "stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    const QByteArray name = readProcFile(*holder, "comm").trimmed();
    // The state follows the name: T when stopped, t when stopped by a tracer.
    const char state = nameEnd >= 0 && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
    QString described = QStringLiteral("PID %1").arg(*holder);
    if (!name.isEmpty())
        described += QStringLiteral(" (%1%2)").arg(QString::fromLocal8Bit(name),
                                                   state == 'T' || state == 't' ? QStringLiteral(", stopped") : QString());
    return described;
}

} // namespace

Warden::~Warden()
{
    if (m_link < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(m_link, &kKeeperEnds, 1);
    ::close(m_link);
}

std::optional<QString> Warden::start(const QString& folder, bool temporary)
{
    int link[2];
    if (::pipe2(link, O_CLOEXEC) != 0)
        return QStringLiteral("the demo's warden cannot be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const int result = startInSession({demoProgram(), QStringLiteral("--warden"), folder,
                                       temporary ? QStringLiteral("--temporary") : QStringLiteral("--kept")},
                                      link[0], -1, m_process);
    ::close(link[0]);
    if (result != 0) {
        ::close(link[1]);
        m_process = 0;
        return QStringLiteral("the demo's warden cannot be started: %1").arg(QString::fromLocal8Bit(std::strerror(result)));
    }
    m_link = link[1];
    return std::nullopt;
}

bool Warden::hasEnded()
{
    if (m_process <= 0 || ::waitpid(m_process, nullptr, WNOHANG) != m_process)
        return false;
    m_process = 0;
    ::close(m_link);
    m_link = -1;
    return true;
}

int wardDemo(const QString& folder, bool temporary)
{
    const int keeper = keeperProcess();
    if (!keeperWasKilled()) {
        if (keeper >= 0)
            ::close(keeper);
        return 0;
    }
    awaitEnd(keeper);
    const DemoState state(folder);
    if (const auto log = state.openLog(); std::holds_alternative<int>(log))
        redirectOutputTo(std::get<int>(log));
    LockFile demoLock(state.path(QStringLiteral("demo.lock")));
    if (demoLock.problem()) {
        say(*demoLock.problem());
        return 1;
    }
    // A run holds the records for a moment, or for a few seconds as it ends
    // what a gone keeper left and starts a new one. A holder that is stopped
    // or hangs is not waited for: the demo's clients would talk to a port
    // that no one serves for as long as it holds the lock.
    const QDeadlineTimer deadline(kDemoLockLimit);
    bool locked = false;
    while (!(locked = demoLock.tryLock()) && !deadline.hasExpired())
        QThread::msleep(kPoll.count());
    // A keeper that a run started meanwhile has the folder now.
    const auto taken = [&] { return LockFile(state.path(QStringLiteral("keeper.lock"))).isHeldElsewhere(); };
    if (taken())
        return 0;
    if (!locked)
        say(QStringLiteral("%1 has been held for %2 s by %3; the demo ends without it")
                .arg(state.path(QStringLiteral("demo.lock")))
                .arg(std::chrono::duration_cast<std::chrono::seconds>(kDemoLockLimit).count())
                .arg(describeHolder(demoLock.holder())));
    say(QStringLiteral("the demo's keeper was killed; the demo ends: its clients are asked to quit"));
    endKeeperlessDemo(state, locked ? std::function<bool()>() : taken);
    if (temporary)
        QDir(folder).removeRecursively();
    return 0;
}
