/*
 * Checks how the client view model loads plans, keeps each plan's chosen billing cycle, runs
 * checkouts and watches payments, all against a fake backend. The helpers build plan and reply
 * JSON and count the recorded requests by path. Payment polls sleep on the fixture's virtual clock
 * but exchange requests in real time. That is why tests wait with settle, which processes events
 * without moving the clock, and advance the clock by hand to wake the next check. The watched
 * payment id is stored under last_payment_id in the fixture's defaults, so it carries over between
 * view models made by the same fixture.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace std::chrono_literals;

// Lets the optional columns below be stored in test data and read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

QJsonObject offer(qint64 months)
{
    // Prices scale with the cycle, so offer(3) has amount 300, cycle_days 90 and title "3".
    return QJsonObject{{"mode", "buy"},         {"amount", 100 * months},     {"title", QString::number(months)},
                       {"preserve_expiry", false}, {"cycle_months", months}, {"cycle_days", 30 * months},
                       {"discount_percent", 0}};
}

// A plan whose offer options have the given cycles; the single offer has
// `singleOffer` months.
QJsonObject plan(const QString& code, const QList<qint64>& options, qint64 singleOffer = 1)
{
    // Keeps the caller's order, so {12, 1, 3} lists twelve months first.
    QJsonArray offers;
    for (qint64 months : options)
        offers.append(offer(months));
    // An empty options list makes a plan sold only through its single offer.
    return QJsonObject{{"code", code},  {"label", code.toUpper()}, {"tagline", ""},
                       {"features", QJsonArray{}}, {"offer", offer(singleOffer)}, {"price_rub", 199},
                       {"device_cap", 3},  {"offer_options", offers}};
}

FakeBackend::Reply plansReply(const QJsonArray& plans)
{
    return FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"plans", plans}});
}

FakeBackend::Reply accountReply()
{
    return FakeBackend::Reply::json(QJsonObject{{"ok", true},
                                                {"balance", 0},
                                                {"device_cap", 3},
                                                {"used_devices", 1},
                                                {"free_devices", 2},
                                                {"can_force_free", true}});
}

FakeBackend::Reply paymentReply(const QJsonObject& fields)
{
    // Adds ok true on top of the given fields, so an empty object makes a bare success with no
    // status.
    QJsonObject body = fields;
    body.insert("ok", true);
    return FakeBackend::Reply::json(body);
}

QList<FakeBackend::Request> requestsTo(const FakeBackend& backend, const QByteArray& path)
{
    QList<FakeBackend::Request> matching;
    for (const FakeBackend::Request& request : backend.requests()) {
        // Matches on the path alone, while target also carries the query string, as the locale
        // check in refreshNormalisesChosenCycles shows.
        if (request.path() == path)
            matching << request;
    }
    return matching;
}

int paymentChecks(const FakeBackend& backend, qint64 paymentID = 0)
{
    int count = 0;
    for (const FakeBackend::Request& request : requestsTo(backend, "/api/client/payment/check")) {
        // A payment id of 0 counts every check; any other id counts only checks whose body names
        // it.
        if (paymentID == 0 || request.jsonBody().value("payment_id").toInteger() == paymentID)
            ++count;
    }
    return count;
}

// Waits in real time, without moving the virtual clock.
bool settle(const std::function<bool()>& condition)
{
    // Processes events for up to 5000 ms of real time and returns whether the condition came true.
    return QTest::qWaitFor(condition, 5000);
}

// The real transport, counting the exchanges that began and those that ended.
class CountingTransport final : public HttpTransport {
public:
    // Incremented when an exchange enters send.
    int begun = 0;
    // Incremented by the scope guard when send leaves, whether it returns or throws.
    int ended = 0;
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token) override
    {
        ++begun;
        auto ending = qScopeGuard([this] { ++ended; });
        co_return co_await HttpTransport::shared()->send(std::move(request), std::move(token));
    }
};

} // namespace

class PlansTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test, because some rows switch the language and would otherwise leak into
    // the next test.
    void init() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void refreshNormalisesChosenCycles()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/plans",
                                 plansReply(QJsonArray{plan("fresh", {12, 1, 3}), plan("keeps", {12, 1, 3}),
                                                       plan("resets", {12, 1, 3}), plan("single", {}, 24),
                                                       plan("unoffered", {1, 12})}));
        ClientViewModel& client = fixture.makeViewModel();
        // keeps asks for an offered cycle, resets for one its plan does not offer, and gone names
        // a plan the backend no longer lists.
        client.setPlanCycleMonthsMap({{"keeps", 3}, {"resets", 6}, {"gone", 6}});
        // Six months is accepted although the plan is not yet known; the refresh then checks it
        // against the offers.
        client.setPlanCycleMonths("unoffered", 6);
        QCOMPARE(client.planCycleMonths().value("unoffered"), 6);

        fixture.run(client.refreshPlans());

        // Unoffered choices and fresh plans fall back to 1 month, which each of these plans
        // offers. A plan without options takes its single offer's 24 months. The choice for a plan
        // absent from the list is kept unchanged.
        const ClientViewModel::PlanCycleMonths expected{{"fresh", 1},  {"keeps", 3},     {"resets", 1},
                                                        {"single", 24}, {"unoffered", 1}, {"gone", 6}};
        QCOMPARE(client.planCycleMonths(), expected);
        QCOMPARE(client.plans().size(), 5);
        // The list keeps the backend's order of offers; only the choice is sorted out.
        QCOMPARE(client.plans().first().offerOptions.first().cycleMonths, 12);
        QVERIFY(!client.plansLoading());
        QCOMPARE(client.plansError(), std::optional<QString>());
        // The refresh adds the UI language to the request as a locale query.
        QCOMPARE(requestsTo(fixture.backend, "/api/client/plans").first().target,
                 QByteArray("/api/client/plans?locale=en"));
    }

    void failedRefreshKeepsListAndShowsError()
    {
        ClientFixture fixture;
        fixture.signIn();
        // The first refresh succeeds and the second meets a 503 with an empty body.
        fixture.backend.setReplies("/api/client/plans",
                                   {plansReply(QJsonArray{plan("basic", {1, 3})}),
                                    FakeBackend::Reply::text("", 503)});
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshPlans());
        QCOMPARE(client.plans().size(), 1);

        fixture.run(client.refreshPlans());
        // The failed refresh keeps the list it loaded before and only sets the error.
        QCOMPARE(client.plans().size(), 1);
        QCOMPARE(client.plansError(), std::optional<QString>(text(AppStrings::Key::networkServerUnavailable)));
        QVERIFY(!client.plansLoading());

        // Without a key nothing is asked and the list empties silently.
        client.setApiKey(QString());
        fixture.run(client.refreshPlans());
        QVERIFY(client.plans().isEmpty());
        // The error left by the failed refresh is not cleared by this silent refresh.
        QCOMPARE(client.plansError(), std::optional<QString>(text(AppStrings::Key::networkServerUnavailable)));
    }

    void chosenCycles_data()
    {
        QTest::addColumn<qint64>("months");
        QTest::addColumn<bool>("accepted");
        // Rows are named after their month count; only 1, 3, 6 and 12 are accepted.
        for (qint64 months : {1, 3, 6, 12})
            QTest::addRow("%lld", months) << months << true;
        // The setter refuses 24 even though a refresh stores 24 for a plan sold only as a 24-month
        // single offer.
        for (qint64 months : {0, -1, 2, 24})
            QTest::addRow("%lld", months) << months << false;
    }

    void chosenCycles()
    {
        QFETCH(qint64, months);
        QFETCH(bool, accepted);
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        client.setPlanCycleMonths("not-listed", months);
        QCOMPARE(client.planCycleMonths().contains("not-listed"), accepted);
        if (accepted)
            QCOMPARE(client.planCycleMonths().value("not-listed"), months);
    }

    void checkoutSendsCycleAndLocale_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<qint64>>("chosen");
        QTest::addColumn<qint64>("sentMonths");
        QTest::addColumn<QString>("sentLocale");
        // With no choice, one month is sent.
        QTest::newRow("no choice, English") << "en-US" << std::optional<qint64>() << qint64(1) << "en";
        QTest::newRow("six months, Russian") << "ru-RU" << std::optional<qint64>(6) << qint64(6) << "ru";
        // A German UI still sends en as the locale, while a Russian one sends ru.
        QTest::newRow("twelve months, German") << "de-DE" << std::optional<qint64>(12) << qint64(12) << "en";
    }

    void checkoutSendsCycleAndLocale()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<qint64>, chosen);
        QFETCH(qint64, sentMonths);
        QFETCH(QString, sentLocale);
        // Set before the fixture and the client are built; init restores English for the next
        // test.
        PreferredLanguages::setOverride(QStringList{language});
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/plan/checkout", FakeBackend::Reply::json(QJsonObject{{"ok", true}}));
        ClientViewModel& client = fixture.makeViewModel();
        if (chosen)
            client.setPlanCycleMonths("basic", *chosen);

        fixture.run(client.checkoutPlan("basic"));

        const QJsonObject body = requestsTo(fixture.backend, "/api/client/plan/checkout").first().jsonBody();
        QCOMPARE(body.value("plan_code").toString(), QStringLiteral("basic"));
        QCOMPARE(body.value("cycle_months").toInteger(), sentMonths);
        QCOMPARE(body.value("locale").toString(), sentLocale);
    }

    // A cycle the backend cannot sell is refused before anything is sent,
    // in the UI's language.
    void checkoutRefusesUnsupportedCycle_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << "en-US"
                                 << "This billing period cannot be bought. Choose 1, 3, 6 or 12 months.";
        QTest::newRow("Russian") << "ru-RU"
                                 << "Этот срок оплаты нельзя купить. Выберите 1, 3, 6 или 12 месяцев.";
    }

    void checkoutRefusesUnsupportedCycle()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        PreferredLanguages::setOverride(QStringList{language});
        ClientFixture fixture;
        fixture.signIn();
        // The only way to buy this plan is its 24-month single offer.
        fixture.backend.setReply("/api/client/plans", plansReply(QJsonArray{plan("long", {}, 24)}));
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshPlans());
        // The refresh stores the single offer's 24 months, a cycle that checkout then refuses.
        QCOMPARE(client.planCycleMonths().value("long"), 24);
        int codeChanges = 0;
        QObject::connect(&client, &ClientViewModel::checkoutPlanCodeChanged, [&] { ++codeChanges; });

        fixture.run(client.checkoutPlan("long"));

        QCOMPARE(client.lastError(), std::optional<QString>(expected));
        QVERIFY(requestsTo(fixture.backend, "/api/client/plan/checkout").isEmpty());
        // The refusal comes before checkout starts, so the code marking a checkout in progress
        // never changes.
        QCOMPARE(codeChanges, 0);
    }

    void checkoutWithoutClient()
    {
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        // Without a key, checkout fails at once with the credentials text and never marks a
        // checkout in progress.
        client.setApiKey(QString());
        fixture.run(client.checkoutPlan("basic"));
        QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::enterApiCredentials)));
        QCOMPARE(client.checkoutPlanCode(), std::optional<QString>());
    }

    void checkoutOutcomes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("openedPage");
        QTest::addColumn<std::optional<qint64>>("paymentAfter");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("refreshed");

        const std::optional<QString> noPage;
        const std::optional<QString> noError;
        const std::optional<QString> unavailable = text(AppStrings::Key::networkServerUnavailable);
        const std::optional<qint64> earlier = 3;
        // An applied checkout ignores the page and clears the watched payment, then refreshes the
        // account and the plans.
        QTest::newRow("applied wins over a page")
            << QByteArray("{\"ok\":true,\"applied\":true,\"pay_url\":\"https://pay.example/p/1\",\"payment_id\":9}") << 200
            << noPage << std::optional<qint64>() << noError << true;
        QTest::newRow("page with payment")
            << QByteArray("{\"ok\":true,\"pay_url\":\"https://pay.example/p/9\",\"payment_id\":9}") << 200
            << std::optional<QString>("https://pay.example/p/9") << std::optional<qint64>(9) << noError << false;
        // An http page is opened as well; with no payment id in the reply, the earlier payment 3
        // stays.
        QTest::newRow("http page without payment")
            << QByteArray("{\"ok\":true,\"pay_url\":\"http://pay.example/p\"}") << 200
            << std::optional<QString>("http://pay.example/p") << earlier << noError << false;
        // A payment id of 0 counts as none.
        QTest::newRow("page with payment 0")
            << QByteArray("{\"ok\":true,\"pay_url\":\"https://pay.example/p\",\"payment_id\":0}") << 200
            << std::optional<QString>("https://pay.example/p") << earlier << noError << false;
        // The pages rejected from here on, whether missing, relative, non-web or containing a
        // blank, show the unavailable text and keep payment 3.
        QTest::newRow("no page") << QByteArray("{\"ok\":true,\"payment_id\":9}") << 200 << noPage << earlier
                                 << unavailable << false;
        QTest::newRow("relative page") << QByteArray("{\"ok\":true,\"pay_url\":\"/pay/9\",\"payment_id\":9}") << 200
                                       << noPage << earlier << unavailable << false;
        QTest::newRow("file page") << QByteArray("{\"ok\":true,\"pay_url\":\"file:///etc/passwd\",\"payment_id\":9}")
                                   << 200 << noPage << earlier << unavailable << false;
        QTest::newRow("script page") << QByteArray("{\"ok\":true,\"pay_url\":\"javascript:alert(1)\",\"payment_id\":9}")
                                     << 200 << noPage << earlier << unavailable << false;
        QTest::newRow("page with a blank") << QByteArray("{\"ok\":true,\"pay_url\":\"https://pay example/p\"}") << 200
                                           << noPage << earlier << unavailable << false;
        // A refusal's error code is shown as its own text.
        QTest::newRow("refused") << QByteArray("{\"ok\":false,\"error\":\"no_free_keys\"}") << 200 << noPage << earlier
                                 << std::optional<QString>(text(AppStrings::Key::noFreeKeys)) << false;
        QTest::newRow("server error") << QByteArray() << 502 << noPage << earlier << unavailable
                                      << false;
    }

    void checkoutOutcomes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, openedPage);
        QFETCH(std::optional<qint64>, paymentAfter);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, refreshed);

        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/plan/checkout", FakeBackend::Reply::json(reply, status));
        fixture.backend.setReply("/api/client/payment/check", paymentReply({}));
        fixture.backend.setReply("/api/client/account", accountReply());
        fixture.backend.setReply("/api/client/plans", plansReply(QJsonArray{plan("basic", {1, 3})}));
        ClientViewModel& client = fixture.makeViewModel();
        // An earlier watched payment, used to tell which rows replace it.
        client.setLastPaymentID(3);
        QList<std::optional<QString>> codes;
        QObject::connect(&client, &ClientViewModel::checkoutPlanCodeChanged,
                         [&] { codes << client.checkoutPlanCode(); });

        fixture.run(client.checkoutPlan("basic"));

        // Checkout marks the plan in progress and clears the mark at its end, whatever the
        // outcome.
        QCOMPARE(codes, (QList<std::optional<QString>>{QStringLiteral("basic"), std::nullopt}));
        QCOMPARE(client.paymentCheckoutURL().has_value(), openedPage.has_value());
        if (openedPage)
            QCOMPARE(client.paymentCheckoutURL()->toString(), *openedPage);
        QCOMPARE(client.lastPaymentID(), paymentAfter);
        // The defaults hold 0 when no payment is watched.
        QCOMPARE(fixture.defaults->integer(QStringLiteral("last_payment_id")), paymentAfter.value_or(0));
        QCOMPARE(client.lastError(), error);
        QCOMPARE(requestsTo(fixture.backend, "/api/client/account").size(), refreshed ? 1 : 0);
        QCOMPARE(requestsTo(fixture.backend, "/api/client/plans").size(), refreshed ? 1 : 0);
        // Only a newly stored payment starts a poll; the earlier payment 3 is not polled by
        // checkout.
        const bool polling = paymentAfter && paymentAfter != 3;
        // The poll's first check is a real exchange, so the count is awaited in real time.
        QVERIFY(settle([&] { return paymentChecks(fixture.backend) == (polling ? 1 : 0); }));
        QCOMPARE(ClientViewModelTestAccess::paymentPollRunning(client), polling);
        // No checkout outcome posts a notification; only payment polls do.
        QVERIFY(fixture.notifications->addedRequests().isEmpty());
    }

    void paymentStatusWords_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("paid") << QJsonObject{{"status", "paid"}} << "success";
        // Status words are matched without regard to case.
        QTest::newRow("PAID") << QJsonObject{{"status", "PAID"}} << "success";
        QTest::newRow("approved") << QJsonObject{{"status", "approved"}} << "success";
        // An applied flag wins over any status word.
        QTest::newRow("applied whatever the status") << QJsonObject{{"status", "declined"}, {"applied", true}}
                                                     << "success";
        QTest::newRow("declined") << QJsonObject{{"status", "declined"}} << "failure";
        QTest::newRow("failed") << QJsonObject{{"status", "failed"}} << "failure";
        QTest::newRow("canceled") << QJsonObject{{"status", "canceled"}} << "failure";
        QTest::newRow("cancelled") << QJsonObject{{"status", "cancelled"}} << "failure";
        QTest::newRow("EXPIRED") << QJsonObject{{"status", "EXPIRED"}} << "failure";
        // Words are not trimmed, so a leading blank leaves the payment pending.
        QTest::newRow("leading blank") << QJsonObject{{"status", " approved"}} << "pending";
        QTest::newRow("no status") << QJsonObject{} << "pending";
        // applied false with an unknown word stays pending.
        QTest::newRow("applied false") << QJsonObject{{"status", "waiting"}, {"applied", false}} << "pending";
    }

    // Outcomes: success clears the payment and the page, announces it and
    // refreshes account and plans to their end although the poll that found it
    // is cancelled; failure announces it and keeps the page.
    void paymentStatusWords()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, outcome);
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/payment/check", paymentReply(reply));
        fixture.backend.setReply("/api/client/account", accountReply());
        fixture.backend.setReply("/api/client/plans", plansReply(QJsonArray{plan("basic", {1, 3})}));
        ClientViewModel& client = fixture.makeViewModel();
        const QUrl page(QStringLiteral("https://pay.example/p/5"));
        client.setPaymentCheckoutURL(page);
        client.setLastPaymentID(5);
        // An unrelated error is set so the test can check that neither outcome overwrites it.
        client.setLastError(QStringLiteral("kept"));
        ClientViewModelTestAccess::startPaymentStatusPolling(client, 5);

        if (outcome == QLatin1String("pending")) {
            // After a pending answer the poll goes to sleep and keeps the payment.
            QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1; }));
            QCOMPARE(paymentChecks(fixture.backend), 1);
            QCOMPARE(client.lastPaymentID(), std::optional<qint64>(5));
            QVERIFY(ClientViewModelTestAccess::paymentPollRunning(client));
            QVERIFY(fixture.notifications->addedRequests().isEmpty());
            return;
        }

        const bool success = outcome == QLatin1String("success");
        // A success also waits for the plans refresh to finish, since it runs to its end after the
        // poll is cancelled.
        QVERIFY(settle([&] {
            return !fixture.notifications->addedRequests().isEmpty()
                && (!success || (!client.plans().isEmpty() && !client.plansLoading()));
        }));
        QCOMPARE(paymentChecks(fixture.backend), 1);
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>());
        // Both outcomes stop watching the payment and store 0.
        QCOMPARE(fixture.defaults->integer(QStringLiteral("last_payment_id")), 0);
        QVERIFY(!ClientViewModelTestAccess::paymentPollRunning(client));
        QCOMPARE(client.lastError(), std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(fixture.notifications->addedRequests().size(), 1);
        QCOMPARE(fixture.notifications->addedRequests().first().identifier,
                 success ? QStringLiteral("payment.success.5") : QStringLiteral("payment.failed.5"));
        if (success) {
            QCOMPARE(client.paymentCheckoutURL(), std::optional<QUrl>());
            QVERIFY(client.accountSummary().has_value());
            QCOMPARE(client.plansError(), std::optional<QString>());
        } else {
            QCOMPARE(client.paymentCheckoutURL(), std::optional<QUrl>(page));
            // A failure does not refresh the plans.
            QVERIFY(requestsTo(fixture.backend, "/api/client/plans").isEmpty());
        }
        // The poll is over: time passing asks nothing more.
        fixture.clock->advance(60s);
        // The short real wait lets a woken poll send a check if one were left.
        QTest::qWait(20);
        QCOMPARE(paymentChecks(fixture.backend), 1);
    }

    void pendingPaymentIsCheckedFifteenTimesFourSecondsApart()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/payment/check", paymentReply({{"status", "pending"}}));
        ClientViewModel& client = fixture.makeViewModel();
        client.setLastPaymentID(5);
        ClientViewModelTestAccess::startPaymentStatusPolling(client, 5);

        // Each round checks that nothing is sent at 3999 ms and then completes exactly 4000 ms.
        for (int check = 1; check <= 15; ++check) {
            QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1; }));
            QCOMPARE(paymentChecks(fixture.backend), check);
            fixture.clock->advance(3999ms);
            QTest::qWait(5);
            QCOMPARE(paymentChecks(fixture.backend), check);
            // The 15th round ends the poll's last sleep without a 16th check, so 15 checks span 60
            // s of virtual time.
            fixture.clock->advance(1ms);
        }
        QTest::qWait(30);
        fixture.clock->advance(60s);
        QTest::qWait(30);
        QCOMPARE(paymentChecks(fixture.backend), 15);
        QCOMPARE(fixture.clock->pendingSleepCount(), 0);
        // Running out of checks does not clear the watched payment.
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>(5));
    }

    void pollEndsWhenThePendingPaymentChanges()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/payment/check", paymentReply({{"status", "pending"}}));
        ClientViewModel& client = fixture.makeViewModel();
        client.setLastPaymentID(5);
        ClientViewModelTestAccess::startPaymentStatusPolling(client, 5);
        QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1; }));

        // Changing the watched payment during the sleep does not end the poll at once: it wakes,
        // makes one more check and then stops without sleeping.
        client.setLastPaymentID(6);
        fixture.clock->advance(4s);
        QVERIFY(settle([&] { return paymentChecks(fixture.backend) == 2; }));
        QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 0; }));
        fixture.clock->advance(60s);
        QTest::qWait(20);
        QCOMPARE(paymentChecks(fixture.backend), 2);
    }

    // The second checkout's poll replaces the first: the first stops at once,
    // without the one more check it would make before noticing the change.
    void secondCheckoutCancelsFirstPoll()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReplies(
            "/api/client/plan/checkout",
            {FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"pay_url", "https://pay.example/9"}, {"payment_id", 9}}),
             FakeBackend::Reply::json(
                 QJsonObject{{"ok", true}, {"pay_url", "https://pay.example/10"}, {"payment_id", 10}})});
        fixture.backend.setReply("/api/client/payment/check", paymentReply({{"status", "pending"}}));
        ClientViewModel& client = fixture.makeViewModel();

        // The first checkout stores payment 9 and starts its poll.
        fixture.run(client.checkoutPlan("basic"));
        QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1; }));
        QCOMPARE(paymentChecks(fixture.backend, 9), 1);

        // Waits without moving the virtual clock, so the first poll's sleep
        // cannot run out meanwhile.
        QCoro::waitFor(client.checkoutPlan("basic"));
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>(10));
        QCOMPARE(fixture.defaults->integer(QStringLiteral("last_payment_id")), 10);
        // Only one sleep is pending, the new poll's, so the first poll's sleep was cancelled.
        QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1 && paymentChecks(fixture.backend, 10) == 1; }));
        fixture.clock->advance(4s);
        QVERIFY(settle([&] { return paymentChecks(fixture.backend, 10) == 2; }));
        // Payment 9 was checked once and never again after the switch.
        QCOMPARE(paymentChecks(fixture.backend, 9), 1);
    }

    // An outcome of an earlier payment that arrives after a newer checkout is
    // announced, but the newer payment stays watched and its poll goes on.
    void lateOutcomeOfEarlierPaymentKeepsNewerPayment()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/account", accountReply());
        fixture.backend.setReply("/api/client/plans", plansReply(QJsonArray{plan("basic", {1, 3})}));
        fixture.backend.setReplies(
            "/api/client/plan/checkout",
            {FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"pay_url", "https://pay.example/9"}, {"payment_id", 9}}),
             FakeBackend::Reply::json(
                 QJsonObject{{"ok", true}, {"pay_url", "https://pay.example/10"}, {"payment_id", 10}})});
        // Checks for payment 9 answer paid after 300 ms, and all others pending.
        fixture.backend.setHandler([](const FakeBackend::Request& request) {
            if (request.jsonBody().value("payment_id").toInteger() != 9)
                return paymentReply({{"status", "pending"}});
            FakeBackend::Reply paid = paymentReply({{"status", "paid"}});
            paid.delay = std::chrono::milliseconds(300);
            return paid;
        });
        ClientViewModel& client = fixture.makeViewModel();

        // The two checkouts run back to back while the delayed check for payment 9 is still under
        // way.
        QCoro::waitFor(client.checkoutPlan("basic"));
        QCoro::waitFor(client.checkoutPlan("basic"));
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>(10));
        // The late paid answer is announced and the plans are refreshed.
        QVERIFY(settle([&] { return !fixture.notifications->addedRequests().isEmpty() && !client.plans().isEmpty(); }));

        QCOMPARE(fixture.notifications->addedRequests().first().identifier, QStringLiteral("payment.success.9"));
        // The announcement does not touch the newer payment's id, stored id, page or poll.
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>(10));
        QCOMPARE(fixture.defaults->integer(QStringLiteral("last_payment_id")), 10);
        QCOMPARE(client.paymentCheckoutURL(), std::optional<QUrl>(QUrl(QStringLiteral("https://pay.example/10"))));
        QVERIFY(ClientViewModelTestAccess::paymentPollRunning(client));
        QVERIFY(settle([&] { return fixture.clock->pendingSleepCount() == 1; }));
        fixture.clock->advance(std::chrono::seconds(4));
        QVERIFY(settle([&] { return paymentChecks(fixture.backend, 10) == 2; }));
    }

    // Requests still waiting for the backend when the client object goes
    // away, a payment check among them, are aborted, and what awaited them
    // runs to its end instead of waiting for the 35 s limit.
    void destroyingTheClientEndsItsRequests()
    {
        ClientFixture fixture;
        fixture.signIn();
        auto transport = std::make_shared<CountingTransport>();
        // Every request of the client now goes through the counting transport.
        fixture.http = transport;
        // Both requests hang, so only the client's teardown can end them.
        fixture.backend.setReply("/api/client/account", FakeBackend::Reply::withAction(FakeBackend::Action::hang));
        fixture.backend.setReply("/api/client/payment/check", FakeBackend::Reply::withAction(FakeBackend::Action::hang));
        ClientViewModel& client = fixture.makeViewModel();
        auto summary = std::make_shared<TaskOutcome<void>>();
        captureOutcome(client.refreshAccountSummary(), summary);
        ClientViewModelTestAccess::startPaymentStatusPolling(client, 9);
        // Both exchanges have reached the backend before the client is destroyed.
        QVERIFY(settle([&] { return fixture.backend.requestCount() == 2; }));

        fixture.destroyViewModel();

        // Both exchanges end and the summary task finishes, in real time well under the limit.
        QVERIFY(settle([&] { return transport->ended == 2 && summary->done; }));
        // Teardown starts no new exchanges.
        QCOMPARE(transport->begun, 2);
        // The summary task ends normally even though its request was aborted.
        QVERIFY(!summary->error);
    }

    // The watched payment is stored as soon as it changes: a new process
    // resumes it, and after an outcome it is not announced again.
    void pendingPaymentSurvivesRestartAndOutcomeIsAnnouncedOnce()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply("/api/client/plan/checkout",
                                 FakeBackend::Reply::json(
                                     QJsonObject{{"ok", true}, {"pay_url", "https://pay.example/9"}, {"payment_id", 9}}));
        fixture.backend.setReply("/api/client/payment/check", paymentReply({{"status", "pending"}}));
        // The pending reply keeps the poll going until the view model is destroyed.
        fixture.run(fixture.makeViewModel().checkoutPlan("basic"));
        fixture.destroyViewModel();

        fixture.backend.setReply("/api/client/payment/check", paymentReply({{"status", "failed"}}));
        ClientViewModel& restarted = fixture.makeViewModel();
        // The new view model reads the watched payment back from the defaults.
        QCOMPARE(restarted.lastPaymentID(), std::optional<qint64>(9));
        ClientViewModelTestAccess::startPaymentStatusPolling(restarted, 9);
        // A failed answer is announced once and stops watching the payment.
        QVERIFY(settle([&] { return fixture.notifications->addedRequests().size() == 1; }));
        fixture.destroyViewModel();

        // Nothing is stored after the outcome, so a third view model has no payment to resume or
        // announce.
        QCOMPARE(fixture.makeViewModel().lastPaymentID(), std::optional<qint64>());
    }
};

QTEST_GUILESS_MAIN(PlansTest)
#include "tst_plans.moc"
