/*
 * A Qt Test suite that drives ClientViewModel's sign-in flows against a scripted FakeBackend held
 * by ClientFixture: checking an API key, e-mail login and registration, the password steps,
 * redirects and logout. Each test signs the fixture in with a previous key, scripts replies per
 * request path, builds the view model, and awaits one coroutine through fixture.run. It then
 * checks the view model's properties, the recorded requests and the settings store in
 * fixture.defaults. markSettingsUnwritten is called after makeViewModel, so settingsWritten
 * reports only writes made by the step under test.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QJsonDocument>
#include <QTest>

// Lets QTest::addColumn and QFETCH carry std::optional<QString> columns, which the data tables use
// for "no error" and "no key".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Shorthand for the localized text of a key; rows compare against it because init pins the
// language.
QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

// A network whose every exchange runs out of time.
class TimingOutTransport final : public HttpTransport {
public:
    // The counter is bumped before the throw, so a test can see how many attempts reached the
    // transport. The unreachable co_return makes send a coroutine, so the error surfaces when the
    // task is awaited rather than at the call.
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelTokenPtr token) override
    {
        ++sends;
        throw TransportError(NetworkErrorKind::timedOut);
        co_return HttpResponse();
    }
    // Number of send calls so far; keyCheck expects 3 for a single timed-out key check.
    int sends = 0;
};

// Lists the paths of all recorded requests in the order the backend saw them, so a test can
// compare the exact call sequence.
QStringList paths(const FakeBackend& backend)
{
    QStringList result;
    for (const FakeBackend::Request& request : backend.requests())
        result << QString::fromUtf8(request.path());
    return result;
}

// Returns the earliest recorded request for path, or nullopt when none was made; its header and
// body are what a test inspects.
std::optional<FakeBackend::Request> firstRequest(const FakeBackend& backend, const QByteArray& path)
{
    for (const FakeBackend::Request& request : backend.requests()) {
        if (request.path() == path)
            return request;
    }
    return std::nullopt;
}

// Counts the writes of isBusy that set it.
struct BusyWatch {
    // Counts only changes that leave isBusy true, so a flow that never starts work leaves raised
    // at 0 even if isBusyChanged fires while clearing.
    explicit BusyWatch(ClientViewModel& client)
    {
        QObject::connect(&client, &ClientViewModel::isBusyChanged, [this, &client] {
            if (client.isBusy())
                ++raised;
        });
    }
    int raised = 0;
};

} // namespace

class SignInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function; pinning en-US makes AppStrings and server error texts come
    // out in English, so the literal English messages in the data rows match.
    void init() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    // Each row scripts the reply to /api/client/status; timesOut swaps in TimingOutTransport, and
    // error is the expected lastError (nullopt when the key is accepted). The 401 row carries a
    // weak_password code yet still expects invalidApiKey, so on this path the status decides the
    // text, not the body's code.
    void keyCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("timesOut");
        QTest::addColumn<std::optional<QString>>("error");

        QTest::newRow("accepted") << 200 << QByteArray("{\"ok\":true}") << false << std::optional<QString>();
        QTest::newRow("401") << 401 << QByteArray("{\"ok\":false,\"error\":\"weak_password\"}") << false
                             << std::optional<QString>(text(AppStrings::Key::invalidApiKey));
        QTest::newRow("403") << 403 << QByteArray() << false
                             << std::optional<QString>(text(AppStrings::Key::invalidApiKey));
        QTest::newRow("500") << 500 << QByteArray() << false
                             << std::optional<QString>(text(AppStrings::Key::networkServerUnavailable));
        QTest::newRow("timeout") << 0 << QByteArray() << true
                                 << std::optional<QString>(text(AppStrings::Key::networkTimeout));
    }

    // A pasted key with a line break inside is refused before anything is
    // sent, with the generic text, and the previous key stays.
    void keyThatBreaksTheHeaderIsNeverSent()
    {
        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        fixture.serveConnectableAccount();
        ClientViewModel& client = fixture.makeViewModel();
        fixture.markSettingsUnwritten();

        // The CR LF inside the key would start a new header line; the check must refuse it with no
        // request at all.
        QVERIFY(!fixture.run(client.saveAndVerifyAPIKey(QStringLiteral("new-key\r\nX: 1"))));

        QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::connectionGeneric)));
        QCOMPARE(client.apiKey(), QStringLiteral("old-key"));
        QVERIFY(!fixture.settingsWritten());
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    // A typed key is stored trimmed while it is checked; a refusal of any
    // kind puts back the previous key and sign-in kind and writes nothing.
    void keyCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, timesOut);
        QFETCH(std::optional<QString>, error);

        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        // Starting with e-mail sign-in lets the test see the kind flip to key sign-in on
        // acceptance and come back on refusal.
        fixture.defaults->set(QStringLiteral("is_email_auth"), true);
        fixture.serveConnectableAccount();
        fixture.backend.setReply("/api/client/status", FakeBackend::Reply::json(body, status));
        // Made for every row so sends can be read later; it is only installed, before the view
        // model is built, when the row times out.
        auto timingOut = std::make_shared<TimingOutTransport>();
        if (timesOut)
            fixture.http = timingOut;
        ClientViewModel& client = fixture.makeViewModel();
        fixture.markSettingsUnwritten();
        QStringList keysSeen;
        // Records every key the view model announces; the first entry shows what was stored while
        // the check ran.
        QObject::connect(&client, &ClientViewModel::apiKeyChanged, [&] { keysSeen << client.apiKey(); });
        QStringList statusTexts;
        QObject::connect(&client, &ClientViewModel::statusTextChanged, [&] { statusTexts << client.statusText(); });

        // The padded key "  new-key \n" must be trimmed to "new-key" both in the stored value and
        // in the X-Client-Key header.
        const bool accepted = fixture.run(client.saveAndVerifyAPIKey(QStringLiteral("  new-key \n")));

        QCOMPARE(accepted, !error.has_value());
        QCOMPARE(client.lastError(), error);
        QVERIFY(!client.isBusy());
        // Holds for refusals too: the trimmed key is set before the outcome is known and only put
        // back afterwards.
        QCOMPARE(keysSeen.first(), QStringLiteral("new-key"));
        if (timesOut) {
            // One key check that always times out makes three sends, so the caller makes three
            // attempts before giving up.
            QCOMPARE(timingOut->sends, 3);
        } else {
            QCOMPARE(firstRequest(fixture.backend, "/api/client/status")->header("X-Client-Key"),
                     std::optional<QByteArray>("new-key"));
        }
        if (accepted) {
            QCOMPARE(client.apiKey(), QStringLiteral("new-key"));
            QVERIFY(!client.isEmailAuth());
            // The country list that follows says "ready" in its turn.
            QCOMPARE(statusTexts.first(), text(AppStrings::Key::apiKeyVerified));
            QCOMPARE(client.statusText(), text(AppStrings::Key::ready));
            QCOMPARE(fixture.defaults->string(QStringLiteral("api_key")), std::optional<QString>("new-key"));
            QVERIFY(!fixture.defaults->boolean(QStringLiteral("is_email_auth")));
            // An accepted key leads to the status check, then a session request, then two account
            // requests, in that order.
            QCOMPARE(paths(fixture.backend), (QStringList{"/api/client/status", "/api/client/session",
                                                          "/api/client/account", "/api/client/account"}));
        } else {
            QCOMPARE(client.apiKey(), QStringLiteral("old-key"));
            QVERIFY(client.isEmailAuth());
            // Every refusal, whatever its cause, ends with the same verify-failed status text
            // while lastError carries the specific reason.
            QCOMPARE(client.statusText(), text(AppStrings::Key::apiVerifyFailed));
            QVERIFY(!fixture.settingsWritten());
        }
    }

    // Settings written while a key is checked (the window closing, the tray
    // quitting) keep the previous key and sign-in kind; a refused key is
    // never on disk.
    void settingsWrittenDuringTheCheckKeepThePreviousKey()
    {
        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        fixture.defaults->set(QStringLiteral("is_email_auth"), true);
        // The 300 ms delay keeps the check pending long enough for the apiKeyChanged handler below
        // to persist settings mid-check.
        FakeBackend::Reply refused = FakeBackend::Reply::json(QByteArray("{}"), 401);
        refused.delay = std::chrono::milliseconds(300);
        fixture.backend.setReply("/api/client/status", refused);
        ClientViewModel& client = fixture.makeViewModel();
        std::optional<QString> storedDuringCheck;
        // Acts only when the temporary key appears; the later change back to old-key is ignored so
        // persisting runs once, during the check.
        QObject::connect(&client, &ClientViewModel::apiKeyChanged, &client, [&] {
            if (client.apiKey() != QLatin1String("new-key"))
                return;
            client.persistSettings();
            storedDuringCheck = fixture.defaults->string(QStringLiteral("api_key"));
            QVERIFY(fixture.defaults->boolean(QStringLiteral("is_email_auth")));
        });

        QVERIFY(!fixture.run(client.saveAndVerifyAPIKey(QStringLiteral("new-key"))));

        // Persisting mid-check wrote the previous key, and persisting again after the refusal
        // still writes it.
        QCOMPARE(storedDuringCheck, std::optional<QString>(QStringLiteral("old-key")));
        client.persistSettings();
        QCOMPARE(fixture.defaults->string(QStringLiteral("api_key")), std::optional<QString>(QStringLiteral("old-key")));
    }

    // Row one's blank key is whitespace only and keeps the fixture's base URL (an empty string
    // means "do not set"); the others give a valid key with a base URL that is blank or contains a
    // space.
    void blankKeyOrBaseURLAsksForCredentials_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("baseURL");
        QTest::newRow("blank key") << " \n\t " << "";
        QTest::newRow("empty base URL") << "new-key" << " ";
        QTest::newRow("base URL with a blank") << "new-key" << "http://exa mple.test";
    }

    void blankKeyOrBaseURLAsksForCredentials()
    {
        QFETCH(QString, key);
        QFETCH(QString, baseURL);
        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        // An empty baseURL leaves api_url at the fixture's value, so only the key is at fault in
        // that row.
        if (!baseURL.isEmpty())
            fixture.defaults->set(QStringLiteral("api_url"), baseURL);
        ClientViewModel& client = fixture.makeViewModel();
        const QString statusBefore = client.statusText();
        // Created after the view model so it counts only busy raises during the call; 0 proves the
        // input was refused before any work began.
        BusyWatch busy(client);

        QVERIFY(!fixture.run(client.saveAndVerifyAPIKey(key)));

        QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::enterApiCredentials)));
        QCOMPARE(client.apiKey(), QStringLiteral("old-key"));
        QCOMPARE(client.statusText(), statusBefore);
        // No busy flag, no requests and an unchanged status text: the refusal happens before the
        // view model starts anything.
        QCOMPARE(busy.raised, 0);
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    void emailSignIn_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<std::optional<QString>>("error");

        // Rows give the expected stored key (nullopt means the attempt fails) and the expected
        // lastError.
        const std::optional<QString> none;
        QTest::newRow("login with key") << false << QByteArray("{\"ok\":true,\"client_auth_key\":\"ck-1\"}")
                                        << std::optional<QString>("ck-1") << none;
        // An accepted login without client_auth_key still succeeds and stores an empty key.
        QTest::newRow("login without key") << false << QByteArray("{\"ok\":true}") << std::optional<QString>("")
                                           << none;
        QTest::newRow("login refused without code")
            << false << QByteArray("{\"ok\":false}") << none
            << std::optional<QString>(text(AppStrings::Key::invalidApiKey));
        // The JSON escapes decode to CR LF inside client_auth_key, so the returned key would break
        // the header; it is refused with the generic text and never stored.
        QTest::newRow("login with a key that breaks the header")
            << false << QByteArray("{\"ok\":true,\"client_auth_key\":\"ck\\r\\nX: 1\"}") << none
            << std::optional<QString>(text(AppStrings::Key::connectionGeneric));
        QTest::newRow("register with key") << true << QByteArray("{\"ok\":true,\"client_auth_key\":\"ck-2\"}")
                                           << std::optional<QString>("ck-2") << none;
        // Registration refused without a code gets its own English message, unlike login's
        // invalidApiKey text.
        QTest::newRow("register refused without code")
            << true << QByteArray("{\"ok\":false}") << none
            << std::optional<QString>("Could not complete registration. Please try again later.");
        QTest::newRow("register weak password")
            << true << QByteArray("{\"ok\":false,\"error\":\"weak_password\"}") << none
            << std::optional<QString>("Password is too weak. Use at least 8 characters.");
    }

    void emailSignIn()
    {
        QFETCH(bool, registering);
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<QString>, key);
        QFETCH(std::optional<QString>, error);

        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        fixture.serveConnectableAccount();
        fixture.backend.setReply(registering ? "/api/auth/email/register" : "/api/auth/email/login",
                                 FakeBackend::Reply::json(reply));
        ClientViewModel& client = fixture.makeViewModel();
        // A known status text plus the recorder below show whether the flow touches the status at
        // all; failures must leave statusTexts empty.
        client.setStatusText(QStringLiteral("before"));
        fixture.markSettingsUnwritten();
        QStringList statusTexts;
        QObject::connect(&client, &ClientViewModel::statusTextChanged, [&] { statusTexts << client.statusText(); });

        // Both inputs are padded so the request body can prove they are trimmed; the password
        // keeps its inner space.
        const QString email = QStringLiteral("  user@example.test ");
        const QString password = QStringLiteral("\t secret pass \n");
        // The referral code is blank, so the register body must omit referral_code entirely.
        const bool ok = registering ? fixture.run(client.emailRegister(email, password, QStringLiteral("   ")))
                                    : fixture.run(client.emailLogin(email, password));

        // Success is exactly the rows that expect a key, including the empty one.
        QCOMPARE(ok, key.has_value());
        QCOMPARE(client.lastError(), error);
        QVERIFY(!client.isBusy());
        const QJsonObject sent =
            firstRequest(fixture.backend, registering ? "/api/auth/email/register" : "/api/auth/email/login")
                ->jsonBody();
        QCOMPARE(sent.value("email").toString(), QStringLiteral("user@example.test"));
        QCOMPARE(sent.value("password").toString(), QStringLiteral("secret pass"));
        QVERIFY(!sent.contains("referral_code"));
        if (key) {
            QCOMPARE(client.apiKey(), *key);
            QVERIFY(client.isEmailAuth());
            QCOMPARE(statusTexts.first(), text(AppStrings::Key::authEmailSuccess));
            QCOMPARE(fixture.defaults->string(QStringLiteral("api_key")), key);
            QVERIFY(fixture.defaults->boolean(QStringLiteral("is_email_auth")));
        } else {
            QCOMPARE(client.apiKey(), QStringLiteral("old-key"));
            QVERIFY(!client.isEmailAuth());
            QVERIFY(statusTexts.isEmpty());
            QVERIFY(!fixture.settingsWritten());
        }
    }

    void referralCodeIsSentTrimmed()
    {
        ClientFixture fixture;
        fixture.signIn();
        // The reply's refusal does not matter here; only the body of the register request is
        // inspected.
        fixture.backend.setReply("/api/auth/email/register", FakeBackend::Reply::json(QJsonObject{{"ok", false}}));
        ClientViewModel& client = fixture.makeViewModel();
        // The result is ignored; the request is recorded either way.
        fixture.run(client.emailRegister("a@b.test", "password1", QStringLiteral(" R-42 ")));
        QCOMPARE(firstRequest(fixture.backend, "/api/auth/email/register")->jsonBody().value("referral_code").toString(),
                 QStringLiteral("R-42"));
    }

    // A redirect to another port carries neither the e-mail sign-in body nor
    // the key header there; the user sees the transport's bad-reply text.
    void redirectAwayReachesNoOtherListener_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("302 from the account summary") << QByteArray("/api/client/account") << 302;
        QTest::newRow("307 from the e-mail sign-in") << QByteArray("/api/auth/email/login") << 307;
    }

    void redirectAwayReachesNoOtherListener()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        ClientFixture fixture;
        fixture.signIn();
        // A second backend stands in for another listener; the redirect's Location points at the
        // same path on it.
        FakeBackend other;
        FakeBackend::Reply redirect = FakeBackend::Reply::text("moved", status);
        redirect.headers.append({"Location", other.url(QString::fromUtf8(path)).toEncoded()});
        fixture.backend.setReply(path, redirect);
        ClientViewModel& client = fixture.makeViewModel();
        // Cleared so the comparison below reflects only this call.
        client.setLastError(std::nullopt);

        // The account summary's result is not asserted, while the e-mail login must also report
        // failure.
        if (path == "/api/client/account")
            fixture.run(client.refreshAccountSummary());
        else
            QVERIFY(!fixture.run(client.emailLogin(QStringLiteral("user@example.test"), QStringLiteral("secret"))));

        // A redirect is reported as the transport's bad-reply text, the other backend sees no
        // connection, and the key from signIn() with no argument, test-key, is untouched.
        QCOMPARE(client.lastError(), std::optional(TransportError(NetworkErrorKind::badServerResponse).description()));
        QCOMPARE(other.connectionCount(), 0);
        QCOMPARE(client.apiKey(), QStringLiteral("test-key"));
    }

    // Missing input never reaches the backend and never sets isBusy.
    void emptyEmailInputAsksForCredentials()
    {
        ClientFixture fixture;
        fixture.signIn();
        ClientViewModel& client = fixture.makeViewModel();
        BusyWatch busy(client);
        const QString blank = QStringLiteral(" \n ");
        // Seven attempts, each with exactly one required field blank; register passes no referral
        // code.
        const QList<std::function<QCoro::Task<bool>()>> attempts{
            [&] { return client.emailLogin(blank, "password1"); },
            [&] { return client.emailLogin("a@b.test", blank); },
            [&] { return client.emailRegister("a@b.test", blank, std::nullopt); },
            [&] { return client.emailForgotPassword(blank); },
            [&] { return client.emailResetPassword(blank, "token", "password1"); },
            [&] { return client.emailResetPassword("a@b.test", blank, "password1"); },
            [&] { return client.emailResetPassword("a@b.test", "token", blank); },
        };
        for (const auto& attempt : attempts) {
            // Reset on each pass so a leftover error from the previous attempt cannot satisfy the
            // check.
            client.setLastError(std::nullopt);
            QVERIFY(!fixture.run(attempt()));
            QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::enterApiCredentials)));
        }
        // Over all seven attempts, none raised isBusy and none reached the backend.
        QCOMPARE(busy.raised, 0);
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    // Confirmations of the password steps travel through lastError; neither
    // step touches the key, the sign-in kind, the status text or the settings.
    void passwordSteps_data()
    {
        // reset chooses the reset endpoint over the forgot endpoint; message is the expected
        // lastError, which carries the confirmation on success as well as the failure reason.
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");
        QTest::newRow("reset request sent") << false << 200 << QByteArray("{\"ok\":true}")
                                            << text(AppStrings::Key::authResetSent) << true;
        QTest::newRow("reset request refused")
            << false << 400 << QByteArray("{\"ok\":false,\"error\":\"invalid_email\"}")
            << "Invalid email format. Check the address." << false;
        QTest::newRow("reset done") << true << 200 << QByteArray("{\"ok\":true}")
                                    << text(AppStrings::Key::authResetDone) << true;
        QTest::newRow("reset with stale token")
            << true << 400 << QByteArray("{\"ok\":false,\"error\":\"invalid_or_expired_token\"}")
            << "Token is invalid or expired. Request a new one." << false;
    }

    void passwordSteps()
    {
        QFETCH(bool, reset);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, ok);
        ClientFixture fixture;
        fixture.signIn(QStringLiteral("old-key"));
        fixture.backend.setReply(reset ? "/api/auth/email/password/reset" : "/api/auth/email/password/forgot",
                                 FakeBackend::Reply::json(body, status));
        ClientViewModel& client = fixture.makeViewModel();
        client.setStatusText(QStringLiteral("before"));
        fixture.markSettingsUnwritten();

        // Inputs are padded to prove trimming; the reset body carries only the token and password,
        // not the e-mail.
        const bool result = reset ? fixture.run(client.emailResetPassword(" a@b.test ", " tok-1 ", " new pass "))
                                  : fixture.run(client.emailForgotPassword(" a@b.test "));

        QCOMPARE(result, ok);
        // value_or makes a missing lastError fail the comparison visibly, since every row expects
        // a message.
        QCOMPARE(client.lastError().value_or("<none>"), message);
        QVERIFY(!client.isBusy());
        QCOMPARE(client.apiKey(), QStringLiteral("old-key"));
        QCOMPARE(client.statusText(), QStringLiteral("before"));
        QVERIFY(!fixture.settingsWritten());
        // The single request made is the password step itself.
        const QJsonObject sent = fixture.backend.requests().first().jsonBody();
        if (reset)
            QCOMPARE(sent, (QJsonObject{{"token", "tok-1"}, {"password", "new pass"}}));
        else
            QCOMPARE(sent, (QJsonObject{{"email", "a@b.test"}}));
    }

    void logoutResetsAccountStateOnly()
    {
        ClientFixture fixture;
        fixture.signIn();
        // Account settings (kind, country, device, split tunnel) are seeded to be cleared; launch
        // options and the expected-connected flag are seeded to prove they survive.
        fixture.defaults->set(QStringLiteral("is_email_auth"), true);
        fixture.defaults->set(QStringLiteral("selected_country"), QStringLiteral("nl"));
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-1"));
        fixture.defaults->set(QStringLiteral("split_tunnel_enabled"), true);
        fixture.defaults->set(QStringLiteral("split_tunnel_mode"), 1);
        fixture.defaults->set(QStringLiteral("split_tunnel_sites"), QStringLiteral("a.test"));
        fixture.defaults->set(QStringLiteral("auto_connect_last_location_on_launch"), true);
        fixture.defaults->set(QStringLiteral("launch_at_login_enabled"), true);
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), true);
        // A pending payment check gives the payment poll started below a reply to read while it
        // runs.
        fixture.backend.setReply("/api/client/payment/check",
                                 FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"status", "pending"}}));
        ClientViewModel& client = fixture.makeViewModel();
        const QString apiURL = client.apiURL();
        const QString loginMessage = client.launchAtLoginStatusMessage();
        // Fills every piece of account state, plus loading and busy flags, so the checks after
        // logout can tell cleared state from state left alone.
        client.setCountries({ClientOption{}});
        client.setAccountSummary(ClientAccountSummaryResponse{});
        client.setDevices({ClientDeviceItem{}});
        client.setPlans({ClientPlanItem{}});
        client.setPlanCycleMonths("basic", 3);
        client.setPlansError(QStringLiteral("plans failed"));
        client.setPaymentCheckoutURL(QUrl(QStringLiteral("https://pay.example/5")));
        client.setCheckoutPlanCode(QStringLiteral("basic"));
        client.setLastPaymentID(5);
        ClientViewModelTestAccess::startPaymentStatusPolling(client, 5);
        TunnelStatus up;
        up.connected = true;
        up.vpnActive = true;
        up.externalIP = QStringLiteral("203.0.113.7");
        up.validationState = ValidationState::connected;
        client.setTunnelStatus(up);
        client.setLastError(QStringLiteral("old error"));
        client.setAccountSummaryLoading(true);
        client.setDevicesLoading(true);
        client.setPlansLoading(true);
        client.setIsBusy(true);
        client.startPolling();
        // Clears the VPN log so only calls made by the logout are inspected afterwards.
        fixture.vpn->clearLog();

        // Logout is synchronous; no fixture.run is needed.
        client.logoutCurrentAuth();

        QVERIFY(!client.isEmailAuth());
        QCOMPARE(client.apiKey(), QString());
        QVERIFY(client.countries().isEmpty());
        QCOMPARE(client.selectedCountry(), QString());
        QCOMPARE(client.deviceCode(), std::optional<QString>());
        QVERIFY(!client.splitTunnelEnabled());
        QCOMPARE(client.splitTunnelMode(), SplitTunnelMode::disabled);
        QCOMPARE(client.splitTunnelSitesText(), QString());
        QCOMPARE(client.accountSummary(), std::optional<ClientAccountSummaryResponse>());
        QVERIFY(client.devices().isEmpty());
        QVERIFY(client.plans().isEmpty());
        QVERIFY(client.planCycleMonths().isEmpty());
        QCOMPARE(client.plansError(), std::optional<QString>());
        QCOMPARE(client.lastPaymentID(), std::optional<qint64>());
        QVERIFY(!ClientViewModelTestAccess::paymentPollRunning(client));
        QCOMPARE(client.paymentCheckoutURL(), std::optional<QUrl>());
        QCOMPARE(client.checkoutPlanCode(), std::optional<QString>());
        QVERIFY(!client.tunnelStatus().connected);
        QCOMPARE(client.tunnelStatus().externalIP, std::optional<QString>());
        QCOMPARE(client.tunnelStatus().validationState, ValidationState::disconnected);
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        QCOMPARE(client.lastError(), std::optional<QString>());

        // Written: the emptied account settings.
        QCOMPARE(fixture.defaults->string(QStringLiteral("api_key")), std::optional<QString>(""));
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("is_email_auth")));
        QCOMPARE(fixture.defaults->string(QStringLiteral("selected_country")), std::optional<QString>(""));
        // device_code is removed from the store rather than written empty, unlike the other
        // account strings.
        QCOMPARE(fixture.defaults->object(QStringLiteral("device_code")), std::optional<QJsonValue>());
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("split_tunnel_enabled")));
        QCOMPARE(fixture.defaults->integer(QStringLiteral("split_tunnel_mode")), 0);
        QCOMPARE(fixture.defaults->string(QStringLiteral("split_tunnel_sites")), std::optional<QString>(""));
        QCOMPARE(fixture.defaults->integer(QStringLiteral("last_payment_id")), 0);

        // Left alone.
        QCOMPARE(client.apiURL(), apiURL);
        QVERIFY(client.autoConnectLastLocationOnLaunch());
        QVERIFY(client.launchAtLoginEnabled());
        QCOMPARE(client.launchAtLoginStatusMessage(), loginMessage);
        QVERIFY(client.accountSummaryLoading());
        QVERIFY(client.devicesLoading());
        QVERIFY(client.plansLoading());
        QVERIFY(client.isBusy());
        QVERIFY(fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(fixture.defaults->boolean(QStringLiteral("auto_connect_last_location_on_launch")));
        QVERIFY(ClientViewModelTestAccess::statusPollRunning(client));
        // Waits briefly so any deferred tunnel stop would have been logged; none may appear, so
        // logout leaves the tunnel running.
        QTest::qWait(20);
        QVERIFY(!fixture.vpn->log().join(' ').contains(QStringLiteral("stop")));
    }
};

// Generates a main that runs the suite without a GUI application; the moc include is needed
// because the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(SignInTest)
#include "tst_signin.moc"
