#pragma once

#include <QString>

#include <chrono>

// A running client's hold on one lock file, kept for the life of its process.
// It needs neither a session bus nor a socket, so a launch learns that
// another copy runs on the same settings even where it cannot reach that
// copy, and no other user can take or block it: the file is used only when
// it is a regular file of the user's own that nobody else can open, in a
// folder of the user's own that only the user can reach, as the opened
// descriptors show. Nothing is made or changed in a folder that is refused.
//
// Two bytes of the file are locked: the first for as long as the process
// lives, the second until it begins to quit, so that a launch tells a copy
// that runs from one that is ending and waits only for the latter. The locks
// belong to the open file, so they end with the process that holds them (a
// killed copy leaves nothing to wait on), and taking them writes nothing, so
// a full disk does not stop a lock file that is already there.
class InstanceLock {
public:
    enum class State {
        held,     // this process holds the lock
        running,  // another process holds it and has not begun to quit
        quitting, // another process holds it, has begun to quit, and did not end within the wait
        unusable, // the lock file cannot be used; problem() says why
    };

    // The lock file `fileName` in `folder`.
    static QString pathIn(const QString& folder, const QString& fileName);

    // Takes the lock `fileName` in `folder`, creating the folder and the lock
    // file where they are missing. While a copy that is quitting holds it,
    // waits at most `quittingWait` for that copy to end.
    InstanceLock(const QString& folder, const QString& fileName, std::chrono::milliseconds quittingWait);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return m_state; }
    // Why the lock is unusable, as a sentence naming the file or folder.
    const QString& problem() const { return m_problem; }
    QString path() const { return m_path; }

    // This process has begun to quit: a launch from now on waits for it to
    // end instead of taking it for a copy that runs. It cannot be undone.
    void markQuitting();

private:
    void openLockFile(const QString& folder);
    void takeLock(std::chrono::milliseconds quittingWait);
    // The lock file, or the folder that should hold it, cannot be used.
    void refuse(const QString& why);
    void refuseFolder(const QString& why);

    QString m_path;
    int m_descriptor = -1;
    State m_state = State::unusable;
    QString m_problem;
};
