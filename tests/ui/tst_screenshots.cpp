// Pictures of the real app in both languages, under the platform the test
// runs on (offscreen with the software renderer, or Xvfb with OpenGL when
// KELO_EXPECT_OPENGL is set). Each key item must really be drawn, every
// character shown must come from the font its item asks for, and every
// card's rim is lit from its top-left corner.
#include "AppShell.h"
#include "ClientViewModel.h"
#include "DemoAccount.h"
#include "UiHarness.h"

#include <QGuiApplication>
#include <QSGRendererInterface>
#include <QTest>

#include <algorithm>

namespace {

// The glass drawn behind a card: the card's first descendant painted by
// CardGlass.
QQuickItem* glassOf(QQuickItem* card)
{
    for (QQuickItem* child : card->childItems()) {
        if (child->inherits("CardGlass"))
            return child;
        if (QQuickItem* glass = glassOf(child))
            return glass;
    }
    return nullptr;
}

// How much white the rim lays over the glass at a pixel of the card's edge:
// the brightest of the edge pixel and its neighbours across the edge, against
// the glass 5 px further in, as a share of what white would add (0..1).
double rimLight(const QImage& window, QPoint edge, QPoint inward)
{
    const auto level = [&](QPoint point) {
        const QColor colour = window.pixelColor(point);
        return (colour.redF() + colour.greenF() + colour.blueF()) / 3;
    };
    const double rim = std::max({level(edge - inward), level(edge), level(edge + inward)});
    const double glass = level(edge + 5 * inward);
    return (rim - glass) / (1 - glass);
}

} // namespace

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

    void cardRimsLitFromTopLeft_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("card");
        QTest::newRow("welcome hero, en") << "en" << "welcome" << "welcomeHeroCard";
        QTest::newRow("welcome sign-in, ru") << "ru" << "welcome" << "welcomeAuthCard";
        QTest::newRow("russian onboarding, ru") << "ru" << "showRussianOnboarding" << "onboardingSteps";
        QTest::newRow("english onboarding, en") << "en" << "showEnglishOnboarding" << "onboardingSteps";
        QTest::newRow("home power, en") << "en" << "home" << "powerCard";
        QTest::newRow("home metrics, ru") << "ru" << "home" << "metricsCard";
        QTest::newRow("settings subscription, ru") << "ru" << "settings" << "subscriptionCard";
        QTest::newRow("settings subscription, en") << "en" << "settings" << "subscriptionCard";
    }
    // A card's rim runs from white at 0.36 at its top-left corner to white at
    // 0.08 at its bottom-right one: sampled where each edge leaves those two
    // corners, the top-left is lit and the bottom-right barely.
    void cardRimsLitFromTopLeft()
    {
        QFETCH(QString, language);
        QFETCH(QString, screen);
        QFETCH(QString, card);
        UiHarness::Options options;
        options.language = language;
        options.virtualClock = true;
        options.installProvider = false;
        options.signedIn = screen == QLatin1String("home") || screen == QLatin1String("settings");
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        if (screen == QLatin1String("settings"))
            QVERIFY(ui.click(QStringLiteral("tabSettings")));
        else if (screen.startsWith(QLatin1String("show")))
            ui.setRootProperty(screen.toLatin1().constData(), true);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(card); }));
        QTest::qWait(700); // the screen's entrance

        QQuickItem* glass = glassOf(ui.item(card));
        QVERIFY(glass);
        const QImage window = ui.grab();
        ui.saveScreenshot(QStringLiteral("card-%1-%2-%3").arg(card, language, platform()));
        const QRect area = glass->mapRectToScene(QRectF(0, 0, glass->width(), glass->height())).toRect();
        QVERIFY2(window.rect().adjusted(1, 1, -1, -1).contains(area),
                 qPrintable(card + QLatin1String(" is not all shown")));
        // Just past the rounded corners.
        const int along = qCeil(glass->property("radius").toDouble()) + 6;
        const double topLeft = std::min(rimLight(window, {area.left(), area.top() + along}, {1, 0}),
                                        rimLight(window, {area.left() + along, area.top()}, {0, 1}));
        const double bottomRight = std::max(rimLight(window, {area.right(), area.bottom() - along}, {-1, 0}),
                                            rimLight(window, {area.right() - along, area.bottom()}, {0, -1}));
        const QString figures = QStringLiteral("top-left %1, bottom-right %2").arg(topLeft).arg(bottomRight);
        QVERIFY2(topLeft > 0.25, qPrintable(figures));
        QVERIFY2(bottomRight < 0.16, qPrintable(figures));
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
