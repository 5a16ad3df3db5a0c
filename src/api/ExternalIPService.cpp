#include "ExternalIPService.h"

#include <QStringList>

#include <arpa/inet.h>

// KELO_IP_ECHO_URL_1..3 are deployment values set by the build.

namespace {

std::optional<QList<QUrl>>& endpointOverride()
{
    static std::optional<QList<QUrl>> urls;
    return urls;
}

// A decimal integer with an optional leading sign and nothing else, between
// 0 and 255. Digits are read one by one: QString::toInt would also accept
// surrounding blanks.
bool isOctet(QStringView piece)
{
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) {
        const bool negative = piece.front() == QLatin1Char('-');
        piece = piece.mid(1);
        if (negative) {
            // Only zero survives a minus sign.
            if (piece.isEmpty())
                return false;
            for (const QChar c : piece) {
                if (c != QLatin1Char('0'))
                    return false;
            }
            return true;
        }
    }
    if (piece.isEmpty())
        return false;
    int value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - '0');
        if (value > 255)
            return false;
    }
    return true;
}

bool isStrictIPv6(const QString& text)
{
    // inet_pton reads up to the first NUL, which must not cut a reply short.
    const QByteArray bytes = text.toUtf8();
    in6_addr address{};
    return !bytes.contains('\0') && inet_pton(AF_INET6, bytes.constData(), &address) == 1;
}

} // namespace

QList<QUrl> ExternalIPService::endpoints()
{
    static const QList<QUrl> deployment = {
        QUrl(QStringLiteral(KELO_IP_ECHO_URL_1)),
        QUrl(QStringLiteral(KELO_IP_ECHO_URL_2)),
        QUrl(QStringLiteral(KELO_IP_ECHO_URL_3)),
    };
    return endpointOverride().value_or(deployment);
}

void ExternalIPService::setEndpointsForTesting(QList<QUrl> urls)
{
    if (urls.isEmpty())
        endpointOverride().reset();
    else
        endpointOverride() = std::move(urls);
}

bool ExternalIPService::isIPv4(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return false;
    for (const QString& piece : pieces) {
        if (!isOctet(piece))
            return false;
    }
    return true;
}

std::optional<QString> ExternalIPService::addressFromBody(const QByteArray& body)
{
    const QString text = QString::fromUtf8(body).trimmed();
    if (isIPv4(text))
        return text;
    // Only a real IPv6 address counts: a captive portal's HTML page or an
    // error text with a colon in it is not an address to show. The address is
    // shown as it came, so it must parse as a whole: QHostAddress would also
    // read "2001:db8:: 1" (a blank inside) as an address.
    if (text.contains(QLatin1Char(':')) && isStrictIPv6(text))
        return text;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ExternalIPService::fetch(std::shared_ptr<HttpTransport> session,
                                                             CancelTokenPtr token)
{
    const QList<QUrl> urls = endpoints();
    for (const QUrl& url : urls) {
        if (token && token->isCancelled())
            break;
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeout = kRequestTimeout;
        std::optional<HttpResponse> response;
        try {
            response = co_await session->send(std::move(request), token);
        } catch (const std::exception&) {
            continue;
        }
        if (response->statusCode != 200)
            continue;
        if (std::optional<QString> address = addressFromBody(response->body))
            co_return address;
    }
    co_return std::nullopt;
}
