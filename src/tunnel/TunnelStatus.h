#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QStringList>
#include <QString>
#include <QtGlobal>
#include <optional>

class JsonWriter;

// Phase of the tunnel as the client shows it.
enum class ValidationState {
    idle,         // before any connect or status check
    connecting,   // a connect is under way, or the system reports connecting
    connected,    // the tunnel counts as up
    validating,   // the system reports up or reasserting; a handshake is awaited
    degraded,     // up, but the provider gives no traffic figures
    disconnected, // the tunnel is down
    failed,       // a connect failed or a stuck connection was abandoned
};

// The raw value is the case name; reading matches it exactly (case-sensitive,
// no trimming).
QString rawValue(ValidationState state);
std::optional<ValidationState> validationStateFromRawValue(const QString& raw);
size_t qHash(ValidationState state, size_t seed = 0) noexcept;

// One snapshot of the tunnel. Every change publishes a new record.
struct TunnelStatus {
    bool connected = false;
    bool vpnActive = false;          // always given the same value as connected
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
    qint64 lastHandshake = -1;       // whole seconds as the provider reports them; -1 when unknown
    std::optional<QString> externalIP = std::nullopt;
    ValidationState validationState = ValidationState::idle;
    std::optional<QString> detail = std::nullopt; // user-facing explanation of the phase

    // JSON form with the keys "connected", "vpnActive", "rxBytes", "txBytes",
    // "lastHandshake", "externalIP", "validationState" (as its text) and
    // "detail". Absent texts are left out when written and may be missing or
    // null when read; the other six keys are required. Reading throws
    // JsonDecodingError.
    QByteArray toJson() const;
    static TunnelStatus fromJson(const QByteArray& json);
    static TunnelStatus fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;

    friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

Q_DECLARE_METATYPE(TunnelStatus)
