/*
 * Converts split-tunnel modes to and from the integers stored in settings and sent to the
 * provider, and reads and writes settings as a JSON object. Decoding maps the integer through the
 * same table the encoder uses, so an unknown number is rejected instead of cast.
 */
#include "SplitTunnel.h"
#include "Json.h"

#include <QHashFunctions>

std::optional<SplitTunnelMode> splitTunnelModeFromRawValue(qint64 raw)
{
    // A linear scan over the table. For example, a raw value of 2 gives excludeOnly, and 3 matches
    // nothing and yields nullopt.
    for (const SplitTunnelMode mode : allSplitTunnelModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

qint64 rawValue(SplitTunnelMode mode)
{
    return static_cast<qint64>(mode);
}

const std::vector<SplitTunnelMode>& allSplitTunnelModes()
{
    static const std::vector<SplitTunnelMode> modes{
        SplitTunnelMode::disabled, SplitTunnelMode::includeOnly, SplitTunnelMode::excludeOnly};
    return modes;
}

size_t qHash(SplitTunnelMode mode, size_t seed) noexcept
{
    // Hashing the raw integer keeps the hash consistent with equality of modes.
    return ::qHash(rawValue(mode), seed);
}

const SplitTunnelSettings& SplitTunnelSettings::disabled()
{
    // A function-local static is initialised once, thread-safely.
    static const SplitTunnelSettings value{};
    return value;
}

QByteArray SplitTunnelSettings::toJson() const
{
    return encodeJson(*this);
}

SplitTunnelSettings SplitTunnelSettings::fromJson(const QByteArray& json)
{
    return decodeJson<SplitTunnelSettings>(json);
}

SplitTunnelSettings SplitTunnelSettings::fromJson(const QJsonValue& value, const QStringList& path)
{
    const JsonObjectReader reader(value, path);
    const qint64 raw = reader.requiredInt(QStringLiteral("mode"));
    const std::optional<SplitTunnelMode> mode = splitTunnelModeFromRawValue(raw);
    // The mode is checked before the sites are read. A raw 7 under path ["settings"] reports
    // "unknown split-tunnel mode 7" at ["settings", "mode"].
    if (!mode) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringList(path) << QStringLiteral("mode"),
                                QStringLiteral("unknown split-tunnel mode %1").arg(raw));
    }
    return {*mode, reader.requiredStringList(QStringLiteral("sites"))};
}

void SplitTunnelSettings::writeJson(JsonWriter& writer) const
{
    writer.field(u"mode", rawValue(mode));
    writer.field(u"sites", sites);
}
