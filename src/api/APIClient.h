#pragma once

#include "APIClientError.h"
#include "AccountModels.h"
#include "CancelToken.h"
#include "Clock.h"
#include "HttpTransport.h"
#include "SessionModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The client of the service backend: a small value built for one operation
// from the base URL and the client key, then dropped. Every call is one HTTP
// exchange: the path is resolved against the base URL's scheme and authority,
// the request runs with a 35 s limit and is sent again (at most three sends,
// after pauses of 0.5 s and 1 s) only when the transport failed in a way that
// may pass; a status outside 200-299 fails with APIClientError::http, and a
// decoded reply with "ok" false fails with APIClientError::server.
//
// A header value holding CR, LF or NUL fails the call with
// APIClientError::invalidHeaderValue before anything is sent.
//
// Calls fail with APIClientError, TransportError or JsonDecodingError. A call
// keeps its own copy of the client, so the value may go away while it runs.
class APIClient {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{35'000};
    static constexpr int kMaxSends = 3;
    static constexpr std::chrono::milliseconds kRetryPauseStep{500};

    APIClient(QUrl baseURL, QString apiKey, std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
              std::shared_ptr<Clock> clock = Clock::system());

    const QUrl& baseURL() const { return m_baseURL; }
    const QString& apiKey() const { return m_apiKey; }
    const std::shared_ptr<HttpTransport>& session() const { return m_session; }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }

    // A copy whose requests are aborted (TransportError cancelled) once the
    // token is cancelled. A cancelled retry pause ends early and the next send
    // then fails at once.
    APIClient withCancelToken(CancelTokenPtr token) const;
    const CancelTokenPtr& cancelToken() const { return m_cancelToken; }

    // True for the transport failures worth another send: timeouts, lost or
    // missing connectivity, unknown or unreachable hosts, resolver failures.
    static bool isRetriableNetworkError(const std::exception& error);

    // Whether a text can go into a request header as it is. Qt sends CR, LF
    // and NUL unchanged, which would let the value add header lines of its own.
    static bool isSendableHeaderValue(const QString& value);

    // Sign-in and guest bootstrap; the e-mail operations send an empty key,
    // the bootstrap sends none. A cancel token given to the e-mail
    // operations aborts them as withCancelToken() does.
    static QCoro::Task<ClientBootstrapResponse> bootstrapGuest(
        QUrl baseURL, QString locale, QString platform, QString deviceID,
        std::shared_ptr<HttpTransport> session = HttpTransport::shared(), std::shared_ptr<Clock> clock = Clock::system());
    QCoro::Task<bool> verifyKey() const;
    static QCoro::Task<AuthEnvelope> emailLogin(QUrl baseURL, QString email, QString password,
                                                std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
                                                std::shared_ptr<Clock> clock = Clock::system(),
                                                CancelTokenPtr cancelToken = {});
    static QCoro::Task<AuthEnvelope> emailRegister(QUrl baseURL, QString email, QString password,
                                                   std::optional<QString> referralCode,
                                                   std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
                                                   std::shared_ptr<Clock> clock = Clock::system(),
                                                   CancelTokenPtr cancelToken = {});
    static QCoro::Task<bool> emailPasswordForgot(QUrl baseURL, QString email,
                                                 std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
                                                 std::shared_ptr<Clock> clock = Clock::system(),
                                                 CancelTokenPtr cancelToken = {});
    static QCoro::Task<bool> emailPasswordReset(QUrl baseURL, QString token, QString password,
                                                std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
                                                std::shared_ptr<Clock> clock = Clock::system(),
                                                CancelTokenPtr cancelToken = {});

    // Countries, sessions and tunnel configuration.
    QCoro::Task<QList<ClientOption>> fetchOptions() const;
    QCoro::Task<ClientSession> startSession(QString country, QString protocolName, QString hwid) const;
    QCoro::Task<ClientConfigResponse> fetchConfig(QString deviceCode, QString protocolName) const;
    QCoro::Task<PeerStatsResponse> fetchPeerStats(QString deviceCode, QString protocolName) const;
    QCoro::Task<bool> stopSession(QString deviceCode, QString hwid) const;

    // Account, devices, plans and payments.
    QCoro::Task<ClientAccountSummaryResponse> fetchAccountSummary(std::optional<QString> deviceCode,
                                                                  std::optional<QString> hwid) const;
    QCoro::Task<ClientDevicesResponse> fetchDevices(std::optional<QString> deviceCode, std::optional<QString> hwid) const;
    QCoro::Task<QList<ClientPlanItem>> fetchClientPlans(QString locale) const;
    QCoro::Task<ClientPlanCheckoutResponse> createClientPlanCheckout(QString planCode, QString locale,
                                                                     qint64 cycleMonths) const;
    QCoro::Task<ClientPaymentStatusResponse> checkClientPayment(qint64 paymentID) const;
    QCoro::Task<bool> forceFreeKey(std::optional<QString> deviceCode, std::optional<QString> hwid) const;
    QCoro::Task<bool> renameKey(QString deviceCode, QString name) const;

private:
    // The request core. These run on a copy owned by the calling endpoint's frame.
    std::optional<QUrl> resolve(const QString& path) const;
    QCoro::Task<HttpResponse> request(QString path, QByteArray method, std::optional<QByteArray> body) const;
    template<class T>
    QCoro::Task<T> decode(QString path, QByteArray method, std::optional<QByteArray> body) const;
    // Sends `request` once more after each retriable failure, up to kMaxSends.
    static QCoro::Task<HttpResponse> performWithRetry(std::shared_ptr<HttpTransport> session, HttpRequest request,
                                                      std::shared_ptr<Clock> clock, CancelTokenPtr token);
    // One exchange through the retry rule with the status test; apiKey absent
    // leaves the client-key header out.
    QCoro::Task<HttpResponse> exchange(QUrl url, QByteArray method, std::optional<QByteArray> body,
                                       std::optional<QString> apiKey) const;

    QUrl m_baseURL;
    QString m_apiKey;
    std::shared_ptr<HttpTransport> m_session;
    std::shared_ptr<Clock> m_clock;
    CancelTokenPtr m_cancelToken;
};
