/*
 * Tests how ClientViewModel refreshes the country options and the account summary against a fake
 * backend. The checks cover the resulting countries and selection, what is written to settings,
 * how the busy and loading flags toggle, which errors are shown, and when plan reminders are
 * scheduled. Each test builds its own ClientFixture, sets canned replies per path and runs the
 * view model's task to its end. It then inspects state, signal spies and the backend's request
 * log.
 */
#include "ClientFixture.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {

const QByteArray optionsPath = "/api/client/session";
const QByteArray accountPath = "/api/client/account";

// Each offered country carries a single protocol, and the options are wrapped in an ok: true body.
FakeBackend::Reply optionsReply(const QStringList& countries)
{
    QJsonArray options;
    for (const QString& country : countries)
        options.append(QJsonObject{{"country", country}, {"protocols", QJsonArray{"awg"}}});
    return FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"options", options}});
}

// Days left is omitted entirely when absent, which lets a test take the no-reminder path; the
// device counts are fixed and not checked here.
FakeBackend::Reply summaryReply(std::optional<qint64> daysLeft, qint64 balance = 0)
{
    QJsonObject body{{"ok", true},      {"balance", balance},      {"device_cap", 3},
                     {"used_devices", 1}, {"free_devices", 2}, {"can_force_free", true}};
    if (daysLeft)
        body.insert(QStringLiteral("subscription_days_left"), *daysLeft);
    return FakeBackend::Reply::json(body);
}

QStringList countriesOf(const ClientViewModel& client)
{
    QStringList codes;
    for (const ClientOption& option : client.countries())
        codes << option.country;
    return codes;
}

// Counts by path alone, so requests that differ only in their query string count together.
qsizetype requestsTo(const FakeBackend& backend, const QByteArray& path)
{
    qsizetype count = 0;
    for (const FakeBackend::Request& request : backend.requests())
        count += request.path() == path;
    return count;
}

} // namespace

class AccountRefreshTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins the language, so the AppStrings and error texts compared below are the English ones.
    void initTestCase() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void countryChoiceStaysValid_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("choiceWritten");

        // The selected country is kept when it is offered, and then no selection write happens.
        QTest::newRow("offered choice kept") << "de" << QStringList{"nl", "de"} << "de" << false;
        // An empty choice counts as not offered, so the first country is taken.
        QTest::newRow("no choice takes first") << "" << QStringList{"nl", "de"} << "nl" << true;
        // Matching is case-sensitive: 'DE' is not 'de', so the offered 'de' replaces it.
        QTest::newRow("exact letter case") << "DE" << QStringList{"de"} << "de" << true;
        QTest::newRow("choice withdrawn") << "fr" << QStringList{"nl", "de"} << "nl" << true;
        // With nothing offered the choice becomes empty, which still counts as a write.
        QTest::newRow("empty list") << "de" << QStringList{} << "" << true;
    }

    void countryChoiceStaysValid()
    {
        QFETCH(QString, selected);
        QFETCH(QStringList, offered);
        QFETCH(QString, expected);
        QFETCH(bool, choiceWritten);
        ClientFixture fixture;
        fixture.signIn();
        fixture.defaults->set(QStringLiteral("selected_country"), selected);
        fixture.backend.setReply(optionsPath, optionsReply(offered));
        fixture.backend.setReply(accountPath, summaryReply(20));
        ClientViewModel& client = fixture.makeViewModel();
        client.setLastError(QStringLiteral("earlier failure"));
        // Clears the fixture's written flag after construction, so settingsWritten() below
        // reflects only the refresh.
        fixture.markSettingsUnwritten();
        QSignalSpy selectionWrites(&client, &ClientViewModel::selectedCountryChanged);
        QList<bool> busy;
        // Records isBusy at each change, so the check below sees the exact on-then-off sequence
        // rather than only the final value.
        QObject::connect(&client, &ClientViewModel::isBusyChanged, &client, [&] { busy << client.isBusy(); });
        // The summary is loaded while the list load still counts as busy.
        QList<bool> busyAtSummary;
        QObject::connect(&client, &ClientViewModel::accountSummaryLoadingChanged, &client,
                         [&] { busyAtSummary << client.isBusy(); });

        fixture.run(client.refreshOptions());

        QCOMPARE(countriesOf(client), offered);
        QCOMPARE(client.selectedCountry(), expected);
        // selectedCountryChanged fires once when the choice is replaced and not at all when it is
        // kept.
        QCOMPARE(selectionWrites.count(), choiceWritten ? 1 : 0);
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::ready));
        QCOMPARE(client.lastError(), std::nullopt);
        QVERIFY(fixture.settingsWritten());
        QCOMPARE(fixture.defaults->string(QStringLiteral("selected_country")), expected);
        // Exactly one summary request follows a successful list load.
        QCOMPARE(requestsTo(fixture.backend, accountPath), 1);
        QVERIFY(client.accountSummary());
        QCOMPARE(busy, (QList<bool>{true, false}));
        // Both summary loading changes, its start and its end, happen while busy is still true.
        QCOMPARE(busyAtSummary, (QList<bool>{true, true}));
    }

    // A failed load keeps the list and choice, says so, and writes nothing.
    void countryListFailureKeepsOldData()
    {
        ClientFixture fixture;
        fixture.signIn();
        // The first reply fills the list; the second is a rate-limit failure, which the second
        // refresh receives.
        fixture.backend.setReplies(optionsPath, {optionsReply({"nl", "de"}),
                                                 FakeBackend::Reply::json(QJsonObject{{"ok", false}, {"error", "rate_limited"}})});
        fixture.backend.setReply(accountPath, summaryReply(20));
        ClientViewModel& client = fixture.makeViewModel();
        client.setSelectedCountry(QStringLiteral("de"));
        fixture.run(client.refreshOptions());
        // Resetting the request log and the written flag makes the second refresh's effects the
        // only ones checked.
        fixture.backend.clearRequests();
        fixture.markSettingsUnwritten();

        fixture.run(client.refreshOptions());
        QCOMPARE(countriesOf(client), (QStringList{"nl", "de"}));
        QCOMPARE(client.selectedCountry(), QStringLiteral("de"));
        // The rate_limited code reaches the banner as a user-facing sentence, while the status
        // shows the options-failed text.
        QCOMPARE(client.lastError(), QStringLiteral("Too many attempts. Please wait a minute and try again."));
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::optionsFailed));
        QVERIFY(!client.isBusy());
        QVERIFY(!fixture.settingsWritten());
        // No summary request follows a failed list load.
        QCOMPARE(requestsTo(fixture.backend, accountPath), 0);
    }

    void countryListWithoutClientDoesNothing()
    {
        ClientFixture fixture;
        // Only a URL is stored and no key, so no API client can be built and the refresh returns
        // without a request, a busy change or an error.
        fixture.defaults->set(QStringLiteral("api_url"), fixture.backend.baseUrl().toString());
        ClientViewModel& client = fixture.makeViewModel();
        const QString statusBefore = client.statusText();
        QSignalSpy busy(&client, &ClientViewModel::isBusyChanged);
        QSignalSpy errors(&client, &ClientViewModel::lastErrorChanged);
        fixture.run(client.refreshOptions());
        QCOMPARE(busy.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(client.statusText(), statusBefore);
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    // The days left of each summary reach the plan reminders, which the
    // loading flag still covers.
    void summaryFeedsReminders()
    {
        ClientFixture fixture;
        fixture.signIn();
        // The stored device code must appear in the summary request's query, alongside an hwid
        // parameter.
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-7"));
        fixture.backend.setReply(accountPath, summaryReply(5, 150));
        ClientViewModel& client = fixture.makeViewModel();
        QList<bool> loading;
        QList<qsizetype> remindersWhenLoadingChanged;
        QObject::connect(&client, &ClientViewModel::accountSummaryLoadingChanged, &client, [&] {
            loading << client.accountSummaryLoading();
            // Counting pending reminders at each loading change shows that they are scheduled
            // before the loading flag drops.
            remindersWhenLoadingChanged << fixture.notifications->pendingRequests().size();
        });

        fixture.run(client.refreshAccountSummary());
        QVERIFY(client.accountSummary());
        QCOMPARE(client.accountSummary()->balance, 150);
        QCOMPARE(loading, (QList<bool>{true, false}));
        QCOMPARE(remindersWhenLoadingChanged, (QList<qsizetype>{0, 3})); // 3, 1 and 0 days left
        // The days-left value the reminders were scheduled from is stored, here 5.
        QCOMPARE(fixture.defaults->integer(QStringLiteral("plan_expiry_last_scheduled_days")), 5);
        const QByteArray target = fixture.backend.requests().value(0).target;
        QVERIFY2(target.contains("device_code=dev-7") && target.contains("hwid="), target.constData());
    }

    void summaryWithoutDaysLeftSchedulesNothing()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply(accountPath, summaryReply(std::nullopt));
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshAccountSummary());
        QVERIFY(client.accountSummary());
        QCOMPARE(client.accountSummary()->subscriptionDaysLeft, std::nullopt);
        // With no days left in the reply, the notification centre's log stays empty: no reminder
        // is scheduled or removed.
        QVERIFY(fixture.notifications->log().isEmpty());
    }

    // A failure is shown only when no summary is on screen; a summary held
    // stays, and no reminders are touched.
    void summaryFailure_data()
    {
        QTest::addColumn<bool>("summaryHeld");
        QTest::newRow("no summary held") << false;
        QTest::newRow("summary held") << true;
    }

    void summaryFailure()
    {
        QFETCH(bool, summaryHeld);
        ClientFixture fixture;
        fixture.signIn();
        // In the held row the first, good reply fills the summary; in the other row the path is
        // switched to fail every time before any load.
        fixture.backend.setReplies(accountPath, {summaryReply(9, 70), FakeBackend::Reply::text("", 503)});
        ClientViewModel& client = fixture.makeViewModel();
        if (summaryHeld)
            fixture.run(client.refreshAccountSummary());
        else
            fixture.backend.setReply(accountPath, FakeBackend::Reply::text("", 503));
        // The summary on screen before the failing refresh; it is absent in the no-summary row.
        const auto held = client.accountSummary();
        fixture.notifications->clearLog();
        client.setLastError(std::nullopt);

        fixture.run(client.refreshAccountSummary());
        QCOMPARE(client.accountSummary(), held);
        // The error is shown only when no summary is held, and a 503 maps to the
        // server-unavailable text.
        QCOMPARE(client.lastError(), summaryHeld ? std::nullopt
                                                 : std::optional(AppStrings::text(AppStrings::Key::networkServerUnavailable)));
        QVERIFY(!client.accountSummaryLoading());
        QVERIFY(fixture.notifications->log().isEmpty());
    }

    void summaryWithoutClientClearsSummary()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.backend.setReply(accountPath, summaryReply(9));
        ClientViewModel& client = fixture.makeViewModel();
        fixture.run(client.refreshAccountSummary());
        QVERIFY(client.accountSummary());
        // Clearing the key means no API client can be built, so the next refresh drops the held
        // summary without a request, a loading change or an error.
        client.setApiKey(QString());
        fixture.backend.clearRequests();
        QSignalSpy loading(&client, &ClientViewModel::accountSummaryLoadingChanged);
        QSignalSpy errors(&client, &ClientViewModel::lastErrorChanged);

        fixture.run(client.refreshAccountSummary());
        QCOMPARE(client.accountSummary(), std::nullopt);
        QCOMPARE(loading.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(fixture.backend.requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(AccountRefreshTest)
#include "tst_accountrefresh.moc"
