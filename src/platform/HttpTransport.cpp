#include "HttpTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopedPointer>
#include <QThread>
#include <QCoroNetworkReply>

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

// A redirect to another origin, which was not followed: Qt refuses one to
// another scheme, host or port under the same-origin policy, and one to a
// scheme it cannot speak (file:, ftp:) as an unknown protocol.
bool isRedirectAway(const QNetworkReply& reply, int status)
{
    if (reply.error() == QNetworkReply::InsecureRedirectError)
        return true;
    return reply.error() == QNetworkReply::ProtocolUnknownError && status >= 300 && status <= 399
        && QUrl::fromEncoded(reply.rawHeader("Location")).isValid();
}

// A redirect without a usable Location, which Qt reports as an unknown
// protocol too, is handed back as the 3xx reply it is.
bool isRedirectWithoutTarget(const QNetworkReply& reply, int status)
{
    return reply.error() == QNetworkReply::ProtocolUnknownError && status >= 300 && status <= 399;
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

QCoro::Task<HttpResponse> NetworkAccessTransport::send(HttpRequest request, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        throw TransportError(NetworkErrorKind::cancelled);
    if (!request.url.isValid() || !isHttpScheme(request.url) || request.url.host().isEmpty())
        throw TransportError(NetworkErrorKind::unsupportedURL);

    QNetworkRequest networkRequest(request.url);
    // The key header and sign-in bodies must never reach anyone but the
    // service, so only redirects within its scheme, host and port are followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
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
        if (abortReason == Abort::none && (received > kMaxReplyBytes || total > kMaxReplyBytes)) {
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
    if (isRedirectAway(*rawReply, status.toInt()))
        throw TransportError(NetworkErrorKind::badServerResponse);
    if (status.isValid()
        && (error == QNetworkReply::NoError || isHttpStatusError(error, status.toInt())
            || isRedirectWithoutTarget(*rawReply, status.toInt()))) {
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
