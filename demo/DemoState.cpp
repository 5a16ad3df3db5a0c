#include "DemoState.h"

#include "ProcessTable.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file's first line, without its line end; nothing when it cannot be read.
std::optional<QByteArray> firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readLine(64).trimmed();
}

} // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid)
{
    const auto started = processes::startTime(pid);
    return started ? std::optional(ProcessIdentity{pid, *started}) : std::nullopt;
}

bool ProcessIdentity::isRunning() const
{
    return of(pid) == *this;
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
    if (!tryLock())
        return m_descriptor >= 0;
    unlock();
    return false;
}

std::optional<QString> writeWhole(const QString& path, const QByteArray& data)
{
    if (const auto problem = writeFileWhole(path, data))
        return QStringLiteral("%1 cannot be written: %2").arg(path, *problem);
    return std::nullopt;
}

DemoState::DemoState(QString folder)
    : m_folder(std::move(folder))
{
}

std::optional<QString> DemoState::record(const ProcessIdentity& process) const
{
    if (!QDir().mkpath(clientsFolder()))
        return QStringLiteral("%1 cannot be made").arg(clientsFolder());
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
    for (const QString& name : clients.entryList(QDir::Files | QDir::Hidden)) {
        bool isPid = false;
        const pid_t pid = pid_t(name.toInt(&isPid));
        // A record whose writer was killed before it was complete keeps a
        // suffix after the PID; it goes once that process has ended.
        const pid_t writer = isPid ? pid : pid_t(name.section(QLatin1Char('.'), 0, 0).toInt());
        const auto started = isPid ? firstLine(clients.filePath(name)) : std::nullopt;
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
    const auto line = firstLine(path(QStringLiteral("server.port")));
    bool valid = false;
    const uint port = line ? line->toUInt(&valid) : 0;
    return valid && port > 0 && port <= 65535 ? std::optional(quint16(port)) : std::nullopt;
}
