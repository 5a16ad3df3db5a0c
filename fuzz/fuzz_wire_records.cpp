// Feeds arbitrary bytes to the reader of every backend reply record. A reply
// either fails with JsonDecodingError or reads; a record that reads must write
// a form that reads back to an equal record and writes the same bytes again.
//
// Each input is tried as it is and, to reach deep into the records, spliced
// into the complete form of one reply: the first four bytes pick the reply,
// the place and how many of its bytes the rest of the input replaces.

#include "AccountModels.h"
#include "SessionModels.h"

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

const QByteArray kSeeds[] = {
    R"({"ok":true,"options":[{"country":"nl","protocols":["wg","awg"]}],"config":{"ok":false,"ini":"[Interface]\n",)"
    R"("error":"config_failed"},"error":"x","peer_stats":{"ok":true,"error":"e","rx_bytes":1,"tx_bytes":2,)"
    R"("last_handshake_time_sec":3}})",
    R"({"ok":true,"session":{"device_code":"dc-1"},"error":"e"})",
    R"({"ok":true,"user":{"id":1,"username":"u","balance":3,"tg_id":2,"first_name":"F","client_auth_key":"k",)"
    R"("plan_code":"pro","plan_expires_at":"2027-01-01","plan_device_cap":5,"auth_methods":[{"provider":"email",)"
    R"("identity_id":11,"email_masked":"a***@b.c"}],"primary_auth_method":"email","email_masked":"m***@x.y"},)"
    R"("error":"e","client_auth_key":"outer"})",
    R"({"ok":true,"user":{"id":7,"plan_code":"trial","plan_expires_at":"2027-02-02","plan_device_cap":1,)"
    R"("trial_granted":4},"error":"e","client_auth_key":"guest-key"})",
    R"({"ok":true,"balance":100,"error":"e","referral_balance":5,"referral_code":123456,"plan_code":"pro",)"
    R"("plan_expires_at":"2027-03-03","subscription_days_left":30,"device_cap":6,"used_devices":2,"free_devices":4,)"
    R"("current_device_code":"dc-1","can_force_free":true})",
    R"({"ok":true,"devices":[{"name":"Laptop","active":true,"status":"active","device_code":"dc-1",)"
    R"("expires_at":"2027-04-04","last_seen_at":"2026-12-01","is_current":false}],"error":"e","current_device_code":"d"})",
    R"({"ok":true,"plans":[{"code":"pro","label":"Pro","tagline":"Fast","features":["a","b"],"offer":{"mode":"upgrade",)"
    R"("amount":250,"title":"1 month","preserve_expiry":true,"cycle_months":1,"cycle_days":30,"discount_percent":0},)"
    R"("price_rub":300,"device_cap":5,"offer_options":[]}],"error":"e"})",
    R"({"ok":true,"applied":false,"error":"e","payment_id":12,"pay_url":"https://pay.example/p?id=12"})",
    R"({"ok":true,"status":"paid","applied":true,"error":"e","payment_id":12})",
};

template<class T>
void readAndRoundTrip(const QByteArray& bytes)
{
    std::optional<T> read;
    try {
        read = decodeJson<T>(bytes);
    } catch (const JsonDecodingError&) {
        return;
    }
    // Anything thrown from here on escapes and is reported as a crash.
    const QByteArray written = encodeJson(*read);
    const T again = decodeJson<T>(written);
    if constexpr (std::equality_comparable<T>) {
        if (!(again == *read))
            std::abort();
    }
    if (encodeJson(again) != written)
        std::abort();
}

void readAsEveryRecord(const QByteArray& bytes)
{
    readAndRoundTrip<ClientSessionEnvelope>(bytes);
    readAndRoundTrip<ClientOption>(bytes);
    readAndRoundTrip<ClientConfigResponse>(bytes);
    readAndRoundTrip<PeerStatsResponse>(bytes);
    readAndRoundTrip<ClientStartResponse>(bytes);
    readAndRoundTrip<ClientSession>(bytes);
    readAndRoundTrip<AuthEnvelope>(bytes);
    readAndRoundTrip<AuthUser>(bytes);
    readAndRoundTrip<AuthMethodItem>(bytes);
    readAndRoundTrip<ClientBootstrapResponse>(bytes);
    readAndRoundTrip<ClientBootstrapUser>(bytes);
    readAndRoundTrip<ClientAccountSummaryResponse>(bytes);
    readAndRoundTrip<ClientDevicesResponse>(bytes);
    readAndRoundTrip<ClientDeviceItem>(bytes);
    readAndRoundTrip<ClientActionResponse>(bytes);
    readAndRoundTrip<ClientPlansResponse>(bytes);
    readAndRoundTrip<ClientPlanItem>(bytes);
    readAndRoundTrip<ClientPlanOffer>(bytes);
    readAndRoundTrip<ClientPlanCheckoutResponse>(bytes);
    readAndRoundTrip<ClientPaymentStatusResponse>(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    readAsEveryRecord(input);
    if (size >= 4) {
        const QByteArray& seed = kSeeds[data[0] % std::size(kSeeds)];
        const qsizetype at = ((data[1] << 8) | data[2]) % (seed.size() + 1);
        const qsizetype replacedCount = data[3] % 16;
        readAsEveryRecord(seed.left(at) + input.mid(4) + seed.mid(at + replacedCount));
    }
    return 0;
}
