#include "ProviderSession.h"

#include "ConfigurationStore.h"
#include "ProcessTable.h"
#include "RunningTunnels.h"
#include "StopRequests.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <csignal>
#include <exception>
#include <functional>
#include <utility>

namespace vpn {

namespace {

constexpr qint64 kMaxStatusFileBytes = 256;
// A local socket's path must fit sockaddr_un.sun_path, terminator included.
constexpr qsizetype kMaxSocketPathBytes = 108;

// Lets the sessions of one configuration in this process learn what another
// session of it did: a provider that became reachable, a removal.
class SessionHub final : public QObject {
    Q_OBJECT
public:
    static SessionHub* instance()
    {
        static SessionHub hub;
        return &hub;
    }

Q_SIGNALS:
    void providerReachable(const QUuid& identifier);
    void configurationRemoved(const QUuid& identifier);
};

// Where the provider of a configuration listens; nothing when the runtime
// folder is refused, since no provider of ours can listen there (a start
// reports the folder).
std::optional<QString> providerSocketOf(const QUuid& identifier)
{
    try {
        return paths::providerSocket(identifier);
    } catch (const VpnError&) {
        return std::nullopt;
    }
}

// The status a provider wrote next to its socket: what a new link starts
// from until the provider's first push arrives.
std::optional<Status> readStatusFile(const QString& socketPath)
{
    QFile file(paths::providerStatusFile(socketPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return wire::statusFromName(QString::fromUtf8(file.read(kMaxStatusFileBytes).trimmed()));
}

VpnError stoppedBeforeUp()
{
    return VpnError(VpnError::Code::connectionFailed, QStringLiteral("The tunnel was stopped before it came up."));
}

// The provider installed for a bundle identifier, its entry and program
// checked now on a worker thread. A stop ends the wait at once, however long
// the check takes.
QCoro::Task<ProviderEntry> installedProvider(QString bundleIdentifier, std::shared_ptr<const AccountDatabase> accounts,
                                             CancelTokenPtr stop)
{
    std::optional<ProviderEntry> provider;
    try {
        provider = co_await ProviderRegistry::findOffThread(bundleIdentifier, accounts, stop);
    } catch (const CancellationError&) {
        throw stoppedBeforeUp();
    }
    if (!provider)
        throw VpnError(VpnError::Code::connectionFailed,
                       QStringLiteral("No tunnel provider is installed for \"%1\".").arg(bundleIdentifier));
    co_return *provider;
}

VpnError released()
{
    return VpnError(VpnError::Code::configurationStale,
                    QStringLiteral("The VPN configuration object was released while its tunnel was starting."));
}

} // namespace

struct ProviderSession::ReplyOutcome {
    enum class Kind { reply, refused, gone, timedOut };

    ReplyOutcome(Kind kind = Kind::gone, std::optional<QByteArray> data = std::nullopt, QString error = {})
        : kind(kind)
        , data(std::move(data))
        , error(std::move(error))
    {
    }

    Kind kind;
    std::optional<QByteArray> data;
    QString error;
};

// One request waiting for its reply; settled exactly once by the reply, the
// link's loss, the deadline or the session's destruction.
class ProviderSession::PendingReply final : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    ReplyOutcome outcome;

    void settle(ReplyOutcome result)
    {
        if (settled)
            return;
        settled = true;
        outcome = std::move(result);
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

namespace {

QCoro::Task<> expireAfter(std::shared_ptr<Clock> clock, std::chrono::milliseconds limit,
                          std::function<void()> onExpiry, CancelTokenPtr token)
{
    // Awaited into a local first: GCC 12 resumes a freed frame when a
    // suspending co_await sits in an if condition.
    const bool expired = co_await clock->sleep(limit, token);
    if (expired)
        onExpiry();
}

} // namespace

ProviderSession::ProviderSession(std::shared_ptr<Clock> clock, QString storePath, QUuid identifier, bool saved,
                                 QString providerBundleIdentifier, QObject* parent)
    : TunnelProviderSession(parent)
    , m_clock(std::move(clock))
    , m_storePath(std::move(storePath))
    , m_identifier(identifier)
    , m_saved(saved)
    , m_bundleIdentifier(std::move(providerBundleIdentifier))
{
    connect(SessionHub::instance(), &SessionHub::providerReachable, this, [this](const QUuid& id) {
        if (id == m_identifier && m_saved && !m_socket)
            openLink();
    });
    connect(SessionHub::instance(), &SessionHub::configurationRemoved, this, [this](const QUuid& id) {
        if (id == m_identifier && m_saved) {
            m_saved = false;
            statusMayHaveChanged();
        }
    });
    openLink();
    m_announced = status();
}

ProviderSession::~ProviderSession()
{
    // The socket, a child, outlives this object's members by a moment; its
    // last signals must not reach them.
    if (m_socket)
        m_socket->disconnect(this);
    settleAll({ReplyOutcome::Kind::gone});
}

Status ProviderSession::status() const
{
    if (m_identifier.isNull() || !m_saved)
        return Status::invalid;
    if (m_linkUp && m_providerStatus) {
        if (m_startsUnderWay > 0 && *m_providerStatus == Status::disconnected)
            return Status::connecting;
        return *m_providerStatus;
    }
    return m_startsUnderWay > 0 ? Status::connecting : Status::disconnected;
}

void ProviderSession::setStoreState(const QUuid& identifier, bool saved)
{
    m_identifier = identifier;
    m_saved = saved;
    openLink();
    statusMayHaveChanged();
}

void ProviderSession::setProviderBundleIdentifier(const QString& bundleIdentifier)
{
    if (bundleIdentifier != m_bundleIdentifier)
        m_messageReplyLimit.reset();
    m_bundleIdentifier = bundleIdentifier;
}

void ProviderSession::announceRemoval(const QUuid& identifier)
{
    Q_EMIT SessionHub::instance()->configurationRemoved(identifier);
}

void ProviderSession::stopVPNTunnel()
{
    // A stop during a start holds for the rest of it: a provider launched
    // meanwhile, or one that replaces a provider that was stopping, is then
    // asked to stop rather than to start.
    if (m_startsUnderWay > 0) {
        m_stopAfterStart = true;
        m_startStopped->cancel();
    }
    if (m_linkUp) {
        askToStop();
        m_socket->flush();
    } else if (m_startsUnderWay == 0 && m_saved && !m_identifier.isNull()) {
        requestStop(m_identifier);
    }
}

// The stop counts as on its way (StopRequests) until the provider answers
// it, the link drops or StopRequests::kLinger has passed.
QCoro::Task<> ProviderSession::askToStop()
{
    const std::shared_ptr<void> onItsWay = StopRequests::instance().track();
    co_await request(wire::stopFrame(0), StopRequests::kLinger);
}

void ProviderSession::requestStop(const QUuid& identifier)
{
    try {
        StopRequests::send(paths::providerSocket(identifier));
    } catch (const VpnError&) {
        // No provider of ours can listen in a runtime folder that is refused.
    }
}

QCoro::Task<> ProviderSession::startVPNTunnel()
{
    QPointer<ProviderSession> self(this);
    const StoredConfiguration contents = checkStartable();
    ++m_startsUnderWay;
    m_stopAfterStart = false;
    if (m_startStopped->isCancelled())
        m_startStopped = CancelToken::create();
    const CancelTokenPtr stop = m_startStopped;
    statusMayHaveChanged();
    // The account listing is read at most once for the start, however often
    // its provider is checked.
    const auto accounts = std::make_shared<RememberedAccounts>();

    std::exception_ptr failure;
    try {
        const ProviderEntry provider = co_await installedProvider(m_bundleIdentifier, accounts, stop);
        if (!self)
            throw released();
        m_messageReplyLimit = provider.scaled(kMessageReplyLimit);
        if (!m_stopAfterStart)
            co_await reachProvider(m_bundleIdentifier, contents, accounts, stop);
        if (!self)
            throw released();
        if (m_stopAfterStart) {
            askToStop();
            if (m_socket)
                m_socket->flush();
            throw stoppedBeforeUp();
        }
        const ReplyOutcome outcome = co_await request(wire::startFrame(0), provider.scaled(kStartReplyLimit));
        if (!self)
            throw released();
        switch (outcome.kind) {
        case ReplyOutcome::Kind::reply:
            break;
        case ReplyOutcome::Kind::refused:
            throw VpnError(VpnError::Code::connectionFailed, outcome.error);
        case ReplyOutcome::Kind::gone:
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The tunnel provider stopped before it accepted the start."));
        case ReplyOutcome::Kind::timedOut:
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The tunnel provider did not accept the start in time."));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        --m_startsUnderWay;
        statusMayHaveChanged();
        const bool stopAsked = std::exchange(m_stopAfterStart, false);
        if (!failure) {
            Q_EMIT SessionHub::instance()->providerReachable(m_identifier);
            if (stopAsked)
                stopVPNTunnel();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

StoredConfiguration ProviderSession::checkStartable()
{
    if (m_identifier.isNull() || !m_saved)
        throw VpnError(VpnError::Code::configurationInvalid, QStringLiteral("The VPN configuration has not been saved."));
    const auto stored = ConfigurationStore(m_storePath).find(m_identifier);
    if (!stored) {
        m_saved = false;
        statusMayHaveChanged();
        throw VpnError(VpnError::Code::configurationInvalid, QStringLiteral("The VPN configuration no longer exists."));
    }
    if (!stored->enabled)
        throw VpnError(VpnError::Code::configurationDisabled, QStringLiteral("The VPN configuration is disabled."));
    const auto* protocol = std::get_if<TunnelProviderProtocol>(&stored->protocol);
    if (!protocol)
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("The VPN configuration is not run by a tunnel provider."));
    setProviderBundleIdentifier(protocol->providerBundleIdentifier);
    return *stored;
}

// Links to the configuration's provider, launching one when none listens
// (and no stop has been asked for meanwhile).
QCoro::Task<> ProviderSession::reachProvider(QString bundleIdentifier, StoredConfiguration contents,
                                             std::shared_ptr<const AccountDatabase> accounts, CancelTokenPtr stop)
{
    QPointer<ProviderSession> self(this);
    const std::shared_ptr<Clock> clock = m_clock;
    const QDateTime deadline = clock->now().addMSecs(kLaunchLimit.count());
    openLink();
    // A provider still tearing down an earlier tunnel exits shortly; a new
    // one is launched once it has gone rather than asked to start while it
    // stops. Its last word before exiting is "disconnected", so the wait lasts
    // until its link drops, not until its status changes.
    const bool replacingStoppingProvider = m_linkUp && m_providerStatus == Status::disconnecting;
    int polls = 0;
    const auto nextPoll = [&polls] {
        return ++polls <= kLaunchQuickPolls ? kLaunchPollInterval : kLaunchSlowPollInterval;
    };
    while (replacingStoppingProvider && m_linkUp) {
        co_await clock->sleep(nextPoll());
        if (!self)
            throw released();
        if (clock->now() >= deadline)
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The tunnel provider did not finish stopping in time."));
    }
    openLink();
    if (m_linkUp)
        co_return;

    qint64 pid = 0;
    std::optional<running::Launch> launch;
    if (!m_socket) {
        const QString socketPath = paths::providerSocket(m_identifier);
        if (socketPath.toLocal8Bit().size() >= kMaxSocketPathBytes)
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The runtime directory path is too long for the tunnel provider's socket %1.")
                               .arg(socketPath));
        // Checked again now rather than trusted from when the start began:
        // a wait for an old provider to stop leaves time for the entry, the
        // program or a folder above them to change. What is launched is the
        // program path this check passed.
        const ProviderEntry provider = co_await installedProvider(bundleIdentifier, accounts, stop);
        if (!self)
            throw released();
        // The check took a moment: a stop asked for meanwhile launches
        // nothing, and a provider that came up meanwhile is linked to.
        if (m_stopAfterStart)
            co_return;
        openLink();
        if (m_linkUp)
            co_return;
        // The provider runs on a record of the configuration beside its
        // socket, which tells later clients what runs.
        launch.emplace(socketPath, contents);
        QStringList arguments{QStringLiteral("--configuration"), m_identifier.toString(QUuid::WithoutBraces),
                              QStringLiteral("--store"), launch->recordPath(),
                              QStringLiteral("--socket"), socketPath,
                              QStringLiteral("--time-scale"), QString::number(provider.timeScale, 'g', 17)};
        if (provider.scenario)
            arguments << QStringLiteral("--scenario") << *provider.scenario;
        if (!QProcess::startDetached(provider.executable, arguments, QDir::rootPath(), &pid))
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The tunnel provider %1 could not be launched.").arg(provider.executable));
        m_launchedPid = pid;
    }

    polls = 0;
    while (true) {
        co_await clock->sleep(nextPoll());
        if (!self)
            throw released();
        if (!m_socket)
            openLink();
        if (m_linkUp) {
            if (launch)
                launch->keep();
            co_return;
        }
        if (!m_socket && pid != 0 && !processes::isAlive(pid))
            throw VpnError(VpnError::Code::connectionFailed,
                           QStringLiteral("The tunnel provider exited before it accepted the start."));
        if (clock->now() >= deadline)
            throw VpnError(VpnError::Code::connectionFailed, QStringLiteral("The tunnel provider did not come up in time."));
    }
}

QCoro::Task<std::optional<QByteArray>> ProviderSession::sendProviderMessage(QByteArray message)
{
    if (!m_linkUp)
        throw VpnError(VpnError::Code::connectionFailed, QStringLiteral("The tunnel is not running."));
    if (message.size() > kMaxMessageBytes)
        throw VpnError(VpnError::Code::configurationUnknown,
                       QStringLiteral("The message is too large for the tunnel provider."));
    QPointer<ProviderSession> self(this);
    const std::chrono::milliseconds limit = co_await messageReplyLimit();
    if (!self)
        co_return std::nullopt;
    const ReplyOutcome outcome = co_await request(wire::messageFrame(0, message), limit);
    if (outcome.kind == ReplyOutcome::Kind::reply)
        co_return outcome.data;
    co_return std::nullopt;
}

void ProviderSession::terminateProvider()
{
    if (m_identifier.isNull())
        return;
    const auto socketPath = providerSocketOf(m_identifier);
    if (!socketPath)
        return;
    bool ended = false;
    for (const qint64 pid : {m_launchedPid, running::pidOf(*socketPath)}) {
        if (running::serves(pid, *socketPath) && ::kill(pid_t(pid), SIGKILL) == 0)
            ended = true;
    }
    if (!ended)
        return;
    // The link drops as the process goes, which ends a start under way.
    QFile::remove(*socketPath);
    QFile::remove(paths::providerPidFile(*socketPath));
    QFile::remove(paths::providerStatusFile(*socketPath));
    running::forget(m_identifier);
}

QCoro::Task<std::chrono::milliseconds> ProviderSession::messageReplyLimit()
{
    if (m_messageReplyLimit)
        co_return std::chrono::milliseconds(*m_messageReplyLimit);
    QPointer<ProviderSession> self(this);
    const QString bundleIdentifier = m_bundleIdentifier;
    std::optional<ProviderEntry> provider;
    try {
        provider = co_await ProviderRegistry::findOffThread(bundleIdentifier, std::make_shared<RememberedAccounts>());
    } catch (const VpnError&) {
        // An unusable registry entry leaves the unscaled limit in force.
    }
    if (!provider)
        co_return kMessageReplyLimit;
    const std::chrono::milliseconds limit = provider->scaled(kMessageReplyLimit);
    if (self && bundleIdentifier == m_bundleIdentifier)
        m_messageReplyLimit = limit;
    co_return limit;
}

QCoro::Task<ProviderSession::ReplyOutcome> ProviderSession::request(QJsonObject frame, std::chrono::milliseconds limit)
{
    if (!m_linkUp)
        co_return ReplyOutcome{ReplyOutcome::Kind::gone};
    QPointer<ProviderSession> self(this);
    const qint64 id = ++m_lastRequestId;
    frame.insert(QStringLiteral("id"), id);
    auto pending = std::make_shared<PendingReply>();
    m_pending.emplace(id, pending);
    m_socket->write(wire::encodeFrame(frame));

    // The deadline keeps a provider that never answers from holding the
    // caller forever; the reply, the link's loss or the session's end settle
    // the request earlier.
    auto token = CancelToken::create();
    expireAfter(m_clock, limit, [pending] { pending->settle({ReplyOutcome::Kind::timedOut}); }, token);
    if (!pending->settled)
        co_await qCoro(pending.get(), &PendingReply::done);
    token->cancel();
    if (self)
        m_pending.erase(id);
    co_return pending->outcome;
}

void ProviderSession::openLink()
{
    if (m_socket || !m_saved || m_identifier.isNull())
        return;
    const auto socketPath = providerSocketOf(m_identifier);
    if (!socketPath)
        return;
    auto* socket = new QLocalSocket(this);
    m_socket = socket;
    connect(socket, &QLocalSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            onLinkUp();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onLinkLost();
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket] {
        if (socket == m_socket)
            onLinkLost();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket == m_socket)
            readFrames();
    });
    socket->connectToServer(*socketPath);
    if (socket == m_socket && socket->state() == QLocalSocket::ConnectedState && !m_linkUp)
        onLinkUp();
}

void ProviderSession::onLinkUp()
{
    if (m_linkUp)
        return;
    m_linkUp = true;
    if (!m_providerStatus)
        m_providerStatus = readStatusFile(m_socket->fullServerName());
    statusMayHaveChanged();
    if (m_socket->bytesAvailable() > 0)
        readFrames();
}

void ProviderSession::onLinkLost()
{
    QLocalSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->abort();
    socket->deleteLater();
    m_linkUp = false;
    m_providerStatus.reset();
    m_reader = {};
    settleAll({ReplyOutcome::Kind::gone});
    statusMayHaveChanged();
}

void ProviderSession::readFrames()
{
    QList<QJsonObject> frames;
    const bool intact = m_reader.feed(m_socket->readAll(), frames);
    for (const QJsonObject& frame : frames)
        handleFrame(frame);
    if (!intact)
        onLinkLost();
}

void ProviderSession::handleFrame(const QJsonObject& frame)
{
    const QString type = frame.value(QStringLiteral("type")).toString();
    if (type == wire::kTypeStatus) {
        if (const auto status = wire::statusFromName(frame.value(QStringLiteral("status")).toString())) {
            m_providerStatus = *status;
            statusMayHaveChanged();
        }
        return;
    }
    if (type != wire::kTypeReply)
        return;
    const auto it = m_pending.find(frame.value(QStringLiteral("id")).toInteger());
    if (it == m_pending.end())
        return;
    const std::shared_ptr<PendingReply> pending = it->second;
    m_pending.erase(it);
    if (frame.value(QStringLiteral("ok")).toBool())
        pending->settle({ReplyOutcome::Kind::reply, wire::frameData(frame)});
    else
        pending->settle({ReplyOutcome::Kind::refused, std::nullopt, frame.value(QStringLiteral("error")).toString()});
}

void ProviderSession::settleAll(const ReplyOutcome& outcome)
{
    auto pending = std::exchange(m_pending, {});
    for (auto& [id, reply] : pending)
        reply->settle(outcome);
}

// Announces a change on the next turn of the event loop, once, and only when
// the status then differs from the last one announced.
void ProviderSession::statusMayHaveChanged()
{
    if (m_announcePending)
        return;
    m_announcePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcePending = false;
            const Status current = status();
            if (current == m_announced)
                return;
            m_announced = current;
            Q_EMIT statusChanged();
        },
        Qt::QueuedConnection);
}

} // namespace vpn

#include "ProviderSession.moc"
