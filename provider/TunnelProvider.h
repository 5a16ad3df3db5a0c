#pragma once

#include "ProviderWire.h"
#include "Scenario.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>

class QLocalSocket;

// The stand-in packet-tunnel provider of one configuration. It plays the
// provider's side of the session link (see ProviderWire.h) as its scenario
// scripts, reads its parameters from the "wireguard" entry of the stored
// configuration, and carries no packets at all. Single-threaded on the Qt
// event loop; it ends the loop (with an exit code) when it is done.
class TunnelProvider final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUuid configuration;
        QString storePath;
        QString socketPath;
        Scenario scenario;
        double timeScale = 1.0;
    };

    // A provider launched but never asked to start gives up after this long.
    static constexpr std::chrono::milliseconds kIdleLimit{30'000};

    explicit TunnelProvider(Options options);
    ~TunnelProvider() override;

    // Writes the PID and status files and listens. Returns the reason when it
    // cannot, for instance because another provider already serves the socket.
    std::optional<QString> listen();

    // Ends at once as a stop message would, without the scripted stop delay
    // (the provider is being terminated): waiting starts are refused, the
    // clients hear "disconnected", the socket, PID and status files go and
    // the event loop ends with 0.
    void stopNow();

private:
    enum class Phase { idle, starting, running, stopping };

    void onNewConnection();
    void onReadyRead(QLocalSocket* client);
    void handle(QLocalSocket* client, const QJsonObject& frame);
    void handleStart(QLocalSocket* client, qint64 id);
    void decideStart();
    void handleStop(QLocalSocket* client, qint64 id);
    void refuseStartWaiters(const QString& reason);
    void handleMessage(QLocalSocket* client, qint64 id, const QByteArray& data);
    QByteArray statistics();
    std::optional<QString> refusalReason() const;

    void onConnected();
    void setStatus(vpn::Status status);
    void send(QLocalSocket* client, const QJsonObject& frame);
    void broadcast(const QJsonObject& frame);
    void after(std::chrono::milliseconds duration, std::function<void()> action);
    void finish(int exitCode);
    void log(const QByteArray& line) const;

    Options m_options;
    QLocalServer m_server;
    std::map<QLocalSocket*, vpn::wire::FrameReader> m_clients;
    QList<std::pair<QPointer<QLocalSocket>, qint64>> m_startWaiters;
    Phase m_phase = Phase::idle;
    vpn::Status m_status = vpn::Status::disconnected;
    bool m_finished = false;
    qint64 m_statusReplies = 0;
    qint64 m_lastHandshake = 0;
    QString m_pidFile;
    QString m_statusFile;
};
