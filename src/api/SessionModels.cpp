/*
 * Reads and writes each backend reply record through one table of key-to-member bindings per
 * record type, so the fromJson and writeJson of a type always agree on which keys exist and how
 * they are spelt. A nested record or list, such as "config", "session", "user" or "auth_methods",
 * has its own table here, so a change to that type's table changes every reply that holds it. The
 * order of keys in a table need not match the order of members in the struct; the JSON follows the
 * table.
 */
#include "SessionModels.h"

// Each list below is a record's JSON form in key order: reading looks the keys
// up in this order and writing emits them in it.
namespace {

// The "country" value is also what ClientOption::id() returns.
const auto optionFields = std::tuple(
    jsonField(u"country", &ClientOption::country),
    jsonField(u"protocols", &ClientOption::protocols));

const auto configFields = std::tuple(
    jsonField(u"ok", &ClientConfigResponse::ok),
    jsonField(u"ini", &ClientConfigResponse::ini),
    jsonField(u"error", &ClientConfigResponse::error));

// The wire names are snake_case while the members are camelCase, and "error" comes second here
// though it is the last member, so written JSON puts it before the counters.
const auto peerStatsFields = std::tuple(
    jsonField(u"ok", &PeerStatsResponse::ok),
    jsonField(u"error", &PeerStatsResponse::error),
    jsonField(u"rx_bytes", &PeerStatsResponse::rxBytes),
    jsonField(u"tx_bytes", &PeerStatsResponse::txBytes),
    jsonField(u"last_handshake_time_sec", &PeerStatsResponse::lastHandshakeTimeSec));

// "options" is the one list in these tables bound by jsonBoundedList with kMaxOptions; an
// unbounded jsonField would keep every entry of a list that may be very long.
const auto sessionEnvelopeFields = std::tuple(
    jsonField(u"ok", &ClientSessionEnvelope::ok),
    jsonBoundedList(u"options", &ClientSessionEnvelope::options, ClientSessionEnvelope::kMaxOptions),
    jsonField(u"config", &ClientSessionEnvelope::config),
    jsonField(u"error", &ClientSessionEnvelope::error),
    jsonField(u"peer_stats", &ClientSessionEnvelope::peerStats));

// A session record has just the one key, "device_code".
const auto sessionFields = std::tuple(
    jsonField(u"device_code", &ClientSession::deviceCode));

const auto startFields = std::tuple(
    jsonField(u"ok", &ClientStartResponse::ok),
    jsonField(u"session", &ClientStartResponse::session),
    jsonField(u"error", &ClientStartResponse::error));

// "identity_id" is listed after "provider" though identityID is the struct's first member, so it
// is written second.
const auto authMethodFields = std::tuple(
    jsonField(u"provider", &AuthMethodItem::provider),
    jsonField(u"identity_id", &AuthMethodItem::identityID),
    jsonField(u"email_masked", &AuthMethodItem::emailMasked));

// "auth_methods" holds AuthMethodItem records, the type whose table is authMethodFields;
// "client_auth_key" here is the copy inside the user, distinct from the envelope's top-level key.
const auto authUserFields = std::tuple(
    jsonField(u"id", &AuthUser::id),
    jsonField(u"username", &AuthUser::username),
    jsonField(u"balance", &AuthUser::balance),
    jsonField(u"tg_id", &AuthUser::tgID),
    jsonField(u"first_name", &AuthUser::firstName),
    jsonField(u"client_auth_key", &AuthUser::clientAuthKey),
    jsonField(u"plan_code", &AuthUser::planCode),
    jsonField(u"plan_expires_at", &AuthUser::planExpiresAt),
    jsonField(u"plan_device_cap", &AuthUser::planDeviceCap),
    jsonField(u"auth_methods", &AuthUser::authMethods),
    jsonField(u"primary_auth_method", &AuthUser::primaryAuthMethod),
    jsonField(u"email_masked", &AuthUser::emailMasked));

// "client_auth_key" appears both here and inside "user" through authUserFields, and the two are
// read into separate members.
const auto authEnvelopeFields = std::tuple(
    jsonField(u"ok", &AuthEnvelope::ok),
    jsonField(u"user", &AuthEnvelope::user),
    jsonField(u"error", &AuthEnvelope::error),
    jsonField(u"client_auth_key", &AuthEnvelope::clientAuthKey));

const auto bootstrapUserFields = std::tuple(
    jsonField(u"id", &ClientBootstrapUser::id),
    jsonField(u"plan_code", &ClientBootstrapUser::planCode),
    jsonField(u"plan_expires_at", &ClientBootstrapUser::planExpiresAt),
    jsonField(u"plan_device_cap", &ClientBootstrapUser::planDeviceCap),
    jsonField(u"trial_granted", &ClientBootstrapUser::trialGranted));

// Same four keys as authEnvelopeFields, but "user" binds to a ClientBootstrapUser, the type whose
// table is bootstrapUserFields.
const auto bootstrapFields = std::tuple(
    jsonField(u"ok", &ClientBootstrapResponse::ok),
    jsonField(u"user", &ClientBootstrapResponse::user),
    jsonField(u"error", &ClientBootstrapResponse::error),
    jsonField(u"client_auth_key", &ClientBootstrapResponse::clientAuthKey));

} // namespace

// Every fromJson below hands the caller's path on to readJsonRecord unchanged, together with the
// one table of its type.
ClientOption ClientOption::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, optionFields);
}

// Uses the same table as fromJson, so a key added to the table is both read and written.
void ClientOption::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, optionFields);
}

ClientConfigResponse ClientConfigResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, configFields);
}

void ClientConfigResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, configFields);
}

PeerStatsResponse PeerStatsResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, peerStatsFields);
}

void PeerStatsResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, peerStatsFields);
}

ClientSessionEnvelope ClientSessionEnvelope::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, sessionEnvelopeFields);
}

void ClientSessionEnvelope::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, sessionEnvelopeFields);
}

ClientSession ClientSession::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, sessionFields);
}

void ClientSession::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, sessionFields);
}

ClientStartResponse ClientStartResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, startFields);
}

void ClientStartResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, startFields);
}

AuthMethodItem AuthMethodItem::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, authMethodFields);
}

void AuthMethodItem::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, authMethodFields);
}

AuthUser AuthUser::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, authUserFields);
}

void AuthUser::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, authUserFields);
}

AuthEnvelope AuthEnvelope::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, authEnvelopeFields);
}

void AuthEnvelope::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, authEnvelopeFields);
}

ClientBootstrapUser ClientBootstrapUser::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, bootstrapUserFields);
}

void ClientBootstrapUser::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, bootstrapUserFields);
}

ClientBootstrapResponse ClientBootstrapResponse::fromJson(const QJsonValue& value, const QStringList& path)
{
    return readJsonRecord(value, path, bootstrapFields);
}

void ClientBootstrapResponse::writeJson(JsonWriter& writer) const
{
    writeJsonRecord(writer, *this, bootstrapFields);
}
