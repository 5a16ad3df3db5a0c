#include "StopRequests.h"

#include "ProviderWire.h"

#include <QCoroSignal>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

namespace vpn {

StopRequests& StopRequests::instance()
{
    // Lives as long as the process: a ticket may be dropped while it ends.
    static auto* requests = new StopRequests();
    return *requests;
}

std::shared_ptr<void> StopRequests::track()
{
    ++m_onTheirWay;
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void StopRequests::release()
{
    if (--m_onTheirWay > 0)
        return;
    // Posted: a ticket is often dropped while its socket or session is being
    // destroyed, which is no place to resume a waiting workflow in.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (noneOnTheirWay())
                Q_EMIT allAnswered();
        },
        Qt::QueuedConnection);
}

bool StopRequests::send(const QString& socketPath)
{
    auto* socket = new QLocalSocket();
    socket->connectToServer(socketPath);
    // A local connect either succeeds or fails at once; a provider whose
    // backlog is full is treated as not reachable rather than waited for.
    if (socket->state() != QLocalSocket::ConnectedState) {
        delete socket;
        return false;
    }
    socket->write(wire::encodeFrame(wire::stopFrame(1)));
    socket->flush();
    // The ticket lives in a connection of the socket's, which ends with it.
    QObject::connect(socket, &QObject::destroyed, [ticket = instance().track()] {});
    auto reader = std::make_shared<wire::FrameReader>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, reader] {
        QList<QJsonObject> frames;
        const bool intact = reader->feed(socket->readAll(), frames);
        const bool answered = std::any_of(frames.cbegin(), frames.cend(), [](const QJsonObject& frame) {
            return frame.value(QStringLiteral("type")).toString() == wire::kTypeReply;
        });
        if (answered || !intact)
            socket->deleteLater();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLinger, socket, &QObject::deleteLater);
    return true;
}

QCoro::Task<> StopRequests::awaitAnswered()
{
    StopRequests& requests = instance();
    if (!requests.noneOnTheirWay())
        co_await qCoro(&requests, &StopRequests::allAnswered);
}

} // namespace vpn
