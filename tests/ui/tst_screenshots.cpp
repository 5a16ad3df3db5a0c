// Pictures of the real app in both languages, under the platform the test
// runs on (offscreen with the software renderer, or Xvfb with OpenGL when
// KELO_EXPECT_OPENGL is set). Each key item must really be drawn, and every
// character shown must come from the font its item asks for.
#include "AppShell.h"
#include "ClientViewModel.h"
#include "DemoAccount.h"
#include "UiHarness.h"

#include <QGuiApplication>
#include <QSGRendererInterface>
#include <QTest>

class ScreenshotsTest : public QObject {
    Q_OBJECT

private:
    static QString platform() { return QGuiApplication::platformName(); }

private Q_SLOTS:
    void renderer()
    {
        UiHarness ui;
        QVERIFY(ui.start());
        const auto api = ui.window()->rendererInterface()->graphicsApi();
        if (qEnvironmentVariable("KELO_EXPECT_OPENGL") == QLatin1String("1"))
            QCOMPARE(api, QSGRendererInterface::OpenGL);
        else
            QCOMPARE(api, QSGRendererInterface::Software);
    }

    void shellScreens_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void shellScreens()
    {
        QFETCH(QString, language);
        UiHarness::Options options;
        options.language = language;
        // Time stands still: the banner stays for the pictures.
        options.virtualClock = true;
        options.installProvider = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        const QString suffix = language + QLatin1Char('-') + platform();

        QVERIFY_DRAWN(ui, QStringLiteral("welcomeScreen"), 0.9);
        QVERIFY(!ui.saveScreenshot(QStringLiteral("shell-welcome-") + suffix).isEmpty());

        ui.viewModel().setLastError(language == QLatin1String("ru") ? QStringLiteral("Не удалось подключиться к серверу")
                                                                    : QStringLiteral("The request timed out."));
        ui.settle();
        QVERIFY_DRAWN(ui, QStringLiteral("errorBanner"), 0.5);
        QVERIFY_DRAWN(ui, QStringLiteral("errorBannerTitle"), 0.02);
        QCOMPARE(ui.missingGlyphs(), QStringList());
        QVERIFY(!ui.saveScreenshot(QStringLiteral("shell-banner-") + suffix).isEmpty());
        ui.viewModel().setLastError(std::nullopt);

        ui.rig().run(ui.viewModel().saveAndVerifyAPIKey(QString::fromLatin1(DemoAccount::kDemoKey)));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("mainTabs")); }));
        QTest::qWait(700); // the tabs' entrance
        QVERIFY_DRAWN(ui, QStringLiteral("tabHome"), 0.5);
        QVERIFY_DRAWN(ui, QStringLiteral("tabSettings"), 0.05);
        QCOMPARE(ui.missingGlyphs(), QStringList());
        QVERIFY(!ui.saveScreenshot(QStringLiteral("shell-tabs-") + suffix).isEmpty());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
