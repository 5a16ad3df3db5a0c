/*
 * Names processes by PID and start time, takes flock locks and finds their holder in /proc/locks,
 * and replaces files whole through a synced "<path>.new" file that is then renamed. DemoState
 * builds the state folder's records on these, and EndRecord reads demo.end through a descriptor
 * kept open. Records are read only when they are this user's regular files, reached without a
 * link.
 */
#include "DemoState.h"

#include "PrivateDirectory.h"
#include "ProcessTable.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// glibc 2.36 declares the process descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// Each record is read in one read of at most this many bytes, and anything past it is ignored.
constexpr size_t kMaxRecordBytes = 64;
constexpr char kEndRecord[] = "demo.end";
// recordKeeperKilled() appends this text, and EndRecord::keeperWasKilled() looks for it at the
// start of demo.end.
constexpr QByteArrayView kKeeperKilled = "keeper killed\n";

// The descriptor of `path`, a regular file of this user reached without a
// link, opened with `flags`; -1 otherwise.
int openOwnFile(const QString& path, int flags)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO put in the file's place, and O_NOFOLLOW
    // fails on a final link.
    const int file = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (file >= 0 && (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())) {
        ::close(file);
        return -1;
    }
    return file;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes `descriptor`; 0 or the error of the close.
int closeChecked(int descriptor)
{
    // EINTR counts as closed, since on Linux the descriptor is released anyway and a second close
    // could hit a descriptor reused meanwhile.
    return ::close(descriptor) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid)
{
    const auto started = processes::startTime(pid);
    // There is no start time once the process has gone, so a gone process and another user's
    // process both give nothing.
    if (!started || processes::user(pid) != ::geteuid())
        return std::nullopt;
    return ProcessIdentity{pid, *started};
}

bool ProcessIdentity::isRunning() const
{
    // A later process given the same PID has another start time, so it does not compare equal.
    return of(pid) == *this;
}

void ProcessIdentity::signal(int signalNumber) const
{
    // The descriptor names the process that holds the PID as it is opened.
    // Once that is found to be this one, a signal through it reaches this
    // process, or none when it has ended meanwhile.
    const int process = ::pidfd_open(pid, 0);
    if (process < 0) {
        // Where process descriptors are not to be had (an older kernel, a
        // filter on system calls), the PID alone, looked at right before.
        if (errno != ESRCH && isRunning())
            ::kill(pid, signalNumber);
        return;
    }
    if (isRunning())
        ::pidfd_send_signal(process, signalNumber, nullptr, 0);
    ::close(process);
}

LockFile::LockFile(const QString& path)
{
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_descriptor < 0)
        m_problem = QStringLiteral("%1 cannot be opened: %2").arg(path, systemReason(errno));
}

LockFile::~LockFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool LockFile::tryLock()
{
    if (m_descriptor < 0)
        return false;
    int result = 0;
    // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupted call is
    // retried.
    do
        result = ::flock(m_descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void LockFile::unlock()
{
    if (m_descriptor >= 0)
        ::flock(m_descriptor, LOCK_UN);
}

bool LockFile::isHeldElsewhere()
{
    // A failed try means another holder, unless the file never opened; the lock taken for the test
    // is let go at once.
    if (!tryLock())
        return m_descriptor >= 0;
    unlock();
    return false;
}

std::optional<pid_t> LockFile::holder() const
{
    struct stat status {};
    if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0)
        return std::nullopt;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
    // device's numbers in hexadecimal; a waiter's line has "->" after the
    // number.
    const QByteArray file = QByteArray::number(major(status.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(minor(status.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(quint64(status.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // On a waiter's line the "->" takes the second field, so that line never matches FLOCK and
        // a waiter is never returned.
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file) {
            bool valid = false;
            const pid_t pid = pid_t(fields[4].toInt(&valid));
            if (valid && pid > 0)
                return pid;
        }
    }
    return std::nullopt;
}

int replaceFile(const char* path, const char* data, size_t size)
{
    char partial[PATH_MAX];
    // snprintf returns the length it needed, so a result at or past the buffer's size means the
    // name was cut short.
    if (std::snprintf(partial, sizeof partial, "%s.new", path) >= int(sizeof partial))
        return ENAMETOOLONG;
    // Left by a writer that was killed, or put there: it goes, unread.
    if (::unlink(partial) != 0 && errno != ENOENT)
        return errno;
    // O_EXCL after the unlink fails if something has been put there meanwhile, rather than writing
    // into it.
    const int file = ::open(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return errno;
    const int writeError = writeAndSync(file, QByteArray::fromRawData(data, qsizetype(size)));
    // An error from the close fails the replacement as well, even when every write succeeded.
    const int closeError = closeChecked(file);
    int error = writeError ? writeError : closeError;
    // The rename happens only when the whole content is written, so `path` holds either the old
    // content or the new.
    if (error == 0 && ::rename(partial, path) != 0)
        error = errno;
    if (error != 0)
        ::unlink(partial);
    return error;
}

std::optional<QString> writeWhole(const QString& path, const QByteArray& data)
{
    if (const int error = replaceFile(QFile::encodeName(path).constData(), data.constData(), size_t(data.size())))
        return QStringLiteral("%1 cannot be written: %2").arg(path, systemReason(error));
    return std::nullopt;
}

std::optional<QByteArray> readRecord(const QString& path)
{
    // Never blocks on a pipe or a device put in a record's place.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    struct stat status {};
    char bytes[kMaxRecordBytes];
    const bool own = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    // A file that is not this user's regular file reads as size -1 and gives nothing.
    const ssize_t size = own ? ::read(file, bytes, sizeof bytes) : -1;
    ::close(file);
    if (size < 0)
        return std::nullopt;
    const QByteArray text(bytes, size);
    const qsizetype lineEnd = text.indexOf('\n');
    // Only the first line is kept, trimmed: "4321 \nx" gives "4321", and an empty file gives an
    // empty array rather than nothing.
    return (lineEnd < 0 ? text : text.first(lineEnd)).trimmed();
}

void redirectOutputTo(int descriptor)
{
    ::dup2(descriptor, STDOUT_FILENO);
    ::dup2(descriptor, STDERR_FILENO);
    ::close(descriptor);
}

DemoState::DemoState(QString folder)
    : m_folder(std::move(folder))
{
}

std::optional<QString> DemoState::prepareFolder(const QString& relative) const
{
    QString folder = m_folder;
    // "a/b" prepares <folder>/a first, then <folder>/a/b.
    for (const QString& name : relative.split(QLatin1Char('/'))) {
        folder += QLatin1Char('/') + name;
        if (auto problem = preparePrivateDirectory(folder))
            return problem;
    }
    return std::nullopt;
}

std::optional<QString> DemoState::record(const ProcessIdentity& process) const
{
    if (auto problem = prepareFolder(QStringLiteral("clients")))
        return problem;
    return writeWhole(clientsFolder() + QLatin1Char('/') + QString::number(process.pid),
                      QByteArray::number(process.started) + '\n');
}

void DemoState::forget(pid_t pid) const
{
    QFile::remove(clientsFolder() + QLatin1Char('/') + QString::number(pid));
}

QList<ProcessIdentity> DemoState::liveRecords() const
{
    QList<ProcessIdentity> live;
    const QDir clients(clientsFolder());
    // System and Hidden make FIFOs, sockets and dot names show up too, so such entries can also be
    // checked and removed.
    for (const QString& name : clients.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        struct stat entry {};
        // lstat judges a link as itself, and an entry owned by another user is skipped without
        // being removed.
        if (::lstat(QFile::encodeName(clients.filePath(name)).constData(), &entry) != 0 || entry.st_uid != ::geteuid())
            continue;
        bool isPid = false;
        const pid_t pid = pid_t(name.toInt(&isPid));
        // A record whose writer was killed before it was complete keeps a
        // suffix after the PID; it goes once that process has ended.
        const pid_t writer = isPid ? pid : pid_t(name.section(QLatin1Char('.'), 0, 0).toInt());
        const auto started = isPid ? readRecord(clients.filePath(name)) : std::nullopt;
        const ProcessIdentity recorded{pid, started ? started->toULongLong() : 0};
        if (isPid && started && recorded.isRunning())
            live.append(recorded);
        else if (isPid || !ProcessIdentity::of(writer))
            QFile::remove(clients.filePath(name));
    }
    return live;
}

std::optional<quint16> DemoState::serverPort() const
{
    const auto line = readRecord(path(QStringLiteral("server.port")));
    bool valid = false;
    const uint port = line ? line->toUInt(&valid) : 0;
    // Only 1 to 65535 count, so "0" or "70000" gives nothing.
    return valid && port > 0 && port <= 65535 ? std::optional(quint16(port)) : std::nullopt;
}

std::optional<QString> DemoState::startEndRecord() const
{
    // Being replaced whole, demo.end becomes a new file, and runs that still hold the old one keep
    // reading the old demo's record.
    return writeWhole(path(QLatin1String(kEndRecord)), QByteArray());
}

void DemoState::recordKeeperKilled() const
{
    // There is no O_CREAT, so nothing is written when demo.end is missing; appending in place
    // reaches the very file that runs hold open.
    const int file = openOwnFile(path(QLatin1String(kEndRecord)), O_WRONLY | O_APPEND);
    if (file < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(file, kKeeperKilled.data(), size_t(kKeeperKilled.size()));
    ::close(file);
}

EndRecord::EndRecord(const DemoState& state)
    : m_descriptor(openOwnFile(state.path(QLatin1String(kEndRecord)), O_RDONLY))
{
}

EndRecord::~EndRecord()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool EndRecord::keeperWasKilled() const
{
    char bytes[kMaxRecordBytes];
    // pread reads from offset 0 whatever the descriptor's position, so the check can be repeated.
    const ssize_t size = m_descriptor < 0 ? -1 : ::pread(m_descriptor, bytes, sizeof bytes, 0);
    // An empty file, or one that starts otherwise, reads as not killed.
    return size > 0 && QByteArrayView(bytes, size).startsWith(kKeeperKilled);
}

std::variant<int, QString> DemoState::openLog() const
{
    const QString log = path(QStringLiteral("server.log"));
    // O_APPEND lets the keeper and its warden both write to the log without overwriting each
    // other.
    const int file = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return QStringLiteral("%1 cannot be opened: %2").arg(log, systemReason(errno));
    return file;
}
