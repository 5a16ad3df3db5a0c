/*
 * Exercises APIClient against a local fake backend and two scripted transports. A table of wire
 * cases drives two data-driven tests: one checks that each endpoint sends exactly its method,
 * target, key header and JSON body, and the other that an "ok": false reply yields the endpoint's
 * default code or the server's error text. Further tests pin the retry policy, HTTP error texts,
 * decoder errors, nested ok flags, URL and header validation, and cancelling. The retry tests
 * check which transport failures are retried and the 0.5 s and 1 s pauses taken from an injected
 * clock. The last tests check the demo account's replies and pages.
 */
#include "APIClient.h"
#include "ExternalIPService.h"
#include "Json.h"
#include "support/AwaitTask.h"
#include "support/ClosedPort.h"
#include "support/DemoAccount.h"
#include "support/FakeBackend.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <functional>
#include <variant>

using namespace std::chrono_literals;
using Reply = FakeBackend::Reply;
using Action = FakeBackend::Action;
using ms = std::chrono::milliseconds;

// Lets NetworkErrorKind travel in a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(NetworkErrorKind)

namespace {

// Completes every sleep at once and remembers what was asked for.
class RecordingClock final : public Clock {
public:
    // Every requested pause in order; the retry tests compare it with {500ms, 1000ms} or with an
    // empty list.
    QList<ms> pauses;
    // A fixed instant, so nothing that reads the time depends on when the tests run.
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC); }
    // Completes at once with true, so retries run without real waiting while their durations are
    // still recorded.
    QCoro::Task<bool> sleep(ms duration, CancelTokenPtr) override
    {
        pauses << duration;
        co_return true;
    }
};

// A transport that answers from a script: each entry is a reply or a failure
// kind, used in order; the last entry keeps answering.
class ScriptedTransport final : public HttpTransport {
public:
    using Outcome = std::variant<HttpResponse, NetworkErrorKind>;
    // The script needs at least one entry, since every send reads one.
    explicit ScriptedTransport(QList<Outcome> script)
        : m_script(std::move(script))
    {
    }
    // Counts every call to send, retries included.
    int sends = 0;

    QCoro::Task<HttpResponse> send(HttpRequest, CancelTokenPtr) override
    {
        ++sends;
        // Entries are taken while more than one remains, and the last then keeps answering: {lost,
        // lost, ok} gives two failures followed by ok for every later send.
        const Outcome next = m_script.size() > 1 ? m_script.takeFirst() : m_script.first();
        // A failure entry is thrown as a TransportError of that kind, which transportErrorOf
        // catches and unwraps.
        if (const auto* kind = std::get_if<NetworkErrorKind>(&next))
            throw TransportError(*kind);
        co_return std::get<HttpResponse>(next);
    }

private:
    QList<Outcome> m_script;
};

// Counts the client's own sends over the real transport.
class CountingTransport final : public HttpTransport {
public:
    int sends = 0;
    // Counts each attempt and forwards it to the shared real transport, so retries over an actual
    // socket can be counted.
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token) override
    {
        ++sends;
        return HttpTransport::shared()->send(std::move(request), std::move(token));
    }
};

// By default a 200 whose body is the minimal ok record.
HttpResponse okReply(const QByteArray& body = R"({"ok":true})", int status = 200)
{
    return HttpResponse{status, {}, body};
}

// Drops the task's value so that endpoints with different result types fit the one std::function
// signature in WireCase.
template<class T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await task;
}

// Runs the task to completion and returns the APIClientError it threw, or nullopt on success; any
// other exception passes through.
template<class T>
std::optional<APIClientError> apiErrorOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const APIClientError& error) {
        return error;
    }
    return std::nullopt;
}

// The same for transport failures, returning only the failure kind.
template<class T>
std::optional<NetworkErrorKind> transportErrorOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const TransportError& error) {
        return error.kind();
    }
    return std::nullopt;
}


// Strips the query so replies can be registered under the bare path:
// "/api/client/devices?hwid=hw-1" becomes "/api/client/devices".
QByteArray pathOf(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Malformed JSON gives an empty object here, since fromJson then returns a null document.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// One endpoint: how to call it, what must reach the backend, what the backend
// answers, and the code reported when that answer says "ok": false.
struct WireCase {
    const char* name;
    std::function<QCoro::Task<>(const APIClient&)> call;
    QByteArray method;
    QByteArray target;
    std::optional<QByteArray> clientKey;  // absent: no header at all
    std::optional<QJsonObject> body;      // absent: no body
    QByteArray reply;
    QString defaultCode;  // empty for status-only endpoints and the bootstrap
};

// A complete account summary reply shared by the account-summary cases.
const QByteArray kAccount = R"({"ok":true,"balance":0,"device_cap":3,"used_devices":1,"free_devices":2,"can_force_free":true})";
const QByteArray kOk = R"({"ok":true})";

const QList<WireCase>& wireCases()
{
    // Static, so the list is built once; the data rows store indices into it, and those stay valid
    // for every test function.
    static const QList<WireCase> cases = {
        {"bootstrapGuest",
         [](const APIClient& c) { return discard(APIClient::bootstrapGuest(c.baseURL(), "ru", "linux", "dev-1", c.session(), c.clock())); },
         "POST", "/api/client/bootstrap", std::nullopt,
         object(R"({"locale":"ru","platform":"linux","device_id":"dev-1"})"),
         R"({"ok":false,"error":"guest_disabled"})", {}},
        {"verifyKey", [](const APIClient& c) { return discard(c.verifyKey()); },
         "GET", "/api/client/status", "KEY-1", std::nullopt, kOk, {}},
        {"emailLogin",
         [](const APIClient& c) { return discard(APIClient::emailLogin(c.baseURL(), " a@b.c ", "p w", c.session(), c.clock())); },
         "POST", "/api/auth/email/login", "", object(R"({"email":" a@b.c ","password":"p w"})"),
         R"({"ok":true,"client_auth_key":"new"})", "invalid_credentials"},
        {"emailRegister trims the referral code",
         [](const APIClient& c) { return discard(APIClient::emailRegister(c.baseURL(), "a@b.c", "pw", QString(" R-1\n"), c.session(), c.clock())); },
         "POST", "/api/auth/email/register", "", object(R"({"email":"a@b.c","password":"pw","referral_code":"R-1"})"),
         kOk, "register_failed"},
        {"emailRegister drops a blank referral code",
         [](const APIClient& c) { return discard(APIClient::emailRegister(c.baseURL(), "a@b.c", "pw", QString(" \t\n"), c.session(), c.clock())); },
         "POST", "/api/auth/email/register", "", object(R"({"email":"a@b.c","password":"pw"})"), kOk, "register_failed"},
        {"emailPasswordForgot",
         [](const APIClient& c) { return discard(APIClient::emailPasswordForgot(c.baseURL(), "a@b.c", c.session(), c.clock())); },
         "POST", "/api/auth/email/password/forgot", "", object(R"({"email":"a@b.c"})"), {}, {}},
        {"emailPasswordReset",
         [](const APIClient& c) { return discard(APIClient::emailPasswordReset(c.baseURL(), "tok", "new pw", c.session(), c.clock())); },
         "POST", "/api/auth/email/password/reset", "", object(R"({"token":"tok","password":"new pw"})"), {}, {}},
        {"fetchOptions", [](const APIClient& c) { return discard(c.fetchOptions()); },
         "GET", "/api/client/session?include=options&protocol=awg", "KEY-1", std::nullopt,
         R"({"ok":true,"options":[{"country":"de","protocols":["awg"]}]})", "options_failed"},
        {"startSession", [](const APIClient& c) { return discard(c.startSession("de", "awg", "hw-1")); },
         "POST", "/api/client/start", "KEY-1", object(R"({"country":"de","protocol":"awg","hwid":"hw-1"})"),
         R"({"ok":true,"session":{"device_code":"dc-1"}})", "start_failed"},
        {"fetchConfig", [](const APIClient& c) { return discard(c.fetchConfig("dc-1", "awg")); },
         "GET", "/api/client/session?include=config&protocol=awg&device_code=dc-1", "KEY-1", std::nullopt,
         R"({"ok":true,"config":{"ok":true,"ini":"[Interface]\n"}})", "config_failed"},
        {"fetchPeerStats", [](const APIClient& c) { return discard(c.fetchPeerStats("dc-1", "awg")); },
         "GET", "/api/client/session?include=peer_stats&protocol=awg&device_code=dc-1", "KEY-1", std::nullopt,
         R"({"ok":true,"peer_stats":{"ok":true,"rx_bytes":1,"tx_bytes":2,"last_handshake_time_sec":3}})", "peer_stats_failed"},
        {"fetchAccountSummary", [](const APIClient& c) { return discard(c.fetchAccountSummary(QString("dc-1"), QString("hw-1"))); },
         "GET", "/api/client/account?device_code=dc-1&hwid=hw-1", "KEY-1", std::nullopt, kAccount, "account_summary_failed"},
        {"fetchAccountSummary encodes its query values",
         [](const APIClient& c) { return discard(c.fetchAccountSummary(std::nullopt, QString("h w/\u00e9&x=1"))); },
         "GET", "/api/client/account?hwid=h%20w%2F%C3%A9%26x%3D1", "KEY-1", std::nullopt, kAccount, "account_summary_failed"},
        {"fetchDevices with no items", [](const APIClient& c) { return discard(c.fetchDevices(QString(""), std::nullopt)); },
         "GET", "/api/client/devices", "KEY-1", std::nullopt, R"({"ok":true,"devices":[]})", "devices_failed"},
        {"fetchDevices with the identifier alone", [](const APIClient& c) { return discard(c.fetchDevices(std::nullopt, QString("hw-1"))); },
         "GET", "/api/client/devices?hwid=hw-1", "KEY-1", std::nullopt, R"({"ok":true,"devices":[]})", "devices_failed"},
        {"fetchClientPlans keeps en", [](const APIClient& c) { return discard(c.fetchClientPlans("en")); },
         "GET", "/api/client/plans?locale=en", "KEY-1", std::nullopt, R"({"ok":true,"plans":[]})", "plans_failed"},
        {"fetchClientPlans sends other locales as ru", [](const APIClient& c) { return discard(c.fetchClientPlans("EN")); },
         "GET", "/api/client/plans?locale=ru", "KEY-1", std::nullopt, R"({"ok":true,"plans":[]})", "plans_failed"},
        {"createClientPlanCheckout keeps 6 months",
         [](const APIClient& c) { return discard(c.createClientPlanCheckout("pro", "en", 6)); },
         "POST", "/api/client/plan/checkout", "KEY-1", object(R"({"plan_code":"pro","locale":"en","cycle_months":6})"),
         R"({"ok":true,"payment_id":7,"pay_url":"https://pay.test/7"})", "plan_checkout_failed"},
        {"createClientPlanCheckout normalises",
         [](const APIClient& c) { return discard(c.createClientPlanCheckout("pro", "de", 24)); },
         "POST", "/api/client/plan/checkout", "KEY-1", object(R"({"plan_code":"pro","locale":"ru","cycle_months":1})"),
         kOk, "plan_checkout_failed"},
        {"checkClientPayment", [](const APIClient& c) { return discard(c.checkClientPayment(42)); },
         "POST", "/api/client/payment/check", "KEY-1", object(R"({"payment_id":42})"), R"({"ok":true,"status":"paid"})",
         "payment_check_failed"},
        {"forceFreeKey with nothing sends an empty object",
         [](const APIClient& c) { return discard(c.forceFreeKey(QString(""), std::nullopt)); },
         "POST", "/api/client/key/force_free", "KEY-1", QJsonObject(), {}, {}},
        {"forceFreeKey", [](const APIClient& c) { return discard(c.forceFreeKey(QString("dc-1"), QString("hw-1"))); },
         "POST", "/api/client/key/force_free", "KEY-1", object(R"({"device_code":"dc-1","hwid":"hw-1"})"), {}, {}},
        {"renameKey", [](const APIClient& c) { return discard(c.renameKey("dc-1", " My Laptop ")); },
         "POST", "/api/client/key/rename", "KEY-1", object(R"({"device_code":"dc-1","name":" My Laptop "})"), kOk,
         "rename_failed"},
        {"stopSession", [](const APIClient& c) { return discard(c.stopSession("dc-1", "hw-1")); },
         "POST", "/api/client/stop", "KEY-1", object(R"({"device_code":"dc-1","hwid":"hw-1"})"), {}, {}},
    };
    return cases;
}

} // namespace

class APIClientTest : public QObject {
    Q_OBJECT

    APIClient clientFor(const FakeBackend& backend, QString key = QStringLiteral("KEY-1"))
    {
        // Each client reaches the fake backend over the real shared transport, with a
        // RecordingClock so that retries never wait.
        return APIClient(backend.baseUrl(), std::move(key), HttpTransport::shared(), std::make_shared<RecordingClock>());
    }

    // Each row carries only an index into wireCases, and the test function looks the case up
    // again.
    void addWireRows(bool decodedOnly)
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < wireCases().size(); ++i) {
            // With decodedOnly, only cases with a default code are kept; status-only endpoints and
            // the bootstrap have none and are left out.
            if (!decodedOnly || !wireCases()[i].defaultCode.isEmpty())
                QTest::newRow(wireCases()[i].name) << i;
        }
    }

private Q_SLOTS:
    void endpointsSendTheirWireForm_data() { addWireRows(false); }
    void endpointsSendTheirWireForm()
    {
        QFETCH(int, index);
        const WireCase& wire = wireCases()[index];
        FakeBackend backend;
        // Every request gets the case's reply whatever its path, so only the request itself is
        // under test.
        backend.setHandler([reply = wire.reply](const FakeBackend::Request&) { return Reply::json(reply); });

        awaitTask(wire.call(clientFor(backend)));

        const auto log = backend.requests();
        // Exactly one request: a successful call makes no second one.
        QCOMPARE(log.size(), 1);
        const FakeBackend::Request& sent = log.first();
        QCOMPARE(sent.method, wire.method);
        QCOMPARE(sent.target, wire.target);
        // An empty optional expects no X-Client-Key header at all, while an empty string expects
        // the header with no value, as in the e-mail cases.
        QCOMPARE(sent.header("X-Client-Key"), wire.clientKey);
        if (wire.body) {
            QCOMPARE(sent.header("Content-Type"), std::optional<QByteArray>("application/json"));
            QCOMPARE(sent.jsonBody(), *wire.body);
            // The body must be compact JSON, with no newlines and no ": " of the kind indented
            // output contains.
            QVERIFY2(!sent.body.contains('\n') && !sent.body.contains(": "), sent.body.constData());
        } else {
            // A call without a body must send no Content-Type either.
            QVERIFY(!sent.header("Content-Type"));
            QVERIFY(sent.body.isEmpty());
        }
    }

    void okFalseGivesTheErrorOrTheDefaultCode_data() { addWireRows(true); }
    void okFalseGivesTheErrorOrTheDefaultCode()
    {
        QFETCH(int, index);
        const WireCase& wire = wireCases()[index];
        FakeBackend backend;
        // Starts from the case's own success reply, so the record keeps every other field and only
        // ok turns false.
        QJsonObject failed = object(wire.reply);
        failed.insert(QStringLiteral("ok"), false);
        QJsonObject withError = failed;
        withError.insert(QStringLiteral("error"), QStringLiteral("boom"));
        // Two replies in order: the first call sees ok false without an error, the second the
        // added "boom".
        backend.setReplies(pathOf(wire.target), {Reply::json(failed), Reply::json(withError)});

        const auto withoutErrorText = apiErrorOf(wire.call(clientFor(backend)));
        QVERIFY(withoutErrorText);
        QCOMPARE(withoutErrorText->errorCase(), APIClientError::Case::server);
        // Without an error text the description is the endpoint's default code, for example
        // "devices_failed".
        QCOMPARE(withoutErrorText->description(), wire.defaultCode);
        const auto withErrorText = apiErrorOf(wire.call(clientFor(backend)));
        QVERIFY(withErrorText);
        QCOMPARE(withErrorText->errorCase(), APIClientError::Case::server);
        QCOMPARE(withErrorText->message(), QStringLiteral("boom"));
    }

    // The nine kinds worth another try give three sends with pauses of 0.5 s
    // and 1 s and then the last failure; every other kind fails at once.
    void retryOnlyTransientTransportFailures_data()
    {
        // Each row pairs a failure kind with whether the client retries it.
        QTest::addColumn<NetworkErrorKind>("kind");
        QTest::addColumn<bool>("retried");
        QTest::newRow("timedOut") << NetworkErrorKind::timedOut << true;
        QTest::newRow("networkConnectionLost") << NetworkErrorKind::networkConnectionLost << true;
        QTest::newRow("notConnectedToInternet") << NetworkErrorKind::notConnectedToInternet << true;
        QTest::newRow("cannotFindHost") << NetworkErrorKind::cannotFindHost << true;
        QTest::newRow("cannotConnectToHost") << NetworkErrorKind::cannotConnectToHost << true;
        QTest::newRow("dnsLookupFailed") << NetworkErrorKind::dnsLookupFailed << true;
        QTest::newRow("internationalRoamingOff") << NetworkErrorKind::internationalRoamingOff << true;
        QTest::newRow("callIsActive") << NetworkErrorKind::callIsActive << true;
        QTest::newRow("dataNotAllowed") << NetworkErrorKind::dataNotAllowed << true;
        // A cancel is a transport failure too, but it ends the call at once.
        QTest::newRow("cancelled") << NetworkErrorKind::cancelled << false;
        QTest::newRow("secureConnectionFailed") << NetworkErrorKind::secureConnectionFailed << false;
        QTest::newRow("badServerResponse") << NetworkErrorKind::badServerResponse << false;
        QTest::newRow("unsupportedURL") << NetworkErrorKind::unsupportedURL << false;
        QTest::newRow("unknown") << NetworkErrorKind::unknown << false;
    }
    void retryOnlyTransientTransportFailures()
    {
        QFETCH(NetworkErrorKind, kind);
        QFETCH(bool, retried);
        // A one-entry script fails with the same kind on every send.
        auto transport = std::make_shared<ScriptedTransport>(QList<ScriptedTransport::Outcome>{kind});
        auto clock = std::make_shared<RecordingClock>();
        const APIClient client(QUrl(QStringLiteral("https://backend.test")), QStringLiteral("k"), transport, clock);

        // The call ends with the last attempt's failure, which here is the same kind.
        QCOMPARE(transportErrorOf(client.fetchOptions()), std::optional(kind));
        QCOMPARE(transport->sends, retried ? 3 : 1);
        QCOMPARE(clock->pauses, retried ? (QList<ms>{500ms, 1000ms}) : QList<ms>{});
        // The public predicate must agree with what the call actually did.
        QCOMPARE(APIClient::isRetriableNetworkError(TransportError(kind)), retried);
    }

    void errorStatusIsNeverRetried()
    {
        // The 503 answers the first send, and the ok reply behind it is never reached, which shows
        // there was no retry.
        auto transport = std::make_shared<ScriptedTransport>(QList<ScriptedTransport::Outcome>{
            okReply("busy", 503), okReply()});
        auto clock = std::make_shared<RecordingClock>();
        const APIClient client(QUrl(QStringLiteral("https://backend.test")), QStringLiteral("k"), transport, clock);
        const auto error = apiErrorOf(client.verifyKey());
        QVERIFY(error);
        // An HTTP error reads as "HTTP <status>: <body>".
        QCOMPARE(error->description(), QStringLiteral("HTTP 503: busy"));
        QCOMPARE(transport->sends, 1);
        QVERIFY(clock->pauses.isEmpty());
        // An HTTP status error does not count as a retriable network error either.
        QVERIFY(!APIClient::isRetriableNetworkError(*error));
    }

    // The next send waits for the whole pause on the clock, not a moment less.
    void pausesRunOnTheInjectedClock()
    {
        auto transport = std::make_shared<ScriptedTransport>(QList<ScriptedTransport::Outcome>{
            NetworkErrorKind::networkConnectionLost, NetworkErrorKind::networkConnectionLost, okReply()});
        // With VirtualClock, time moves only through advance, so the test can stop 1 ms short of
        // each pause.
        auto clock = std::make_shared<VirtualClock>();
        const APIClient client(QUrl(QStringLiteral("https://backend.test")), QStringLiteral("k"), transport, clock);

        std::optional<bool> result;
        // The client is copied into the coroutine, so it stays valid while the coroutine waits on
        // the clock after this statement.
        const auto run = [](APIClient c, std::optional<bool>* out) -> QCoro::Task<> { *out = co_await c.verifyKey(); };
        run(client, &result);
        QCOMPARE(transport->sends, 1);
        // 499 ms is 1 ms short of the first 500 ms pause, so there is still one send.
        clock->advance(499ms);
        QCOMPARE(transport->sends, 1);
        clock->advance(1ms);
        QCOMPARE(transport->sends, 2);
        // The second pause is 1000 ms counted from the second failure, so 999 ms later there are
        // still two sends.
        clock->advance(999ms);
        QCOMPARE(transport->sends, 2);
        clock->advance(1ms);
        QCOMPARE(transport->sends, 3);
        // The third send succeeds; QTRY_COMPARE spins the event loop until the result arrives.
        QTRY_COMPARE(result, std::optional(true));
    }

    // Over the real transport. A connection dropped after the reply has begun
    // is reported at once; had the server closed before sending a byte, Qt
    // would have sent the request a second time by itself, and the backend's
    // count would no longer equal the client's sends.
    void droppedConnectionsAreRetriedOverTheNetwork()
    {
        FakeBackend backend;
        // Two replies dropped mid-way and then an empty 200, so the third attempt succeeds.
        backend.setReplies("/api/client/status", {Reply::withAction(Action::dropMidReply),
                                                  Reply::withAction(Action::dropMidReply), Reply::text("")});
        auto clock = std::make_shared<RecordingClock>();
        const APIClient client(backend.baseUrl(), QStringLiteral("k"), HttpTransport::shared(), clock);
        // verifyKey reports true for the empty 200 that follows the two drops.
        QCOMPARE(awaitTask(client.verifyKey()), true);
        QCOMPARE(backend.requestCount(), qsizetype(3));
        QCOMPARE(clock->pauses, (QList<ms>{500ms, 1000ms}));
    }

    void refusedConnectionsAreSentThreeTimes()
    {
        auto transport = std::make_shared<CountingTransport>();
        auto clock = std::make_shared<RecordingClock>();
        // A loopback port with no listener, so each attempt is refused.
        const APIClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort())), QStringLiteral("k"), transport, clock);
        QCOMPARE(transportErrorOf(client.verifyKey()), std::optional(NetworkErrorKind::cannotConnectToHost));
        // Three sends show that refused connections over the real transport follow the
        // cannotConnectToHost row of the scripted test.
        QCOMPARE(transport->sends, 3);
    }

    void cancellingStopsTheCall()
    {
        FakeBackend backend;
        // The backend holds the request without answering, so the call can end only through the
        // token.
        backend.setReply("/api/client/status", Reply::withAction(Action::hang));
        auto token = CancelToken::create();
        const APIClient client = clientFor(backend).withCancelToken(token);
        // Cancelled once the request is there, however slow the machine.
        QTimer arrival;
        // The token is the connection's context object, and the lambda holds its own reference to
        // the token.
        QObject::connect(&arrival, &QTimer::timeout, token.get(), [&backend, token] {
            if (backend.requestCount() > 0)
                token->cancel();
        });
        arrival.start(10ms);
        QCOMPARE(transportErrorOf(client.verifyKey()), std::optional(NetworkErrorKind::cancelled));
        // A cancel is not retried, and the backend saw a single request.
        QCOMPARE(backend.requestCount(), qsizetype(1));
    }

    void httpErrorsCarryStatusAndBodyText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("bodyPresent");
        QTest::newRow("500 with text") << 500 << QByteArray("oops") << QStringLiteral("HTTP 500: oops") << true;
        // An empty body still counts as present and gives "HTTP 401: ".
        QTest::newRow("401 empty") << 401 << QByteArray() << QStringLiteral("HTTP 401: ") << true;
        // A body that is not valid UTF-8 is dropped: body() is empty and the text reads "unknown".
        QTest::newRow("502 not UTF-8") << 502 << QByteArray("\xff\xfe bad") << QStringLiteral("HTTP 502: unknown") << false;
        // A sequence cut off in the middle of a character counts as invalid too.
        QTest::newRow("502 cut UTF-8") << 502 << QByteArray("caf\xc3") << QStringLiteral("HTTP 502: unknown") << false;
        // A non-2xx status is an HTTP error even when its body is an ok-false record, which is
        // shown word for word.
        QTest::newRow("403 with an ok-false record") << 403 << QByteArray(R"({"ok":false,"error":"x"})")
                                                     << QStringLiteral(R"(HTTP 403: {"ok":false,"error":"x"})") << true;
        // A 302 with no Location header is reported as an HTTP error after a single request.
        QTest::newRow("302 without a place to go") << 302 << QByteArray() << QStringLiteral("HTTP 302: ") << true;
    }
    void httpErrorsCarryStatusAndBodyText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        QFETCH(bool, bodyPresent);
        FakeBackend backend;
        backend.setReply("/api/client/session", Reply::text(body, status));
        const auto error = apiErrorOf(clientFor(backend).fetchOptions());
        QVERIFY(error);
        QCOMPARE(error->errorCase(), APIClientError::Case::http);
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(error->body().has_value(), bodyPresent);
        QCOMPARE(error->description(), description);
        QCOMPARE(backend.requestCount(), qsizetype(1));
    }

    void statusOnlyAndDecodedEndpointsOnA204()
    {
        FakeBackend backend;
        backend.setReply("/api/client/status", Reply::text("", 204));
        backend.setReply("/api/client/session", Reply::text("", 204));
        // A 204 means false for a call that only checks the status, but a call that decodes a
        // record fails with emptyResponse.
        QCOMPARE(awaitTask(clientFor(backend).verifyKey()), false);
        const auto error = apiErrorOf(clientFor(backend).fetchOptions());
        QVERIFY(error);
        QCOMPARE(error->errorCase(), APIClientError::Case::emptyResponse);
        QCOMPARE(error->description(), QStringLiteral("Empty response"));

        // An empty 200 means true, so the status alone decides.
        backend.setReply("/api/client/status", Reply::text("", 200));
        QCOMPARE(awaitTask(clientFor(backend).verifyKey()), true);
        backend.setReply("/api/client/status", Reply::text("no", 401));
        QCOMPARE(apiErrorOf(clientFor(backend).verifyKey())->description(), QStringLiteral("HTTP 401: no"));
    }

    void badRecordsFailWithTheDecoderError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        // Each bad record maps to one decoder kind: ok missing, ok given as a string, and JSON cut
        // off.
        QTest::newRow("no ok") << QByteArray(R"({"error":"x"})") << int(JsonDecodingError::Kind::keyNotFound);
        QTest::newRow("ok of the wrong type") << QByteArray(R"({"ok":"true"})") << int(JsonDecodingError::Kind::typeMismatch);
        QTest::newRow("malformed") << QByteArray(R"({"ok":tru)") << int(JsonDecodingError::Kind::dataCorrupted);
    }
    void badRecordsFailWithTheDecoderError()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        FakeBackend backend;
        backend.setReply("/api/client/session", Reply::json(body));
        try {
            awaitTask(clientFor(backend).fetchOptions());
            QFAIL("no error");
        } catch (const JsonDecodingError& error) {
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void nestedPartsMustBeOkToo_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("failure");
        // A nested part's own error comes first, then the envelope's error, and then the default
        // code.
        QTest::newRow("part not ok, its error first") << QByteArray(R"({"ok":true,"error":"env","config":{"ok":false,"error":"cfg"}})") << "cfg";
        QTest::newRow("part not ok, envelope error") << QByteArray(R"({"ok":true,"error":"env","config":{"ok":false}})") << "env";
        QTest::newRow("part missing, envelope error") << QByteArray(R"({"ok":true,"error":"env"})") << "env";
        QTest::newRow("part missing, no error") << QByteArray(R"({"ok":true})") << "config_failed";
        // A nested part that is ok does not save an envelope that is not.
        QTest::newRow("envelope not ok, part ok") << QByteArray(R"({"ok":false,"config":{"ok":true,"ini":"x"}})") << "config_failed";
        // An empty error string is kept as it is and not replaced by the default code.
        QTest::newRow("empty error text is kept") << QByteArray(R"({"ok":false,"error":""})") << "";
    }
    void nestedPartsMustBeOkToo()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(QString, failure);
        FakeBackend backend;
        backend.setReply("/api/client/session", Reply::json(envelope));
        const auto error = apiErrorOf(clientFor(backend).fetchConfig("dc", "awg"));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), APIClientError::Case::server);
        QCOMPARE(error->message(), failure);
    }

    void successfulRepliesYieldTheirParts()
    {
        FakeBackend backend;
        const APIClient client = clientFor(backend);
        backend.setReply("/api/client/session", Reply::json(QByteArray(R"({"ok":true,"config":{"ok":true}})")));
        const ClientConfigResponse config = awaitTask(client.fetchConfig("dc", "awg"));
        // A config part that is ok but has no ini decodes with ini absent.
        QVERIFY(config.ok);
        QVERIFY(!config.ini);

        backend.setReply("/api/client/session", Reply::json(QByteArray(R"({"ok":true})")));
        // A missing options list decodes as empty rather than failing.
        QVERIFY(awaitTask(client.fetchOptions()).isEmpty());

        // startSession needs its session part: without it an ok envelope fails with the envelope's
        // error, or with "start_failed" when there is none.
        backend.setReply("/api/client/start", Reply::json(QByteArray(R"({"ok":true,"error":"no_capacity"})")));
        QCOMPARE(apiErrorOf(client.startSession("de", "awg", "hw"))->message(), QStringLiteral("no_capacity"));
        backend.setReply("/api/client/start", Reply::json(QByteArray(R"({"ok":true})")));
        QCOMPARE(apiErrorOf(client.startSession("de", "awg", "hw"))->message(), QStringLiteral("start_failed"));
        backend.setReply("/api/client/start", Reply::json(QByteArray(R"({"ok":true,"session":{"device_code":"dc-9"}})")));
        QCOMPARE(awaitTask(client.startSession("de", "awg", "hw")).deviceCode, QStringLiteral("dc-9"));

        // The bootstrap hands back an ok-false reply as a record carrying its error rather than
        // throwing.
        backend.setReply("/api/client/bootstrap", Reply::json(QByteArray(R"({"ok":false,"error":"off"})")));
        const auto guest = awaitTask(APIClient::bootstrapGuest(backend.baseUrl(), "en", "linux", "d", client.session(), client.clock()));
        QCOMPARE(guest.ok, false);
        QCOMPARE(guest.error, std::optional<QString>("off"));
    }

    void pathsReplaceTheBaseUrlPath()
    {
        FakeBackend backend;
        backend.setReply("/api/client/status", Reply::text(""));
        QUrl base = backend.baseUrl();
        base.setPath(QStringLiteral("/some/prefix/"));
        base.setQuery(QStringLiteral("q=1"));
        QCOMPARE(awaitTask(APIClient(base, QStringLiteral("k"), HttpTransport::shared()).verifyKey()), true);
        // The request went to the bare endpoint path, without "/some/prefix/" or "q=1".
        QCOMPARE(backend.requests().value(0).target, QByteArray("/api/client/status"));
    }

    // Values concatenated into a query unencoded must be URL-safe already;
    // anything else fails before a byte is sent.
    void unusableUrlsSendNothing_data()
    {
        QTest::addColumn<QString>("deviceCode");
        QTest::addColumn<bool>("validBase");
        QTest::newRow("space") << QStringLiteral("dc 1") << true;
        QTest::newRow("non-ASCII") << QStringLiteral("dé") << true;
        QTest::newRow("line break") << QStringLiteral("dc\n") << true;
        QTest::newRow("stray percent") << QStringLiteral("dc%zz") << true;
        QTest::newRow("brace") << QStringLiteral("dc{1}") << true;
        // A base URL without a scheme fails with the same error as an unusable value.
        QTest::newRow("base URL without scheme") << QStringLiteral("dc") << false;
    }
    void unusableUrlsSendNothing()
    {
        QFETCH(QString, deviceCode);
        QFETCH(bool, validBase);
        FakeBackend backend;
        const QUrl base = validBase ? backend.baseUrl() : QUrl(QStringLiteral("backend.test"));
        const APIClient client(base, QStringLiteral("k"), HttpTransport::shared());
        const auto error = apiErrorOf(client.fetchConfig(deviceCode, "awg"));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), APIClientError::Case::invalidBaseURL);
        QCOMPARE(error->description(), QStringLiteral("Invalid API URL"));
        // Nothing reached the backend, so the check happens before any send.
        QCOMPARE(backend.requestCount(), qsizetype(0));
    }

    // Qt would send these characters as they are, so the key could add
    // header lines of its own; the call fails before anything is sent.
    void keysThatBreakTheHeaderSendNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("CR LF and a header") << QStringLiteral("k\r\nX: 1");
        QTest::newRow("bare LF") << QStringLiteral("k\nX: 1");
        QTest::newRow("bare CR") << QStringLiteral("k\r");
        // Built with an explicit length of 3 so that the embedded NUL is kept.
        QTest::newRow("NUL") << QString::fromLatin1("k\0x", 3);
    }
    void keysThatBreakTheHeaderSendNothing()
    {
        QFETCH(QString, key);
        FakeBackend backend;
        // The reply is ready, so a zero request count can only mean that the call stopped before
        // sending.
        backend.setReply("/api/client/status", Reply::text(""));
        const auto error = apiErrorOf(APIClient(backend.baseUrl(), key, HttpTransport::shared()).verifyKey());
        QVERIFY(error);
        QCOMPARE(error->errorCase(), APIClientError::Case::invalidHeaderValue);
        QCOMPARE(backend.requestCount(), qsizetype(0));
        // Not even a connection is opened.
        QCOMPARE(backend.connectionCount(), qsizetype(0));
    }

    // The demo server's replies must read as the client's records, or the
    // local demo and the end-to-end runs would fail for the wrong reason.
    void demoAccountReadsThroughTheClient()
    {
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        const APIClient client(backend.baseUrl(), QString::fromLatin1(DemoAccount::kDemoKey), HttpTransport::shared());

        QVERIFY(awaitTask(client.verifyKey()));
        QVERIFY(!awaitTask(client.fetchOptions()).isEmpty());
        const QString deviceCode = awaitTask(client.startSession("de", "awg", "hw-demo")).deviceCode;
        QVERIFY(awaitTask(client.fetchConfig(deviceCode, "awg")).ini.value_or(QString()).contains(QStringLiteral("[Peer]")));
        QVERIFY(awaitTask(client.fetchPeerStats(deviceCode, "awg")).lastHandshakeTimeSec > 0);
        QCOMPARE(awaitTask(client.fetchAccountSummary(deviceCode, QString("hw-demo"))).currentDeviceCode, std::optional(deviceCode));
        QVERIFY(awaitTask(client.renameKey(deviceCode, "Laptop")));
        const auto devices = awaitTask(client.fetchDevices(deviceCode, QString("hw-demo"))).devices;
        QVERIFY(std::any_of(devices.begin(), devices.end(), [](const ClientDeviceItem& d) { return d.isCurrent && d.name == QLatin1String("Laptop"); }));
        QCOMPARE(awaitTask(client.fetchClientPlans("en")).size(), 2);
        const auto checkout = awaitTask(client.createClientPlanCheckout("pro", "en", 3));
        // The payment link points back at the demo server.
        QVERIFY(checkout.payURL.value_or(QString()).startsWith(backend.baseUrl().toString()));
        // The same payment is checked twice: the first check reports pending and the second paid.
        QCOMPARE(awaitTask(client.checkClientPayment(*checkout.paymentID)).status, std::optional<QString>("pending"));
        QCOMPARE(awaitTask(client.checkClientPayment(*checkout.paymentID)).status, std::optional<QString>("paid"));
        // After payment the summary shows the bought plan.
        QCOMPARE(awaitTask(client.fetchAccountSummary(deviceCode, std::nullopt)).planCode, std::optional<QString>("pro"));
        QVERIFY(awaitTask(client.stopSession(deviceCode, "hw-demo")));
        // Freeing the key works with only the device code and no identifier.
        QVERIFY(awaitTask(client.forceFreeKey(deviceCode, std::nullopt)));
        QCOMPARE(awaitTask(APIClient::emailLogin(backend.baseUrl(), "me@example.org", "pw")).clientAuthKey,
                 std::optional<QString>(DemoAccount::kDemoKey));
        QVERIFY(awaitTask(APIClient::bootstrapGuest(backend.baseUrl(), "en", "linux", "d")).ok);
        // The rejected demo key gets a 401.
        QCOMPARE(apiErrorOf(APIClient(backend.baseUrl(), QString::fromLatin1(DemoAccount::kRejectedKey)).verifyKey())->statusCode(), 401);
    }

    // Every address the demo hands the client leads to a page on the demo
    // server, and its IP echo tells a running tunnel from none.
    void demoServerServesTheLinkedPagesAndTheIPEcho()
    {
        FakeBackend backend;
        backend.setHandler(DemoAccount::handler());
        // Plain GETs through the shared transport, without APIClient, to fetch the linked pages.
        const auto get = [&](const char* path) {
            HttpRequest request;
            request.url = backend.url(QString::fromLatin1(path));
            return awaitTask(HttpTransport::shared()->send(request));
        };
        for (const char* path : {"/", "/ru/terms-ru", "/en/terms-en", "/pay/1000"}) {
            const HttpResponse page = get(path);
            QCOMPARE(page.statusCode, 200);
            QVERIFY2(page.body.contains("<h1>"), path);
        }

        // The IP service is pointed at the demo's echo, and the guard restores the endpoints even
        // when a comparison returns early.
        ExternalIPService::setEndpointsForTesting({backend.url(QStringLiteral("/ip"))});
        const auto resetEndpoints = qScopeGuard([] { ExternalIPService::setEndpointsForTesting({}); });
        QCOMPARE(awaitTask(ExternalIPService::fetch()), std::optional<QString>(DemoAccount::kDirectAddress));
        const APIClient client(backend.baseUrl(), QString::fromLatin1(DemoAccount::kDemoKey), HttpTransport::shared());
        const QString deviceCode = awaitTask(client.startSession("de", "awg", "hw-demo")).deviceCode;
        // While a session runs the echo reports the tunnel address, and after stop it reports the
        // direct one again.
        QCOMPARE(awaitTask(ExternalIPService::fetch()), std::optional<QString>(DemoAccount::kTunnelAddress));
        QVERIFY(awaitTask(client.stopSession(deviceCode, "hw-demo")));
        QCOMPARE(awaitTask(ExternalIPService::fetch()), std::optional<QString>(DemoAccount::kDirectAddress));
    }

    void serverErrorDescriptionIsItsMessage()
    {
        // For the server case the description is the message itself, with no prefix.
        QCOMPARE(APIClientError::server(QStringLiteral("Сервер недоступен")).description(), QStringLiteral("Сервер недоступен"));
    }
};

// Runs without a GUI application object, since the tests need only the event loop and the network.
QTEST_GUILESS_MAIN(APIClientTest)
#include "tst_apiclient.moc"
