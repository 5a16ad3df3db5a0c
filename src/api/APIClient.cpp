/*
 * Client for the service's JSON-over-HTTP API, built on an injected HttpTransport and Clock. Each
 * call resolves a service path against the base URL, then exchange() builds the request with the
 * key header and JSON content type. performWithRetry() sends it, retrying transient network
 * failures after growing pauses, and any non-2xx status becomes an HTTP error. decode() parses the
 * body into a reply type, to which most endpoints then apply the "ok" rule. Guest, login,
 * registration and password calls are static and build a client with an empty key. A token set
 * through withCancelToken is honoured by both sends and retry pauses.
 */
#include "APIClient.h"

#include "Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>

// Every endpoint below is a coroutine that first copies the client into its
// own frame (`self`) before anything is awaited: coroutines start eagerly, so
// the copy is made while `this` is still valid, and the call no longer
// depends on the caller keeping the value alive.

namespace {

const QByteArray kGet = "GET";
const QByteArray kPost = "POST";

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The body as text for an http error: absent when it is not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // The decoder is stateless and used once; any invalid byte sequence sets hasError. The HTTP
    // error then carries no body text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The "ok"/"error" rule shared by the decoded endpoints.
template<class Reply>
void requireOk(const Reply& reply, const char* defaultCode)
{
    // For example, a login reply with ok false and no error field throws a server error with code
    // "invalid_credentials".
    if (!reply.ok)
        throw APIClientError::server(reply.error.value_or(QString::fromLatin1(defaultCode)));
}

// The rule for a part of the session envelope: the envelope and the part must
// both say "ok"; otherwise the part's error, the envelope's error or the
// default code, the first present, is reported.
template<class Part>
Part requireNestedOk(const ClientSessionEnvelope& envelope, const std::optional<Part>& part, const char* defaultCode)
{
    // For example, if the envelope is ok but config has ok false and an error, that error is
    // thrown. If the envelope is not ok, config is absent and the envelope has no error,
    // "config_failed" is thrown.
    if (envelope.ok && part && part->ok)
        return *part;
    if (part && part->error)
        throw APIClientError::server(*part->error);
    throw APIClientError::server(envelope.error.value_or(QString::fromLatin1(defaultCode)));
}

// The plan endpoints know two locales; anything else is sent as "ru".
QString normalizedLocale(const QString& locale)
{
    // The comparison is case-sensitive: "fr" and "EN" are both sent as "ru".
    return locale == QLatin1String("ru") || locale == QLatin1String("en") ? locale : QStringLiteral("ru");
}

// Billing cycles the backend sells; any other count is sent as one month.
qint64 normalizedCycleMonths(qint64 months)
{
    // For example, 2, 24, 0 and negative counts all become 1.
    return months == 3 || months == 6 || months == 12 ? months : 1;
}

// path + "?" + the present, non-empty items, each name and value
// percent-encoded; the bare path when no item is left.
QString withQueryItems(const QString& path, const QList<std::pair<QString, std::optional<QString>>>& items)
{
    QStringList pairs;
    for (const auto& [name, value] : items) {
        // For example, a device_code of "a b" and an empty hwid give
        // "/api/client/account?device_code=a%20b".
        if (value && !value->isEmpty())
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(*value));
    }
    return pairs.isEmpty() ? path : path + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

void insertIfNotEmpty(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    // Absent and empty values are left out entirely rather than sent as empty strings.
    if (value && !value->isEmpty())
        object.insert(key, *value);
}

} // namespace

APIClient::APIClient(QUrl baseURL, QString apiKey, std::shared_ptr<HttpTransport> session, std::shared_ptr<Clock> clock)
    : m_baseURL(std::move(baseURL))
    , m_apiKey(std::move(apiKey))
    , m_session(std::move(session))
    , m_clock(std::move(clock))
{
}

APIClient APIClient::withCancelToken(CancelTokenPtr token) const
{
    // The copy shares the session and clock pointers; only the token differs, and the original
    // keeps its own.
    APIClient copy = *this;
    copy.m_cancelToken = std::move(token);
    return copy;
}

bool APIClient::isRetriableNetworkError(const std::exception& error)
{
    // Only a TransportError can be retried; errors of any other type, including APIClientError and
    // decoding errors, give false.
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    if (!transport)
        return false;
    // These kinds are connectivity failures after which another send may succeed; every other kind
    // is final.
    switch (transport->kind()) {
    case NetworkErrorKind::timedOut:
    case NetworkErrorKind::networkConnectionLost:
    case NetworkErrorKind::notConnectedToInternet:
    case NetworkErrorKind::cannotFindHost:
    case NetworkErrorKind::cannotConnectToHost:
    case NetworkErrorKind::dnsLookupFailed:
    case NetworkErrorKind::internationalRoamingOff:
    case NetworkErrorKind::callIsActive:
    case NetworkErrorKind::dataNotAllowed:
        return true;
    default:
        return false;
    }
}

bool APIClient::isSendableHeaderValue(const QString& value)
{
    // A CR, LF or NUL could break the header line. exchange() rejects such a key before anything
    // is sent.
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) && !value.contains(QChar(0));
}

// Paths of the service start with "/", so the result keeps the base URL's
// scheme and authority and takes path and query from `path` alone. A path
// with a blank, a control or a non-ASCII character, or one that strict URL
// parsing rejects, is not a URL; a base URL without scheme and host cannot
// carry a request.
std::optional<QUrl> APIClient::resolve(const QString& path) const
{
    // For example, "/api/x y" (a blank) or a path containing "é" is rejected before any parsing.
    for (const QChar c : path) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;
    }
    // Strict mode rejects references that tolerant parsing would repair, such as a malformed
    // percent escape.
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    // A base URL given as a bare host name without a scheme parses as a relative path with no
    // host, so it is rejected here. Callers report this as invalidBaseURL.
    if (!m_baseURL.isValid() || m_baseURL.isRelative() || m_baseURL.host().isEmpty())
        return std::nullopt;
    // Because the path is absolute, it replaces any path on the base URL; only the scheme, host
    // and port are kept.
    return m_baseURL.resolved(reference);
}

QCoro::Task<HttpResponse> APIClient::performWithRetry(std::shared_ptr<HttpTransport> session, HttpRequest request,
                                                      std::shared_ptr<Clock> clock, CancelTokenPtr token)
{
    // attempt counts the sends made so far, starting from 0, so at most kMaxSends requests go out.
    for (int attempt = 0;; ++attempt) {
        try {
            co_return co_await session->send(request, token);
        } catch (const TransportError& error) {
            // The error is rethrown on the last allowed attempt or when it is not retriable.
            // Exceptions other than TransportError are not caught and propagate at once.
            if (attempt + 1 >= kMaxSends || !isRetriableNetworkError(error))
                throw;
        }
        // A cancelled pause ends early and the next send goes out at once; the
        // transport then fails it as cancelled.
        co_await clock->sleep(kRetryPauseStep * (attempt + 1), token);
    }
}

QCoro::Task<HttpResponse> APIClient::exchange(QUrl url, QByteArray method, std::optional<QByteArray> body,
                                              std::optional<QString> apiKey) const
{
    // The key is checked before the request is built. A nullopt key adds no header at all.
    if (apiKey && !isSendableHeaderValue(*apiKey))
        throw APIClientError::invalidHeaderValue();
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.timeout = kRequestTimeout;
    if (apiKey)
        request.headers.append(std::pair<QByteArray, QByteArray>("X-Client-Key", apiKey->toUtf8()));
    if (body)
        request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    request.body = std::move(body);

    // The session, clock and token are passed by value, so the retry loop does not depend on this
    // object's members.
    HttpResponse response = co_await performWithRetry(m_session, std::move(request), m_clock, m_cancelToken);
    // Any status outside 200–299 throws, with the body text when it is valid UTF-8. So the
    // endpoints' statusCode == 200 checks return false only for other 2xx codes such as 204; a 404
    // throws.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw APIClientError::http(response.statusCode, strictUtf8(response.body));
    co_return response;
}

QCoro::Task<HttpResponse> APIClient::request(QString path, QByteArray method, std::optional<QByteArray> body) const
{
    std::optional<QUrl> url = resolve(path);
    // An unusable path and an unusable base URL are both reported as invalidBaseURL.
    if (!url)
        throw APIClientError::invalidBaseURL();
    co_return co_await exchange(std::move(*url), std::move(method), std::move(body), m_apiKey);
}

template<class T>
QCoro::Task<T> APIClient::decode(QString path, QByteArray method, std::optional<QByteArray> body) const
{
    const HttpResponse response = co_await request(std::move(path), std::move(method), std::move(body));
    // An empty 2xx body is reported as emptyResponse rather than as a parse error.
    if (response.body.isEmpty())
        throw APIClientError::emptyResponse();
    co_return decodeJson<T>(response.body);
}

QCoro::Task<ClientBootstrapResponse> APIClient::bootstrapGuest(QUrl baseURL, QString locale, QString platform,
                                                               QString deviceID, std::shared_ptr<HttpTransport> session,
                                                               std::shared_ptr<Clock> clock)
{
    // A guest has no key yet. exchange() is called with nullopt, so no key header is sent, and
    // there is no cancel token.
    const APIClient self(std::move(baseURL), QString(), std::move(session), std::move(clock));
    std::optional<QUrl> url = self.resolve(QStringLiteral("/api/client/bootstrap"));
    if (!url)
        throw APIClientError::invalidBaseURL();
    const QJsonObject body{{QStringLiteral("locale"), locale},
                           {QStringLiteral("platform"), platform},
                           {QStringLiteral("device_id"), deviceID}};
    const HttpResponse response = co_await self.exchange(std::move(*url), kPost, jsonBody(body), std::nullopt);
    if (response.body.isEmpty())
        throw APIClientError::emptyResponse();
    // Returned as read: the caller looks at "ok" itself.
    co_return decodeJson<ClientBootstrapResponse>(response.body);
}

QCoro::Task<bool> APIClient::verifyKey() const
{
    const APIClient self = *this;
    const HttpResponse response = co_await self.request(QStringLiteral("/api/client/status"), kGet, std::nullopt);
    // True only for 200; other 2xx statuses give false, and non-2xx statuses throw from
    // exchange().
    co_return response.statusCode == 200;
}

QCoro::Task<AuthEnvelope> APIClient::emailLogin(QUrl baseURL, QString email, QString password,
                                                std::shared_ptr<HttpTransport> session, std::shared_ptr<Clock> clock,
                                                CancelTokenPtr cancelToken)
{
    // The client starts with an empty key because no account key exists yet for these calls; the
    // caller's cancel token is attached.
    const APIClient self = APIClient(std::move(baseURL), QStringLiteral(""), std::move(session), std::move(clock))
                               .withCancelToken(std::move(cancelToken));
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const auto reply = co_await self.decode<AuthEnvelope>(QStringLiteral("/api/auth/email/login"), kPost, jsonBody(body));
    // A reply with ok false throws, carrying the reply's error or "invalid_credentials".
    requireOk(reply, "invalid_credentials");
    co_return reply;
}

QCoro::Task<AuthEnvelope> APIClient::emailRegister(QUrl baseURL, QString email, QString password,
                                                   std::optional<QString> referralCode,
                                                   std::shared_ptr<HttpTransport> session, std::shared_ptr<Clock> clock,
                                                   CancelTokenPtr cancelToken)
{
    const APIClient self = APIClient(std::move(baseURL), QStringLiteral(""), std::move(session), std::move(clock))
                               .withCancelToken(std::move(cancelToken));
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    // The one value that is cleaned up: a referral code pasted with blanks
    // around it, or made only of blanks, is common.
    if (referralCode)
        insertIfNotEmpty(body, QStringLiteral("referral_code"), referralCode->trimmed());
    const auto reply = co_await self.decode<AuthEnvelope>(QStringLiteral("/api/auth/email/register"), kPost, jsonBody(body));
    requireOk(reply, "register_failed");
    co_return reply;
}

QCoro::Task<bool> APIClient::emailPasswordForgot(QUrl baseURL, QString email, std::shared_ptr<HttpTransport> session,
                                                 std::shared_ptr<Clock> clock, CancelTokenPtr cancelToken)
{
    const APIClient self = APIClient(std::move(baseURL), QStringLiteral(""), std::move(session), std::move(clock))
                               .withCancelToken(std::move(cancelToken));
    const QJsonObject body{{QStringLiteral("email"), email}};
    const HttpResponse response =
        co_await self.request(QStringLiteral("/api/auth/email/password/forgot"), kPost, jsonBody(body));
    co_return response.statusCode == 200;
}

QCoro::Task<bool> APIClient::emailPasswordReset(QUrl baseURL, QString token, QString password,
                                                std::shared_ptr<HttpTransport> session, std::shared_ptr<Clock> clock,
                                                CancelTokenPtr cancelToken)
{
    const APIClient self = APIClient(std::move(baseURL), QStringLiteral(""), std::move(session), std::move(clock))
                               .withCancelToken(std::move(cancelToken));
    const QJsonObject body{{QStringLiteral("token"), token}, {QStringLiteral("password"), password}};
    const HttpResponse response =
        co_await self.request(QStringLiteral("/api/auth/email/password/reset"), kPost, jsonBody(body));
    co_return response.statusCode == 200;
}

QCoro::Task<QList<ClientOption>> APIClient::fetchOptions() const
{
    const APIClient self = *this;
    const auto reply = co_await self.decode<ClientSessionEnvelope>(
        QStringLiteral("/api/client/session?include=options&protocol=awg"), kGet, std::nullopt);
    // The query always asks for options of the "awg" protocol, whatever the caller's
    // configuration.
    requireOk(reply, "options_failed");
    // An ok envelope without options gives an empty list rather than an error.
    co_return reply.options.value_or(QList<ClientOption>());
}

QCoro::Task<ClientSession> APIClient::startSession(QString country, QString protocolName, QString hwid) const
{
    const APIClient self = *this;
    const QJsonObject body{{QStringLiteral("country"), country},
                           {QStringLiteral("protocol"), protocolName},
                           {QStringLiteral("hwid"), hwid}};
    const auto reply = co_await self.decode<ClientStartResponse>(QStringLiteral("/api/client/start"), kPost, jsonBody(body));
    // A reply that says ok but carries no session still fails, with the reply's error or
    // "start_failed".
    if (!reply.ok || !reply.session)
        throw APIClientError::server(reply.error.value_or(QStringLiteral("start_failed")));
    co_return *reply.session;
}

QCoro::Task<ClientConfigResponse> APIClient::fetchConfig(QString deviceCode, QString protocolName) const
{
    const APIClient self = *this;
    // The values are inserted without encoding; resolve() then rejects any value holding blanks or
    // non-ASCII characters as invalidBaseURL.
    const QString path = QStringLiteral("/api/client/session?include=config&protocol=") + protocolName
        + QStringLiteral("&device_code=") + deviceCode;
    const auto envelope = co_await self.decode<ClientSessionEnvelope>(path, kGet, std::nullopt);
    // Only the config part is returned, and only when both the envelope and the part are ok.
    co_return requireNestedOk(envelope, envelope.config, "config_failed");
}

QCoro::Task<PeerStatsResponse> APIClient::fetchPeerStats(QString deviceCode, QString protocolName) const
{
    const APIClient self = *this;
    const QString path = QStringLiteral("/api/client/session?include=peer_stats&protocol=") + protocolName
        + QStringLiteral("&device_code=") + deviceCode;
    const auto envelope = co_await self.decode<ClientSessionEnvelope>(path, kGet, std::nullopt);
    // The peer_stats part follows the same nested rule, defaulting to "peer_stats_failed".
    co_return requireNestedOk(envelope, envelope.peerStats, "peer_stats_failed");
}

QCoro::Task<bool> APIClient::stopSession(QString deviceCode, QString hwid) const
{
    const APIClient self = *this;
    const QJsonObject body{{QStringLiteral("device_code"), deviceCode}, {QStringLiteral("hwid"), hwid}};
    const HttpResponse response = co_await self.request(QStringLiteral("/api/client/stop"), kPost, jsonBody(body));
    co_return response.statusCode == 200;
}

QCoro::Task<ClientAccountSummaryResponse> APIClient::fetchAccountSummary(std::optional<QString> deviceCode,
                                                                         std::optional<QString> hwid) const
{
    const APIClient self = *this;
    // With both values absent or empty, the bare path is requested.
    const QString path = withQueryItems(QStringLiteral("/api/client/account"),
                                        {{QStringLiteral("device_code"), deviceCode}, {QStringLiteral("hwid"), hwid}});
    const auto reply = co_await self.decode<ClientAccountSummaryResponse>(path, kGet, std::nullopt);
    requireOk(reply, "account_summary_failed");
    co_return reply;
}

QCoro::Task<ClientDevicesResponse> APIClient::fetchDevices(std::optional<QString> deviceCode,
                                                           std::optional<QString> hwid) const
{
    const APIClient self = *this;
    const QString path = withQueryItems(QStringLiteral("/api/client/devices"),
                                        {{QStringLiteral("device_code"), deviceCode}, {QStringLiteral("hwid"), hwid}});
    const auto reply = co_await self.decode<ClientDevicesResponse>(path, kGet, std::nullopt);
    requireOk(reply, "devices_failed");
    co_return reply;
}

QCoro::Task<QList<ClientPlanItem>> APIClient::fetchClientPlans(QString locale) const
{
    const APIClient self = *this;
    const QString path = QStringLiteral("/api/client/plans?locale=") + normalizedLocale(locale);
    const auto reply = co_await self.decode<ClientPlansResponse>(path, kGet, std::nullopt);
    requireOk(reply, "plans_failed");
    co_return reply.plans;
}

QCoro::Task<ClientPlanCheckoutResponse> APIClient::createClientPlanCheckout(QString planCode, QString locale,
                                                                            qint64 cycleMonths) const
{
    const APIClient self = *this;
    const QJsonObject body{{QStringLiteral("plan_code"), planCode},
                           {QStringLiteral("locale"), normalizedLocale(locale)},
                           {QStringLiteral("cycle_months"), normalizedCycleMonths(cycleMonths)}};
    const auto reply = co_await self.decode<ClientPlanCheckoutResponse>(QStringLiteral("/api/client/plan/checkout"),
                                                                        kPost, jsonBody(body));
    requireOk(reply, "plan_checkout_failed");
    co_return reply;
}

QCoro::Task<ClientPaymentStatusResponse> APIClient::checkClientPayment(qint64 paymentID) const
{
    const APIClient self = *this;
    // The payment ID is sent as a JSON number, not as a string.
    const QJsonObject body{{QStringLiteral("payment_id"), paymentID}};
    const auto reply = co_await self.decode<ClientPaymentStatusResponse>(QStringLiteral("/api/client/payment/check"),
                                                                         kPost, jsonBody(body));
    requireOk(reply, "payment_check_failed");
    co_return reply;
}

QCoro::Task<bool> APIClient::forceFreeKey(std::optional<QString> deviceCode, std::optional<QString> hwid) const
{
    const APIClient self = *this;
    QJsonObject body;
    // With both values absent or empty, the body is an empty object.
    insertIfNotEmpty(body, QStringLiteral("device_code"), deviceCode);
    insertIfNotEmpty(body, QStringLiteral("hwid"), hwid);
    const HttpResponse response =
        co_await self.request(QStringLiteral("/api/client/key/force_free"), kPost, jsonBody(body));
    co_return response.statusCode == 200;
}

QCoro::Task<bool> APIClient::renameKey(QString deviceCode, QString name) const
{
    const APIClient self = *this;
    const QJsonObject body{{QStringLiteral("device_code"), deviceCode}, {QStringLiteral("name"), name}};
    const auto reply =
        co_await self.decode<ClientActionResponse>(QStringLiteral("/api/client/key/rename"), kPost, jsonBody(body));
    requireOk(reply, "rename_failed");
    // This always returns true; every failure surfaces as a thrown error instead.
    co_return true;
}
