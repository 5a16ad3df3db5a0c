/*
 * Tests the service that finds the machine's public address by asking a list of endpoints in turn.
 * Each data row scripts three fake endpoints, then checks the address that comes back and how many
 * endpoints were asked before one gave a usable answer. The last test swaps in a transport that
 * records and fails every request, so it can check the shape of each request without a network.
 * The endpoint override is cleared after every test function.
 */
#include "ExternalIPService.h"
#include "support/AwaitTask.h"
#include "support/FakeBackend.h"

#include <QTest>

using Reply = FakeBackend::Reply;

namespace {

// "drop", or "<status> <body>" with C escapes already applied.
Reply replyFrom(const QByteArray& script)
{
    // The single word drop makes the backend cut the reply short, so the service sees a transport
    // failure rather than a status.
    if (script == "drop")
        return Reply::withAction(FakeBackend::Action::dropMidReply);
    const qsizetype space = script.indexOf(' ');
    return Reply::text(script.mid(space + 1), script.left(space).toInt());
}

// Records what it is asked and fails every request.
class RecordingTransport final : public HttpTransport {
public:
    // Every request passed to send, in call order, for the test to inspect afterwards.
    QList<HttpRequest> requests;
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr) override
    {
        requests << request;
        throw TransportError(NetworkErrorKind::notConnectedToInternet);
        // The co_return makes send a coroutine, so the throw above is carried by the returned task
        // and raised where the task is awaited, not at the call to send.
        co_return HttpResponse{};
    }
};

} // namespace

class ExternalIPTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function and drops the endpoints set for testing, so the next test,
    // such as plainRequestsWithTheirOwnTimeLimit, sees the service's own list.
    void cleanup() { ExternalIPService::setEndpointsForTesting({}); }

    void firstUsableAnswerWins_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("third");
        QTest::addColumn<QString>("address");  // empty: absent
        // How many requests the backend must have logged: the endpoints reached before a usable
        // answer, or all three when none gave one.
        QTest::addColumn<int>("asked");

        QTest::newRow("IPv4 with a line break") << QByteArray("200 203.0.113.7\n") << QByteArray("200 1.1.1.1") << QByteArray("200 1.1.1.1") << "203.0.113.7" << 1;
        QTest::newRow("IPv6 with blanks") << QByteArray("200  2001:db8::1 \r\n") << QByteArray("200 1.1.1.1") << QByteArray("200 1.1.1.1") << "2001:db8::1" << 1;
        QTest::newRow("transport failure moves on") << QByteArray("drop") << QByteArray("200 198.51.100.2") << QByteArray("200 1.1.1.1") << "198.51.100.2" << 2;
        QTest::newRow("status other than 200 moves on") << QByteArray("201 192.0.2.1") << QByteArray("404 192.0.2.2") << QByteArray("200 192.0.2.3") << "192.0.2.3" << 3;
        // The body holds a colon, yet the row expects it refused and the second endpoint's address
        // taken.
        QTest::newRow("captive portal page with a colon") << QByteArray("200 <html><a href=\"http://login.portal/\">Log in</a></html>") << QByteArray("200 192.0.2.9") << QByteArray("200 1.1.1.1") << "192.0.2.9" << 2;
        QTest::newRow("IPv6 with a blank inside") << QByteArray("200 2001:db8:: 1") << QByteArray("200 2001:db8::\t2") << QByteArray("200 2001:db8::3") << "2001:db8::3" << 3;
        // The explicit length 9 keeps the NUL and the x after it, which the literal alone would
        // cut at the NUL.
        QTest::newRow("IPv6 with a zone or a NUL") << QByteArray("200 fe80::1%eth0") << QByteArray("200 ::1\0x", 9) << QByteArray("200 ::ffff:192.0.2.1") << "::ffff:192.0.2.1" << 3;
        QTest::newRow("address with a port") << QByteArray("200 192.0.2.1:8080") << QByteArray("200 text") << QByteArray("200 ::1") << "::1" << 3;
        QTest::newRow("piece above 255") << QByteArray("200 256.1.1.1") << QByteArray("200 1.2.3") << QByteArray("200 10.0.0.1") << "10.0.0.1" << 3;
        QTest::newRow("blank inside a piece") << QByteArray("200 1. 2.3.4") << QByteArray("200 1.2.3.4.5") << QByteArray("200 0x1.2.3.4") << "" << 3;
        // In this row dotted pieces may carry a sign or be empty, so the first answer is taken as
        // it stands and only one endpoint is asked.
        QTest::newRow("signs and empty pieces are accepted") << QByteArray("200 +1..-0.2.3") << QByteArray("200 1.1.1.1") << QByteArray("200 1.1.1.1") << "+1..-0.2.3" << 1;
        QTest::newRow("invalid UTF-8 is not a digit") << QByteArray("200 \xff" "1.2.3.4") << QByteArray("200 -1.2.3.4") << QByteArray("200 1.2.3.4\xc3") << "" << 3;
        QTest::newRow("all busy") << QByteArray("503 1.2.3.4") << QByteArray("503 1.2.3.4") << QByteArray("503 1.2.3.4") << "" << 3;
    }
    void firstUsableAnswerWins()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, third);
        QFETCH(QString, address);
        QFETCH(int, asked);
        FakeBackend backend;
        backend.setReply("/", replyFrom(first));
        backend.setReply("/second/", replyFrom(second));
        backend.setReply("/ip", replyFrom(third));
        // The first reply is registered under the path "/", while the URL also carries a query,
        // and the log check below expects that query in the target.
        ExternalIPService::setEndpointsForTesting({backend.url(QStringLiteral("/?format=text")),
                                                   backend.url(QStringLiteral("/second/")),
                                                   backend.url(QStringLiteral("/ip"))});

        const std::optional<QString> result = awaitTask(ExternalIPService::fetch());
        QCOMPARE(result, address.isEmpty() ? std::nullopt : std::optional(address));
        const auto log = backend.requests();
        QCOMPARE(log.size(), qsizetype(asked));
        const QList<QByteArray> order = {"/?format=text", "/second/", "/ip"};
        // Only the endpoints actually reached are in the log, and they must appear in list order.
        for (qsizetype i = 0; i < log.size(); ++i) {
            QCOMPARE(log[i].method, QByteArray("GET"));
            QCOMPARE(log[i].target, order[i]);
            QVERIFY(!log[i].header("X-Client-Key"));
        }
    }

    void plainRequestsWithTheirOwnTimeLimit()
    {
        auto transport = std::make_shared<RecordingTransport>();
        // Every request fails, so the service walks its whole list and answers with no address.
        QCOMPARE(awaitTask(ExternalIPService::fetch(transport)), std::optional<QString>());
        QCOMPARE(transport->requests.size(), 3);
        for (const HttpRequest& request : transport->requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QVERIFY(request.headers.isEmpty());
            QVERIFY(!request.body);
            // A one-minute limit is set on each request itself.
            QCOMPARE(request.timeout, std::chrono::milliseconds(60'000));
            QCOMPARE(request.url.scheme(), QStringLiteral("https"));
        }
        QCOMPARE(transport->requests[0].url.query(), QStringLiteral("format=text"));
        QCOMPARE(transport->requests[2].url.path(), QStringLiteral("/ip"));
    }
};

QTEST_GUILESS_MAIN(ExternalIPTest)
#include "tst_externalip.moc"
