/*
 * Tests the JSON reading and writing of the client's wire records: sessions, sign-in, provider
 * figures, account, devices, plans and payments. Complete sample replies built from nested
 * constants must decode to the expected records and re-encode to the very same bytes, which also
 * fixes the key order of writing. A data table of good and bad replies, run through a table of
 * decoders keyed by record name, checks which keys are required and the error kind and coding path
 * of each failure. Further tests pin down the fields the client reads, how absent optionals are
 * written, equality and id(), and how long lists are cut to a bound with one log line.
 */
#include "AccountModels.h"
#include "SessionModels.h"

#include <QTest>

#include <concepts>
#include <functional>
#include <limits>

namespace {

using Kind = JsonDecodingError::Kind;

// Every record in a complete form: all keys present, in key order, with
// values that differ from field to field so a swapped key shows.
const QByteArray kPeerStats = R"({"ok":true,"error":"e","rx_bytes":1,"tx_bytes":2,"last_handshake_time_sec":3})";
const QByteArray kOption = R"({"country":"nl","protocols":["wg","awg"]})";
// In the raw string the \n is the JSON escape, which decodes to a real line break and so matches
// the record's ini in completeRecords; writing must turn it back into the escape for the bytes to
// compare equal.
const QByteArray kConfig = R"({"ok":false,"ini":"[Interface]\nAddress = 10.0.0.2/32","error":"config_failed"})";
// Composite constants embed the smaller ones verbatim, so checking an outer record also repeats
// the inner records' byte form, and replaced() can find an inner record's text inside an outer
// one.
const QByteArray kEnvelope = R"({"ok":true,"options":[)" + kOption + R"(],"config":)" + kConfig
    + R"(,"error":"x","peer_stats":)" + kPeerStats + "}";
const QByteArray kSession = R"({"device_code":"dc-1"})";
const QByteArray kStart = R"({"ok":true,"session":)" + kSession + R"(,"error":"e"})";
const QByteArray kMethod = R"({"provider":"email","identity_id":11,"email_masked":"a***@b.c"})";
// The user's own client_auth_key is "inner" while the envelope's is "outer", so
// fieldsTheClientUses can tell which of the two a field holds.
const QByteArray kAuthUser = R"({"id":1,"username":"u","balance":3,"tg_id":2,"first_name":"F","client_auth_key":"inner",)"
                             R"("plan_code":"pro","plan_expires_at":"2027-01-01T00:00:00Z","plan_device_cap":5,"auth_methods":[)"
    + kMethod + R"(],"primary_auth_method":"email","email_masked":"m***@x.y"})";
const QByteArray kAuth = R"({"ok":true,"user":)" + kAuthUser + R"(,"error":"e","client_auth_key":"outer"})";
const QByteArray kBootUser = R"({"id":7,"plan_code":"trial","plan_expires_at":"2027-02-02","plan_device_cap":1,"trial_granted":4})";
const QByteArray kBoot = R"({"ok":true,"user":)" + kBootUser + R"(,"error":"e","client_auth_key":"guest-key"})";

// referral_code is a number here; readingRule checks that its text form is a type mismatch and
// that null is allowed.
const QByteArray kSummary = R"({"ok":true,"balance":100,"error":"e","referral_balance":5,"referral_code":123456,)"
                            R"("plan_code":"pro","plan_expires_at":"2027-03-03","subscription_days_left":30,"device_cap":6,)"
                            R"("used_devices":2,"free_devices":4,"current_device_code":"dc-1","can_force_free":true})";
const QByteArray kDevice = R"({"name":"Laptop","active":true,"status":"active","device_code":"dc-1",)"
                           R"("expires_at":"2027-04-04","last_seen_at":"2026-12-01","is_current":false})";
const QByteArray kDevices = R"({"ok":true,"devices":[)" + kDevice + R"(],"error":"e","current_device_code":"dc-2"})";
const QByteArray kAction = R"({"ok":false,"error":"rename_failed"})";
const QByteArray kOffer = R"({"mode":"upgrade","amount":250,"title":"1 month","preserve_expiry":true,)"
                          R"("cycle_months":1,"cycle_days":30,"discount_percent":0})";
const QByteArray kYearOffer = R"({"mode":"buy","amount":2400,"title":"12 months","preserve_expiry":false,)"
                              R"("cycle_months":12,"cycle_days":365,"discount_percent":20})";
// offer_options lists the year offer first, then kOffer; completeRecords builds the plan in the
// same order, and readingRule's "offer without title" row relies on the year offer sitting at [0].
const QByteArray kPlan = R"({"code":"pro","label":"Pro","tagline":"Fast","features":["a","b","c","d"],"offer":)" + kOffer
    + R"(,"price_rub":300,"device_cap":5,"offer_options":[)" + kYearOffer + "," + kOffer + "]}";
const QByteArray kPlans = R"({"ok":true,"plans":[)" + kPlan + R"(],"error":"e"})";
const QByteArray kCheckout = R"({"ok":true,"applied":false,"error":"e","payment_id":12,"pay_url":"https://pay.example/p?id=12"})";
const QByteArray kPayment = R"({"ok":true,"status":"paid","applied":true,"error":"e","payment_id":12})";

// Reads json as T and checks that writing gives the same bytes back.
template<class T>
void checkComplete(const QByteArray& json, const T& expected)
{
    // Declared outside the try so it can be used after it. QFAIL returns from this helper, so
    // *read below is reached only after a successful decode.
    std::optional<T> read;
    try {
        read = decodeJson<T>(json);
    } catch (const JsonDecodingError& error) {
        QFAIL(qPrintable(error.description()));
    }
    const T& decoded = *read;
    // Records without operator== are checked through their bytes alone.
    if constexpr (std::equality_comparable<T>)
        QVERIFY(decoded == expected);
    // Comparing the bytes of both the decoded and the hand-built record with the input checks key
    // order, and that no field is lost or renamed in either direction.
    QCOMPARE(encodeJson(decoded), json);
    QCOMPARE(encodeJson(expected), json);
}

// Reads json as T; on success the written form must read back to an equal record.
template<class T>
void readAndRoundTrip(const QByteArray& json)
{
    // Throws JsonDecodingError on a bad reply; readingRule catches it and checks its kind and
    // path.
    const T decoded = decodeJson<T>(json);
    const QByteArray written = encodeJson(decoded);
    // Reading the written form again shows that writing keeps everything the reader needs,
    // including optionals left out.
    const T again = decodeJson<T>(written);
    if constexpr (std::equality_comparable<T>)
        QVERIFY(again == decoded);
    QCOMPARE(encodeJson(again), written);
}

// Maps the record names used in readingRule's rows to a reader of that type. The table is built
// once, on the first call, as a function-local static.
const QHash<QString, std::function<void(const QByteArray&)>>& readers()
{
    static const QHash<QString, std::function<void(const QByteArray&)>> table{
        {"envelope", readAndRoundTrip<ClientSessionEnvelope>},
        {"peer", readAndRoundTrip<PeerStatsResponse>},
        {"start", readAndRoundTrip<ClientStartResponse>},
        {"auth", readAndRoundTrip<AuthEnvelope>},
        {"bootstrap", readAndRoundTrip<ClientBootstrapResponse>},
        {"summary", readAndRoundTrip<ClientAccountSummaryResponse>},
        {"devices", readAndRoundTrip<ClientDevicesResponse>},
        {"action", readAndRoundTrip<ClientActionResponse>},
        {"plans", readAndRoundTrip<ClientPlansResponse>},
        {"checkout", readAndRoundTrip<ClientPlanCheckoutResponse>},
        {"payment", readAndRoundTrip<ClientPaymentStatusResponse>},
    };
    return table;
}

// `count` copies of one element as a JSON array.
QByteArray repeated(const QByteArray& element, qsizetype count)
{
    // With count zero this gives "[]".
    QByteArrayList elements(count, element);
    return '[' + elements.join(',') + ']';
}

// The messages of the JSON reader's log while it lives.
class JsonLog {
public:
    // Clearing the shared lines first means each JsonLog sees only messages logged after it was
    // made. The previous handler is kept so the destructor can put it back.
    JsonLog() { s_lines.clear(); m_previous = qInstallMessageHandler(collect); }
    ~JsonLog() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // Only messages in the reader's own category are kept; all others are dropped here rather
        // than passed on to the previous handler.
        if (QLatin1String(context.category) == QLatin1String("kelo.json"))
            s_lines.append(message);
    }
    // Static because a message handler is a plain function pointer with no object to reach, so
    // only one JsonLog should live at a time.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray replaced(QByteArray json, const QByteArray& from, const QByteArray& to)
{
    // In debug builds this asserts the text is present, so a row cannot silently test an unchanged
    // reply. QByteArray::replace changes every occurrence, not just the first.
    Q_ASSERT(json.contains(from));
    return json.replace(from, to);
}

} // namespace

// Lets Kind serve as a data column and in QFETCH.
Q_DECLARE_METATYPE(JsonDecodingError::Kind)

class WireModelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completeRecords();
    void readingRule_data();
    void readingRule();
    void fieldsTheClientUses();
    void absentOptionalsAreLeftOut();
    void equalityAndIdentity();
    void listsAreBounded_data();
    void listsAreBounded();
};

void WireModelsTest::completeRecords()
{
    // Designated initializers must follow the members' declaration order, which here puts error
    // last while kPeerStats has it second, so the written key order does not come from member
    // order.
    const PeerStatsResponse peer{.ok = true, .rxBytes = 1, .txBytes = 2, .lastHandshakeTimeSec = 3, .error = "e"};
    const ClientOption option{.country = "nl", .protocols = {"wg", "awg"}};
    const ClientConfigResponse config{.ok = false, .ini = "[Interface]\nAddress = 10.0.0.2/32", .error = "config_failed"};
    checkComplete(kPeerStats, peer);
    checkComplete(kOption, option);
    checkComplete(kConfig, config);
    // options is an optional list, so it is given an explicit QList.
    checkComplete(kEnvelope, ClientSessionEnvelope{.ok = true, .options = QList{option}, .config = config,
                                                   .peerStats = peer, .error = "x"});
    checkComplete(kSession, ClientSession{.deviceCode = "dc-1"});
    // ClientSession is filled by position, its first member being the device code.
    checkComplete(kStart, ClientStartResponse{.ok = true, .session = ClientSession{"dc-1"}, .error = "e"});
    const AuthMethodItem method{.identityID = 11, .provider = "email", .emailMasked = "a***@b.c"};
    const AuthUser user{.id = 1, .tgID = 2, .firstName = "F", .username = "u", .balance = 3, .clientAuthKey = "inner",
                        .planCode = "pro", .planExpiresAt = "2027-01-01T00:00:00Z", .planDeviceCap = 5,
                        .authMethods = {method}, .primaryAuthMethod = "email", .emailMasked = "m***@x.y"};
    checkComplete(kMethod, method);
    checkComplete(kAuthUser, user);
    checkComplete(kAuth, AuthEnvelope{.ok = true, .user = user, .clientAuthKey = "outer", .error = "e"});
    const ClientBootstrapUser bootUser{.id = 7, .planCode = "trial", .planExpiresAt = "2027-02-02", .planDeviceCap = 1,
                                       .trialGranted = 4};
    checkComplete(kBootUser, bootUser);
    checkComplete(kBoot, ClientBootstrapResponse{.ok = true, .clientAuthKey = "guest-key", .user = bootUser, .error = "e"});

    checkComplete(kSummary, ClientAccountSummaryResponse{
                                .ok = true, .balance = 100, .referralBalance = 5, .referralCode = 123456, .planCode = "pro",
                                .planExpiresAt = "2027-03-03", .subscriptionDaysLeft = 30, .deviceCap = 6,
                                .usedDevices = 2, .freeDevices = 4, .currentDeviceCode = "dc-1", .canForceFree = true,
                                .error = "e"});
    const ClientDeviceItem device{.deviceCode = "dc-1", .name = "Laptop", .active = true, .status = "active",
                                  .expiresAt = "2027-04-04", .lastSeenAt = "2026-12-01", .isCurrent = false};
    checkComplete(kDevice, device);
    checkComplete(kDevices, ClientDevicesResponse{.ok = true, .currentDeviceCode = "dc-2", .devices = {device}, .error = "e"});
    checkComplete(kAction, ClientActionResponse{.ok = false, .error = "rename_failed"});
    const ClientPlanOffer offer{.mode = "upgrade", .amount = 250, .preserveExpiry = true, .title = "1 month",
                                .cycleMonths = 1, .cycleDays = 30, .discountPercent = 0};
    const ClientPlanOffer yearOffer{.mode = "buy", .amount = 2400, .preserveExpiry = false, .title = "12 months",
                                    .cycleMonths = 12, .cycleDays = 365, .discountPercent = 20};
    // offerOptions follows the order in kPlan, year offer first; equality and the written bytes
    // both depend on that order.
    const ClientPlanItem plan{.code = "pro", .label = "Pro", .tagline = "Fast", .priceRub = 300, .deviceCap = 5,
                              .features = {"a", "b", "c", "d"}, .offer = offer, .offerOptions = {yearOffer, offer}};
    checkComplete(kOffer, offer);
    checkComplete(kPlan, plan);
    checkComplete(kPlans, ClientPlansResponse{.ok = true, .plans = {plan}, .error = "e"});
    checkComplete(kCheckout, ClientPlanCheckoutResponse{.ok = true, .paymentID = 12, .payURL = "https://pay.example/p?id=12",
                                                        .applied = false, .error = "e"});
    checkComplete(kPayment, ClientPaymentStatusResponse{.ok = true, .status = "paid", .paymentID = 12, .applied = true,
                                                        .error = "e"});
}

void WireModelsTest::readingRule_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("path");

    // Good rows carry dataCorrupted and an empty path only to fill the columns; readingRule looks
    // at kind and path only when decoding throws.
    const auto good = [](const char* name, const char* record, const QByteArray& json) {
        QTest::newRow(name) << QString::fromLatin1(record) << json << true << Kind::dataCorrupted << QStringList();
    };
    const auto bad = [](const char* name, const char* record, const QByteArray& json, Kind kind, QStringList path) {
        QTest::newRow(name) << QString::fromLatin1(record) << json << false << kind << path;
    };

    // Every complete form reads.
    const std::pair<const char*, QByteArray> complete[] = {
        {"envelope", kEnvelope}, {"peer", kPeerStats}, {"start", kStart},     {"auth", kAuth},
        {"bootstrap", kBoot},    {"summary", kSummary}, {"devices", kDevices}, {"action", kAction},
        {"plans", kPlans},       {"checkout", kCheckout}, {"payment", kPayment}};
    for (const auto& [record, json] : complete)
        good(qPrintable(QStringLiteral("complete %1").arg(QLatin1String(record))), record, json);

    // Only "ok" is required at the top of these replies.
    const QByteArray okFalse = R"({"ok":false,"error":"invalid_credentials"})";
    // These records need only ok at the top. Summary, devices and plans require more, and their
    // bad rows name the first missing key the reader reports.
    for (const char* record : {"envelope", "start", "auth", "bootstrap", "action", "checkout", "payment"})
        good(qPrintable(QStringLiteral("ok false with error as %1").arg(QLatin1String(record))), record, okFalse);
    bad("ok false as summary", "summary", okFalse, Kind::keyNotFound, {"balance"});
    bad("ok false as devices", "devices", okFalse, Kind::keyNotFound, {"devices"});
    bad("ok false as plans", "plans", okFalse, Kind::keyNotFound, {"plans"});
    bad("no ok", "action", R"({"error":"x"})", Kind::keyNotFound, {"ok"});
    bad("ok as 1", "payment", R"({"ok":1})", Kind::typeMismatch, {"ok"});
    // A top-level array is a type mismatch at the root, with an empty path; an empty or HTML body
    // is not JSON at all and so counts as corrupted data.
    bad("top-level array", "action", "[]", Kind::typeMismatch, {});
    bad("empty body", "action", "", Kind::dataCorrupted, {});
    bad("html body", "devices", "<html>Bad Gateway</html>", Kind::dataCorrupted, {});

    // Sessions and sign-in.
    good("user null", "auth", R"({"ok":true,"user":null})");
    // The coding path lists the keys leading to the failure, here nested under user.
    bad("user without tg_id", "auth", replaced(kAuth, R"("tg_id":2,)", ""), Kind::keyNotFound, {"user", "tg_id"});
    bad("user without auth_methods", "auth", replaced(kAuth, R"("auth_methods":[)" + kMethod + "],", ""),
        Kind::keyNotFound, {"user", "auth_methods"});
    // Removing kMethod leaves "auth_methods":[], which reads.
    good("auth_methods empty", "auth", replaced(kAuth, kMethod, ""));
    // Array indices appear in the path as separate "[n]" entries.
    bad("method without provider", "auth", replaced(kAuth, R"("provider":"email",)", ""), Kind::keyNotFound,
        {"user", "auth_methods", "[0]", "provider"});
    bad("user as text", "bootstrap", R"({"ok":true,"user":"guest"})", Kind::typeMismatch, {"user"});
    bad("trial_granted as Boolean", "bootstrap", replaced(kBoot, R"("trial_granted":4)", R"("trial_granted":true)"),
        Kind::typeMismatch, {"user", "trial_granted"});
    good("options absent", "envelope", R"({"ok":true})");
    bad("option without protocols", "envelope", R"({"ok":true,"options":[{"country":"nl"}]})", Kind::keyNotFound,
        {"options", "[0]", "protocols"});
    // A required list given as null is valueNotFound, which differs from keyNotFound when the key
    // is absent.
    bad("protocols null", "envelope", R"({"ok":true,"options":[{"country":"nl","protocols":null}]})",
        Kind::valueNotFound, {"options", "[0]", "protocols"});
    good("protocols empty", "envelope", R"({"ok":true,"options":[{"country":"nl","protocols":[]}]})");
    good("config without ini", "envelope", R"({"ok":true,"config":{"ok":true}})");
    bad("ini as number", "envelope", R"({"ok":true,"config":{"ok":true,"ini":5}})", Kind::typeMismatch, {"config", "ini"});
    bad("peer_stats without rx_bytes in a country list", "envelope",
        R"({"ok":true,"options":[],"peer_stats":{"ok":true,"tx_bytes":1,"last_handshake_time_sec":0}})",
        Kind::keyNotFound, {"peer_stats", "rx_bytes"});
    good("empty device code", "start", R"({"ok":true,"session":{"device_code":""}})");
    // Keys are snake_case; the camel-case spelling counts as a missing key.
    bad("deviceCode spelling", "start", R"({"ok":true,"session":{"deviceCode":"dc"}})", Kind::keyNotFound,
        {"session", "device_code"});

    // Provider figures.
    const QByteArray counters = R"("rx_bytes":10,"tx_bytes":20,"last_handshake_time_sec":30)";
    bad("figures without ok", "peer", "{" + counters + "}", Kind::keyNotFound, {"ok"});
    good("figures with ok false", "peer", R"({"ok":false,)" + counters + "}");
    // A fraction in an integer field is corrupted data rather than a type mismatch.
    bad("rx_bytes fraction", "peer", replaced(kPeerStats, R"("rx_bytes":1)", R"("rx_bytes":1.5)"), Kind::dataCorrupted,
        {"rx_bytes"});
    bad("rx_bytes as text", "peer", replaced(kPeerStats, R"("rx_bytes":1)", R"("rx_bytes":"10")"), Kind::typeMismatch,
        {"rx_bytes"});
    // One more than the qint64 maximum; fieldsTheClientUses shows the maximum itself reads.
    bad("rx_bytes beyond range", "peer", replaced(kPeerStats, R"("rx_bytes":1)", R"("rx_bytes":9223372036854775808)"),
        Kind::dataCorrupted, {"rx_bytes"});
    // Unknown keys are ignored, including RX_BYTES, which differs only in case, and a negative
    // handshake time reads.
    good("unknown keys", "peer", R"({"ok":true,"peer":"abc","rx_bytes":1,"endpoint":{"a":[null]},)"
                                 R"("tx_bytes":2,"last_handshake_time_sec":-1,"RX_BYTES":"x"})");
    // Both error and rx_bytes are bad, and the path shows error is checked first.
    bad("error checked before counters", "peer", R"({"ok":true,"error":5,"rx_bytes":"x"})", Kind::typeMismatch, {"error"});
    bad("handshake null", "peer", replaced(kPeerStats, R"("last_handshake_time_sec":3)", R"("last_handshake_time_sec":null)"),
        Kind::valueNotFound, {"last_handshake_time_sec"});

    // Account, devices, plans, payments.
    good("devices empty", "devices", R"({"ok":true,"devices":[]})");
    bad("devices null", "devices", R"({"ok":true,"devices":null})", Kind::valueNotFound, {"devices"});
    bad("referral_code as digits text", "summary", replaced(kSummary, "123456", R"("123456")"), Kind::typeMismatch,
        {"referral_code"});
    good("referral_code null", "summary", replaced(kSummary, "123456", "null"));
    // The remaining required keys are absent too, yet the path names error, so the reader checks
    // error before them.
    bad("summary error checked before device_cap", "summary", R"({"ok":true,"balance":1,"error":5})", Kind::typeMismatch,
        {"error"});
    bad("is_current as 1", "devices", replaced(kDevices, R"("is_current":false)", R"("is_current":1)"), Kind::typeMismatch,
        {"devices", "[0]", "is_current"});
    good("device with extra key", "devices", replaced(kDevices, R"("name":"Laptop",)", R"("name":"Laptop","os":"linux",)"));
    bad("deviceCode instead of device_code", "devices", replaced(kDevices, R"("device_code")", R"("deviceCode")"),
        Kind::keyNotFound, {"devices", "[0]", "device_code"});
    // The empty second object fails at name, the first key the reader checks in a device, at index
    // [1].
    bad("second device bad", "devices", R"({"ok":true,"devices":[)" + kDevice + R"(,{}]})", Kind::keyNotFound,
        {"devices", "[1]", "name"});
    good("payment_id whole", "checkout", R"({"ok":true,"payment_id":12})");
    bad("payment_id fraction", "checkout", R"({"ok":true,"payment_id":12.5})", Kind::dataCorrupted, {"payment_id"});
    // A null optional reads as absent.
    good("applied null", "checkout", R"({"ok":true,"applied":null})");
    bad("applied as text", "payment", R"({"ok":true,"applied":"true"})", Kind::typeMismatch, {"applied"});
    // Removing both offers leaves an empty offer_options array, which reads.
    good("offer_options empty", "plans", replaced(kPlans, kYearOffer + "," + kOffer, ""));
    bad("plan without offer_options", "plans", replaced(kPlans, R"(,"offer_options":[)" + kYearOffer + "," + kOffer + "]", ""),
        Kind::keyNotFound, {"plans", "[0]", "offer_options"});
    // The title removed belongs to the year offer, which sits at [0] of offer_options.
    bad("offer without title", "plans", replaced(kPlans, R"("title":"12 months",)", ""), Kind::keyNotFound,
        {"plans", "[0]", "offer_options", "[0]", "title"});
    // The replaced feature is the fourth in the list, so its index is [3].
    bad("feature as number", "plans", replaced(kPlans, R"("c","d")", R"("c",4)"), Kind::typeMismatch,
        {"plans", "[0]", "features", "[3]"});
}

void WireModelsTest::readingRule()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(bool, reads);
    QFETCH(Kind, kind);
    QFETCH(QStringList, path);
    // Fails clearly on a misspelled record name; without this check, value() would return an empty
    // std::function, and calling it throws std::bad_function_call instead of JsonDecodingError.
    QVERIFY(readers().contains(record));
    try {
        readers().value(record)(json);
        // Reached only when nothing was thrown, so the row must expect a successful read.
        QVERIFY2(reads, "the reply was read");
    } catch (const JsonDecodingError& error) {
        // On an unexpected failure the message shows the reader's own description.
        QVERIFY2(!reads, qPrintable(error.description()));
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.codingPath(), path);
    }
}

void WireModelsTest::fieldsTheClientUses()
{
    const auto auth = decodeJson<AuthEnvelope>(R"({"ok":false,"error":"invalid_credentials"})");
    QCOMPARE(auth.error, QStringLiteral("invalid_credentials"));
    // Optionals absent from the reply stay empty rather than defaulting to empty strings.
    QVERIFY(!auth.user && !auth.clientAuthKey);
    // The top-level key is the one the client adopts; the user's own is separate.
    const auto signedIn = decodeJson<AuthEnvelope>(kAuth);
    QCOMPARE(signedIn.clientAuthKey, QStringLiteral("outer"));
    QCOMPARE(signedIn.user->clientAuthKey, QStringLiteral("inner"));

    const auto envelope = decodeJson<ClientSessionEnvelope>(R"({"ok":true,"config":{"ok":true}})");
    QVERIFY(!envelope.options && !envelope.peerStats && !envelope.error);
    QVERIFY(envelope.config && envelope.config->ok && !envelope.config->ini);

    const auto start = decodeJson<ClientStartResponse>(R"({"ok":true,"session":{"device_code":""}})");
    QVERIFY(start.session);
    QCOMPARE(start.session->deviceCode, QString(""));

    const auto peer = decodeJson<PeerStatsResponse>(
        R"({"ok":false,"rx_bytes":9223372036854775807,"tx_bytes":-5,"last_handshake_time_sec":0})");
    QCOMPARE(peer.ok, false);
    // The qint64 maximum reads exactly; one more is rejected in readingRule.
    QCOMPARE(peer.rxBytes, std::numeric_limits<qint64>::max());
    // Negative counters are accepted as they stand.
    QCOMPARE(peer.txBytes, -5);
    QCOMPARE(peer.lastHandshakeTimeSec, 0);

    const auto devices = decodeJson<ClientDevicesResponse>(R"({"ok":true,"devices":[]})");
    QVERIFY(devices.devices.isEmpty() && !devices.currentDeviceCode && !devices.error);
    const auto twins = decodeJson<ClientDevicesResponse>(R"({"ok":true,"devices":[)" + kDevice + "," + kDevice + "]}");
    QCOMPARE(twins.devices.size(), 2);
    // Identical devices are both kept; nothing removes duplicates, even though their ids match.
    QCOMPARE(twins.devices[0].id(), twins.devices[1].id());

    const auto checkout = decodeJson<ClientPlanCheckoutResponse>(R"({"ok":true,"payment_id":12,"applied":null})");
    QCOMPARE(checkout.paymentID, 12);
    // applied given as null and pay_url left out both read as absent.
    QVERIFY(!checkout.applied && !checkout.payURL);

    const auto summary = decodeJson<ClientAccountSummaryResponse>(replaced(kSummary, "123456", "null"));
    QVERIFY(!summary.referralCode);
    QCOMPARE(summary.referralBalance, 5);
}

void WireModelsTest::absentOptionalsAreLeftOut()
{
    const ClientConfigResponse config{.ok = true, .ini = std::nullopt, .error = std::nullopt};
    // Absent optionals are left out of the output rather than written as null, and the written
    // form reads back equal.
    QCOMPARE(encodeJson(config), QByteArray(R"({"ok":true})"));
    QCOMPARE(decodeJson<ClientConfigResponse>(encodeJson(config)), config);

    const ClientPaymentStatusResponse payment{.ok = true, .status = std::nullopt, .paymentID = 3, .applied = false,
                                              .error = std::nullopt};
    // Keys are written in the order of kPayment, with the absent status and error skipped.
    QCOMPARE(encodeJson(payment), QByteArray(R"({"ok":true,"applied":false,"payment_id":3})"));
    QCOMPARE(decodeJson<ClientPaymentStatusResponse>(encodeJson(payment)), payment);

    const ClientSessionEnvelope envelope{.ok = false, .options = QList<ClientOption>{}, .config = std::nullopt,
                                         .peerStats = std::nullopt, .error = "options_failed"};
    // An empty list that is present is written as [], while the absent config and peer_stats are
    // skipped.
    QCOMPARE(encodeJson(envelope), QByteArray(R"({"ok":false,"options":[],"error":"options_failed"})"));

    const AuthUser user{.id = 1, .tgID = 2, .firstName = std::nullopt, .username = std::nullopt, .balance = 0,
                        .clientAuthKey = std::nullopt, .planCode = std::nullopt, .planExpiresAt = std::nullopt,
                        .planDeviceCap = std::nullopt, .authMethods = {}, .primaryAuthMethod = std::nullopt,
                        .emailMasked = std::nullopt};
    // auth_methods is not optional, so it is written even when empty; every absent optional is
    // skipped.
    QCOMPARE(encodeJson(user), QByteArray(R"({"id":1,"balance":0,"tg_id":2,"auth_methods":[]})"));
}

void WireModelsTest::equalityAndIdentity()
{
    auto summary = decodeJson<ClientAccountSummaryResponse>(kSummary);
    auto withoutPlan = summary;
    withoutPlan.planCode = std::nullopt;
    auto emptyPlan = summary;
    emptyPlan.planCode = QString("");
    // An absent value and an empty string count as different.
    QVERIFY(withoutPlan != emptyPlan);
    QVERIFY(summary != emptyPlan);

    const ClientOption option{.country = "de", .protocols = {"wg", "awg"}};
    const ClientOption reordered{.country = "de", .protocols = {"awg", "wg"}};
    // Protocol order takes part in equality.
    QVERIFY(option != reordered);
    // An option's id is its country.
    QCOMPARE(option.id(), QStringLiteral("de"));

    const auto plans = decodeJson<ClientPlansResponse>(kPlans);
    QCOMPARE(plans.plans[0].id(), QStringLiteral("pro"));
    auto otherOffer = plans.plans[0];
    // Equality reaches into nested offers, so one changed discount makes the plans differ.
    otherOffer.offerOptions[1].discountPercent = 1;
    QVERIFY(otherOffer != plans.plans[0]);
    // A device's id is its device code.
    QCOMPARE(decodeJson<ClientDevicesResponse>(kDevices).devices[0].id(), QStringLiteral("dc-1"));
}

// The reply's list holds `received` elements; the decoded record keeps
// `kept`, the first ones, and says so in one log line when it dropped some.
// Elements past the bound are not read, so a bad one there costs nothing.
void WireModelsTest::listsAreBounded_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<qsizetype>("received");
    QTest::addColumn<bool>("badElementPastTheBound");
    QTest::addColumn<qsizetype>("kept");
    QTest::addColumn<QString>("path");

    // Five rows per list. For devices with bound 500: 499 kept as 499, 500 as 500, 501 cut to 500,
    // 5000 cut to 500, and 501 whose last element is bad still gives 500. Only the rows over the
    // bound expect a log line.
    const auto rows = [](const char* list, qsizetype bound, const char* path) {
        const QString name = QString::fromLatin1(list);
        QTest::addRow("%s: one under the bound", list) << name << bound - 1 << false << bound - 1 << QString();
        QTest::addRow("%s: at the bound", list) << name << bound << false << bound << QString();
        QTest::addRow("%s: one over", list) << name << bound + 1 << false << bound << QString::fromLatin1(path);
        QTest::addRow("%s: ten times over", list) << name << 10 * bound << false << bound << QString::fromLatin1(path);
        QTest::addRow("%s: a bad element past the bound", list) << name << bound + 1 << true << bound
                                                                << QString::fromLatin1(path);
    };
    rows("countries", 1000, "options");
    rows("devices", 500, "devices");
    rows("plans", 100, "plans");
    // The log's path is dotted text with an index, unlike the list form that JsonDecodingError
    // uses.
    rows("offers of a plan", 50, "plans[0].offer_options");
    rows("features of a plan", 50, "plans[0].features");
}

void WireModelsTest::listsAreBounded()
{
    QFETCH(QString, list);
    QFETCH(qsizetype, received);
    QFETCH(bool, badElementPastTheBound);
    QFETCH(qsizetype, kept);
    QFETCH(QString, path);

    const auto elements = [&](const QByteArray& element) {
        QByteArray array = repeated(element, received);
        if (badElementPastTheBound)
            array.replace(array.lastIndexOf(element), element.size(), "null");
        return array;
    };
    const auto plansWith = [](const QByteArray& plan) { return R"({"ok":true,"plans":[)" + plan + "]}"; };

    // Made before decoding, so its cleared lines hold only what this decode logs.
    JsonLog log;
    qsizetype decoded = -1;
    if (list == QLatin1String("countries")) {
        decoded = decodeJson<ClientSessionEnvelope>(R"({"ok":true,"options":)" + elements(kOption) + "}").options->size();
    } else if (list == QLatin1String("devices")) {
        decoded = decodeJson<ClientDevicesResponse>(R"({"ok":true,"devices":)" + elements(kDevice) + "}").devices.size();
    } else if (list == QLatin1String("plans")) {
        decoded = decodeJson<ClientPlansResponse>(R"({"ok":true,"plans":)" + elements(kPlan) + "}").plans.size();
    } else if (list == QLatin1String("offers of a plan")) {
        // Replaces the whole offer_options array, both offers included, with the generated list.
        const QByteArray plan = replaced(kPlan, "[" + kYearOffer + "," + kOffer + "]", elements(kOffer));
        decoded = decodeJson<ClientPlansResponse>(plansWith(plan)).plans[0].offerOptions.size();
    } else {
        const QByteArray plan = replaced(kPlan, R"(["a","b","c","d"])", elements(R"("feature")"));
        decoded = decodeJson<ClientPlansResponse>(plansWith(plan)).plans[0].features.size();
    }
    QCOMPARE(decoded, kept);
    // An empty path means nothing was cut, so no line may be logged.
    if (path.isEmpty()) {
        QCOMPARE(log.lines(), QStringList());
    } else {
        QCOMPARE(log.lines().size(), 1);
        // For one device over the bound, the expected line reads "Kept the first 500 of 501
        // entries at devices; the rest were dropped."
        QCOMPARE(log.lines().first(), QStringLiteral("Kept the first %1 of %2 entries at %3; the rest were dropped.")
                                          .arg(kept)
                                          .arg(received)
                                          .arg(path));
    }
}

// Runs the tests with a plain core application, with no GUI.
QTEST_GUILESS_MAIN(WireModelsTest)
#include "tst_wiremodels.moc"
