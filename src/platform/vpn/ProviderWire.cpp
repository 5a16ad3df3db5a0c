/*
 * Builds the JSON objects that sessions and providers exchange, maps each Status to its wire name
 * and back, and splits an incoming byte stream into those objects. encodeFrame writes each object
 * as one compact line; FrameReader::feed keeps partial input between calls and parses each
 * complete line. After one bad line the reader is broken and refuses every later feed.
 */
#include "ProviderWire.h"

#include <QJsonDocument>

#include <array>
#include <utility>

namespace vpn::wire {

namespace {

// Both statusName and statusFromName scan this table, so a Status value with no row here is sent
// as "invalid" and its name is never recognised.
const std::array<std::pair<Status, QLatin1String>, 6> kStatusNames{{
    {Status::invalid, QLatin1String("invalid")},
    {Status::disconnected, QLatin1String("disconnected")},
    {Status::connecting, QLatin1String("connecting")},
    {Status::connected, QLatin1String("connected")},
    {Status::reasserting, QLatin1String("reasserting")},
    {Status::disconnecting, QLatin1String("disconnecting")},
}};

bool knownType(const QString& type)
{
    return type == kTypeStart || type == kTypeStop || type == kTypeMessage || type == kTypeStatus
        || type == kTypeReply;
}

} // namespace

QString statusName(Status status)
{
    for (const auto& [value, name] : kStatusNames) {
        if (value == status)
            return name;
    }
    return QStringLiteral("invalid");
}

std::optional<Status> statusFromName(const QString& name)
{
    for (const auto& [value, known] : kStatusNames) {
        if (name == known)
            return value;
    }
    // The comparison is exact and case-sensitive, so "Connected" gives no status.
    return std::nullopt;
}

QByteArray encodeFrame(const QJsonObject& frame)
{
    // Compact JSON escapes any newline inside a string, so the appended "\n" is the only line
    // break and the reader can split on it.
    return QJsonDocument(frame).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject startFrame(qint64 id)
{
    return {{QStringLiteral("type"), kTypeStart}, {QStringLiteral("id"), id}};
}

QJsonObject stopFrame(qint64 id)
{
    return {{QStringLiteral("type"), kTypeStop}, {QStringLiteral("id"), id}};
}

QJsonObject messageFrame(qint64 id, const QByteArray& data)
{
    return {{QStringLiteral("type"), kTypeMessage},
            {QStringLiteral("id"), id},
            {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
}

QJsonObject statusFrame(Status status)
{
    return {{QStringLiteral("type"), kTypeStatus}, {QStringLiteral("status"), statusName(status)}};
}

QJsonObject replyFrame(qint64 id, std::optional<QByteArray> data)
{
    QJsonObject frame{{QStringLiteral("type"), kTypeReply}, {QStringLiteral("id"), id}, {QStringLiteral("ok"), true}};
    if (data)
        frame.insert(QStringLiteral("data"), QString::fromLatin1(data->toBase64()));
    return frame;
}

QJsonObject refusalFrame(qint64 id, const QString& reason)
{
    return {{QStringLiteral("type"), kTypeReply},
            {QStringLiteral("id"), id},
            {QStringLiteral("ok"), false},
            {QStringLiteral("error"), reason}};
}

std::optional<QByteArray> frameData(const QJsonObject& frame)
{
    const QJsonValue data = frame.value(QStringLiteral("data"));
    if (!data.isString())
        return std::nullopt;
    // AbortOnBase64DecodingErrors makes a stray character fail the decode instead of being
    // skipped.
    auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

bool FrameReader::feed(const QByteArray& bytes, QList<QJsonObject>& frames)
{
    if (m_broken)
        return false;
    m_buffer.append(bytes);
    qsizetype start = 0;
    // start is the first byte not yet consumed: the buffer "{a}\n{b" yields the line "{a}", sets
    // start to 4 and leaves "{b" for a later feed.
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        const QByteArray line = m_buffer.mid(start, end - start);
        start = end + 1;
        // The length is checked before parsing, so an oversized line costs no JSON work.
        if (line.size() > kMaxFrameBytes) {
            m_broken = true;
            return false;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // Frames already appended during this call stay in frames even though feed returns false.
        if (error.error != QJsonParseError::NoError || !document.isObject()
            || !knownType(document.object().value(QStringLiteral("type")).toString())) {
            m_broken = true;
            return false;
        }
        frames.append(document.object());
    }
    m_buffer.remove(0, start);
    // An unfinished line that is already over the limit can never become a valid frame, so the
    // stream breaks without waiting for its newline.
    if (m_buffer.size() > kMaxFrameBytes) {
        m_broken = true;
        return false;
    }
    return true;
}

} // namespace vpn::wire
