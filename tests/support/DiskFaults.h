#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/resource.h>

// Ways for the tests to make the real file code meet what a user's disk can
// do to it: writes that fail part-way, a disk that is full, a store path that
// is a named pipe.

// Lowers this process's limit on the size of the files it writes
// (RLIMIT_FSIZE) for the guard's lifetime, with SIGXFSZ ignored as the app
// and the provider ignore it, so that a write past the limit fails with EFBIG
// ("File too large") instead of ending the process. Works without privileges.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previousLimit{};
    struct sigaction m_previousAction {};
};

// A tmpfs of a few hundred kilobytes on a new empty folder, which fill()
// leaves without room, so that the next write there fails with ENOSPC ("No
// space left on device"). It is mounted in a mount namespace of the calling
// thread's own, which the processes it starts later share and nothing else
// sees; it goes away with the guard, or with the process. Mounting needs
// CAP_SYS_ADMIN (a test run as root has it): isMounted() says whether it
// worked, so a test can skip where it did not.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes = 256 * 1024);
    ~SmallDisk();

    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

    // Writes one file until the disk is full; true once a write failed with
    // ENOSPC.
    bool fill() const;

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

// A named pipe at a path, for code that must not block on one. Opening a pipe
// for reading waits for a writer; should a reader still wait after
// `patience`, the pipe opens and closes its writing end, which lets that
// reader go on (it reads nothing), and blockedAReader() turns true. So a test
// of code that would block fails instead of hanging.
class NamedPipe {
public:
    NamedPipe(QString path, std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~NamedPipe();

    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool isCreated() const { return m_created; }
    bool blockedAReader() const { return m_blockedAReader; }

private:
    void watch(std::chrono::milliseconds patience);

    QString m_path;
    bool m_created = false;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_blockedAReader{false};
    std::thread m_watcher;
};
