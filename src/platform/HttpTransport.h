#pragma once

#include "AppError.h"
#include "CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// Why a request failed below HTTP. Every transport reports its failures with
// these kinds; the backend client retries on some of them and the user-text
// mapping picks its wording from them. Some kinds (roaming, an active call,
// cellular data refused, a resolver failure told apart from an unknown host)
// cannot be detected on this platform and are never produced.
enum class NetworkErrorKind {
    timedOut,
    networkConnectionLost,
    notConnectedToInternet,
    cannotFindHost,
    cannotConnectToHost,
    dnsLookupFailed,
    internationalRoamingOff,
    callIsActive,
    dataNotAllowed,
    cancelled,
    secureConnectionFailed,
    badServerResponse,
    unsupportedURL,
    unknown,
};

// A request that produced no HTTP reply.
class TransportError final : public AppError {
public:
    explicit TransportError(NetworkErrorKind kind);

    NetworkErrorKind kind() const { return m_kind; }
    // A fixed sentence per kind, the text shown when nothing more specific applies.
    QString description() const override;

private:
    NetworkErrorKind m_kind;
};

using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent exactly as listed; an empty value is sent as an empty header.
    HttpHeaderList headers;
    std::optional<QByteArray> body;
    // Time allowed without progress before the request fails with timedOut;
    // zero or less means no limit.
    std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaderList headers;
    QByteArray body;

    // The first value of a header, matched ignoring letter case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// One HTTP exchange with a time limit. send() yields the reply whatever its
// status (a 404 or 503 is a reply, not a failure) and throws TransportError
// when no complete reply arrived. Cancelling the token aborts the exchange
// with the kind cancelled. Used from the main thread only.
class HttpTransport {
public:
    virtual ~HttpTransport();

    virtual QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token = {}) = 0;

    // The process-wide transport over the network, shared by every caller.
    static std::shared_ptr<HttpTransport> shared();
};

// The real transport: one QNetworkAccessManager for the whole process, with
// Qt's default proxy, TLS and cookie handling. Redirects (301, 302, 303,
// 307, 308) are followed only within the request's scheme, host and port (an
// explicit default port, 80 for http and 443 for https, is the same as none);
// one elsewhere fails with badServerResponse without anything being sent
// there, and so does a chain of more than kMaxRedirects. 307 and 308 repeat
// the request; the others fetch the target with GET and no body. A 3xx reply
// without a usable Location is handed back as it is.
class NetworkAccessTransport final : public HttpTransport {
public:
    // Redirects followed for one request; each resends the request, key
    // header included, so a server that loops is given up on early.
    static constexpr int kMaxRedirects = 5;

    // Replies larger than this fail with badServerResponse instead of
    // filling memory; no reply of the services comes close.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token = {}) override;
};
