#pragma once

#include "CancelToken.h"
#include "VpnConfiguration.h"
#include "VpnConnection.h"
#include "VpnTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class Clock;

// An in-memory stand-in for the system VPN layer. It behaves like the real
// store where the client can tell: loadAll() returns fresh objects every time,
// every object of one saved configuration shares that configuration's session
// state (status, scripts, received messages), while each configuration object
// has a connection object of its own. Every asynchronous store and session
// operation goes once through the event loop before it completes, so callers
// meet the same suspension points as with the real layer.
//
// Calls are written to one ordered log, each entry naming the operation and
// the configuration's label: its serial number in order of first save ("1",
// "2", ...) or "new" while it was never saved, e.g. "loadAll", "save 1",
// "load 1", "remove 2", "start 1", "stop 1", "terminate 1", "message 1".

using FakeVpnLog = std::shared_ptr<QStringList>;

class FakeHeldReply;

// The session state of one configuration: shared by every configuration
// object of the same identifier and by their connection objects.
class FakeSessionState final : public QObject {
    Q_OBJECT
public:
    // How the provider answers the next messages (noData until scripted).
    // Whatever the mode, a provider that is not running (status other than
    // connecting, connected or reasserting) answers nothing, except that
    // `fail` throws first.
    enum class ReplyMode {
        data,     // the scripted reply bytes
        noData,   // a reply without data
        fail,     // the message cannot be sent: sendProviderMessage() throws
        hold,     // no answer until releaseHeldReplies()
    };

    FakeSessionState(FakeVpnLog log, QString label);
    ~FakeSessionState() override;

    vpn::Status status() const { return m_status; }
    // Emits statusChanged() only when the value really changes; the connection
    // objects pass it on queued.
    void setStatus(vpn::Status status);
    const QString& label() const { return m_label; }

    // The next starts throw a VpnError with this text; nothing: they succeed
    // and the status becomes connecting (a start of a configuration that is
    // not saved always fails).
    void setStartFailure(std::optional<QString> description) { m_startFailure = std::move(description); }
    // The next starts take `delay` on `clock` before they end (nothing:
    // they end at once); a start under way runs to its end unless its
    // provider is terminated, which makes it fail at once.
    void setStartDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay);
    // The status a successful start leaves a provider in that was not running
    // (connecting unless told otherwise).
    void setStatusAfterStart(vpn::Status status) { m_statusAfterStart = status; }

    void replyWith(QByteArray bytes);
    void replyWithNoData();
    void failMessagesWith(QString description);
    void holdReplies();
    // Answers every held message with `reply`; later messages are answered as
    // before holdReplies().
    void releaseHeldReplies(std::optional<QByteArray> reply);
    int heldReplyCount() const { return m_held.size(); }

    // Every message the provider received, in order (also those that failed).
    const QList<QByteArray>& messages() const { return m_messages; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return m_stopCount; }

    // What the connection objects do; each takes the state by value so that it
    // outlives the call.
    static QCoro::Task<> start(std::shared_ptr<FakeSessionState> state);
    void stop();
    void terminate();
    static QCoro::Task<std::optional<QByteArray>> send(std::shared_ptr<FakeSessionState> state, QByteArray message);

    // Set by the store at the first save.
    void setLabel(QString label) { m_label = std::move(label); }

Q_SIGNALS:
    void statusChanged();

private:
    FakeVpnLog m_log;
    QString m_label;
    vpn::Status m_status = vpn::Status::invalid;
    std::optional<QString> m_startFailure;
    std::shared_ptr<Clock> m_startClock;
    std::chrono::milliseconds m_startDelay{0};
    vpn::Status m_statusAfterStart = vpn::Status::connecting;
    ReplyMode m_replyMode = ReplyMode::noData;
    ReplyMode m_modeBeforeHold = ReplyMode::noData;
    QByteArray m_replyBytes;
    QString m_sendFailure;
    QList<std::shared_ptr<FakeHeldReply>> m_held;
    QList<QByteArray> m_messages;
    int m_startCount = 0;
    int m_stopCount = 0;
    // Cancelled, and replaced, when the provider is terminated.
    CancelTokenPtr m_terminated = CancelToken::create();
};

using FakeSessionStatePtr = std::shared_ptr<FakeSessionState>;

// The connection of a tunnel-provider configuration.
class FakeTunnelProviderSession final : public vpn::TunnelProviderSession {
    Q_OBJECT
public:
    FakeTunnelProviderSession(FakeSessionStatePtr state, QObject* parent);

    vpn::Status status() const override { return m_state->status(); }
    void stopVPNTunnel() override { m_state->stop(); }
    QCoro::Task<> startVPNTunnel() override { return FakeSessionState::start(m_state); }
    void terminateProvider() override { m_state->terminate(); }
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) override
    {
        return FakeSessionState::send(m_state, std::move(message));
    }

    const FakeSessionStatePtr& state() const { return m_state; }

private:
    FakeSessionStatePtr m_state;
};

// A connection that is not a tunnel-provider session (another VPN kind, or a
// provider configuration the system hands out without a session).
class FakePlainConnection final : public vpn::Connection {
    Q_OBJECT
public:
    FakePlainConnection(FakeSessionStatePtr state, QObject* parent);

    vpn::Status status() const override { return m_state->status(); }
    void stopVPNTunnel() override { m_state->stop(); }

    const FakeSessionStatePtr& state() const { return m_state; }

private:
    FakeSessionStatePtr m_state;
};

// What the store keeps of one configuration.
struct FakeConfigurationData {
    QUuid identifier;
    QString localizedDescription;
    bool enabled = false;
    vpn::ProtocolConfiguration protocol;

    friend bool operator==(const FakeConfigurationData&, const FakeConfigurationData&) = default;
};

class FakeConfiguration final : public vpn::Configuration {
    Q_OBJECT
public:
    enum class ConnectionKind { tunnelProviderSession, plain };

    FakeConfiguration(FakeConfigurationData data, FakeSessionStatePtr state, ConnectionKind kind);

    QUuid identifier() const override { return m_data.identifier; }
    QString localizedDescription() const override { return m_data.localizedDescription; }
    void setLocalizedDescription(const QString& description) override { m_data.localizedDescription = description; }
    bool isEnabled() const override { return m_data.enabled; }
    void setEnabled(bool enabled) override { m_data.enabled = enabled; }
    vpn::ProtocolConfiguration protocolConfiguration() const override { return m_data.protocol; }
    void setProtocolConfiguration(const vpn::ProtocolConfiguration& protocol) override { m_data.protocol = protocol; }
    vpn::Connection* connection() override { return m_connection; }

    const FakeConfigurationData& data() const { return m_data; }
    void setData(FakeConfigurationData data) { m_data = std::move(data); }
    const FakeSessionStatePtr& state() const { return m_state; }
    ConnectionKind connectionKind() const { return m_kind; }

private:
    FakeConfigurationData m_data;
    FakeSessionStatePtr m_state;
    ConnectionKind m_kind;
    vpn::Connection* m_connection;
};

class FakePreferences final : public vpn::Preferences {
public:
    enum class Operation { loadAll, save, load, remove };
    using ConnectionKind = FakeConfiguration::ConnectionKind;

    FakePreferences();

    // vpn::Preferences. Scripted failures throw vpn::VpnError with the
    // scripted text after the call was logged.
    QCoro::Task<QList<vpn::ConfigurationPtr>> loadAll() override;
    // A new unsaved configuration whose connection is a tunnel-provider session.
    vpn::ConfigurationPtr makeConfiguration() override;
    QCoro::Task<> save(vpn::ConfigurationPtr configuration) override;
    QCoro::Task<> load(vpn::ConfigurationPtr configuration) override;
    // Also stops the provider: the status becomes invalid.
    QCoro::Task<> remove(vpn::ConfigurationPtr configuration) override;

    // Puts a saved configuration into the store (status disconnected) without
    // logging; returns its identifier.
    QUuid addConfiguration(vpn::ProtocolConfiguration protocol, ConnectionKind kind = ConnectionKind::tunnelProviderSession,
                           QString description = QStringLiteral("Fake VPN"));
    QUuid addTunnelConfiguration(const QString& bundleIdentifier, const QString& serverAddress = QStringLiteral("vpn.example"));
    QUuid addOtherConfiguration(const QString& kind = QStringLiteral("ipsec"));
    // Deletes a configuration as if another program did: no log entry, status invalid.
    void removeExternally(const QUuid& identifier);

    // The saved configurations in store order.
    QList<FakeConfigurationData> saved() const;
    std::optional<FakeConfigurationData> saved(const QUuid& identifier) const;
    QList<QUuid> identifiers() const;
    // The shared session state of a saved (or once saved) configuration.
    FakeSessionStatePtr session(const QUuid& identifier) const;
    QString label(const QUuid& identifier) const;

    QStringList log() const { return *m_log; }
    void clearLog() { m_log->clear(); }

    // Every later save takes `delay` on `clock` before it completes; a save
    // under way always runs to its end.
    void setSaveDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay);
    // Start delay and status after a start for every configuration, saved
    // or made later (see FakeSessionState).
    void setStartDelay(std::shared_ptr<Clock> clock, std::chrono::milliseconds delay);
    void setStatusAfterStart(vpn::Status status);

    void failNext(Operation operation, QString description = QStringLiteral("Scripted store failure"));
    void failAlways(Operation operation, QString description = QStringLiteral("Scripted store failure"));
    void clearFailures() { m_failures.clear(); }

    // A tunnel-provider protocol as the client writes it, for set-ups.
    static vpn::TunnelProviderProtocol tunnelProtocol(const QString& bundleIdentifier, const QString& serverAddress);

private:
    struct Entry {
        FakeConfigurationData data;
        FakeSessionStatePtr state;
        ConnectionKind kind;
    };
    struct Failure {
        QString description;
        bool always = false;
    };

    void throwIfScripted(Operation operation);
    void record(const QString& entry);
    qsizetype indexOf(const QUuid& identifier) const;
    FakeConfiguration& fakeOf(const vpn::ConfigurationPtr& configuration) const;
    QUuid insert(FakeConfigurationData data, FakeSessionStatePtr state, ConnectionKind kind);

    FakeVpnLog m_log;
    QList<Entry> m_entries;
    // Every state ever saved, also after removal, so tests can still inspect it.
    QMap<QUuid, FakeSessionStatePtr> m_states;
    QMap<Operation, Failure> m_failures;
    int m_nextSerial = 1;
    std::shared_ptr<Clock> m_saveClock;
    std::chrono::milliseconds m_saveDelay{0};
    std::shared_ptr<Clock> m_startClock;
    std::chrono::milliseconds m_startDelay{0};
    vpn::Status m_statusAfterStart = vpn::Status::connecting;

    // Gives a new session state the start behaviour set so far.
    FakeSessionStatePtr scripted(FakeSessionStatePtr state) const;
};
