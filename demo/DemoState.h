#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// A process, named by its PID and its start time together: no later process
// that is given the same PID shares both.
struct ProcessIdentity {
    pid_t pid = 0;
    quint64 started = 0; // clock ticks after boot

    // The process `pid` as it runs now; nothing once it has ended (a zombie
    // has ended too).
    static std::optional<ProcessIdentity> of(pid_t pid);
    bool isRunning() const;
    bool operator==(const ProcessIdentity&) const = default;
};

// An advisory lock (flock) on a file of the state folder, opened or created
// with mode 0600. Its descriptor is closed on exec, so no client or provider
// the demo starts ever holds a lock of the demo; a process the demo forks
// holds it until it executes its program. The lock ends with the object (or
// with the process, whatever ends it).
class LockFile {
public:
    explicit LockFile(const QString& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Why the file cannot be opened, or nothing when it is open.
    const std::optional<QString>& problem() const { return m_problem; }
    // Takes the lock without waiting; false when another process holds it.
    bool tryLock();
    // Lets the lock go; the file stays open.
    void unlock();
    // Whether another process holds the lock now (this one does not).
    bool isHeldElsewhere();

private:
    int m_descriptor = -1;
    std::optional<QString> m_problem;
};

// Writes `data` to the file at `path` whole: to a new file beside it that is
// renamed over it once complete, so that a reader, a full disk or a signal
// never leaves a part of it. Returns why it could not, or nothing.
std::optional<QString> writeWhole(const QString& path, const QByteArray& data);

// The records the local demo keeps in its state folder, which its runs and
// its keeper share:
//   demo.lock    held by whoever reads or changes the records below, and by
//                the keeper while it ends the demo
//   keeper.lock  held by the demo's keeper for as long as it runs
//   server.port  the port of the keeper's server, while it serves
//   clients/PID  each process the demo stays up for (a run that is starting,
//                a client), with its start time
class DemoState {
public:
    explicit DemoState(QString folder);

    const QString& folder() const { return m_folder; }
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QString clientsFolder() const { return path(QStringLiteral("clients")); }

    // Records `process` as one the demo stays up for; why it could not, or
    // nothing.
    std::optional<QString> record(const ProcessIdentity& process) const;
    void forget(pid_t pid) const;
    // The recorded processes that still run; the records of those that have
    // ended are removed.
    QList<ProcessIdentity> liveRecords() const;

    // The port server.port holds, if it holds one.
    std::optional<quint16> serverPort() const;

private:
    QString m_folder;
};
