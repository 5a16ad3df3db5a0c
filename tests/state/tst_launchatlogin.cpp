/*
 * Checks how the client view model turns launch-at-login requests and the system login item's
 * status into its flag, status line, error banner and saved settings, and that the auto-connect
 * switch is only saved. Each test sets up the fixture's fake login item first and then builds the
 * view model, so the model starts from that fake state. Tests clear the fixture's written mark
 * after construction, so a later written check proves the change itself saved the settings. The
 * language override is reset before every test because some rows switch to Russian.
 */
#include "ClientFixture.h"
#include "ClientViewModelTestAccess.h"

#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QTest>

// Registering both types lets them serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(LoginItemStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

void useLanguage(const QString& language)
{
    PreferredLanguages::setOverride(QStringList{language});
}

} // namespace

class LaunchAtLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before every test function and every data row, so a row that switched to
    // Russian does not carry its language into the next one.
    void init() { useLanguage(QStringLiteral("en-US")); }

    // Each change ends with the flag read back from the system, the matching
    // status line and written settings; failures keep the platform's text and
    // an untranslated banner.
    void changeFollowsTheSystem_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<LoginItemStatus>("initialStatus");
        QTest::addColumn<LoginItemStatus>("statusAfterRegister");
        QTest::addColumn<std::optional<QString>>("registerFailure");
        QTest::addColumn<std::optional<QString>>("unregisterFailure");
        QTest::addColumn<bool>("request");
        QTest::addColumn<bool>("expectedEnabled");
        QTest::addColumn<std::optional<QString>>("expectedReason");

        const std::optional<QString> none;
        const QString notRegistered = QStringLiteral("The app is not registered to start at login.");
        // A successful register that leaves the item enabled gives the On status line and no
        // reason.
        QTest::newRow("register succeeds") << "en-US" << LoginItemStatus::notRegistered << LoginItemStatus::enabled
                                           << none << none << true << true << none;
        // A register call that succeeds but leaves the item awaiting approval does not count as
        // enabled, and it is not reported as a failure either, so the status line reads Off.
        QTest::newRow("register needs approval")
            << "en-US" << LoginItemStatus::notRegistered << LoginItemStatus::requiresApproval << none << none << true
            << false << none;
        QTest::newRow("register fails")
            << "en-US" << LoginItemStatus::notRegistered << LoginItemStatus::enabled
            << std::optional<QString>(QStringLiteral("Disk is read-only")) << none << true << false
            << std::optional<QString>(QStringLiteral("Disk is read-only"));
        // Under Russian the status line's prefix comes from the translated strings, while the
        // platform's reason and the banner's English prefix stay as they are.
        QTest::newRow("register fails, Russian")
            << "ru-RU" << LoginItemStatus::notRegistered << LoginItemStatus::enabled
            << std::optional<QString>(QStringLiteral("Disk is read-only")) << none << true << false
            << std::optional<QString>(QStringLiteral("Disk is read-only"));
        QTest::newRow("unregister succeeds") << "en-US" << LoginItemStatus::enabled << LoginItemStatus::enabled << none
                                             << none << false << false << none;
        // Turning off an item that is not registered is reported as a failure with the
        // not-registered sentence as its reason, and the flag ends false.
        QTest::newRow("unregister when not registered")
            << "en-US" << LoginItemStatus::notRegistered << LoginItemStatus::enabled << none << none << false << false
            << std::optional<QString>(notRegistered);
        QTest::newRow("unregister when not registered, Russian")
            << "ru-RU" << LoginItemStatus::notRegistered << LoginItemStatus::enabled << none << none << false << false
            << std::optional<QString>(notRegistered);
        // A failed unregister leaves the flag on, because the flag follows the system, which still
        // reports the item as enabled.
        QTest::newRow("unregister fails while enabled")
            << "en-US" << LoginItemStatus::enabled << LoginItemStatus::enabled << none
            << std::optional<QString>(QStringLiteral("Entry is locked")) << false << true
            << std::optional<QString>(QStringLiteral("Entry is locked"));
    }

    void changeFollowsTheSystem()
    {
        QFETCH(QString, language);
        QFETCH(LoginItemStatus, initialStatus);
        QFETCH(LoginItemStatus, statusAfterRegister);
        QFETCH(std::optional<QString>, registerFailure);
        QFETCH(std::optional<QString>, unregisterFailure);
        QFETCH(bool, request);
        QFETCH(bool, expectedEnabled);
        QFETCH(std::optional<QString>, expectedReason);

        useLanguage(language);
        ClientFixture fixture;
        fixture.loginItem->setStatus(initialStatus);
        fixture.loginItem->setStatusAfterRegister(statusAfterRegister);
        fixture.loginItem->setRegisterFailure(registerFailure);
        fixture.loginItem->setUnregisterFailure(unregisterFailure);
        ClientViewModel& client = fixture.makeViewModel();
        // A stale error is set first, so the test proves that success clears it and failure
        // replaces it.
        client.setLastError(QStringLiteral("an earlier error"));
        // Settings written while the view model was being built must not count toward the written
        // check below.
        fixture.markSettingsUnwritten();

        fixture.run(client.setLaunchAtLoginEnabled(request));

        QCOMPARE(client.launchAtLoginEnabled(), expectedEnabled);
        QVERIFY(fixture.settingsWritten());
        QCOMPARE(fixture.defaults->boolean(QStringLiteral("launch_at_login_enabled")), expectedEnabled);
        if (expectedReason) {
            // The status line joins the translated error prefix, a colon and the raw reason, while
            // the banner keeps its English prefix in every language.
            QCOMPARE(client.launchAtLoginStatusMessage(),
                     text(AppStrings::Key::launchAtLoginStatusError) + QStringLiteral(": ") + *expectedReason);
            QCOMPARE(client.lastError(), std::optional<QString>(QStringLiteral("Failed to update launch at login: ")
                                                                + *expectedReason));
        } else {
            QCOMPARE(client.launchAtLoginStatusMessage(),
                     text(expectedEnabled ? AppStrings::Key::launchAtLoginStatusOn
                                          : AppStrings::Key::launchAtLoginStatusOff));
            QCOMPARE(client.lastError(), std::optional<QString>());
        }
    }

    // The stored flag is only a copy: a sync takes the system's state and
    // writes the settings even when nothing changed.
    void syncTakesTheSystemStateAndWritesSettings()
    {
        ClientFixture fixture;
        ClientViewModel& client = fixture.makeViewModel();
        // The off starting state is confirmed first, so the sync below is seen to turn the flag
        // on.
        QVERIFY(!client.launchAtLoginEnabled());

        fixture.loginItem->setStatus(LoginItemStatus::enabled);
        fixture.markSettingsUnwritten();
        ClientViewModelTestAccess::syncLaunchAtLoginStatus(client);
        QVERIFY(client.launchAtLoginEnabled());
        QCOMPARE(client.launchAtLoginStatusMessage(), text(AppStrings::Key::launchAtLoginStatusOn));
        QVERIFY(fixture.defaults->boolean(QStringLiteral("launch_at_login_enabled")));
        QVERIFY(fixture.settingsWritten());

        // A second sync with the status unchanged must still write the settings.
        fixture.markSettingsUnwritten();
        ClientViewModelTestAccess::syncLaunchAtLoginStatus(client);
        QVERIFY(fixture.settingsWritten());

        // Awaiting approval reads as off, both in the flag and in the stored copy.
        fixture.loginItem->setStatus(LoginItemStatus::requiresApproval);
        ClientViewModelTestAccess::syncLaunchAtLoginStatus(client);
        QVERIFY(!client.launchAtLoginEnabled());
        QCOMPARE(client.launchAtLoginStatusMessage(), text(AppStrings::Key::launchAtLoginStatusOff));
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("launch_at_login_enabled")));
    }

    void autoConnectSwitchPersistsWithoutConnecting()
    {
        ClientFixture fixture;
        fixture.signIn();
        fixture.defaults->set(QStringLiteral("selected_country"), QStringLiteral("nl"));
        ClientViewModel& client = fixture.makeViewModel();

        // The user is signed in and a country is selected, so a connect would have everything it
        // needs, and the checks below show that the switch still starts none.
        client.setAutoConnectLastLocationOnLaunch(true);
        // Gives any asynchronous work started by the setter time to run before the request count
        // and the VPN log are checked.
        QTest::qWait(50);
        QVERIFY(client.autoConnectLastLocationOnLaunch());
        QVERIFY(fixture.defaults->boolean(QStringLiteral("auto_connect_last_location_on_launch")));
        QCOMPARE(fixture.backend.requestCount(), 0);
        QVERIFY(fixture.vpn->log().isEmpty());

        // Turning the switch off is saved at once, with no wait before the check.
        client.setAutoConnectLastLocationOnLaunch(false);
        QVERIFY(!fixture.defaults->boolean(QStringLiteral("auto_connect_last_location_on_launch")));
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(LaunchAtLoginTest)
#include "tst_launchatlogin.moc"
