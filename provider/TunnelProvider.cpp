/*
 * Plays the provider's side of the session link for one stored configuration, as its scenario
 * scripts it, while passing no packets. listen() claims the local socket and writes the PID and
 * status files. Each connection gets its own FrameReader in m_clients, and handle() dispatches the
 * decoded frames to the start, stop and message handlers. A phase (idle, starting, running,
 * stopping) decides how each request is answered. Scripted delays run through after(), so every
 * delayed action checks the phase again before it acts. Status changes pass through setStatus(),
 * and finish() runs once to remove the files and end the event loop with an exit code.
 */
#include "TunnelProvider.h"

#include "ConfigurationStore.h"
#include "Json.h"
#include "PrivateDirectory.h"
#include "SessionModels.h"
#include "VpnPaths.h"
#include "WGConfigPayload.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using vpn::Status;
namespace wire = vpn::wire;

namespace {

const QString kProviderConfigurationKey = QStringLiteral("wireguard");
// Bytes added per counted status reply: after 3 counted replies, statistics() reports 12288
// received and 3072 sent.
constexpr qint64 kReceivedBytesPerReply = 4096;
constexpr qint64 kSentBytesPerReply = 1024;

// Only a JSON object whose "action" is the string "status" counts. Malformed JSON, an array or any
// other action gives false, so handleMessage treats the data as parameters.
bool isStatusRequest(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() && document.object().value(QStringLiteral("action")).toString() == QLatin1String("status");
}

// The PID and status files live in the runtime directory, which a reboot
// empties: each is replaced by a rename, so a reader sees the old contents or
// the new, but never synced to disk, which would stall every status change.
bool writeSmallFile(const QString& path, const QByteArray& contents)
{
    // The contents first go to a sibling path ending in ".new". The rename then replaces the
    // target in one step within the same directory.
    const QString staged = path + QStringLiteral(".new");
    QFile file(staged);
    // A failed open, a short write or a failed flush returns false before the rename, so the
    // target keeps its old contents.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()
        || !file.flush())
        return false;
    file.close();
    return ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

TunnelProvider::TunnelProvider(Options options)
    : m_options(std::move(options))
    , m_pidFile(vpn::paths::providerPidFile(m_options.socketPath))
    , m_statusFile(vpn::paths::providerStatusFile(m_options.socketPath))
{
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelProvider::onNewConnection);
}

TunnelProvider::~TunnelProvider()
{
    // The server deletes its client sockets after the client map is gone;
    // their last signals must not reach this object.
    for (const auto& [client, reader] : m_clients)
        client->disconnect(this);
}

std::optional<QString> TunnelProvider::listen()
{
    if (auto problem = preparePrivateDirectory(QFileInfo(m_options.socketPath).absolutePath()))
        return *problem;
    // If the probe connects, another process is listening, so this one must not delete the socket
    // file and take it over.
    QLocalSocket probe;
    probe.connectToServer(m_options.socketPath);
    if (probe.state() == QLocalSocket::ConnectedState)
        return QStringLiteral("another provider already serves %1").arg(m_options.socketPath);
    probe.abort();

    // A provider that crashed left its socket file behind; nobody listens on it.
    QLocalServer::removeServer(m_options.socketPath);
    // The status file starts with the name of the initial status (disconnected). If either file
    // cannot be written, the server is never opened.
    if (!writeSmallFile(m_pidFile, QByteArray::number(QCoreApplication::applicationPid()))
        || !writeSmallFile(m_statusFile, wire::statusName(m_status).toUtf8()))
        return QStringLiteral("cannot write the PID and status files next to %1").arg(m_options.socketPath);
    // UserAccessOption limits the socket to the user running the provider.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_options.socketPath)) {
        // The files written just above are removed again, so a failed listen leaves nothing
        // behind.
        QFile::remove(m_pidFile);
        QFile::remove(m_statusFile);
        return QStringLiteral("cannot listen on %1: %2").arg(m_options.socketPath, m_server.errorString());
    }
    // This timer bypasses after(), so the 30-second limit ignores the time scale. Once any start
    // has arrived, the phase is no longer idle and the timer does nothing.
    QTimer::singleShot(kIdleLimit, this, [this] {
        if (m_phase == Phase::idle)
            finish(0);
    });
    // A scripted lifetime ends the provider in any phase, broadcasting disconnected first.
    if (m_options.scenario.lifetime) {
        after(*m_options.scenario.lifetime, [this] {
            setStatus(Status::disconnected);
            finish(0);
        });
    }
    return std::nullopt;
}

void TunnelProvider::onNewConnection()
{
    // The loop drains every pending connection, since one newConnection signal may stand for
    // several clients.
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        // Each client gets its own reader, so partial frames from different clients never mix.
        m_clients.emplace(client, wire::FrameReader());
        connect(client, &QLocalSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            // A client may write its last request and hang up at once.
            if (client->bytesAvailable() > 0)
                onReadyRead(client);
            m_clients.erase(client);
            // deleteLater keeps the socket alive until control returns to the event loop, so code
            // still running for this client does not touch freed memory.
            client->deleteLater();
        });
        // A new client hears the current status at once, before it sends anything.
        send(client, wire::statusFrame(m_status));
    }
}

void TunnelProvider::onReadyRead(QLocalSocket* client)
{
    // A socket that was already cut off is no longer in the map, and its late readyRead is
    // ignored.
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    QList<QJsonObject> frames;
    // feed() returns the complete frames and whether the framing held. Frames decoded before a
    // break are still handled.
    const bool intact = it->second.feed(client->readAll(), frames);
    for (const QJsonObject& frame : frames)
        handle(client, frame);
    if (!intact && m_clients.count(client) != 0) {
        // A client that breaks the framing is cut off; the tunnel runs on.
        m_clients.erase(client);
        // Its signals are disconnected first, so abort() cannot trigger the disconnected handler
        // and process or erase this client a second time.
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
}

void TunnelProvider::handle(QLocalSocket* client, const QJsonObject& frame)
{
    // A missing or non-string type becomes an empty string, which matches no branch, so unknown
    // frames get no reply. A missing id reads as 0.
    const QString type = frame.value(QStringLiteral("type")).toString();
    const qint64 id = frame.value(QStringLiteral("id")).toInteger();
    if (type == wire::kTypeStart) {
        log("start");
        handleStart(client, id);
    } else if (type == wire::kTypeStop) {
        log("stop");
        handleStop(client, id);
    } else if (type == wire::kTypeMessage) {
        // Missing or undecodable data becomes empty bytes, which isStatusRequest rejects, so the
        // client gets a plain reply.
        const QByteArray data = wire::frameData(frame).value_or(QByteArray());
        // The data is logged as base64 so that binary content stays on one line.
        log("message " + data.toBase64());
        handleMessage(client, id, data);
    }
}

void TunnelProvider::handleStart(QLocalSocket* client, qint64 id)
{
    // Idle starts the scripted delay. Starting queues the caller so all waiters get the same
    // answer. Running acknowledges at once. Stopping refuses.
    switch (m_phase) {
    case Phase::idle:
        m_phase = Phase::starting;
        m_startWaiters.append({client, id});
        // Only the first start schedules decideStart; later starts just join the queue.
        after(m_options.scenario.startDelay, [this] { decideStart(); });
        break;
    case Phase::starting:
        m_startWaiters.append({client, id});
        break;
    case Phase::running:
        send(client, wire::replyFrame(id));
        break;
    case Phase::stopping:
        send(client, wire::refusalFrame(id, QStringLiteral("The tunnel is stopping.")));
        break;
    }
}

void TunnelProvider::decideStart()
{
    // A stop during the start delay has already answered the waiters and moved the phase on, so
    // this late decision does nothing.
    if (m_phase != Phase::starting)
        return;
    // The queue is emptied before any reply goes out, so no waiter can be answered twice.
    const auto waiters = std::exchange(m_startWaiters, {});
    if (const auto reason = refusalReason()) {
        for (const auto& [client, id] : waiters) {
            // The QPointer is null when that client's socket was deleted while it waited; such
            // waiters are skipped.
            if (client)
                send(client, wire::refusalFrame(id, *reason));
        }
        // A refused start ends the provider with exit code 1.
        finish(1);
        return;
    }
    m_phase = Phase::running;
    // Only connecting is reported here. Connected follows from onConnected when the scenario sets
    // connectAfter; without it the status stays connecting.
    setStatus(Status::connecting);
    for (const auto& [client, id] : waiters) {
        if (client)
            send(client, wire::replyFrame(id));
    }
    const Scenario& scenario = m_options.scenario;
    if (scenario.crashAfter)
        after(*scenario.crashAfter, [] { std::_Exit(3); });
    if (scenario.connectAfter)
        after(*scenario.connectAfter, [this] { onConnected(); });
}

// Why this configuration cannot run, or nothing when it can.
std::optional<QString> TunnelProvider::refusalReason() const
{
    // A scripted refusal takes precedence over every store check below.
    if (m_options.scenario.refuse)
        return *m_options.scenario.refuse;
    std::optional<vpn::StoredConfiguration> stored;
    try {
        // Store failures thrown as AppError become the refusal text as they are.
        stored = vpn::ConfigurationStore(m_options.storePath).find(m_options.configuration);
    } catch (const AppError& error) {
        return error.description();
    }
    if (!stored)
        return QStringLiteral("The tunnel configuration was not found.");
    const auto* protocol = std::get_if<vpn::TunnelProviderProtocol>(&stored->protocol);
    // The protocol variant must hold a TunnelProviderProtocol, and its provider configuration must
    // contain the "wireguard" key.
    if (!protocol || !protocol->providerConfiguration.contains(kProviderConfigurationKey))
        return QStringLiteral("The tunnel configuration has no \"wireguard\" entry.");
    try {
        const WGConfigPayload payload = WGConfigPayload::fromJson(protocol->providerConfiguration.value(kProviderConfigurationKey));
        // For example, port 0 or 70000 gives a refusal that names the port.
        if (payload.port < 1 || payload.port > 65535)
            return QStringLiteral("The tunnel configuration is not usable: the server port %1 is outside 1-65535.")
                .arg(payload.port);
    } catch (const AppError& error) {
        return QStringLiteral("The tunnel configuration is not usable: %1").arg(error.description());
    }
    return std::nullopt;
}

void TunnelProvider::onConnected()
{
    // The connect delay may outlast a stop; a phase other than running means the connection never
    // comes up.
    if (m_phase != Phase::running)
        return;
    m_lastHandshake = QDateTime::currentSecsSinceEpoch();
    setStatus(Status::connected);
    const Scenario& scenario = m_options.scenario;
    if (scenario.reassertAfter) {
        // After reassertAfter the status is reasserting for reassertFor, then connected again.
        // Each timer checks that the tunnel is still running.
        after(*scenario.reassertAfter, [this] {
            if (m_phase != Phase::running)
                return;
            setStatus(Status::reasserting);
            after(m_options.scenario.reassertFor, [this] {
                if (m_phase == Phase::running)
                    setStatus(Status::connected);
            });
        });
    }
    if (scenario.dropAfter) {
        // A scripted drop ends the provider as if the link were lost, broadcasting disconnected
        // first.
        after(*scenario.dropAfter, [this] {
            if (m_phase != Phase::running)
                return;
            setStatus(Status::disconnected);
            finish(0);
        });
    }
}

void TunnelProvider::handleStop(QLocalSocket* client, qint64 id)
{
    // A repeated stop is acknowledged at once, and only the first one schedules the stop delay.
    if (m_phase == Phase::stopping) {
        send(client, wire::replyFrame(id));
        return;
    }
    // Starts still waiting out the start delay are refused now; decideStart later finds the phase
    // is stopping and returns.
    refuseStartWaiters(QStringLiteral("The tunnel was stopped before it came up."));
    const bool wasUp = m_phase == Phase::running;
    m_phase = Phase::stopping;
    // Only a running tunnel reports disconnecting; from idle or starting, the status changes only
    // when the delay ends.
    if (wasUp)
        setStatus(Status::disconnecting);
    // The reply goes out before the delay, so the client learns at once that the stop was
    // accepted.
    send(client, wire::replyFrame(id));
    after(m_options.scenario.stopDelay, [this] {
        setStatus(Status::disconnected);
        finish(0);
    });
}

void TunnelProvider::stopNow()
{
    refuseStartWaiters(QStringLiteral("The tunnel provider was terminated."));
    // Setting the phase makes pending delayed actions that check it do nothing. The disconnected
    // frame is broadcast before finish() ends the loop.
    m_phase = Phase::stopping;
    setStatus(Status::disconnected);
    finish(0);
}

void TunnelProvider::refuseStartWaiters(const QString& reason)
{
    for (const auto& [waiter, waiterId] : std::exchange(m_startWaiters, {})) {
        if (waiter)
            send(waiter, wire::refusalFrame(waiterId, reason));
    }
}

void TunnelProvider::handleMessage(QLocalSocket* client, qint64 id, const QByteArray& data)
{
    if (!isStatusRequest(data)) {
        // Anything else is taken as new wg-quick parameters. They have no
        // effect here, since no packets pass; the reply carries no data.
        send(client, wire::replyFrame(id));
        return;
    }
    // The scenario's stats mode decides how status requests are answered.
    switch (m_options.scenario.stats) {
    case Scenario::Stats::growing:
        send(client, wire::replyFrame(id, statistics()));
        break;
    case Scenario::Stats::noData:
        send(client, wire::replyFrame(id));
        break;
    case Scenario::Stats::invalidJson:
        // The body ends right after a key, so any JSON parser rejects it.
        send(client, wire::replyFrame(id, QByteArrayLiteral("{\"ok\":true,\"rx_bytes\":")));
        break;
    case Scenario::Stats::notOk:
        send(client, wire::replyFrame(id, encodeJson(PeerStatsResponse{false, 0, 0, 0, QStringLiteral("no handshake")})));
        break;
    // Silent sends no reply at all, so the caller's request stays unanswered.
    case Scenario::Stats::silent:
        break;
    }
}

// Scripted figures: they grow with every reply once the tunnel is connected,
// so a caller can tell fresh figures from stale ones.
QByteArray TunnelProvider::statistics()
{
    // The counter grows only while connected or reasserting. While connecting, replies repeat the
    // last figures (zero before the first connection), and the handshake time stays 0 until
    // onConnected sets it.
    const bool up = m_status == Status::connected || m_status == Status::reasserting;
    if (up)
        ++m_statusReplies;
    return encodeJson(PeerStatsResponse{true, m_statusReplies * kReceivedBytesPerReply,
                                        m_statusReplies * kSentBytesPerReply, m_lastHandshake, std::nullopt});
}

void TunnelProvider::setStatus(Status status)
{
    // An unchanged status is skipped, so clients get no duplicate frames and the file is not
    // rewritten.
    if (status == m_status)
        return;
    m_status = status;
    // A failed status-file write is ignored; the clients still hear the change.
    writeSmallFile(m_statusFile, wire::statusName(status).toUtf8());
    broadcast(wire::statusFrame(status));
}

void TunnelProvider::send(QLocalSocket* client, const QJsonObject& frame)
{
    client->write(wire::encodeFrame(frame));
    // flush() pushes the bytes out now, so frames sent just before finish() reach the client
    // before the event loop ends.
    client->flush();
}

void TunnelProvider::broadcast(const QJsonObject& frame)
{
    for (const auto& [client, reader] : m_clients)
        send(client, frame);
}

void TunnelProvider::after(std::chrono::milliseconds duration, std::function<void()> action)
{
    // A timer cannot hold more than about 24 days.
    const double scaled = std::min(double(duration.count()) * m_options.timeScale, double(std::numeric_limits<int>::max()));
    // Rounding goes to the nearest millisecond. With this object as the context, a timer whose
    // provider is gone never fires.
    QTimer::singleShot(std::chrono::milliseconds(std::llround(scaled)), this, std::move(action));
}

// Leaves no files behind and ends the event loop; the last frames were
// already flushed to the clients.
void TunnelProvider::finish(int exitCode)
{
    // The flag absorbs later calls from competing timers, such as a lifetime and a drop both
    // firing.
    if (m_finished)
        return;
    m_finished = true;
    m_server.close();
    QFile::remove(m_statusFile);
    QFile::remove(m_pidFile);
    // The loop stops after this call returns, and app.exec() in main returns exitCode.
    QCoreApplication::exit(exitCode);
}

void TunnelProvider::log(const QByteArray& line) const
{
    // Logging happens only when the scenario names a path. The file is opened for each line, so
    // lines written before an _Exit crash are kept.
    if (!m_options.scenario.logPath)
        return;
    QFile file(*m_options.scenario.logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line + '\n');
}
