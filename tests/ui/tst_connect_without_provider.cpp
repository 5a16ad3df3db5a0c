// The real app on a system where no tunnel provider is installed: a connect
// from the window or from the tray ends with the failure texts, and nothing
// anywhere (status line, tray icon, saved flag) ever claims a tunnel.
#include "AppConfiguration.h"
#include "AppShell.h"
#include "AppStrings.h"
#include "ClientViewModel.h"
#include "EndToEndRig.h"
#include "TrayController.h"
#include "UiHarness.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

class ConnectWithoutProviderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectFails_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::newRow("power button") << false;
        QTest::newRow("tray Connect") << true;
    }
    void connectFails()
    {
        QFETCH(bool, fromTray);
        UiHarness::Options options;
        options.signedIn = true;
        options.installProvider = false;
        // The failure to find a provider comes from a tunnel step, within
        // the 40 s limit on the tunnel steps.
        options.speedUp = EndToEndRig::speedUpLeavingWorkMargin(std::chrono::seconds(40));
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& client = ui.viewModel();
        TrayController& tray = ui.shell().tray();
        bool claimedConnected = false;
        const auto watch = [&] {
            claimedConnected = claimedConnected || client.tunnelStatus().connected
                || client.statusText() == AppStrings::text(AppStrings::Key::connected) || tray.showsConnected();
        };
        connect(&client, &ClientViewModel::tunnelStatusChanged, this, watch);
        connect(&client, &ClientViewModel::statusTextChanged, this, watch);
        connect(&tray, &TrayController::menuChanged, this, watch);

        if (fromTray)
            tray.trigger(QStringLiteral("connect"));
        else
            QVERIFY(ui.click(QStringLiteral("powerButton")));
        QVERIFY(ui.waitUntil([&] { return client.isBusy(); }));
        QVERIFY(ui.waitUntil([&] { return !client.isBusy(); }, std::chrono::seconds(30)));

        const QString failure = QStringLiteral("No tunnel provider is installed for \"%1\".")
                                    .arg(AppConfiguration::tunnelBundleIdentifier());
        QCOMPARE(client.statusText(), AppStrings::text(AppStrings::Key::connectionFailed));
        QCOMPARE(client.lastError(), std::optional(failure));
        if (fromTray) {
            QVERIFY(ui.waitUntil([&] { return tray.alert() != nullptr; }));
            QCOMPARE(tray.alert()->text(), AppStrings::text(AppStrings::Key::connectionFailed));
            QCOMPARE(tray.alert()->informativeText(), failure);
            QTest::mouseClick(tray.alert()->buttons().first(), Qt::LeftButton);
        } else {
            QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("errorBanner")); }));
            QCOMPARE(ui.text(QStringLiteral("errorBannerMessage")), failure);
        }
        QVERIFY(!claimedConnected);
        QVERIFY(!tray.showsConnected());
        QVERIFY(!ui.rig().expectedConnectedOnDisk());
        QVERIFY(ui.rig().runningProviders().isEmpty());
    }
};

QTEST_MAIN(ConnectWithoutProviderTest)
#include "tst_connect_without_provider.moc"
