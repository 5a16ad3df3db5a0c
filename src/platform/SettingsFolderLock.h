#pragma once

#include <QString>

#include <chrono>

// The running client's hold on its settings folder: a lock on a file there
// that the client keeps for the life of its process. It needs neither a
// session bus nor a runtime folder, so a launch learns that another copy runs
// on the folder even where it cannot reach that copy, and no other user can
// take or block it: the file is used only when it is a regular file of the
// user's own that nobody else can open, in a folder of the user's own that
// nobody else can write to, as the opened descriptors show.
//
// Two bytes of the file are locked: the first for as long as the process
// lives, the second until it begins to quit, so that a launch tells a copy
// that runs from one that is ending and waits only for the latter. The locks
// belong to the open file, so they end with the process that holds them (a
// killed copy leaves nothing to wait on), and taking them writes nothing, so
// a full disk does not stop a lock file that is already there.
class SettingsFolderLock {
public:
    enum class State {
        held,     // this process holds the lock
        running,  // another process holds it and has not begun to quit
        quitting, // another process holds it, has begun to quit, and did not end within the wait
        unusable, // the lock file cannot be used; problem() says why
    };

    // The lock file of `folder`.
    static QString pathIn(const QString& folder);

    // Takes the lock of `folder`, creating the folder and the lock file where
    // they are missing. While a copy that is quitting holds it, waits at most
    // `quittingWait` for that copy to end.
    SettingsFolderLock(const QString& folder, std::chrono::milliseconds quittingWait);
    ~SettingsFolderLock();
    SettingsFolderLock(const SettingsFolderLock&) = delete;
    SettingsFolderLock& operator=(const SettingsFolderLock&) = delete;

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
    void refuse(const QString& file, const QString& why);
    void refuseFolder(const QString& folder, const QString& why);

    QString m_path;
    int m_descriptor = -1;
    State m_state = State::unusable;
    QString m_problem;
};
