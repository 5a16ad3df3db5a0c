/*
 * Wraps the client's account, session and tunnel records as QML value types for the screens. Each
 * gadget holds one record by value and its CONSTANT properties read straight from that copy.
 * Numeric fields leave as double or as a clamped int, because QML numbers are doubles or 32-bit
 * ints. clampToInt and optionalToVariant do those conversions, and toVariantList turns a QList of
 * records into the array a screen iterates, wrapping each record in its gadget. The record()
 * accessors give C++ callers the wrapped value back unchanged.
 */
#pragma once

#include "AccountModels.h"
#include "SessionModels.h"
#include "TunnelStatus.h"

#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <limits>
#include <optional>

// The records the screens read, as QML value types. Each wraps its record by
// value and offers the fields the screens use; an absent optional reads as
// null in QML, never as an empty text.

// A count that QML reads as an int, held within int's range.
inline int clampToInt(qint64 value)
{
    // A value outside int's range is pinned to the nearer bound: 3000000000 becomes 2147483647 and
    // -3000000000 becomes -2147483648. Values inside the range pass unchanged.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Absent -> null, present -> the value.
template<class T>
QVariant optionalToVariant(const std::optional<T>& value)
{
    // The absent case is a QVariant holding std::nullptr_t, which QML sees as null. The present
    // case keeps the value's own type, so a QString arrives as text and a number as a number.
    return value ? QVariant::fromValue(*value) : QVariant::fromValue(nullptr);
}

// The tunnel's status for the screens. Default-constructed, it wraps a default TunnelStatus.
class QmlTunnelStatus {
    Q_GADGET
    QML_VALUE_TYPE(tunnelStatus)
    QML_UNCREATABLE("read from vm.tunnelStatus")
    Q_PROPERTY(bool connected READ connected CONSTANT)
    Q_PROPERTY(bool vpnActive READ vpnActive CONSTANT)
    Q_PROPERTY(double rxBytes READ rxBytes CONSTANT)
    Q_PROPERTY(double txBytes READ txBytes CONSTANT)
    Q_PROPERTY(QVariant externalIP READ externalIP CONSTANT)
    Q_PROPERTY(QString validationState READ validationState CONSTANT)
    Q_PROPERTY(QVariant detail READ detail CONSTANT)

public:
    QmlTunnelStatus() = default;
    explicit QmlTunnelStatus(TunnelStatus status) : m_status(std::move(status)) {}

    bool connected() const { return m_status.connected; }
    bool vpnActive() const { return m_status.vpnActive; }
    // Byte counts reach QML as numbers; doubles hold them exactly up to 2^53
    // and approximately beyond, which is all a byte tile or a ratio needs.
    double rxBytes() const { return double(m_status.rxBytes); }
    double txBytes() const { return double(m_status.txBytes); }
    QVariant externalIP() const { return optionalToVariant(m_status.externalIP); }
    // The validation state leaves as the QString that rawValue gives for it, so QML compares it
    // with text rather than with an enum.
    QString validationState() const { return rawValue(m_status.validationState); }
    QVariant detail() const { return optionalToVariant(m_status.detail); }

    // Gives C++ callers the wrapped record itself, including fields that no property exposes.
    const TunnelStatus& record() const { return m_status; }
    // Equality compares the wrapped records, so two wrappers are equal exactly when their
    // TunnelStatus values are. Every gadget below follows the same rule for its own record.
    friend bool operator==(const QmlTunnelStatus&, const QmlTunnelStatus&) = default;

private:
    TunnelStatus m_status;
};

// One country of the list. id reads the same getter as country, so a view keyed by id and one that
// shows country see one value.
class QmlCountryOption {
    Q_GADGET
    QML_VALUE_TYPE(countryOption)
    QML_UNCREATABLE("read from vm.countries")
    Q_PROPERTY(QString country READ country CONSTANT)
    Q_PROPERTY(QString id READ country CONSTANT)

public:
    QmlCountryOption() = default;
    explicit QmlCountryOption(ClientOption option) : m_option(std::move(option)) {}
    QString country() const { return m_option.country; }
    friend bool operator==(const QmlCountryOption&, const QmlCountryOption&) = default;

private:
    ClientOption m_option;
};

// The account summary for the screens. Optional counts become a double or null, while deviceCap
// and usedDevices are plain doubles.
class QmlAccountSummary {
    Q_GADGET
    QML_VALUE_TYPE(accountSummary)
    QML_UNCREATABLE("read from vm.accountSummary")
    Q_PROPERTY(QVariant subscriptionDaysLeft READ subscriptionDaysLeft CONSTANT)
    Q_PROPERTY(QVariant referralBalance READ referralBalance CONSTANT)
    Q_PROPERTY(QVariant referralCode READ referralCode CONSTANT)
    Q_PROPERTY(double deviceCap READ deviceCap CONSTANT)
    Q_PROPERTY(double usedDevices READ usedDevices CONSTANT)
    Q_PROPERTY(QVariant planCode READ planCode CONSTANT)

public:
    QmlAccountSummary() = default;
    explicit QmlAccountSummary(ClientAccountSummaryResponse summary) : m_summary(std::move(summary)) {}
    QVariant subscriptionDaysLeft() const { return optionalNumber(m_summary.subscriptionDaysLeft); }
    QVariant referralBalance() const { return optionalNumber(m_summary.referralBalance); }
    QVariant referralCode() const { return optionalNumber(m_summary.referralCode); }
    double deviceCap() const { return double(m_summary.deviceCap); }
    double usedDevices() const { return double(m_summary.usedDevices); }
    QVariant planCode() const { return optionalToVariant(m_summary.planCode); }

    const ClientAccountSummaryResponse& record() const { return m_summary; }
    friend bool operator==(const QmlAccountSummary&, const QmlAccountSummary&) = default;

private:
    // A present count is converted to double, e.g. 30 days left reads as 30 in QML. An absent one
    // reads as null, not as 0.
    static QVariant optionalNumber(const std::optional<qint64>& value)
    {
        return value ? QVariant(double(*value)) : QVariant::fromValue(nullptr);
    }
    ClientAccountSummaryResponse m_summary{};
};

// A device of the account. expiresAt and lastSeenAt read as null when the record has no value for
// them.
class QmlDevice {
    Q_GADGET
    QML_VALUE_TYPE(deviceItem)
    QML_UNCREATABLE("read from vm.devices")
    Q_PROPERTY(QString deviceCode READ deviceCode CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(QVariant expiresAt READ expiresAt CONSTANT)
    Q_PROPERTY(QVariant lastSeenAt READ lastSeenAt CONSTANT)
    Q_PROPERTY(bool isCurrent READ isCurrent CONSTANT)

public:
    QmlDevice() = default;
    explicit QmlDevice(ClientDeviceItem device) : m_device(std::move(device)) {}
    QString deviceCode() const { return m_device.deviceCode; }
    QString name() const { return m_device.name; }
    bool active() const { return m_device.active; }
    QString status() const { return m_device.status; }
    QVariant expiresAt() const { return optionalToVariant(m_device.expiresAt); }
    QVariant lastSeenAt() const { return optionalToVariant(m_device.lastSeenAt); }
    bool isCurrent() const { return m_device.isCurrent; }

    const ClientDeviceItem& record() const { return m_device; }
    friend bool operator==(const QmlDevice&, const QmlDevice&) = default;

private:
    ClientDeviceItem m_device{};
};

// One offer of a plan. amount and discountPercent leave as doubles, while cycleMonths is clamped
// into int's range.
class QmlPlanOffer {
    Q_GADGET
    QML_VALUE_TYPE(planOffer)
    QML_UNCREATABLE("read from vm.plans")
    Q_PROPERTY(QString mode READ mode CONSTANT)
    Q_PROPERTY(double amount READ amount CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(int cycleMonths READ cycleMonths CONSTANT)
    Q_PROPERTY(double discountPercent READ discountPercent CONSTANT)

public:
    QmlPlanOffer() = default;
    explicit QmlPlanOffer(ClientPlanOffer offer) : m_offer(std::move(offer)) {}
    QString mode() const { return m_offer.mode; }
    double amount() const { return double(m_offer.amount); }
    QString title() const { return m_offer.title; }
    int cycleMonths() const { return clampToInt(m_offer.cycleMonths); }
    double discountPercent() const { return double(m_offer.discountPercent); }
    friend bool operator==(const QmlPlanOffer&, const QmlPlanOffer&) = default;

private:
    ClientPlanOffer m_offer{};
};

// A plan together with its current offer and the offers a screen can choose from.
class QmlPlan {
    Q_GADGET
    QML_VALUE_TYPE(planItem)
    QML_UNCREATABLE("read from vm.plans")
    Q_PROPERTY(QString code READ code CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(double priceRub READ priceRub CONSTANT)
    Q_PROPERTY(double deviceCap READ deviceCap CONSTANT)
    Q_PROPERTY(QStringList features READ features CONSTANT)
    Q_PROPERTY(QmlPlanOffer offer READ offer CONSTANT)
    Q_PROPERTY(QVariantList offerOptions READ offerOptions CONSTANT)

public:
    QmlPlan() = default;
    explicit QmlPlan(ClientPlanItem plan) : m_plan(std::move(plan)) {}
    QString code() const { return m_plan.code; }
    QString label() const { return m_plan.label; }
    QString tagline() const { return m_plan.tagline; }
    double priceRub() const { return double(m_plan.priceRub); }
    double deviceCap() const { return double(m_plan.deviceCap); }
    QStringList features() const { return m_plan.features; }
    // Builds a fresh offer wrapper from the plan's offer record on each read.
    QmlPlanOffer offer() const { return QmlPlanOffer(m_plan.offer); }
    // Defined in the source file because toVariantList, which it needs, is declared only after
    // this class.
    QVariantList offerOptions() const;

    const ClientPlanItem& record() const { return m_plan; }
    friend bool operator==(const QmlPlan&, const QmlPlan&) = default;

private:
    ClientPlanItem m_plan{};
};

// A list of records as QML reads it: an array of value types.
template<class Gadget, class Record>
QVariantList toVariantList(const QList<Record>& records)
{
    // Order is kept, and an empty input yields an empty array. Gadget must be constructible from
    // Record, as each explicit constructor above is; e.g. toVariantList<QmlDevice>(devices) gives
    // one deviceItem per device.
    QVariantList list;
    // Reserving once means the appends below never reallocate.
    list.reserve(records.size());
    for (const Record& record : records)
        list.append(QVariant::fromValue(Gadget(record)));
    return list;
}
