#pragma once

#include "Clock.h"

#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>

class QLocalServer;
class InstanceLock;

// One running client per settings folder. The first process to claim the
// folder's instance name keeps it for its life and is told whenever another
// launch asks for the app; every later launch hands its request over and
// exits.
//
// The name lives on the session bus, where the running instance answers the
// desktop's standard application interface (org.freedesktop.Application).
// Where no session bus is reachable, a local socket in the user's private
// runtime folder takes its place; the running instance reads one short line
// from each client there and drops a client that sends more or takes too
// long, and, while too many wait, the one that has waited longest without a
// request. A launch leaves out a hint too long to fit in that line; one
// whose request is dropped all the same says so at once. A folder other than
// the user's usual one (a demo's state folder, a test's) gets a name of its
// own, so that its instance never meets the real one.
//
// The running instance also holds two locks for its life (see InstanceLock),
// each wherever it can be used: "instance.lock" in the settings folder, and
// one named after the settings folder in the private runtime folder. A launch
// that finds either held knows that another copy runs on the folder even when
// it cannot reach that copy (on another session bus, or on none), and where
// neither the bus nor the socket can be used, as when the runtime folder
// belongs to another user, the settings folder's lock alone keeps a second
// copy from starting. The settings folder's lock is seen from every login
// session; where it cannot be used (the folder or the file is open to other
// users), the runtime folder's lock still keeps a second copy of the same
// login session away, and the running instance says what it goes without. A
// launch that can hold neither lock does not run: the bus or the socket alone
// would not keep away a copy that cannot reach them.
//
// Once the running instance has begun to quit it takes no more requests: a
// launch then waits until that process has ended and starts as the running
// instance itself, so that no launch is lost and two copies never run at once.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        primary,    // this process is the running instance
        handedOver, // another instance runs and took the request
        unanswered, // another instance runs but did not take the request, could
                    // not be reached, or was quitting and did not end in time
        unguarded,  // neither lock could be used: nothing keeps a copy on another
                    // bus or socket from running beside this one
    };

    // A request on the socket is one line of a few hundred bytes.
    static constexpr qint64 kMaxRequestBytes = 4 * 1024;
    // A launch sends its request and reads the answer at once.
    static constexpr std::chrono::milliseconds kRequestTimeLimit{5'000};
    // Launches seldom come more than one or two at a time.
    static constexpr int kMaxSocketClients = 16;
    // How long a launch waits for a running instance that is quitting to end:
    // a quit ends a connect under way within a few seconds.
    static constexpr std::chrono::milliseconds kQuittingInstanceLimit{10'000};

    // `settingsFolder`: the folder whose single client this guards. `clock`
    // times the socket's clients.
    explicit SingleInstance(const QString& settingsFolder, std::shared_ptr<Clock> clock = Clock::system(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or passes `platformData` (the standard
    // activation hints, e.g. "activation-token") to the instance that runs.
    // Blocks for at most a few seconds (longer while a running instance
    // quits); runs before the event loop starts.
    Claim claim(const QVariantMap& platformData);

    // The app has begun to quit: later launches are turned away to wait for
    // this process to end. It cannot be undone.
    void setQuitting();
    bool isQuitting() const { return m_quitting; }

    // The name on the session bus, and the object path of the interface.
    QString busName() const { return m_busName; }
    QString objectPath() const;
    // The socket used when there is no session bus.
    QString socketPath() const;
    // The locks the running instance holds in the settings folder and in the
    // private runtime folder.
    QString settingsLockPath() const;
    QString runtimeLockPath() const;
    // Why the last claim() came out unanswered or unguarded.
    QString problem() const { return m_problem; }
    // After a claim that came out primary: what could not be used to keep a
    // second copy away and why, and what that leaves unguarded, as
    // sentences; empty when everything could be used.
    QString notice() const { return m_notice; }

    // Reads the standard activation hints of this launch from its
    // environment (the startup notification id and the activation token).
    static QVariantMap launchPlatformData();

Q_SIGNALS:
    // Another launch asked for the app (queued; delivered by the event loop).
    void activationRequested(const QVariantMap& platformData);

private:
    class FileLock;

    Claim claimOnBus(const QVariantMap& platformData);
    Claim claimSocket(const QVariantMap& platformData);
    // Takes both locks after the bus or the socket came out as `guard`
    // (primary or unguarded).
    Claim holdInstanceLocks(Claim guard);
    // Gives up the name on the bus or the socket, and the locks, that this
    // process had claimed.
    void giveUpClaim();
    void serveSocketClients();
    void readRequest(QLocalSocket* client);
    // Makes room for one more socket client: drops the one that has waited
    // longest without a request.
    void dropOldestWaitingClient();

    QString m_settingsFolder;
    QString m_busName;
    std::shared_ptr<Clock> m_clock;
    QString m_problem;
    QString m_notice;
    bool m_quitting = false;
    // Held for the life of the running instance, and let go last.
    std::unique_ptr<InstanceLock> m_settingsLock;
    std::unique_ptr<InstanceLock> m_runtimeLock;
    std::unique_ptr<QObject> m_busAdaptor;
    // Held by the instance that serves the socket for its whole life, and
    // let go only after the socket has closed.
    std::unique_ptr<FileLock> m_ownerLock;
    std::unique_ptr<QLocalServer> m_server;
    // Socket clients that have not sent a whole request yet, oldest first.
    QList<QPointer<QLocalSocket>> m_waitingClients;
};
