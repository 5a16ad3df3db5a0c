/*
 * Maps validation states to and from their case-name texts through one table, and reads and writes
 * tunnel status snapshots as JSON. Both directions share kRawValues, so a state written as text
 * always reads back as the same state.
 */
#include "TunnelStatus.h"
#include "Json.h"

#include <QHashFunctions>
#include <array>
#include <utility>

namespace {

// The table holds seven pairs, one per enumerator, and both conversion functions scan it in this
// order.
constexpr std::array<std::pair<ValidationState, const char*>, 7> kRawValues{{
    {ValidationState::idle, "idle"},
    {ValidationState::connecting, "connecting"},
    {ValidationState::connected, "connected"},
    {ValidationState::validating, "validating"},
    {ValidationState::degraded, "degraded"},
    {ValidationState::disconnected, "disconnected"},
    {ValidationState::failed, "failed"},
}};

} // namespace

QString rawValue(ValidationState state)
{
    for (const auto& [candidate, text] : kRawValues) {
        if (candidate == state)
            return QString::fromLatin1(text);
    }
    // Reached only if an enumerator were missing from the table; each of the seven cases appears
    // there.
    Q_UNREACHABLE();
}

std::optional<ValidationState> validationStateFromRawValue(const QString& raw)
{
    for (const auto& [state, text] : kRawValues) {
        // The comparison is exact: "Connected" or " connected" finds no entry and yields nullopt.
        if (raw == QLatin1String(text))
            return state;
    }
    return std::nullopt;
}

size_t qHash(ValidationState state, size_t seed) noexcept
{
    // Hashes the underlying integer, consistent with equality of states.
    return ::qHash(static_cast<int>(state), seed);
}

QByteArray TunnelStatus::toJson() const
{
    return encodeJson(*this);
}

TunnelStatus TunnelStatus::fromJson(const QByteArray& json)
{
    return decodeJson<TunnelStatus>(json);
}

TunnelStatus TunnelStatus::fromJson(const QJsonValue& value, const QStringList& path)
{
    const JsonObjectReader reader(value, path);
    TunnelStatus status;
    status.connected = reader.requiredBool(QStringLiteral("connected"));
    status.vpnActive = reader.requiredBool(QStringLiteral("vpnActive"));
    status.rxBytes = reader.requiredInt(QStringLiteral("rxBytes"));
    status.txBytes = reader.requiredInt(QStringLiteral("txBytes"));
    status.lastHandshake = reader.requiredInt(QStringLiteral("lastHandshake"));
    status.externalIP = reader.optionalString(QStringLiteral("externalIP"));
    // The state is read as required text and then mapped. A text outside the table throws
    // dataCorrupted with "validationState" appended to the path, so "up" under ["status"] is
    // reported at ["status", "validationState"].
    const QString state = reader.requiredString(QStringLiteral("validationState"));
    const std::optional<ValidationState> parsed = validationStateFromRawValue(state);
    if (!parsed) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringList(path) << QStringLiteral("validationState"),
                                QStringLiteral("unknown validation state \"%1\"").arg(state));
    }
    status.validationState = *parsed;
    status.detail = reader.optionalString(QStringLiteral("detail"));
    return status;
}

void TunnelStatus::writeJson(JsonWriter& writer) const
{
    writer.field(u"connected", connected);
    writer.field(u"vpnActive", vpnActive);
    writer.field(u"rxBytes", rxBytes);
    writer.field(u"txBytes", txBytes);
    writer.field(u"lastHandshake", lastHandshake);
    writer.field(u"externalIP", externalIP);
    // Written as its case name, the same text that validationStateFromRawValue() accepts when
    // reading.
    writer.field(u"validationState", rawValue(validationState));
    writer.field(u"detail", detail);
}
