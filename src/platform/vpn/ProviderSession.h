#pragma once

#include "Clock.h"
#include "ConfigurationStore.h"
#include "ProviderRegistry.h"
#include "ProviderWire.h"
#include "VpnConnection.h"

#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QLocalSocket;

namespace vpn {

// The session of one configuration object with its packet-tunnel provider
// process. The provider runs detached, so the tunnel outlives the app; the
// session finds it again through the provider's local socket
// (paths::providerSocket), which every session of a saved configuration tries
// once when it is made. The provider is launched on a record of the
// configuration beside its socket (running::Launch), which it reads its
// parameters from and which tells later clients what runs. Over that link it receives status pushes, sends
// requests and notices the provider's death (the link drops).
//
// status() is computed from what the session knows, never by asking anyone:
// invalid while the configuration is not (or no longer) saved; connecting
// while a start of this session is under way; the provider's last pushed
// status while linked; disconnected otherwise.
class ProviderSession final : public TunnelProviderSession {
    Q_OBJECT
public:
    // How long the provider may take to listen after its launch (real process
    // start-up, so not scaled), to accept a start, and to answer a message
    // (both multiplied by the provider's time scale).
    static constexpr std::chrono::milliseconds kLaunchLimit{15'000};
    // A launched provider listens within a few milliseconds; short polls
    // let the connect go on as soon as it does. After kLaunchQuickPolls the
    // polls space out, so that a provider that is slow to listen is not
    // asked hundreds of times a second.
    static constexpr std::chrono::milliseconds kLaunchPollInterval{2};
    static constexpr int kLaunchQuickPolls = 50;
    static constexpr std::chrono::milliseconds kLaunchSlowPollInterval{20};
    static constexpr std::chrono::milliseconds kStartReplyLimit{30'000};
    static constexpr std::chrono::milliseconds kMessageReplyLimit{10'000};
    static constexpr qsizetype kMaxMessageBytes = 512 * 1024;

    ProviderSession(std::shared_ptr<Clock> clock, QString storePath, QUuid identifier, bool saved,
                    QString providerBundleIdentifier, QObject* parent = nullptr);
    ~ProviderSession() override;

    Status status() const override;
    void stopVPNTunnel() override;
    QCoro::Task<> startVPNTunnel() override;
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) override;
    // Ends with SIGKILL, which also reaches a stopped process, the provider
    // this session launched and the one its PID file names, each only while
    // its command line names this configuration's socket (a PID may have
    // been taken by another process since), and removes the socket, PID and
    // status files such a provider cannot remove itself.
    void terminateProvider() override;

    // Kept current by the owning configuration object.
    void setStoreState(const QUuid& identifier, bool saved);
    void setProviderBundleIdentifier(const QString& bundleIdentifier);

    // Tells every session of the configuration in this process that it was
    // removed from the store.
    static void announceRemoval(const QUuid& identifier);
    // Asks the provider of the configuration, if one runs, to stop, without
    // a link of its own (see StopRequests::send()).
    static void requestStop(const QUuid& identifier);

private:
    class PendingReply;
    struct ReplyOutcome;

    StoredConfiguration checkStartable();
    QCoro::Task<> reachProvider(QString bundleIdentifier, StoredConfiguration contents,
                                std::shared_ptr<const AccountDatabase> accounts, CancelTokenPtr stop);
    QCoro::Task<ReplyOutcome> request(QJsonObject frame, std::chrono::milliseconds limit);
    QCoro::Task<> askToStop();
    QCoro::Task<std::chrono::milliseconds> messageReplyLimit();

    void openLink();
    void onLinkUp();
    void onLinkLost();
    void readFrames();
    void handleFrame(const QJsonObject& frame);
    void settleAll(const ReplyOutcome& outcome);
    void statusMayHaveChanged();

    std::shared_ptr<Clock> m_clock;
    QString m_storePath;
    QUuid m_identifier;
    bool m_saved = false;
    QString m_bundleIdentifier;
    // The message reply limit of m_bundleIdentifier's provider, once its
    // entry has been read: a status poll asks every few seconds, and reading
    // the entry walks its path and may read the account listing.
    std::optional<std::chrono::milliseconds> m_messageReplyLimit;

    QLocalSocket* m_socket = nullptr;
    bool m_linkUp = false;
    wire::FrameReader m_reader;
    std::optional<Status> m_providerStatus;

    int m_startsUnderWay = 0;
    bool m_stopAfterStart = false;
    // Cancelled by a stop while starts are under way: it ends their waits
    // for the provider's check at once.
    CancelTokenPtr m_startStopped = CancelToken::create();
    // The provider process this session launched last, 0 before any.
    qint64 m_launchedPid = 0;
    qint64 m_lastRequestId = 0;
    std::map<qint64, std::shared_ptr<PendingReply>> m_pending;

    Status m_announced = Status::invalid;
    bool m_announcePending = false;
};

} // namespace vpn
