#include "InstanceLock.h"

#include "PrivateDirectory.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Locked for the life of the holder.
constexpr off_t kLifeByte = 0;
// Locked until the holder begins to quit.
constexpr off_t kServingByte = 1;
// How often a lock that a quitting copy holds is tried again.
constexpr auto kRetry = std::chrono::milliseconds(10);

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sets or clears a lock on `length` bytes from `start` without waiting, as a
// lock of the open file rather than of the process, so that each opening
// (a thread's as much as another process's) takes it for itself. Returns 0,
// or the error: EAGAIN or EACCES while another holds a conflicting lock.
int setLock(int descriptor, short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    while (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool isHeldByOther(int descriptor, off_t byte)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Why a file or folder the lock relies on is not the user's alone; nothing
// when it is.
std::optional<QString> notOwnedAlone(const struct stat& status, mode_t forbidden)
{
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid);
    if ((status.st_mode & forbidden) != 0)
        return QStringLiteral("other users have access to it (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

} // namespace

QString InstanceLock::pathIn(const QString& folder, const QString& fileName)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(fileName));
}

InstanceLock::InstanceLock(const QString& folder, const QString& fileName, std::chrono::milliseconds quittingWait)
    : m_path(pathIn(folder, fileName))
{
    openLockFile(folder);
    if (m_descriptor >= 0)
        takeLock(quittingWait);
}

InstanceLock::~InstanceLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void InstanceLock::openLockFile(const QString& folder)
{
    if (const auto problem = preparePrivateDirectory(folder)) {
        m_problem = *problem;
        return;
    }
    // The folder checked by its path above may have been swapped since: what
    // the lock relies on is checked again on the descriptors it is used by.
    const QFileInfo file(m_path);
    const int directory =
        ::open(QFile::encodeName(file.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        refuseFolder(errno == ELOOP ? QStringLiteral("it is a symbolic link") : systemReason(errno));
        return;
    }
    struct stat status {};
    if (::fstat(directory, &status) != 0) {
        refuseFolder(systemReason(errno));
    } else if (const auto why = notOwnedAlone(status, S_IWGRP | S_IWOTH)) {
        refuseFolder(*why);
    } else {
        m_descriptor = ::openat(directory, QFile::encodeName(file.fileName()).constData(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (m_descriptor < 0)
            refuse(errno == ELOOP ? QStringLiteral("it is a symbolic link") : systemReason(errno));
    }
    ::close(directory);
    if (m_descriptor < 0)
        return;

    // Anyone who can open the file can lock it, and so keep this user's
    // copies from starting: it must be nobody else's to open.
    std::optional<QString> why;
    if (::fstat(m_descriptor, &status) != 0)
        why = systemReason(errno);
    else if (!S_ISREG(status.st_mode))
        why = QStringLiteral("it is not a regular file");
    else
        why = notOwnedAlone(status, S_IRWXG | S_IRWXO);
    if (why) {
        refuse(*why);
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void InstanceLock::takeLock(std::chrono::milliseconds quittingWait)
{
    const QDeadlineTimer deadline(quittingWait);
    for (;;) {
        // Both bytes at once, so that no launch ever sees a copy that holds
        // the one and not yet the other.
        const int error = setLock(m_descriptor, F_WRLCK, kLifeByte, 2);
        if (error == 0) {
            m_state = State::held;
            return;
        }
        if (error != EAGAIN && error != EACCES) {
            refuse(systemReason(error));
            break;
        }
        if (isHeldByOther(m_descriptor, kServingByte)) {
            m_state = State::running;
            break;
        }
        if (deadline.hasExpired()) {
            m_state = State::quitting;
            break;
        }
        QThread::msleep(kRetry.count());
    }
    ::close(m_descriptor);
    m_descriptor = -1;
}

void InstanceLock::refuse(const QString& why)
{
    m_state = State::unusable;
    m_problem = QStringLiteral("The lock %1 cannot be used because %2.").arg(m_path, why);
}

void InstanceLock::refuseFolder(const QString& why)
{
    const QFileInfo file(m_path);
    m_state = State::unusable;
    m_problem =
        QStringLiteral("The folder %1 cannot hold the lock %2 because %3.").arg(file.path(), file.fileName(), why);
}

void InstanceLock::markQuitting()
{
    if (m_state == State::held)
        setLock(m_descriptor, F_UNLCK, kServingByte, 1);
}
