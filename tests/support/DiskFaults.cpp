/*
 * Implements three test guards that make file code meet disk failures: a lowered file-size limit
 * with SIGXFSZ ignored, a tiny tmpfs mounted in a per-thread mount namespace and filled until
 * ENOSPC, and a FIFO whose watcher thread releases a reader left waiting too long. Each destructor
 * undoes its constructor's setup, by restoring the limit and signal action, detaching the mount,
 * or stopping the watcher thread.
 */
#include "DiskFaults.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Gives the calling thread a mount namespace of its own whose mounts do not
// spread back to the system's (once per thread).
bool ownMountNamespace()
{
    // thread_local runs unshare once per thread and caches the result, failure included. Making
    // "/" recursively private stops mounts from spreading in either direction, so the tmpfs stays
    // inside this namespace.
    thread_local const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

} // namespace

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // SIGXFSZ is ignored before the limit drops, so the first oversized write gets EFBIG. The old
    // action is kept for the destructor.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_previousAction);
    ::getrlimit(RLIMIT_FSIZE, &m_previousLimit);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one back without privileges.
    rlimit lowered = m_previousLimit;
    lowered.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

// The limit is restored before the signal action, so no write in between can raise SIGXFSZ under
// its default action.
FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
    ::sigaction(SIGXFSZ, &m_previousAction, nullptr);
}

SmallDisk::SmallDisk(qint64 bytes)
{
    // On either failure m_mounted stays false, and isMounted() reports it.
    if (!m_folder.isValid() || !ownMountNamespace())
        return;
    // For the default of 256 * 1024 bytes this gives "size=262144,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData())
        == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts lazily, so the detach goes through even while files on the tmpfs are
    // still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
}

bool SmallDisk::fill() const
{
    const int descriptor =
        ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const QByteArray chunk(64 * 1024, 'x');
    ssize_t written = 0;
    // Short writes keep looping and EINTR retries. The loop ends on a zero return or any other
    // error, and only an ENOSPC ending counts as full.
    do {
        written = ::write(descriptor, chunk.constData(), size_t(chunk.size()));
    } while (written > 0 || (written < 0 && errno == EINTR));
    const bool full = written < 0 && errno == ENOSPC;
    ::close(descriptor);
    return full;
}

NamedPipe::NamedPipe(QString path, std::chrono::milliseconds patience)
    : m_path(std::move(path))
    , m_created(::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0)
{
    // No watcher thread starts when the FIFO could not be created.
    if (m_created)
        m_watcher = std::thread([this, patience] { watch(patience); });
}

NamedPipe::~NamedPipe()
{
    // The watcher checks m_done at each 20 ms step, so join waits about one step.
    m_done = true;
    if (m_watcher.joinable())
        m_watcher.join();
}

void NamedPipe::watch(std::chrono::milliseconds patience)
{
    constexpr auto kStep = 20ms;
    const QByteArray path = QFile::encodeName(m_path);
    for (auto waited = 0ms; !m_done; waited += kStep) {
        std::this_thread::sleep_for(kStep);
        // Opening starts only once `patience` has passed. With the default 5 s that takes about
        // 250 steps, and after that the open is tried every step.
        if (waited < patience)
            continue;
        // Opens only while a reader waits (ENXIO otherwise).
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            m_blockedAReader = true;
            ::close(writer);
        }
    }
}
