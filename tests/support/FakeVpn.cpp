/*
 * Simulates the system VPN store and its tunnel sessions in memory for tests. FakePreferences
 * keeps ordered entries, each pairing stored data with a shared FakeSessionState and a connection
 * kind, and hands out fresh FakeConfiguration objects that point at that state. Each object builds
 * its own connection object, which forwards status, start, stop, terminate and messages to the
 * shared state. Every asynchronous operation logs first, then passes once through the event loop,
 * and only then applies scripted delays, failures and store changes.
 */
#include "FakeVpn.h"

#include "Clock.h"
#include "VpnError.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <chrono>
#include <utility>

// One message waiting for its answer until the test releases it.
class FakeHeldReply final : public QObject {
    Q_OBJECT
public:
    std::optional<QByteArray> reply;

    // Stores the answer before emitting, so the frame resumed by released() reads the value it was
    // given.
    void release(std::optional<QByteArray> answer)
    {
        reply = std::move(answer);
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();
};

namespace {

// A zero-length sleep suspends the caller and resumes it from the event loop, so no operation
// completes inline.
QCoro::Task<> passThroughEventLoop()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

// Only these three statuses count as a provider that answers messages, can be stopped, and keeps
// its status across a start.
bool providerRunning(vpn::Status status)
{
    return status == vpn::Status::connecting || status == vpn::Status::connected || status == vpn::Status::reasserting;
}

} // namespace

// FakeSessionState

FakeSessionState::FakeSessionState(FakeVpnLog log, QString label)
    : m_log(std::move(log))
    , m_label(std::move(label))
{
}

FakeSessionState::~FakeSessionState()
{
    // A provider that goes away answers nothing; the waiting frames keep
    // their held reply alive and resume on their own.
    for (const auto& held : std::as_const(m_held))
        held->release(std::nullopt);
}

void FakeSessionState::setStatus(vpn::Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void FakeSessionState::replyWith(QByteArray bytes)
{
    m_replyMode = ReplyMode::data;
    m_replyBytes = std::move(bytes);
}

void FakeSessionState::replyWithNoData()
{
    m_replyMode = ReplyMode::noData;
}

void FakeSessionState::failMessagesWith(QString description)
{
    m_replyMode = ReplyMode::fail;
    m_sendFailure = std::move(description);
}

void FakeSessionState::holdReplies()
{
    // A second hold must not record hold as the mode to return to: noData, hold, hold, then
    // release goes back to noData.
    if (m_replyMode != ReplyMode::hold)
        m_modeBeforeHold = m_replyMode;
    m_replyMode = ReplyMode::hold;
}

void FakeSessionState::releaseHeldReplies(std::optional<QByteArray> reply)
{
    if (m_replyMode == ReplyMode::hold)
        m_replyMode = m_modeBeforeHold;
    // The list and the mode are reset before any frame resumes, so a message sent during
    // resumption is answered in the restored mode and is not released by this loop.
    const auto held = std::exchange(m_held, {});
    for (const auto& waiting : held)
        waiting->release(reply);
}

void FakeSessionState::setStartDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay)
{
    m_startClock = std::move(clock);
    m_startDelay = delay;
}

QCoro::Task<> FakeSessionState::start(std::shared_ptr<FakeSessionState> state)
{
    *state->m_log << QStringLiteral("start %1").arg(state->m_label);
    ++state->m_startCount;
    // The token of this start is kept by value; terminate() cancels it and installs a fresh one,
    // so only starts already under way fail and later starts are unaffected.
    const CancelTokenPtr terminated = state->m_terminated;
    // Waits only when a clock is set and the delay is positive; the sleep gets the token so that a
    // terminate during the delay is seen.
    if (const std::shared_ptr<Clock> clock = state->m_startClock; clock && state->m_startDelay.count() > 0)
        co_await clock->sleep(state->m_startDelay, terminated);
    co_await passThroughEventLoop();
    // Checks run in this order: terminated, scripted failure, unsaved or removed configuration
    // (status invalid); only then may the status change.
    if (terminated->isCancelled())
        throw vpn::VpnError(vpn::VpnError::Code::connectionFailed,
                            QStringLiteral("The tunnel provider stopped before it accepted the start."));
    if (state->m_startFailure)
        throw vpn::VpnError(vpn::VpnError::Code::connectionFailed, *state->m_startFailure);
    if (state->m_status == vpn::Status::invalid)
        throw vpn::VpnError(vpn::VpnError::Code::configurationInvalid, QStringLiteral("The configuration is not saved."));
    // A provider already running keeps its status; one that was not running takes the scripted
    // status, connecting by default.
    if (!providerRunning(state->m_status))
        state->setStatus(state->m_statusAfterStart);
}

void FakeSessionState::terminate()
{
    *m_log << QStringLiteral("terminate %1").arg(m_label);
    std::exchange(m_terminated, CancelToken::create())->cancel();
    if (providerRunning(m_status))
        setStatus(vpn::Status::disconnected);
}

void FakeSessionState::stop()
{
    *m_log << QStringLiteral("stop %1").arg(m_label);
    ++m_stopCount;
    if (providerRunning(m_status))
        setStatus(vpn::Status::disconnected);
}

QCoro::Task<std::optional<QByteArray>> FakeSessionState::send(std::shared_ptr<FakeSessionState> state, QByteArray message)
{
    *state->m_log << QStringLiteral("message %1").arg(state->m_label);
    // Recorded before any check, so messages() also holds those that failed, went unanswered or
    // were held.
    state->m_messages << message;
    co_await passThroughEventLoop();
    // A scripted failure throws even when the provider is not running; the running check comes
    // after it.
    if (state->m_replyMode == ReplyMode::fail)
        throw vpn::VpnError(vpn::VpnError::Code::connectionFailed, state->m_sendFailure);
    // No provider process: nothing answers.
    if (!providerRunning(state->m_status))
        co_return std::nullopt;
    switch (state->m_replyMode) {
    case ReplyMode::data:
        // A copy: QCoro 0.8 would move from the member.
        co_return std::optional<QByteArray>(state->m_replyBytes);
    case ReplyMode::noData:
    case ReplyMode::fail:
        co_return std::nullopt;
    case ReplyMode::hold:
        break;
    }
    // The held reply is shared by the state's list and this frame, so the frame can still read the
    // answer after the state is destroyed.
    auto held = std::make_shared<FakeHeldReply>();
    state->m_held << held;
    state.reset(); // a held message must not keep the provider alive
    // Resumes when releaseHeldReplies() or the state's destructor calls release(); the
    // destructor's release yields std::nullopt.
    co_await qCoro(held.get(), &FakeHeldReply::released);
    co_return held->reply;
}

// Connections

FakeTunnelProviderSession::FakeTunnelProviderSession(FakeSessionStatePtr state, QObject* parent)
    : vpn::TunnelProviderSession(parent)
    , m_state(std::move(state))
{
    // Queued, so each connection object's statusChanged is delivered from the event loop after
    // setStatus() returns, not inside the operation that changed the status.
    QObject::connect(m_state.get(), &FakeSessionState::statusChanged, this, &vpn::Connection::statusChanged,
                     Qt::QueuedConnection);
}

FakePlainConnection::FakePlainConnection(FakeSessionStatePtr state, QObject* parent)
    : vpn::Connection(parent)
    , m_state(std::move(state))
{
    QObject::connect(m_state.get(), &FakeSessionState::statusChanged, this, &vpn::Connection::statusChanged,
                     Qt::QueuedConnection);
}

// FakeConfiguration

FakeConfiguration::FakeConfiguration(FakeConfigurationData data, FakeSessionStatePtr state, ConnectionKind kind)
    : m_data(std::move(data))
    , m_state(std::move(state))
    , m_kind(kind)
{
    // The connection is a child of this configuration, so each configuration object owns its own
    // while sharing one state.
    if (kind == ConnectionKind::tunnelProviderSession)
        m_connection = new FakeTunnelProviderSession(m_state, this);
    else
        m_connection = new FakePlainConnection(m_state, this);
}

// FakePreferences

FakePreferences::FakePreferences()
    : m_log(std::make_shared<QStringList>())
{
}

QCoro::Task<QList<vpn::ConfigurationPtr>> FakePreferences::loadAll()
{
    record(QStringLiteral("loadAll"));
    co_await passThroughEventLoop();
    throwIfScripted(Operation::loadAll);
    QList<vpn::ConfigurationPtr> all;
    for (const Entry& entry : std::as_const(m_entries))
        all << std::make_shared<FakeConfiguration>(entry.data, entry.state, entry.kind);
    co_return all;
}

vpn::ConfigurationPtr FakePreferences::makeConfiguration()
{
    // The state is labelled new and gets the start script set so far; it enters m_states only on
    // its first save, so later setStartDelay() calls on the store do not reach it.
    return std::make_shared<FakeConfiguration>(FakeConfigurationData{},
                                               scripted(std::make_shared<FakeSessionState>(m_log, QStringLiteral("new"))),
                                               ConnectionKind::tunnelProviderSession);
}

QCoro::Task<> FakePreferences::save(vpn::ConfigurationPtr configuration)
{
    // The configuration is taken by value, so this reference stays valid across the suspensions
    // below; a foreign configuration throws before anything is logged.
    FakeConfiguration& fake = fakeOf(configuration);
    record(QStringLiteral("save %1").arg(fake.state()->label()));
    // The delay comes before the failure check and the data is read only after it, so edits made
    // to the object during the delay are saved.
    if (const std::shared_ptr<Clock> clock = m_saveClock; clock && m_saveDelay.count() > 0)
        co_await clock->sleep(m_saveDelay);
    co_await passThroughEventLoop();
    throwIfScripted(Operation::save);
    FakeConfigurationData data = fake.data();
    // An unsaved object has a null identifier and never matches; a stored one only has its data
    // replaced, keeping the stored state and kind.
    const qsizetype index = data.identifier.isNull() ? -1 : indexOf(data.identifier);
    if (index >= 0) {
        m_entries[index].data = data;
        co_return;
    }
    // First save, or a save of a removed configuration: the store takes it
    // (again) with the object's session state.
    if (data.identifier.isNull())
        data.identifier = QUuid::createUuid();
    // A removed configuration is inserted again under its old identifier, so its label stays and
    // insert() turns status invalid back into disconnected.
    insert(data, fake.state(), fake.connectionKind());
    fake.setData(data);
}

QCoro::Task<> FakePreferences::load(vpn::ConfigurationPtr configuration)
{
    FakeConfiguration& fake = fakeOf(configuration);
    record(QStringLiteral("load %1").arg(fake.state()->label()));
    co_await passThroughEventLoop();
    throwIfScripted(Operation::load);
    // A never-saved object and a removed one both throw; otherwise the stored data overwrites any
    // unsaved edits on the object.
    const qsizetype index = fake.identifier().isNull() ? -1 : indexOf(fake.identifier());
    if (index < 0)
        throw vpn::VpnError(vpn::VpnError::Code::configurationInvalid, QStringLiteral("The configuration does not exist."));
    fake.setData(m_entries[index].data);
}

QCoro::Task<> FakePreferences::remove(vpn::ConfigurationPtr configuration)
{
    FakeConfiguration& fake = fakeOf(configuration);
    record(QStringLiteral("remove %1").arg(fake.state()->label()));
    co_await passThroughEventLoop();
    throwIfScripted(Operation::remove);
    const qsizetype index = fake.identifier().isNull() ? -1 : indexOf(fake.identifier());
    if (index < 0)
        throw vpn::VpnError(vpn::VpnError::Code::configurationInvalid, QStringLiteral("The configuration does not exist."));
    const FakeSessionStatePtr state = m_entries[index].state;
    m_entries.removeAt(index);
    // Every object sharing this state sees the status become invalid; the state itself stays in
    // m_states.
    state->setStatus(vpn::Status::invalid);
}

QUuid FakePreferences::addConfiguration(vpn::ProtocolConfiguration protocol, ConnectionKind kind, QString description)
{
    FakeConfigurationData data{QUuid::createUuid(), std::move(description), true, std::move(protocol)};
    return insert(std::move(data), scripted(std::make_shared<FakeSessionState>(m_log, QString())), kind);
}

QUuid FakePreferences::addTunnelConfiguration(const QString& bundleIdentifier, const QString& serverAddress)
{
    return addConfiguration(tunnelProtocol(bundleIdentifier, serverAddress));
}

QUuid FakePreferences::addOtherConfiguration(const QString& kind)
{
    return addConfiguration(vpn::OtherProtocol{kind, QStringLiteral("other.example")}, ConnectionKind::plain);
}

void FakePreferences::removeExternally(const QUuid& identifier)
{
    const qsizetype index = indexOf(identifier);
    if (index < 0)
        return;
    const FakeSessionStatePtr state = m_entries[index].state;
    m_entries.removeAt(index);
    state->setStatus(vpn::Status::invalid);
}

QList<FakeConfigurationData> FakePreferences::saved() const
{
    QList<FakeConfigurationData> all;
    for (const Entry& entry : m_entries)
        all << entry.data;
    return all;
}

std::optional<FakeConfigurationData> FakePreferences::saved(const QUuid& identifier) const
{
    const qsizetype index = indexOf(identifier);
    if (index < 0)
        return std::nullopt;
    return m_entries[index].data;
}

QList<QUuid> FakePreferences::identifiers() const
{
    QList<QUuid> all;
    for (const Entry& entry : m_entries)
        all << entry.data.identifier;
    return all;
}

FakeSessionStatePtr FakePreferences::session(const QUuid& identifier) const
{
    return m_states.value(identifier);
}

QString FakePreferences::label(const QUuid& identifier) const
{
    const FakeSessionStatePtr state = m_states.value(identifier);
    return state ? state->label() : QString();
}

void FakePreferences::setSaveDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay)
{
    m_saveClock = std::move(clock);
    m_saveDelay = delay;
}

void FakePreferences::setStartDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay)
{
    m_startClock = std::move(clock);
    m_startDelay = delay;
    // Reaches every state ever saved, removed ones included, and is kept for states made later
    // through scripted(); unsaved objects made earlier keep their old delay.
    for (const FakeSessionStatePtr& state : std::as_const(m_states))
        state->setStartDelay(m_startClock, m_startDelay);
}

void FakePreferences::setStatusAfterStart(vpn::Status status)
{
    m_statusAfterStart = status;
    for (const FakeSessionStatePtr& state : std::as_const(m_states))
        state->setStatusAfterStart(status);
}

FakeSessionStatePtr FakePreferences::scripted(FakeSessionStatePtr state) const
{
    state->setStartDelay(m_startClock, m_startDelay);
    state->setStatusAfterStart(m_statusAfterStart);
    return state;
}

void FakePreferences::failNext(Operation operation, QString description)
{
    // QMap::insert replaces any failure already scripted for this operation, so failNext and
    // failAlways override each other.
    m_failures.insert(operation, Failure{std::move(description), false});
}

void FakePreferences::failAlways(Operation operation, QString description)
{
    m_failures.insert(operation, Failure{std::move(description), true});
}

vpn::TunnelProviderProtocol FakePreferences::tunnelProtocol(const QString& bundleIdentifier, const QString& serverAddress)
{
    vpn::TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = bundleIdentifier;
    protocol.serverAddress = serverAddress;
    protocol.disconnectOnSleep = false;
    return protocol;
}

void FakePreferences::throwIfScripted(Operation operation)
{
    const auto found = m_failures.constFind(operation);
    if (found == m_failures.cend())
        return;
    // Copied before remove(), which destroys the entry that found refers to.
    const Failure failure = *found;
    if (!failure.always)
        m_failures.remove(operation);
    // One error code whatever the operation; a failNext entry is gone by now, so the next call of
    // that operation succeeds.
    throw vpn::VpnError(vpn::VpnError::Code::configurationReadWriteFailed, failure.description);
}

void FakePreferences::record(const QString& entry)
{
    *m_log << entry;
}

qsizetype FakePreferences::indexOf(const QUuid& identifier) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].data.identifier == identifier)
            return i;
    }
    return -1;
}

FakeConfiguration& FakePreferences::fakeOf(const vpn::ConfigurationPtr& configuration) const
{
    auto* fake = dynamic_cast<FakeConfiguration*>(configuration.get());
    if (!fake)
        throw vpn::VpnError(vpn::VpnError::Code::configurationUnknown, QStringLiteral("Not a configuration of this store."));
    return *fake;
}

QUuid FakePreferences::insert(FakeConfigurationData data, FakeSessionStatePtr state, ConnectionKind kind)
{
    // Numbers only states labelled new or empty: with m_nextSerial at 1 the first saved
    // configuration becomes "1" and the counter moves to 2, while a re-inserted state keeps its
    // label.
    if (state->label() == QLatin1String("new") || state->label().isEmpty())
        state->setLabel(QString::number(m_nextSerial++));
    const QUuid identifier = data.identifier;
    m_states.insert(identifier, state);
    m_entries << Entry{std::move(data), state, kind};
    // An unsaved or removed state (invalid) becomes disconnected once stored; any other status is
    // kept.
    if (state->status() == vpn::Status::invalid)
        state->setStatus(vpn::Status::disconnected);
    return identifier;
}

#include "FakeVpn.moc"
