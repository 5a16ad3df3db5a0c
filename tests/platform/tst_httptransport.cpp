/*
 * Drives HttpTransport::shared() against FakeBackend, a local server that answers each path with a
 * scripted reply and logs what it received. sendNow blocks on the transport's coroutine, and
 * failureOf turns a thrown TransportError into its NetworkErrorKind so that rows can compare
 * kinds. The tests pin down which headers and body leave the client, and that every HTTP status
 * counts as a reply. They also cover which redirects are followed and how far, and how dropped
 * connections, timeouts, cancellation and oversized replies map to kinds.
 */
#include "HttpTransport.h"
#include "support/AwaitTask.h"
#include "support/ClosedPort.h"
#include "support/FakeBackend.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using Action = FakeBackend::Action;
using Reply = FakeBackend::Reply;

// These declarations let both types serve as data-table columns that QFETCH can read.
Q_DECLARE_METATYPE(NetworkErrorKind)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

// Rows that test timing pass their own timeout; the rest use 5 s.
HttpRequest getRequest(const QUrl& url, std::chrono::milliseconds timeout = 5s)
{
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = timeout;
    return request;
}

// Sends through the shared transport and waits on a nested event loop; the
// backend answers from its own thread meanwhile.
HttpResponse sendNow(HttpRequest request, CancelTokenPtr token = {})
{
    return awaitTask(HttpTransport::shared()->send(std::move(request), std::move(token)));
}

// Returns nullopt when the send succeeds, so a comparison with an expected kind fails cleanly
// instead of the TransportError escaping the test function.
std::optional<NetworkErrorKind> failureOf(HttpRequest request, CancelTokenPtr token = {})
{
    try {
        sendNow(std::move(request), std::move(token));
    } catch (const TransportError& error) {
        return error.kind();
    }
    return std::nullopt;
}

FakeBackend::Reply redirectTo(int status, const QByteArray& location)
{
    // The "moved" body goes out with the redirect; only the Location header added below makes the
    // reply followable.
    FakeBackend::Reply reply = FakeBackend::Reply::text("moved", status);
    reply.headers.append({"Location", location});
    return reply;
}

} // namespace

class HttpTransportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsExactlyTheGivenHeadersAndBody()
    {
        FakeBackend backend;
        backend.setReply("/echo", Reply::json(QByteArray(R"({"ok":true})")));

        HttpRequest post = getRequest(backend.url(QStringLiteral("/echo?a=1")));
        post.method = "POST";
        post.body = QByteArray(R"({"k":"v"})");
        // Headers are set per request and not merged: the later GET sets only the key, and the log
        // shows it carried no Content-Type.
        post.headers = {{"X-Client-Key", QByteArray()}, {"Content-Type", "application/json"}};
        const HttpResponse reply = sendNow(post);
        QCOMPARE(reply.statusCode, 200);
        QCOMPARE(reply.body, QByteArray(R"({"ok":true})"));
        QCOMPARE(reply.header("content-type"), std::optional<QByteArray>("application/json"));

        HttpRequest get = getRequest(backend.url(QStringLiteral("/echo")));
        get.headers = {{"X-Client-Key", "secret"}};
        sendNow(get);

        const auto log = backend.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].target, QByteArray("/echo?a=1"));
        QCOMPARE(log[0].body, QByteArray(R"({"k":"v"})"));
        // A null value still goes out, as an empty header.
        QCOMPARE(log[0].header("X-Client-Key"), std::optional<QByteArray>(""));
        QCOMPARE(log[0].header("Content-Type"), std::optional<QByteArray>("application/json"));

        QCOMPARE(log[1].method, QByteArray("GET"));
        QCOMPARE(log[1].header("X-Client-Key"), std::optional<QByteArray>("secret"));
        // A GET with no body must send no Content-Type, and a Content-Length only if it is zero.
        QVERIFY(!log[1].header("Content-Type"));
        QVERIFY(!log[1].header("Content-Length") || log[1].header("Content-Length") == "0");
        QVERIFY(log[1].body.isEmpty());
    }

    // Qt flags 4xx/5xx replies as errors; they are replies all the same, and
    // Qt's own error numbers (401 = its "500", 403 = its "503") never leak.
    void errorStatusesAreReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("204") << 204;
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
        QTest::newRow("418") << 418;
        QTest::newRow("404") << 404;
        QTest::newRow("405") << 405;
        QTest::newRow("407") << 407;
        QTest::newRow("429") << 429;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
        QTest::newRow("599") << 599;
    }
    void errorStatusesAreReplies()
    {
        QFETCH(int, status);
        FakeBackend backend;
        // A 204 reply carries no body under HTTP, so that row scripts an empty one.
        const QByteArray body = status == 204 ? QByteArray() : QByteArray("oops");
        backend.setReply("/x", Reply::text(body, status));
        const HttpResponse reply = sendNow(getRequest(backend.url(QStringLiteral("/x"))));
        QCOMPARE(reply.statusCode, status);
        QCOMPARE(reply.body, body);
        // A single logged request shows the error status was returned as it came, with no retry.
        QCOMPARE(backend.requestCount(), 1);
    }

    // A redirect within the service's origin is followed; one without a
    // Location comes back as the 3xx reply.
    void redirectsWithinTheOriginAreFollowed()
    {
        FakeBackend backend;
        backend.setReply("/moved", redirectTo(302, "/target"));
        backend.setReply("/target", Reply::text("here"));
        backend.setReply("/nowhere", Reply::text("lost", 302));
        QCOMPARE(sendNow(getRequest(backend.url(QStringLiteral("/moved")))).body, QByteArray("here"));
        // Without a Location header, the 302 cannot be followed, so its own status and body come
        // back.
        QCOMPARE(sendNow(getRequest(backend.url(QStringLiteral("/nowhere")))).statusCode, 302);
    }

    // A port that names the scheme's default is the same origin as none.
    // 307 and 308 repeat the request, body and key included; the other
    // redirects fetch the target with GET. Needs the default port itself,
    // so it runs where that can be listened on.
    void redirectNamingTheDefaultPortStaysWithinTheOrigin_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("methodThere");
        const QString plain = QStringLiteral("http://127.0.0.1/moved");
        const QString withPort = QStringLiteral("http://127.0.0.1:80/moved");
        QTest::newRow("port in the target") << plain << QByteArray("http://127.0.0.1:80/target") << 302
                                            << QByteArray("GET") << QByteArray("GET");
        QTest::newRow("port in the request") << withPort << QByteArray("http://127.0.0.1/target") << 302
                                             << QByteArray("GET") << QByteArray("GET");
        QTest::newRow("303 after a POST") << plain << QByteArray("http://127.0.0.1:80/target") << 303
                                          << QByteArray("POST") << QByteArray("GET");
        QTest::newRow("307 after a POST") << withPort << QByteArray("/target") << 307 << QByteArray("POST")
                                          << QByteArray("POST");
        QTest::newRow("308 after a PUT") << plain << QByteArray("http://127.0.0.1:80/target") << 308
                                         << QByteArray("PUT") << QByteArray("PUT");
    }
    void redirectNamingTheDefaultPortStaysWithinTheOrigin()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, location);
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, methodThere);
        // Binding port 80 often needs privileges, so where it fails the row is skipped rather than
        // failed.
        FakeBackend backend(80);
        if (!backend.isListening())
            QSKIP("port 80 cannot be listened on here");
        backend.setReply("/moved", redirectTo(status, location));
        backend.setReply("/target", Reply::text("here"));
        // Rows choose whether the explicit :80 appears in the request URL or in the redirect
        // target. Either way, both name the same origin.
        HttpRequest request = getRequest(QUrl(from));
        request.method = method;
        request.headers = {{"X-Client-Key", "secret"}, {"Content-Type", "application/json"}};
        if (method != "GET")
            request.body = QByteArray(R"({"k":"v"})");
        QCOMPARE(sendNow(request).body, QByteArray("here"));

        const auto log = backend.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[1].target, QByteArray("/target"));
        QCOMPARE(log[1].method, methodThere);
        QCOMPARE(log[1].header("X-Client-Key"), std::optional<QByteArray>("secret"));
        // For 307 and 308 the second request must repeat the first one's body and Content-Type.
        // For 302 and 303 it goes out as GET with neither. The key header stays in every row
        // because the origin does not change.
        const bool repeated = status == 307 || status == 308;
        QCOMPARE(log[1].body, repeated ? log[0].body : QByteArray());
        QCOMPARE(log[1].header("Content-Type").has_value(), repeated);
    }

    // A server that redirects in a circle is given up on as a bad server
    // after a few hops, each of which carried the key.
    void redirectLoopEndsAsABadServerResponse_data()
    {
        QTest::addColumn<QByteArray>("firstHop");
        QTest::newRow("to itself") << QByteArray("/a");
        QTest::newRow("between two places") << QByteArray("/b");
    }
    void redirectLoopEndsAsABadServerResponse()
    {
        QFETCH(QByteArray, firstHop);
        FakeBackend backend;
        backend.setReply("/a", redirectTo(302, firstHop));
        // In the "to itself" row, /a points at /a. In the other, /a points at /b, which sends a
        // 307 back to /a, so the hops alternate.
        backend.setReply("/b", redirectTo(307, "/a"));
        HttpRequest request = getRequest(backend.url(QStringLiteral("/a")));
        request.headers = {{"X-Client-Key", "secret"}};
        QCOMPARE(failureOf(request), std::optional(NetworkErrorKind::badServerResponse));
        // The first request plus kMaxRedirects followed hops reach the backend; the next redirect
        // is given up on.
        QCOMPARE(backend.requestCount(), qsizetype(NetworkAccessTransport::kMaxRedirects + 1));
    }

    // A redirect to another port or scheme fails the request as a bad server
    // reply; the key header and the body never reach the other place.
    void redirectsAwayFromTheOriginFail_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("toOtherListener");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("302 GET to another port") << 302 << QByteArray("GET") << true << QByteArray();
        QTest::newRow("307 POST to another port") << 307 << QByteArray("POST") << true << QByteArray();
        QTest::newRow("308 POST to another port") << 308 << QByteArray("POST") << true << QByteArray();
        // These rows' targets are not the second listener. They check only that the origin sees
        // one request and nothing is followed.
        QTest::newRow("302 to a file") << 302 << QByteArray("GET") << false << QByteArray("file:///etc/passwd");
        QTest::newRow("302 to another host") << 302 << QByteArray("GET") << false
                                             << QByteArray("http://localhost:1/x");
    }
    void redirectsAwayFromTheOriginFail()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(bool, toOtherListener);
        QFETCH(QByteArray, location);
        FakeBackend backend;
        FakeBackend other;
        other.setReply("/stolen", Reply::text("got it"));
        // The other backend's port is known only once it listens, so its URL becomes the Location
        // here.
        if (toOtherListener)
            location = other.url(QStringLiteral("/stolen")).toEncoded();
        backend.setReply("/api", redirectTo(status, location));

        HttpRequest request = getRequest(backend.url(QStringLiteral("/api")));
        request.method = method;
        request.headers = {{"X-Client-Key", "secret"}};
        if (method == "POST")
            request.body = QByteArray(R"({"email":"a@b.test","password":"pw"})");
        QCOMPARE(failureOf(request), std::optional(NetworkErrorKind::badServerResponse));
        // One request at the origin and no connection at the other listener show the redirect was
        // refused before the key or body could go to the new place.
        QCOMPARE(backend.requestCount(), 1);
        QCOMPARE(other.connectionCount(), 0);
    }

    void failuresMapToKinds_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<NetworkErrorKind>("kind");
        QTest::addColumn<int>("requestsSeen");
        // The idle limit ends only the request that never hears back; the
        // others have room to fail by themselves on a loaded machine.
        QTest::addColumn<std::chrono::milliseconds>("idleLimit");
        // A reply cut off after its head fails at once: Qt resends only when
        // not a byte of the reply has arrived.
        QTest::newRow("drop mid reply") << int(Action::dropMidReply) << NetworkErrorKind::networkConnectionLost << 1
                                        << std::chrono::milliseconds(10s);
        // Qt resends by itself once when the server closes before replying,
        // so the server sees the request twice for one send.
        QTest::newRow("drop before reply") << int(Action::dropBeforeReply) << NetworkErrorKind::networkConnectionLost
                                           << 2 << std::chrono::milliseconds(10s);
        QTest::newRow("never answers") << int(Action::hang) << NetworkErrorKind::timedOut << 1
                                       << std::chrono::milliseconds(300ms);
    }
    void failuresMapToKinds()
    {
        QFETCH(int, action);
        QFETCH(NetworkErrorKind, kind);
        QFETCH(int, requestsSeen);
        QFETCH(std::chrono::milliseconds, idleLimit);
        FakeBackend backend;
        // The action is stored as an int in the data table and converted back here.
        backend.setReply("/x", Reply::withAction(Action(action)));
        QCOMPARE(failureOf(getRequest(backend.url(QStringLiteral("/x")), idleLimit)), std::optional(kind));
        // QTRY_ waits, because the backend logs requests on its own thread and may lag behind the
        // failure the client sees.
        QTRY_COMPARE(backend.requestCount(), qsizetype(requestsSeen));
    }

    void connectionRefusedAndBadUrls()
    {
        // The row expects a refused connection on that port to map to cannotConnectToHost.
        const QUrl refused(QStringLiteral("http://127.0.0.1:%1/x").arg(closedLoopbackPort()));
        QCOMPARE(failureOf(getRequest(refused)), std::optional(NetworkErrorKind::cannotConnectToHost));
        // A scheme the transport does not handle, and a relative URL with no scheme or host, both
        // fail as unsupportedURL.
        QCOMPARE(failureOf(getRequest(QUrl(QStringLiteral("ftp://127.0.0.1/x")))), std::optional(NetworkErrorKind::unsupportedURL));
        QCOMPARE(failureOf(getRequest(QUrl(QStringLiteral("/relative")))), std::optional(NetworkErrorKind::unsupportedURL));
    }

    void unknownHostCannotBeFound()
    {
        // The .invalid top-level domain is reserved and never resolves, so the lookup fails
        // whatever the network holds. The 10 s limit leaves time for a slow resolver.
        const auto kind = failureOf(getRequest(QUrl(QStringLiteral("http://no-such-host.invalid/")), 10s));
        QCOMPARE(kind, std::optional(NetworkErrorKind::cannotFindHost));
    }

    void cancellingAbortsPromptly()
    {
        FakeBackend backend;
        backend.setReply("/slow", Reply::withAction(Action::hang));
        auto token = CancelToken::create();
        // The timer uses the token as its context object, so it does not fire if the token is
        // destroyed first.
        QTimer::singleShot(50ms, token.get(), [token] { token->cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(failureOf(getRequest(backend.url(QStringLiteral("/slow")), 30s), token), std::optional(NetworkErrorKind::cancelled));
        // Ending well under the 30 s request timeout shows that the cancellation, not the timeout,
        // ended the request.
        QVERIFY(elapsed.elapsed() < 2000);
        // An already cancelled token sends nothing.
        const qsizetype before = backend.requestCount();
        // Reuses the same token, now cancelled, on a fresh request.
        QCOMPARE(failureOf(getRequest(backend.url(QStringLiteral("/slow"))), token), std::optional(NetworkErrorKind::cancelled));
        QCOMPARE(backend.requestCount(), before);
    }

    void oversizedReplyIsRefused()
    {
        FakeBackend backend;
        // One byte past kMaxReplyBytes is enough to have the reply refused.
        backend.setReply("/big", Reply::text(QByteArray(NetworkAccessTransport::kMaxReplyBytes + 1, 'x')));
        QCOMPARE(failureOf(getRequest(backend.url(QStringLiteral("/big")))), std::optional(NetworkErrorKind::badServerResponse));
    }

    void delayedReplyWithinTheLimitArrives()
    {
        FakeBackend backend;
        Reply slow = Reply::text("late");
        slow.delay = 100ms;
        backend.setReply("/late", slow);
        // A 100 ms delay under a 2 s limit must still deliver the body.
        QCOMPARE(sendNow(getRequest(backend.url(QStringLiteral("/late")), 2s)).body, QByteArray("late"));
    }
};

QTEST_GUILESS_MAIN(HttpTransportTest)
#include "tst_httptransport.moc"
