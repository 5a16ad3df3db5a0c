#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

class JsonWriter;

// Which destinations the tunnel carries. The raw value is what the provider
// receives in the tunnel parameters and what the settings store persists.
enum class SplitTunnelMode : qint64 {
    disabled = 0,    // no split tunnelling; the site list is not applied
    includeOnly = 1, // only the listed sites go through the tunnel
    excludeOnly = 2, // the listed sites bypass the tunnel
};

// The case for 0, 1 or 2; nothing for any other integer.
std::optional<SplitTunnelMode> splitTunnelModeFromRawValue(qint64 raw);
qint64 rawValue(SplitTunnelMode mode);
// The three cases in declaration order.
const std::vector<SplitTunnelMode>& allSplitTunnelModes();
size_t qHash(SplitTunnelMode mode, size_t seed = 0) noexcept;

// The user's split-tunnel choice. The record keeps no invariant: a disabled
// mode may carry sites and an include/exclude mode may have none; sites are
// kept as given (host names, addresses or CIDR networks, in the user's order).
struct SplitTunnelSettings {
    SplitTunnelMode mode = SplitTunnelMode::disabled;
    QStringList sites;

    // Mode disabled with no sites; one shared instance for the whole process.
    static const SplitTunnelSettings& disabled();

    // JSON form {"mode": <integer>, "sites": [<text>...]}; both keys are
    // required, and a mode outside the table is a data error. Reading throws
    // JsonDecodingError.
    QByteArray toJson() const;
    static SplitTunnelSettings fromJson(const QByteArray& json);
    static SplitTunnelSettings fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;

    friend bool operator==(const SplitTunnelSettings&, const SplitTunnelSettings&) = default;
};

Q_DECLARE_METATYPE(SplitTunnelSettings)
