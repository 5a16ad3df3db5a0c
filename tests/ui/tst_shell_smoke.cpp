/*
 * Starts the whole client through UiHarness twice. A fresh start must land on the welcome screen
 * with no tabs. A signed-in start must show the tabs and reach the settings screen with one click,
 * and must report no accessibility problems. Each run saves a screenshot and expects no warnings
 * to be left over.
 */
#include "UiHarness.h"

#include <QTest>

class ShellSmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsOnWelcome()
    {
        UiHarness ui;
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.isShown(QStringLiteral("welcomeScreen")));
        QVERIFY(!ui.isShown(QStringLiteral("mainTabs")));
        qDebug() << ui.saveScreenshot(QStringLiteral("smoke-welcome"));
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
    void signedInShowsTabs()
    {
        UiHarness::Options options;
        options.signedIn = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QVERIFY(ui.isShown(QStringLiteral("mainTabs")));
        QVERIFY(ui.click(QStringLiteral("tabSettings")));
        QVERIFY(ui.isShown(QStringLiteral("settingsScreen")));
        qDebug() << ui.saveScreenshot(QStringLiteral("smoke-settings"));
        QCOMPARE(ui.accessibilityProblems(), QStringList());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(ShellSmokeTest)
#include "tst_shell_smoke.moc"
