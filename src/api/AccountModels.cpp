/*
 * Binds each account, device, plan and payment record to its JSON keys through one field table per
 * record, and both directions of a record go through that same table. fromJson hands the value,
 * the key path and the table to readJsonRecord, and writeJson hands the writer, the record and the
 * table to writeJsonRecord. Because reading and writing share a table, a key added or renamed
 * there changes both at once and they stay in step.
 */
#include "AccountModels.h"

// Each list below is a record's JSON form in key order: reading looks the keys
// up in this order and writing emits them in it.
namespace {

// The JSON order differs from the struct's: error comes right after balance here but is the last
// member, so written output follows this table, not the declaration.
const auto accountSummaryFields = std::tuple(
    jsonField(u"ok", &ClientAccountSummaryResponse::ok),
    jsonField(u"balance", &ClientAccountSummaryResponse::balance),
    jsonField(u"error", &ClientAccountSummaryResponse::error),
    jsonField(u"referral_balance", &ClientAccountSummaryResponse::referralBalance),
    jsonField(u"referral_code", &ClientAccountSummaryResponse::referralCode),
    jsonField(u"plan_code", &ClientAccountSummaryResponse::planCode),
    jsonField(u"plan_expires_at", &ClientAccountSummaryResponse::planExpiresAt),
    jsonField(u"subscription_days_left", &ClientAccountSummaryResponse::subscriptionDaysLeft),
    jsonField(u"device_cap", &ClientAccountSummaryResponse::deviceCap),
    jsonField(u"used_devices", &ClientAccountSummaryResponse::usedDevices),
    jsonField(u"free_devices", &ClientAccountSummaryResponse::freeDevices),
    jsonField(u"current_device_code", &ClientAccountSummaryResponse::currentDeviceCode),
    jsonField(u"can_force_free", &ClientAccountSummaryResponse::canForceFree));

// device_code is fourth in JSON even though deviceCode is the struct's first member and the value
// id() returns.
const auto deviceItemFields = std::tuple(
    jsonField(u"name", &ClientDeviceItem::name),
    jsonField(u"active", &ClientDeviceItem::active),
    jsonField(u"status", &ClientDeviceItem::status),
    jsonField(u"device_code", &ClientDeviceItem::deviceCode),
    jsonField(u"expires_at", &ClientDeviceItem::expiresAt),
    jsonField(u"last_seen_at", &ClientDeviceItem::lastSeenAt),
    jsonField(u"is_current", &ClientDeviceItem::isCurrent));

// The devices list is read through jsonBoundedList with kMaxDevices (500) as its bound, unlike the
// plain jsonField entries around it.
const auto devicesFields = std::tuple(
    jsonField(u"ok", &ClientDevicesResponse::ok),
    jsonBoundedList(u"devices", &ClientDevicesResponse::devices, ClientDevicesResponse::kMaxDevices),
    jsonField(u"error", &ClientDevicesResponse::error),
    jsonField(u"current_device_code", &ClientDevicesResponse::currentDeviceCode));

// The smallest record, ok plus an optional error text, used for replies that carry no other
// payload.
const auto actionFields = std::tuple(
    jsonField(u"ok", &ClientActionResponse::ok),
    jsonField(u"error", &ClientActionResponse::error));

// None of these members is optional, and title is read after amount although the struct declares
// preserveExpiry before title.
const auto planOfferFields = std::tuple(
    jsonField(u"mode", &ClientPlanOffer::mode),
    jsonField(u"amount", &ClientPlanOffer::amount),
    jsonField(u"title", &ClientPlanOffer::title),
    jsonField(u"preserve_expiry", &ClientPlanOffer::preserveExpiry),
    jsonField(u"cycle_months", &ClientPlanOffer::cycleMonths),
    jsonField(u"cycle_days", &ClientPlanOffer::cycleDays),
    jsonField(u"discount_percent", &ClientPlanOffer::discountPercent));

// offer is one nested ClientPlanOffer while offer_options is a list of them bounded by
// kMaxOfferOptions (50), and features is bounded by kMaxFeatures (50).
const auto planItemFields = std::tuple(
    jsonField(u"code", &ClientPlanItem::code),
    jsonField(u"label", &ClientPlanItem::label),
    jsonField(u"tagline", &ClientPlanItem::tagline),
    jsonBoundedList(u"features", &ClientPlanItem::features, ClientPlanItem::kMaxFeatures),
    jsonField(u"offer", &ClientPlanItem::offer),
    jsonField(u"price_rub", &ClientPlanItem::priceRub),
    jsonField(u"device_cap", &ClientPlanItem::deviceCap),
    jsonBoundedList(u"offer_options", &ClientPlanItem::offerOptions, ClientPlanItem::kMaxOfferOptions));

// plans is bounded by kMaxPlans (100) and each plan carries its own bounds, so one reply holds at
// most 100 plans of at most 50 features and 50 offer options each.
const auto plansFields = std::tuple(
    jsonField(u"ok", &ClientPlansResponse::ok),
    jsonBoundedList(u"plans", &ClientPlansResponse::plans, ClientPlansResponse::kMaxPlans),
    jsonField(u"error", &ClientPlansResponse::error));

// payment_id, pay_url and applied map to optional members, so one table serves both outcomes, a
// payment page to open or a change applied at once.
const auto checkoutFields = std::tuple(
    jsonField(u"ok", &ClientPlanCheckoutResponse::ok),
    jsonField(u"applied", &ClientPlanCheckoutResponse::applied),
    jsonField(u"error", &ClientPlanCheckoutResponse::error),
    jsonField(u"payment_id", &ClientPlanCheckoutResponse::paymentID),
    jsonField(u"pay_url", &ClientPlanCheckoutResponse::payURL));

// Shares ok, applied, error and payment_id with the checkout table but adds status and has no
// pay_url; payment_id comes last here.
const auto paymentStatusFields = std::tuple(
    jsonField(u"ok", &ClientPaymentStatusResponse::ok),
    jsonField(u"status", &ClientPaymentStatusResponse::status),
    jsonField(u"applied", &ClientPaymentStatusResponse::applied),
    jsonField(u"error", &ClientPaymentStatusResponse::error),
    jsonField(u"payment_id", &ClientPaymentStatusResponse::paymentID));

} // namespace

// Each fromJson below is this same one-line call with its own table; path passes through unchanged
// and defaults to empty for a top-level value.
ClientAccountSummaryResponse ClientAccountSummaryResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, accountSummaryFields);
}

// Each writeJson likewise emits *this through the very table its fromJson reads with, so a written
// record uses the keys it is read back by.
void ClientAccountSummaryResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, accountSummaryFields);
}

ClientDeviceItem ClientDeviceItem::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, deviceItemFields);
}

void ClientDeviceItem::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, deviceItemFields);
}

ClientDevicesResponse ClientDevicesResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, devicesFields);
}

void ClientDevicesResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, devicesFields);
}

ClientActionResponse ClientActionResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, actionFields);
}

void ClientActionResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, actionFields);
}

ClientPlanOffer ClientPlanOffer::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, planOfferFields);
}

void ClientPlanOffer::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, planOfferFields);
}

ClientPlanItem ClientPlanItem::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, planItemFields);
}

void ClientPlanItem::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, planItemFields);
}

ClientPlansResponse ClientPlansResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, plansFields);
}

void ClientPlansResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, plansFields);
}

ClientPlanCheckoutResponse ClientPlanCheckoutResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, checkoutFields);
}

void ClientPlanCheckoutResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, checkoutFields);
}

ClientPaymentStatusResponse ClientPaymentStatusResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, paymentStatusFields);
}

void ClientPaymentStatusResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, paymentStatusFields);
}
