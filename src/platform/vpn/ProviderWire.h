#pragma once

#include "VpnTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vpn::wire {

// The conversation between a session and a running provider over the
// provider's local socket.
//
// Framing: each frame is one compact JSON object on one line, ended by "\n".
// A frame longer than kMaxFrameBytes, a line that is not a JSON object, or an
// object without a known "type" breaks the stream; the reader drops the
// connection then (the other side notices a disconnect, nothing more).
//
// Session to provider (every request carries an integer "id"; the reply
// repeats it; id 0 asks for no reply the sender will wait for):
//   {"type":"start","id":1}                 bring the tunnel up
//   {"type":"stop","id":2}                  tear it down; the provider then exits
//   {"type":"message","id":3,"data":"..."}  app message, bytes in base64
//
// Provider to session:
//   {"type":"status","status":"connecting"}  current status; sent first on
//                                            every new connection and again
//                                            on every change
//   {"type":"reply","id":1,"ok":true}                  request done, no data
//   {"type":"reply","id":3,"ok":true,"data":"..."}     message reply bytes (base64)
//   {"type":"reply","id":1,"ok":false,"error":"..."}   request refused, with the reason
//
// A provider pushes a status change before the reply that caused it, so a
// session that has read a start's reply already knows the new status.

inline constexpr qsizetype kMaxFrameBytes = 1024 * 1024;

inline const QString kTypeStart = QStringLiteral("start");
inline const QString kTypeStop = QStringLiteral("stop");
inline const QString kTypeMessage = QStringLiteral("message");
inline const QString kTypeStatus = QStringLiteral("status");
inline const QString kTypeReply = QStringLiteral("reply");

// The one mapping between Status and its wire name.
QString statusName(Status status);
std::optional<Status> statusFromName(const QString& name);

QByteArray encodeFrame(const QJsonObject& frame);

QJsonObject startFrame(qint64 id);
QJsonObject stopFrame(qint64 id);
QJsonObject messageFrame(qint64 id, const QByteArray& data);
QJsonObject statusFrame(Status status);
QJsonObject replyFrame(qint64 id, std::optional<QByteArray> data = std::nullopt);
QJsonObject refusalFrame(qint64 id, const QString& reason);

// The bytes of a frame's "data" member; absent when the frame has none or it
// is not valid base64.
std::optional<QByteArray> frameData(const QJsonObject& frame);

// Cuts a byte stream into frames.
class FrameReader {
public:
    // Appends bytes and moves every complete frame into frames. Returns false
    // once the stream broke the framing rules; the connection must be dropped.
    bool feed(const QByteArray& bytes, QList<QJsonObject>& frames);

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

} // namespace vpn::wire
