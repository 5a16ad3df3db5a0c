#include "SingleInstance.h"

#include "InstanceLock.h"
#include "InstanceName.h"
#include "PrivateDirectory.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kBaseName = kApplicationName.toString();
const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");
// How long a launch waits for the running instance to take its request (it
// may still be starting up, on a busy machine at login).
constexpr int kHandOverTimeoutMs = 10'000;
constexpr int kSocketConnectTimeoutMs = 1000;
// How often a lock that another process holds is tried again.
constexpr auto kLockRetry = std::chrono::milliseconds(10);
// How often a launch looks whether a quitting instance has left the bus.
constexpr auto kNameRetry = std::chrono::milliseconds(50);
// A name whose owner leaves between our claim and our call is claimed again.
constexpr int kClaimAttempts = 3;
const QByteArray kAccepted = QByteArrayLiteral("ok\n");
// The answer of an instance that has begun to quit, on the socket and as the
// name of the error on the bus.
const QByteArray kQuittingAnswer = QByteArrayLiteral("quitting\n");
const QString kQuittingError = kBaseName + QStringLiteral(".Error.Quitting");
const QString kSettingsLockName = QStringLiteral("instance.lock");

// The system's reason for an error number, e.g. "No space left on device".
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The standard application interface as the running instance serves it.
// The app has no actions and opens no files: Open only brings it forward.
class ApplicationAdaptor final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance& owner)
        : m_owner(owner)
    {
    }

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) { activate(platformData); }
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        Q_UNUSED(uris);
        activate(platformData);
    }
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData)
    {
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("The app has no action \"%1\".").arg(name));
    }

private:
    // A quitting instance shows no window: the launch waits for it to end.
    void activate(const QVariantMap& platformData)
    {
        if (m_owner.isQuitting())
            sendErrorReply(kQuittingError, QStringLiteral("The app is quitting."));
        else
            Q_EMIT m_owner.activationRequested(platformData);
    }

    SingleInstance& m_owner;
};

// Cuts a socket client off when it is still connected kRequestTimeLimit
// after it came: it sent no request, or does not take its answer. `gone` is
// cancelled when the client is deleted.
QCoro::Task<> dropWhenLate(std::shared_ptr<Clock> clock, QPointer<QLocalSocket> client, CancelTokenPtr gone)
{
    const bool late = co_await clock->sleep(SingleInstance::kRequestTimeLimit, gone);
    if (late && client) {
        client->abort();
        client->deleteLater();
    }
}

enum class HandOver {
    noInstance, // nobody holds the name (any more)
    accepted,   // the running instance took the request
    quitting,   // the running instance said it is quitting
    closed,     // the connection was closed without an answer
    unanswered, // the running instance did not take the request
};

bool hasOwner(QDBusConnection& bus, const QString& name)
{
    return bus.interface()->isServiceRegistered(name).value();
}

HandOver handOverOnBus(QDBusConnection& bus, const QString& name, const QString& path, const QVariantMap& data)
{
    QDBusMessage call = QDBusMessage::createMethodCall(name, path, kApplicationInterface, QStringLiteral("Activate"));
    call.setArguments({data});
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return HandOver::accepted;
    if (reply.errorName() == kQuittingError)
        return HandOver::quitting;
    // An owner that left before it answered (it was ending) leaves the name
    // free for this launch.
    return hasOwner(bus, name) ? HandOver::unanswered : HandOver::noInstance;
}

// Waits until nobody holds the name, for at most `wait`.
bool waitForNameToGo(QDBusConnection& bus, const QString& name, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    while (hasOwner(bus, name)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kNameRetry.count());
    }
    return true;
}

// The request line for the socket. A hint too long to be real (a real
// activation token or startup id is a few hundred bytes) is left out, the
// longest first, so that the request stays within what the running instance
// reads: the window is still brought forward.
QByteArray socketRequest(QVariantMap platformData)
{
    const auto line = [&platformData] {
        const QJsonObject request{{QStringLiteral("activate"), QJsonObject::fromVariantMap(platformData)}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    };
    QByteArray request = line();
    while (request.size() > SingleInstance::kMaxRequestBytes) {
        const auto longest = std::max_element(platformData.keyBegin(), platformData.keyEnd(),
                                              [&platformData](const QString& a, const QString& b) {
                                                  return platformData.value(a).toString().size()
                                                         < platformData.value(b).toString().size();
                                              });
        platformData.remove(*longest);
        request = line();
    }
    return request;
}

// Sends the request on a connected socket and reads the one-line answer.
HandOver handOverBySocket(QLocalSocket& socket, const QVariantMap& platformData)
{
    socket.write(socketRequest(platformData));
    const auto closedOrLate = [&socket] {
        return socket.state() == QLocalSocket::UnconnectedState ? HandOver::closed : HandOver::unanswered;
    };
    if (!socket.waitForBytesWritten(kHandOverTimeoutMs))
        return closedOrLate();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kHandOverTimeoutMs))
            return closedOrLate();
    }
    const QByteArray answer = socket.readLine();
    if (answer == kAccepted)
        return HandOver::accepted;
    return answer == kQuittingAnswer ? HandOver::quitting : HandOver::unanswered;
}

// Whether a server still takes connections on the socket: a running instance
// that closed a connection without an answer dropped the request, while one
// that is ending has closed its socket first.
bool listensOn(const QString& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool listening = probe.waitForConnected(kSocketConnectTimeoutMs);
    probe.abort();
    return listening;
}

// The runtime folder is shared by the copies on every settings folder: each
// folder's lock there bears the folder's instance name.
QString runtimeLockName(const QString& busName)
{
    return busName + QStringLiteral(".instance.lock");
}

QString quittingTooLong(const QString& instance)
{
    return QStringLiteral("the running instance (%1) is quitting and has not ended within %2 s")
        .arg(instance)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(SingleInstance::kQuittingInstanceLimit).count());
}

} // namespace

// An advisory lock on an open descriptor of a lock file: a launch's turn at
// the socket, or the running instance's hold on it. Taking it writes nothing,
// so a full disk does not stop it, and it ends with the process, so a process
// that was killed leaves no stale lock for the next one to wait on.
class SingleInstance::FileLock {
public:
    // Takes the lock within `wait`; otherwise problem() says why not.
    FileLock(const QString& path, std::chrono::milliseconds wait)
    {
        m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_descriptor < 0) {
            m_problem = QStringLiteral("The lock %1 cannot be made: %2.").arg(path, systemReason(errno));
            return;
        }
        QDeadlineTimer deadline(wait);
        while (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK) {
                m_problem = QStringLiteral("The lock %1 cannot be taken: %2.").arg(path, systemReason(error));
                return;
            }
            if (deadline.hasExpired()) {
                m_problem = QStringLiteral("The lock %1 stays taken.").arg(path);
                m_heldByOther = true;
                return;
            }
            QThread::msleep(kLockRetry.count());
        }
    }
    ~FileLock()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Why the lock was not taken; empty when it was.
    const QString& problem() const { return m_problem; }
    // Whether the lock was not taken only because another holds it.
    bool heldByOther() const { return m_heldByOther; }

private:
    int m_descriptor = -1;
    QString m_problem;
    bool m_heldByOther = false;
};

SingleInstance::SingleInstance(const QString& settingsFolder, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_settingsFolder(settingsFolder)
    , m_busName(instanceName(settingsFolder))
    , m_clock(std::move(clock))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::objectPath() const
{
    return QLatin1Char('/') + QString(m_busName).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString SingleInstance::socketPath() const
{
    return appRuntimeDirectory() + QLatin1Char('/') + m_busName + QStringLiteral(".sock");
}

QString SingleInstance::settingsLockPath() const
{
    return InstanceLock::pathIn(m_settingsFolder, kSettingsLockName);
}

QString SingleInstance::runtimeLockPath() const
{
    return InstanceLock::pathIn(appRuntimeDirectory(), runtimeLockName(m_busName));
}

void SingleInstance::setQuitting()
{
    m_quitting = true;
    for (const auto& lock : {m_settingsLock.get(), m_runtimeLock.get()}) {
        if (lock)
            lock->markQuitting();
    }
}

QVariantMap SingleInstance::launchPlatformData()
{
    QVariantMap data;
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    return data;
}

SingleInstance::Claim SingleInstance::claim(const QVariantMap& platformData)
{
    m_problem.clear();
    m_notice.clear();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const Claim guard = bus.isConnected() ? claimOnBus(platformData) : claimSocket(platformData);
    if (guard == Claim::handedOver || guard == Claim::unanswered)
        return guard;
    return holdInstanceLocks(guard);
}

SingleInstance::Claim SingleInstance::holdInstanceLocks(Claim guard)
{
    QStringList unusable;
    if (guard == Claim::unguarded)
        unusable.append(m_problem);
    struct Place {
        std::unique_ptr<InstanceLock>& slot;
        QString folder;
        QString fileName;
    };
    for (const Place& place : {Place{m_settingsLock, m_settingsFolder, kSettingsLockName},
                               Place{m_runtimeLock, appRuntimeDirectory(), runtimeLockName(m_busName)}}) {
        auto lock = std::make_unique<InstanceLock>(place.folder, place.fileName, kQuittingInstanceLimit);
        switch (lock->state()) {
        case InstanceLock::State::held:
            place.slot = std::move(lock);
            break;
        case InstanceLock::State::unusable:
            unusable.append(lock->problem());
            break;
        case InstanceLock::State::running:
            // It is on another session bus, or on none.
            giveUpClaim();
            m_problem = QStringLiteral("it cannot be reached to bring its window forward (it holds %1 and is not on "
                                       "the session bus or socket this launch can use)")
                            .arg(lock->path());
            return Claim::unanswered;
        case InstanceLock::State::quitting:
            giveUpClaim();
            m_problem = quittingTooLong(lock->path());
            return Claim::unanswered;
        }
    }
    // A runtime folder that kept the socket from being set up keeps its lock
    // from being made too: it is named once.
    unusable.removeDuplicates();
    if (!m_settingsLock && !m_runtimeLock) {
        giveUpClaim();
        m_problem = unusable.join(QLatin1Char(' '));
        return Claim::unguarded;
    }
    m_problem.clear();
    if (!m_settingsLock) {
        unusable.append(QStringLiteral("The lock %1 keeps a second copy away in place of %2, but only a copy "
                                       "started with the same runtime folder, as from this login session.")
                            .arg(m_runtimeLock->path(), settingsLockPath()));
    }
    m_notice = unusable.join(QLatin1Char(' '));
    return Claim::primary;
}

void SingleInstance::giveUpClaim()
{
    if (m_busAdaptor) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(m_busName);
        bus.unregisterObject(objectPath());
        m_busAdaptor.reset();
    }
    // The server removes its socket file as it closes.
    m_server.reset();
    m_ownerLock.reset();
    m_runtimeLock.reset();
    m_settingsLock.reset();
}

SingleInstance::Claim SingleInstance::claimOnBus(const QVariantMap& platformData)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_busAdaptor = std::make_unique<ApplicationAdaptor>(*this);
    if (!bus.registerObject(objectPath(), m_busAdaptor.get(), QDBusConnection::ExportAllSlots)) {
        m_problem = QStringLiteral("The object %1 cannot be registered on the session bus.").arg(objectPath());
        return Claim::unguarded;
    }
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        // The bus gives a name to one connection at a time: of two launches
        // at once, one gets it and the other finds its owner.
        if (bus.registerService(m_busName))
            return Claim::primary;
        switch (handOverOnBus(bus, m_busName, objectPath(), platformData)) {
        case HandOver::accepted:
            return Claim::handedOver;
        case HandOver::quitting:
            // The bus takes the name back once that process has ended.
            if (!waitForNameToGo(bus, m_busName, kQuittingInstanceLimit)) {
                m_problem = quittingTooLong(m_busName);
                return Claim::unanswered;
            }
            break;
        case HandOver::closed:
        case HandOver::unanswered:
            m_problem = QStringLiteral("the running instance (%1) did not answer").arg(m_busName);
            return Claim::unanswered;
        case HandOver::noInstance:
            break;
        }
    }
    m_problem = QStringLiteral("the name %1 could not be claimed").arg(m_busName);
    return Claim::unanswered;
}

SingleInstance::Claim SingleInstance::claimSocket(const QVariantMap& platformData)
{
    if (const auto problem = preparePrivateDirectory(appRuntimeDirectory())) {
        m_problem = *problem;
        return Claim::unguarded;
    }
    const QString path = socketPath();
    // Two launches at once take turns: each either reaches the server the
    // other one set up, or sets up its own. A turn may last as long as the
    // wait for a quitting instance.
    const FileLock turn(path + QStringLiteral(".lock"),
                        std::chrono::milliseconds(kHandOverTimeoutMs) + kQuittingInstanceLimit);
    if (!turn.problem().isEmpty()) {
        m_problem = turn.problem();
        return Claim::unguarded;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kSocketConnectTimeoutMs)) {
        switch (handOverBySocket(socket, platformData)) {
        case HandOver::accepted:
            return Claim::handedOver;
        case HandOver::quitting:
            break;
        case HandOver::closed:
            // One that has closed its socket is ending: it is waited for
            // below as one that is quitting.
            if (listensOn(path)) {
                m_problem = QStringLiteral("the running instance (%1) closed the connection without taking the "
                                           "request")
                                .arg(path);
                return Claim::unanswered;
            }
            break;
        case HandOver::noInstance:
        case HandOver::unanswered:
            m_problem = QStringLiteral("the running instance (%1) did not answer").arg(path);
            return Claim::unanswered;
        }
    }
    // The instance that served the socket holds the owner lock until its
    // process has ended: one that is quitting is waited for; where nobody
    // listens, the lock is free at once.
    auto owner = std::make_unique<FileLock>(path + QStringLiteral(".owner"), kQuittingInstanceLimit);
    if (!owner->problem().isEmpty()) {
        m_problem = owner->heldByOther() ? quittingTooLong(path) : owner->problem();
        return owner->heldByOther() ? Claim::unanswered : Claim::unguarded;
    }
    // A socket file left by an instance that ended is stale.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_problem = QStringLiteral("The socket %1 cannot be set up: %2.").arg(path, m_server->errorString());
        m_server.reset();
        return Claim::unguarded;
    }
    m_ownerLock = std::move(owner);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::serveSocketClients);
    return Claim::primary;
}

void SingleInstance::serveSocketClients()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        m_waitingClients.removeIf([](const QPointer<QLocalSocket>& waiting) {
            return !waiting || waiting->state() == QLocalSocket::UnconnectedState;
        });
        // A launch that is there now is served before one that has sent
        // nothing for a while.
        if (m_waitingClients.size() >= kMaxSocketClients)
            dropOldestWaitingClient();
        m_waitingClients.append(client);
        // Qt stops reading from the client once this much waits unread, so
        // a request without a line end holds no more than that.
        client->setReadBufferSize(kMaxRequestBytes);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readRequest(client); });
        auto gone = CancelToken::create();
        connect(client, &QObject::destroyed, [gone] { gone->cancel(); });
        dropWhenLate(m_clock, client, gone);
    }
}

void SingleInstance::dropOldestWaitingClient()
{
    const QPointer<QLocalSocket> oldest = m_waitingClients.takeFirst();
    oldest->abort();
    oldest->deleteLater();
}

void SingleInstance::readRequest(QLocalSocket* client)
{
    if (!client->canReadLine()) {
        if (client->bytesAvailable() >= kMaxRequestBytes) {
            client->abort();
            client->deleteLater();
        }
        return;
    }
    disconnect(client, &QLocalSocket::readyRead, this, nullptr);
    m_waitingClients.removeOne(client);
    const QJsonObject request = QJsonDocument::fromJson(client->readLine(kMaxRequestBytes)).object();
    // A quitting instance shows no window: the launch waits for it to end.
    client->write(m_quitting ? kQuittingAnswer : kAccepted);
    client->disconnectFromServer();
    if (!m_quitting)
        Q_EMIT activationRequested(request.value(QStringLiteral("activate")).toObject().toVariantMap());
}

#include "SingleInstance.moc"
