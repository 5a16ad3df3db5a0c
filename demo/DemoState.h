#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include <sys/types.h>

// A process of this user, named by its PID and its start time together: no
// later process that is given the same PID shares both.
struct ProcessIdentity {
    pid_t pid = 0;
    quint64 started = 0; // clock ticks after boot

    // The process `pid` as it runs now, when it runs as this user alone;
    // nothing once it has ended (a zombie has ended too), or when it runs as
    // another user or with another user's rights (set-user-ID).
    static std::optional<ProcessIdentity> of(pid_t pid);
    bool isRunning() const;
    // Sends `signalNumber` to the process while it runs as named here; never
    // to a later process given the same PID.
    void signal(int signalNumber) const;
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
    // The process that holds the lock, as the system's lock table names it;
    // nothing when none does or it cannot be told.
    std::optional<pid_t> holder() const;

private:
    int m_descriptor = -1;
    std::optional<QString> m_problem;
};

// Replaces the file at `path` with the `size` bytes at `data`, whole: they
// go to "<path>.new", made anew with mode 0600 (whatever is there, a link
// among them, is removed, never followed) and synced, which is then renamed
// over `path`. A reader, a full disk, a file-size limit or a signal never
// leaves a part of it. It makes system calls alone, so that a client's
// process can record itself between fork and exec. Returns 0 or the error.
int replaceFile(const char* path, const char* data, size_t size);

// replaceFile() for Qt's types; why it could not, naming the file, or
// nothing.
std::optional<QString> writeWhole(const QString& path, const QByteArray& data);

// The first line of a record in the state folder, without its line end:
// nothing unless it is a regular file of this user, reached without a link.
std::optional<QByteArray> readRecord(const QString& path);

// From now on this process's standard output and error go to `descriptor`,
// which is then closed.
void redirectOutputTo(int descriptor);

// The records the local demo keeps in its state folder, which its runs, its
// keeper and the keeper's warden share. The folder and every folder the demo
// makes in it are this user's alone (as preparePrivateDirectory() makes and
// checks them), so no other user can add or change a record; a record is
// still read only when it is the user's own regular file.
//   demo.lock    held by whoever reads or changes the records below, and by
//                the keeper while it ends the demo
//   keeper.lock  held by the demo's keeper for as long as it runs
//   server.port  the port of the keeper's server, while it serves
//   server.log   what the keeper and its warden say once the demo is up
//   demo.end     why the demo ended, when its keeper did not end it: made
//                anew and empty by each keeper, written in place, and held
//                open by the demo's runs (see EndRecord)
//   clients/PID  each process the demo stays up for (a run that is starting,
//                a client), with its start time
class DemoState {
public:
    explicit DemoState(QString folder);

    const QString& folder() const { return m_folder; }
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QString clientsFolder() const { return path(QStringLiteral("clients")); }

    // Makes the folder `relative` in the state folder, and each folder on the
    // way, as preparePrivateDirectory() does; why it could not, or nothing.
    std::optional<QString> prepareFolder(const QString& relative) const;
    // Records `process` as one the demo stays up for; why it could not, or
    // nothing.
    std::optional<QString> record(const ProcessIdentity& process) const;
    void forget(pid_t pid) const;
    // The recorded processes that still run; the records of those that have
    // ended are removed. An entry that is not the user's own is no record
    // and is left alone.
    QList<ProcessIdentity> liveRecords() const;

    // The port server.port holds, if it holds one.
    std::optional<quint16> serverPort() const;

    // Makes demo.end anew and empty, for a keeper that starts a demo; why it
    // could not, or nothing.
    std::optional<QString> startEndRecord() const;
    // Says in demo.end that the demo ends because its keeper was killed.
    // The file is written in place, never replaced, so that each run that
    // holds it open reads this, even once a temporary folder is gone.
    void recordKeeperKilled() const;

    // Opens server.log for appending, made with mode 0600 and never through
    // a link: the descriptor, or why it cannot be opened.
    std::variant<int, QString> openLog() const;

private:
    QString m_folder;
};

// A run's hold on demo.end, opened as the run joins or starts a demo: what
// it reads there is what was written for the demo it ran on, never for a
// later one, and stays readable once the folder has been removed.
class EndRecord {
public:
    explicit EndRecord(const DemoState& state);
    ~EndRecord();
    EndRecord(const EndRecord&) = delete;
    EndRecord& operator=(const EndRecord&) = delete;

    // Whether the demo was ended because its keeper was killed.
    bool keeperWasKilled() const;

private:
    int m_descriptor = -1;
};
