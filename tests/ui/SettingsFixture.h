#pragma once

// What the settings-tab tests share: the options of a signed-in harness on a
// virtual clock, opening the tab, and a check for warnings.
#include "UiHarness.h"

#include <QTest>

// Fails the test with the text of every QML or Qt warning seen so far.
#define EXPECT_NO_WARNINGS(ui)                                                                                         \
    do {                                                                                                               \
        const QStringList warnings = (ui).takeWarnings();                                                              \
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));                                              \
    } while (false)

inline UiHarness::Options settingsOptions(const QString& language = QStringLiteral("en"))
{
    UiHarness::Options options;
    options.language = language;
    options.signedIn = true;
    options.virtualClock = true;
    options.installProvider = false;
    return options;
}

// Starts the app and selects the settings tab, laid out for clicks.
inline bool openSettings(UiHarness& ui)
{
    if (!ui.start() || !ui.waitForStartup() || !ui.click(QStringLiteral("tabSettings")))
        return false;
    ui.grab();
    return ui.isShown(QStringLiteral("settingsScreen"));
}
