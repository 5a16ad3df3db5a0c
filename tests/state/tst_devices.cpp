/*
 * Tests the client view model's device operations against a fake backend: reading the hardware
 * identifier, validating and sending renames, releasing slots and reloading the device list. Each
 * test builds a ClientFixture, signs in, installs canned replies, runs a view-model coroutine to
 * completion through fixture.run, then inspects view-model state, stored defaults and the recorded
 * requests. The helpers in the anonymous namespace collect request paths in sending order, find
 * the last request to a path, and build device JSON and summaries. Before every test, init pins
 * the preferred language to en-US so that the AppStrings texts compared here come out the same on
 * every run.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppStrings.h"
#include "DeviceIdentity.h"
#include "PreferredLanguages.h"
#include "support/RecordingSecretStore.h"

#include <QJsonArray>
#include <QTest>
#include <QUrlQuery>

// Registering std::optional<QString> as a metatype lets QTest data columns and QFETCH carry it, as
// the rename and release-fallback rows do.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

// Keeps every path in the order it was sent, duplicates included, so tests can compare indexes to
// check the order of calls.
QStringList paths(const FakeBackend& backend)
{
    QStringList result;
    for (const FakeBackend::Request& request : backend.requests())
        result << QString::fromUtf8(request.path());
    return result;
}

// Scans all requests and keeps the last one whose path matches; returns nullopt when that path was
// never requested.
std::optional<FakeBackend::Request> lastRequest(const FakeBackend& backend, const QByteArray& path)
{
    std::optional<FakeBackend::Request> found;
    for (const FakeBackend::Request& request : backend.requests()) {
        if (request.path() == path)
            found = request;
    }
    return found;
}

// A minimal device entry: the name equals the code, the device is active, and it is not the
// current one.
QJsonObject device(const QString& code)
{
    return QJsonObject{{"device_code", code}, {"name", code}, {"active", true}, {"status", "active"},
                       {"is_current", false}};
}

// Default success replies for release, rename and the device list, whose list holds only dev-2.
// Tests that need another answer call setReply after this, and the later reply replaces the
// default, as rename does for its rename reply.
void serveDeviceReplies(FakeBackend& backend)
{
    backend.setReply("/api/client/key/force_free", FakeBackend::Reply::json(QJsonObject{{"ok", true}}));
    backend.setReply("/api/client/key/rename", FakeBackend::Reply::json(QJsonObject{{"ok", true}}));
    backend.setReply("/api/client/devices",
                     FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"devices", QJsonArray{device("dev-2")}}}));
}

// Every other field is value-initialised, so only ok and the current device code carry meaning.
ClientAccountSummaryResponse summaryWithCurrentDevice(std::optional<QString> code)
{
    ClientAccountSummaryResponse summary{};
    summary.ok = true;
    summary.currentDeviceCode = std::move(code);
    return summary;
}

} // namespace

class DevicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // init runs before each test function. Fixing the language makes text(key) match what the view
    // model shows.
    void init() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    // The identifier comes from the keychain once, on a worker thread, however
    // many backend calls need it: a locked keychain's prompt can then never
    // hold the UI thread.
    void identifierIsReadOnceOffTheUIThread()
    {
        ClientFixture fixture;
        // The recording store logs each call and the thread it ran on, which the assertions below
        // read back.
        auto keychain = std::make_shared<RecordingSecretStore>();
        fixture.secrets = keychain;
        fixture.signIn();
        fixture.serveConnectableAccount();
        serveDeviceReplies(fixture.backend);
        fixture.backend.setReply("/api/client/plan/checkout", FakeBackend::Reply::json(QJsonObject{{"ok", true}}));
        ClientViewModel& client = fixture.makeViewModel();

        // bringUp connects the client, which sends the start request, so four backend calls in all
        // need the identifier.
        QVERIFY(fixture.bringUp(client));
        fixture.run(client.refreshDevices());
        fixture.run(client.checkoutPlan("basic"));
        fixture.run(client.disconnect());

        // Exactly one read, although start, devices, checkout and stop each carry the identifier.
        QCOMPARE(keychain->calls().count(QStringLiteral("read zud.aravuzu.daroreririrava/stable_hwid_seed")), 1);
        // The test body runs on the UI thread, so none of the recorded reads may have come from
        // it.
        QVERIFY(!keychain->threads().contains(QThread::currentThread()));
        const QStringList sent = paths(fixture.backend);
        for (const char* path : {"/api/client/start", "/api/client/devices", "/api/client/plan/checkout", "/api/client/stop"})
            QVERIFY2(sent.contains(QLatin1String(path)), path);
    }

    // The rows pin the rule. Latin ASCII letters, Cyrillic letters including Ё, and digits are
    // allowed, from 1 to 15 characters. Spaces, punctuation, other accented Latin letters,
    // combining marks and line feeds are rejected.
    void deviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("latin and digits") << "MacBook2" << true;
        QTest::newRow("cyrillic") << "Рабочий" << true;
        QTest::newRow("yo") << "Ёлка" << true;
        QTest::newRow("single letter") << "x" << true;
        QTest::newRow("15 characters") << "Abcdefghij12345" << true;
        QTest::newRow("15 cyrillic") << "Рабочийноутбук1" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank inside") << "Mac Book" << false;
        QTest::newRow("hyphen") << "Mac-Book" << false;
        QTest::newRow("underscore") << "Mac_Book" << false;
        QTest::newRow("dot") << "Mac.Book" << false;
        QTest::newRow("sharp s") << "Straße" << false;
        QTest::newRow("e acute") << "Café" << false;
        // The accent here is a separate combining code point, so the letters alone would pass; the
        // mark itself makes the name invalid.
        QTest::newRow("e with combining accent") << QString::fromUtf8("Cafe\u0301") << false;
        // One past the limit: 15 characters pass, 16 fail.
        QTest::newRow("16 characters") << "Abcdefghij123456" << false;
        // The check sees the raw text, so a line feed fails here, although renameDevice trims
        // before checking, as the "trimmed and sent" row shows.
        QTest::newRow("trailing line feed") << "MacBook\n" << false;
        QTest::newRow("leading line feed") << "\nMacBook" << false;
    }

    void deviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(ClientViewModelTestAccess::isValidDeviceName(name), valid);
    }

    // The error column is the lastError expected afterwards. The sent column says whether a rename
    // request reached the backend.
    void rename_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("sent");

        const QByteArray accepted("{\"ok\":true}");
        // Both code and name are trimmed before sending, and a success clears the seeded earlier
        // error.
        QTest::newRow("trimmed and sent") << " dev-2 " << "  MacBook2 \n" << accepted << std::optional<QString>()
                                          << true;
        // An invalid name sets the localized error and sends nothing.
        QTest::newRow("invalid name") << "dev-2" << "Mac Book" << accepted
                                      << std::optional<QString>(text(AppStrings::Key::invalidDeviceName)) << false;
        // A blank code is dropped silently: no request, and the earlier error stays.
        QTest::newRow("blank code") << " \n" << "MacBook2" << accepted << std::optional<QString>("earlier") << false;
        // The server's own error text becomes lastError even though the request went out.
        QTest::newRow("refused") << "dev-2" << "MacBook2" << QByteArray("{\"ok\":false,\"error\":\"Name is taken\"}")
                                 << std::optional<QString>("Name is taken") << true;
    }

    void rename()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, sent);
        ClientFixture fixture;
        fixture.signIn();
        serveDeviceReplies(fixture.backend);
        fixture.backend.setReply("/api/client/key/rename", FakeBackend::Reply::json(reply));
        ClientViewModel& client = fixture.makeViewModel();
        // A seeded error shows which outcomes clear it, replace it or leave it.
        client.setLastError(QStringLiteral("earlier"));

        fixture.run(client.renameDevice(code, name));

        QCOMPARE(client.lastError(), error);
        QVERIFY(!client.isBusy());
        const auto request = lastRequest(fixture.backend, "/api/client/key/rename");
        QCOMPARE(request.has_value(), sent);
        if (!sent)
            return;
        // The body carries the trimmed values.
        QCOMPARE(request->jsonBody(), (QJsonObject{{"device_code", code.trimmed()}, {"name", name.trimmed()}}));
        // Only a successful rename reloads the list; the summary is left alone.
        QCOMPARE(paths(fixture.backend).contains("/api/client/devices"), !error.has_value());
        QVERIFY(!paths(fixture.backend).contains("/api/client/account"));
    }

    // Signed in with an empty string. Refreshing then empties the list without an error, while
    // every other device operation asks for credentials and sends nothing.
    void operationsWithoutClientAskForCredentials()
    {
        ClientFixture fixture;
        fixture.signIn(QString());
        ClientViewModel& client = fixture.makeViewModel();
        // One placeholder device proves that the refresh actively empties the list.
        client.setDevices({ClientDeviceItem{}});
        fixture.run(client.refreshDevices());
        QVERIFY(client.devices().isEmpty());
        QCOMPARE(client.lastError(), std::optional<QString>());

        const QList<std::function<QCoro::Task<>()>> operations{
            [&] { return client.releaseDevice("dev-2"); },
            [&] { return client.renameDevice("dev-2", "MacBook2"); },
            [&] { return client.releaseCurrentKey(); },
        };
        for (const auto& operation : operations) {
            // The error is reset each round, so each operation must set the credentials message
            // itself.
            client.setLastError(std::nullopt);
            fixture.run(operation());
            QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::enterApiCredentials)));
        }
        // No operation reached the backend.
        QCOMPARE(fixture.backend.requestCount(), 0);
    }

    // Releasing a device other than the one the client holds must leave the tunnel, the held code
    // and the status text untouched, while it frees the slot and refreshes the account and the
    // list.
    void releasingAnotherDeviceKeepsTheTunnel()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        serveDeviceReplies(fixture.backend);
        ClientViewModel& client = fixture.makeViewModel();
        // bringUp can return a null session, so the next line checks it before use.
        const FakeSessionStatePtr session = fixture.bringUp(client);
        QVERIFY(session);
        const QString statusText = client.statusText();
        // Clearing the log leaves only the release's own requests to inspect.
        fixture.backend.clearRequests();
        client.setLastError(QStringLiteral("earlier"));

        fixture.run(client.releaseDevice("dev-2"));

        QCOMPARE(session->stopCount(), 0);
        QCOMPARE(session->status(), vpn::Status::connected);
        QVERIFY(client.tunnelStatus().connected);
        // After bringUp the client holds dev-1, so dev-2 is another device.
        QCOMPARE(client.deviceCode(), std::optional<QString>("dev-1"));
        QCOMPARE(client.statusText(), statusText);
        QCOMPARE(client.lastError(), std::optional<QString>());
        QCOMPARE(lastRequest(fixture.backend, "/api/client/key/force_free")->jsonBody(),
                 (QJsonObject{{"device_code", "dev-2"}}));
        QVERIFY(!paths(fixture.backend).contains("/api/client/stop"));
        QVERIFY(paths(fixture.backend).contains("/api/client/account"));
        // The reloaded list is the served one, which holds only dev-2.
        QCOMPARE(client.devices().size(), 1);
        QVERIFY(!client.isBusy());
    }

    // The tunnel goes down and the backend session ends before the slot is
    // freed; the status text is the disconnect's.
    void releasingThisDeviceWhileConnectedDisconnectsFirst()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.serveConnectableAccount();
        serveDeviceReplies(fixture.backend);
        ClientViewModel& client = fixture.makeViewModel();
        const FakeSessionStatePtr session = fixture.bringUp(client);
        QVERIFY(session);
        fixture.backend.clearRequests();

        // dev-1 is the client's own code, so this takes the disconnect-first path.
        fixture.run(client.releaseDevice("dev-1"));

        QCOMPARE(session->stopCount(), 1);
        QVERIFY(!client.tunnelStatus().connected);
        QCOMPARE(client.deviceCode(), std::optional<QString>());
        QCOMPARE(client.statusText(), text(AppStrings::Key::disconnected));
        const QStringList sent = paths(fixture.backend);
        QVERIFY(sent.indexOf("/api/client/stop") >= 0);
        // The session is stopped before the slot is freed.
        QVERIFY(sent.indexOf("/api/client/stop") < sent.indexOf("/api/client/key/force_free"));
        // The account is refreshed after the slot is freed, and the device list is reloaded last
        // of all.
        QVERIFY(sent.lastIndexOf("/api/client/account") > sent.indexOf("/api/client/key/force_free"));
        QCOMPARE(sent.last(), QStringLiteral("/api/client/devices"));
        // The stored expected-connected flag is cleared along with the tunnel.
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(!client.isBusy());
    }

    void releasingThisDeviceWhileDisconnected()
    {
        ClientFixture fixture;
        fixture.signIn();
        // Seeding defaults makes the client start out holding dev-1 with the connected flag set,
        // without any live tunnel.
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-1"));
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), true);
        serveDeviceReplies(fixture.backend);
        ClientViewModel& client = fixture.makeViewModel();
        // The flag is reset after construction, so settingsWritten below proves that the release
        // itself persisted settings.
        fixture.markSettingsUnwritten();

        fixture.run(client.releaseDevice("dev-1"));

        QCOMPARE(client.deviceCode(), std::optional<QString>());
        QCOMPARE(client.statusText(), text(AppStrings::Key::keyReleased));
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        QVERIFY(fixture.settingsWritten());
        // The stored device code is removed, not just emptied.
        QCOMPARE(fixture.defaults->object(QStringLiteral("device_code")), std::optional<QJsonValue>());
        QVERIFY(!paths(fixture.backend).contains("/api/client/stop"));
        // With no tunnel up, the VPN layer is never called.
        QVERIFY(fixture.vpn->log().isEmpty());
    }

    void refusedReleaseShowsReasonWithoutRefresh()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-1"));
        serveDeviceReplies(fixture.backend);
        // A 409 text reply makes the client show the localized no-free-keys message, not the
        // server's text.
        fixture.backend.setReply("/api/client/key/force_free",
                                 FakeBackend::Reply::text("device limit reached", 409));
        ClientViewModel& client = fixture.makeViewModel();

        fixture.run(client.releaseDevice("dev-1"));

        QCOMPARE(client.lastError(), std::optional<QString>(text(AppStrings::Key::noFreeKeys)));
        // A refused release keeps the held code and reloads nothing.
        QCOMPARE(client.deviceCode(), std::optional<QString>("dev-1"));
        QCOMPARE(paths(fixture.backend), QStringList{"/api/client/key/force_free"});
        QVERIFY(!client.isBusy());

        // An empty code is ignored altogether.
        fixture.run(client.releaseDevice(QString()));
        // The count is still 1 from the refused release.
        QCOMPARE(fixture.backend.requestCount(), 1);
    }

    // The release target is the client's own code first, then the summary's current code, then the
    // hardware identifier.
    void releaseCurrentKeyFallbacks_data()
    {
        QTest::addColumn<std::optional<QString>>("deviceCode");
        QTest::addColumn<std::optional<QString>>("summaryCode");
        QTest::addColumn<std::optional<QString>>("released");
        const std::optional<QString> none;
        // byHardware is an empty optional like none; it marks rows whose body should carry the
        // hardware identifier.
        const std::optional<QString> byHardware;
        QTest::newRow("own device code") << std::optional<QString>("dev-1") << std::optional<QString>("dev-9")
                                         << std::optional<QString>("dev-1");
        QTest::newRow("summary's current code") << none << std::optional<QString>("dev-9")
                                                << std::optional<QString>("dev-9");
        QTest::newRow("hardware identifier") << none << none << byHardware;
        // A held empty code blocks the summary fallback and leads straight to a release by
        // hardware identifier.
        QTest::newRow("held empty code is not replaced by the summary's")
            << std::optional<QString>("") << std::optional<QString>("dev-9") << byHardware;
    }

    void releaseCurrentKeyFallbacks()
    {
        QFETCH(std::optional<QString>, deviceCode);
        QFETCH(std::optional<QString>, summaryCode);
        QFETCH(std::optional<QString>, released);
        ClientFixture fixture;
        fixture.signIn();
        // The flag is set so the hardware branch can show that it gets cleared.
        fixture.defaults->set(QStringLiteral("vpn_expected_connected"), true);
        serveDeviceReplies(fixture.backend);
        ClientViewModel& client = fixture.makeViewModel();
        client.setDeviceCode(deviceCode);
        client.setAccountSummary(summaryWithCurrentDevice(summaryCode));

        fixture.run(client.releaseCurrentKey());

        const QJsonObject body = lastRequest(fixture.backend, "/api/client/key/force_free")->jsonBody();
        if (released) {
            QCOMPARE(body, (QJsonObject{{"device_code", *released}}));
        } else {
            // The same defaults and secrets yield the same stable identifier the client sent.
            const QString hwid = DeviceIdentity::stableHWID(*fixture.defaults, *fixture.secrets);
            QVERIFY(!hwid.isEmpty());
            QCOMPARE(body, (QJsonObject{{"hwid", hwid}}));
            // Only the hardware branch checks the released state: status text, cleared code and
            // cleared flag.
            QCOMPARE(client.statusText(), text(AppStrings::Key::keyReleased));
            QCOMPARE(client.deviceCode(), std::optional<QString>());
            QVERIFY(!fixture.defaults->boolean(QStringLiteral("vpn_expected_connected")));
        }
        // Every branch ends by reloading the device list.
        QCOMPARE(paths(fixture.backend).last(), QStringLiteral("/api/client/devices"));
        QVERIFY(!client.isBusy());
    }

    void failedDeviceListEmptiesIt()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.defaults->set(QStringLiteral("device_code"), QStringLiteral("dev-1"));
        // The first call returns two devices and the second fails with a 500.
        fixture.backend.setReplies(
            "/api/client/devices",
            {FakeBackend::Reply::json(QJsonObject{{"ok", true}, {"devices", QJsonArray{device("dev-1"), device("dev-2")}}}),
             FakeBackend::Reply::text("", 500)});
        ClientViewModel& client = fixture.makeViewModel();

        fixture.run(client.refreshDevices());
        QCOMPARE(client.devices().size(), 2);
        // The first request's query carries the stored device code and a non-empty hardware
        // identifier.
        const QUrlQuery query(QUrl(QString::fromUtf8(fixture.backend.requests().first().target)));
        QCOMPARE(query.queryItemValue("device_code"), QStringLiteral("dev-1"));
        QVERIFY(!query.queryItemValue("hwid").isEmpty());

        fixture.run(client.refreshDevices());
        // A failed reload empties the list, clears the loading flag and shows no error.
        QVERIFY(client.devices().isEmpty());
        QVERIFY(!client.devicesLoading());
        QCOMPARE(client.lastError(), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(DevicesTest)
#include "tst_devices.moc"
