#include "HttpTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopedPointer>
#include <QThread>
#include <QCoroNetworkReply>

#include <algorithm>
#include <array>

namespace {

// Qt reports HTTP error statuses through these two ranges of its error enum
// (content errors 201-299, server errors 401-499), except 400 and 418, which
// it reports as ProtocolInvalidOperationError, and 407, which it reports as
// ProxyAuthenticationRequiredError. A reply that carries one of them together
// with its status code is a complete HTTP reply, not a failure.
bool isHttpStatusError(QNetworkReply::NetworkError error, int status)
{
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error == QNetworkReply::ProxyAuthenticationRequiredError && status == 407);
}

// The one translation of Qt's reply errors into transport failure kinds.
// OperationCanceledError is handled by the caller, which knows whether it
// aborted the reply itself or Qt's transfer timeout did.
NetworkErrorKind kindForReplyError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return NetworkErrorKind::timedOut;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkErrorKind::networkConnectionLost;
    case QNetworkReply::NetworkSessionFailedError:
        return NetworkErrorKind::notConnectedToInternet;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return NetworkErrorKind::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return NetworkErrorKind::cannotConnectToHost;
    case QNetworkReply::OperationCanceledError:
        return NetworkErrorKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkErrorKind::secureConnectionFailed;
    case QNetworkReply::ProtocolFailure:
        return NetworkErrorKind::badServerResponse;
    case QNetworkReply::ProtocolUnknownError:
        return NetworkErrorKind::unsupportedURL;
    default:
        return NetworkErrorKind::unknown;
    }
}

QPointer<QNetworkAccessManager>& sharedManagerSlot()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Ends the shared manager from the application object's destructor, before
// the object's own teardown. Left to that teardown, the manager stops its
// HTTP thread first and only then drops its cache of open connections,
// whose objects live in that thread and are deleted there: they would never
// be, and leak whenever a connection was still cached at exit. So replies
// still running are aborted (the coroutines awaiting them run to their end
// instead of staying suspended), the cache is flushed while the thread still
// runs, and then the manager goes.
void releaseSharedManager()
{
    QNetworkAccessManager* manager = sharedManagerSlot();
    if (!manager)
        return;
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
        if (reply->isRunning())
            reply->abort();
    }
    manager->clearConnectionCache();
    delete manager;
}

// Created on first use on the main thread and owned by the application
// object; released just before that object goes (see above).
QNetworkAccessManager* sharedManager()
{
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    QPointer<QNetworkAccessManager>& manager = sharedManagerSlot();
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine(releaseSharedManager);
    }
    return manager;
}

// The port a URL of the http or https scheme reaches: its own, or the
// scheme's default when it names none.
int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Scheme, host and port alike: "http://h/" and "http://h:80/" are one
// origin. QUrl keeps scheme and host in lower case.
bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

// Where a reply sends the request next: the Location of a redirect status,
// resolved against the URL that was asked for. Nothing for any other reply,
// and for a redirect without a usable Location, which is handed back as the
// 3xx reply it is.
std::optional<QUrl> redirectTarget(const HttpResponse& response, const QUrl& asked)
{
    static constexpr std::array kRedirectStatuses{301, 302, 303, 307, 308};
    if (std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), response.statusCode) == kRedirectStatuses.end())
        return std::nullopt;
    const QUrl location = QUrl::fromEncoded(response.header("Location").value_or(QByteArray()));
    if (!location.isValid() || location.isEmpty())
        return std::nullopt;
    return asked.resolved(location);
}

// The request a redirect asks for: 307 and 308 repeat it as it was; 301, 302
// and 303 fetch the target with GET and no body (HEAD stays HEAD), as
// browsers do.
HttpRequest redirected(HttpRequest request, int status, const QUrl& target)
{
    request.url = target;
    if (status != 307 && status != 308 && request.method != "HEAD") {
        request.method = "GET";
        request.body.reset();
        request.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    return request;
}

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

TransportError::TransportError(NetworkErrorKind kind)
    : m_kind(kind)
{
}

QString TransportError::description() const
{
    switch (m_kind) {
    case NetworkErrorKind::timedOut:
        return QStringLiteral("The request timed out.");
    case NetworkErrorKind::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case NetworkErrorKind::notConnectedToInternet:
        return QStringLiteral("There is no connection to the internet.");
    case NetworkErrorKind::cannotFindHost:
        return QStringLiteral("The server's host name could not be found.");
    case NetworkErrorKind::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case NetworkErrorKind::dnsLookupFailed:
        return QStringLiteral("The host name could not be resolved.");
    case NetworkErrorKind::internationalRoamingOff:
        return QStringLiteral("International roaming is off.");
    case NetworkErrorKind::callIsActive:
        return QStringLiteral("A call is active, so no data connection can be made.");
    case NetworkErrorKind::dataNotAllowed:
        return QStringLiteral("A data connection is not allowed at the moment.");
    case NetworkErrorKind::cancelled:
        return QStringLiteral("cancelled");
    case NetworkErrorKind::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case NetworkErrorKind::badServerResponse:
        return QStringLiteral("The server sent a bad response.");
    case NetworkErrorKind::unsupportedURL:
        return QStringLiteral("unsupported URL");
    case NetworkErrorKind::unknown:
        break;
    }
    return QStringLiteral("An unknown network error occurred.");
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpTransport::~HttpTransport() = default;

std::shared_ptr<HttpTransport> HttpTransport::shared()
{
    static const auto transport = std::make_shared<NetworkAccessTransport>();
    return transport;
}

namespace {

// One exchange with no redirect followed: a 3xx reply is handed back too.
QCoro::Task<HttpResponse> exchange(HttpRequest request, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        throw TransportError(NetworkErrorKind::cancelled);
    QNetworkRequest networkRequest(request.url);
    // Redirects are followed by send(), which vets each one.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) {
        // Qt drops a header whose value is a null array; an empty key must
        // still be sent as an empty header.
        networkRequest.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    }
    // Qt ends an idle transfer as OperationCanceledError, the code abort()
    // gives too; our own aborts are remembered below to tell them apart.
    if (request.timeout.count() > 0)
        networkRequest.setTransferTimeout(int(std::min<qint64>(request.timeout.count(), std::numeric_limits<int>::max())));

    QNetworkAccessManager* manager = sharedManager();
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(
        request.body ? manager->sendCustomRequest(networkRequest, request.method, *request.body)
                     : manager->sendCustomRequest(networkRequest, request.method));

    enum class Abort { none, cancelled, tooLarge };
    Abort abortReason = Abort::none;
    // Connections made with this frame-local context end with the frame, so
    // no signal can reach abortReason after the coroutine has returned.
    QObject context;
    QNetworkReply* rawReply = reply.data();
    if (token) {
        // Queued: abort() finishes the reply and resumes this frame and every
        // caller awaiting it, which must not happen in the middle of whatever
        // code cancelled the token (a sign-out, an object's destruction).
        QObject::connect(
            token.get(), &CancelToken::cancelled, &context,
            [&abortReason, rawReply] {
                if (abortReason == Abort::none)
                    abortReason = Abort::cancelled;
                rawReply->abort();
            },
            Qt::QueuedConnection);
    }
    QObject::connect(rawReply, &QNetworkReply::downloadProgress, &context, [&abortReason, rawReply](qint64 received, qint64 total) {
        if (abortReason == Abort::none && (received > NetworkAccessTransport::kMaxReplyBytes
                                           || total > NetworkAccessTransport::kMaxReplyBytes)) {
            abortReason = Abort::tooLarge;
            rawReply->abort();
        }
    });

    co_await rawReply;

    if (abortReason == Abort::cancelled)
        throw TransportError(NetworkErrorKind::cancelled);
    if (abortReason == Abort::tooLarge)
        throw TransportError(NetworkErrorKind::badServerResponse);

    const QNetworkReply::NetworkError error = rawReply->error();
    const QVariant status = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (error == QNetworkReply::NoError || isHttpStatusError(error, status.toInt()))) {
        HttpResponse response;
        response.statusCode = status.toInt();
        response.headers = rawReply->rawHeaderPairs();
        response.body = rawReply->readAll();
        co_return response;
    }
    if (error == QNetworkReply::OperationCanceledError)
        throw TransportError(NetworkErrorKind::timedOut);
    if (error == QNetworkReply::NoError)
        throw TransportError(NetworkErrorKind::badServerResponse);
    throw TransportError(kindForReplyError(error));
}

} // namespace

QCoro::Task<HttpResponse> NetworkAccessTransport::send(HttpRequest request, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        throw TransportError(NetworkErrorKind::cancelled);
    if (!request.url.isValid() || !isHttpScheme(request.url) || request.url.host().isEmpty())
        throw TransportError(NetworkErrorKind::unsupportedURL);

    // The key header and sign-in bodies must never reach anyone but the
    // service, so a redirect is followed only within its scheme, host and
    // port, and nothing is sent anywhere else. Every hop sends the key
    // again, so a chain longer than kMaxRedirects is given up on. (Qt's own
    // same-origin policy tells "http://h/" from "http://h:80/", and the
    // policy that lets the caller vet each hop ends some chains early with
    // a made-up reply.)
    const QUrl origin = request.url;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await exchange(request, token);
        const std::optional<QUrl> target = redirectTarget(response, request.url);
        if (!target)
            co_return response;
        if (redirects == kMaxRedirects || !isSameOrigin(origin, *target))
            throw TransportError(NetworkErrorKind::badServerResponse);
        request = redirected(std::move(request), response.statusCode, *target);
    }
}
