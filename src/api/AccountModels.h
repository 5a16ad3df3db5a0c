#pragma once

#include "Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Backend replies about the account, its devices, the plans on sale and
// payments. Plain values read and written by the strict rule of Json.h; fields
// keep the order in which records are made, fromJson/writeJson follow each
// record's JSON key order. Times stay texts as the backend writes them.

// The account summary for this device.
struct ClientAccountSummaryResponse {
    bool ok;
    qint64 balance;
    std::optional<qint64> referralBalance;
    std::optional<qint64> referralCode;
    std::optional<QString> planCode;
    std::optional<QString> planExpiresAt;
    std::optional<qint64> subscriptionDaysLeft;
    qint64 deviceCap;
    qint64 usedDevices;
    qint64 freeDevices;
    std::optional<QString> currentDeviceCode;
    bool canForceFree;
    std::optional<QString> error;

    static ClientAccountSummaryResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientAccountSummaryResponse&, const ClientAccountSummaryResponse&) = default;
};

// One device (key) of the account; its identity is the device code.
struct ClientDeviceItem {
    QString deviceCode;
    QString name;
    bool active;
    QString status;
    std::optional<QString> expiresAt;
    std::optional<QString> lastSeenAt;
    bool isCurrent;

    QString id() const { return deviceCode; }

    static ClientDeviceItem fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientDeviceItem&, const ClientDeviceItem&) = default;
};

// The account's devices in the backend's order, the first kMaxDevices of them.
struct ClientDevicesResponse {
    static constexpr qsizetype kMaxDevices = 500;

    bool ok;
    std::optional<QString> currentDeviceCode;
    QList<ClientDeviceItem> devices;
    std::optional<QString> error;

    static ClientDevicesResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientDevicesResponse&, const ClientDevicesResponse&) = default;
};

// Outcome of a device action such as a rename.
struct ClientActionResponse {
    bool ok;
    std::optional<QString> error;

    static ClientActionResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientActionResponse&, const ClientActionResponse&) = default;
};

// The price of a plan for one billing cycle.
struct ClientPlanOffer {
    QString mode;
    qint64 amount;
    bool preserveExpiry;
    QString title;
    qint64 cycleMonths;
    qint64 cycleDays;
    qint64 discountPercent;

    static ClientPlanOffer fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientPlanOffer&, const ClientPlanOffer&) = default;
};

// One plan on sale; its identity is the plan code. It keeps its first
// kMaxFeatures features and kMaxOfferOptions offers.
struct ClientPlanItem {
    static constexpr qsizetype kMaxFeatures = 50;
    static constexpr qsizetype kMaxOfferOptions = 50;

    QString code;
    QString label;
    QString tagline;
    qint64 priceRub;
    qint64 deviceCap;
    QStringList features;
    ClientPlanOffer offer;
    QList<ClientPlanOffer> offerOptions;

    QString id() const { return code; }

    static ClientPlanItem fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientPlanItem&, const ClientPlanItem&) = default;
};

// The plans on sale in the backend's order, the first kMaxPlans of them.
struct ClientPlansResponse {
    static constexpr qsizetype kMaxPlans = 100;

    bool ok;
    QList<ClientPlanItem> plans;
    std::optional<QString> error;

    static ClientPlansResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientPlansResponse&, const ClientPlansResponse&) = default;
};

// Outcome of starting the purchase of a plan: a payment page to open, or a
// change that was applied at once.
struct ClientPlanCheckoutResponse {
    bool ok;
    std::optional<qint64> paymentID;
    std::optional<QString> payURL;
    std::optional<bool> applied;
    std::optional<QString> error;

    static ClientPlanCheckoutResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientPlanCheckoutResponse&, const ClientPlanCheckoutResponse&) = default;
};

// The state of one payment.
struct ClientPaymentStatusResponse {
    bool ok;
    std::optional<QString> status;
    std::optional<qint64> paymentID;
    std::optional<bool> applied;
    std::optional<QString> error;

    static ClientPaymentStatusResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientPaymentStatusResponse&, const ClientPaymentStatusResponse&) = default;
};
