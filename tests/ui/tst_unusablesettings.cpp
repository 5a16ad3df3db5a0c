// Settings that this user may not read or write, on the real window and
// client: the notice shows once, in either language, naming the place, and
// the banner titles it as a plain error; quitting loses nothing that was on
// disk; a save that fails later is told once, and logged. A settings folder
// that other users can reach is told once as well, and the power button
// still connects.
#include "AppShell.h"
#include "DemoAccount.h"
#include "ClientViewModel.h"
#include "TrayController.h"
#include "UiHarness.h"
#include "UiText.h"
#include "UserDefaults.h"
#include "support/FileModes.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

const char* const kCannotDropOverride =
    "File modes do not bind this process: it runs as root and cannot drop CAP_DAC_OVERRIDE.";

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QString permissionDenied()
{
    return QString::fromLocal8Bit(std::strerror(EACCES));
}

// Waits until the banner has come to rest, for the picture.
bool bannerInPlace(UiHarness& ui)
{
    qreal lastY = -1;
    return ui.waitUntil([&] {
        QTest::qWait(50);
        const QQuickItem* banner = ui.item(QStringLiteral("errorBanner"));
        const qreal y = banner ? banner->mapToScene(QPointF(0, 0)).y() : -1;
        return y >= 0 && std::exchange(lastY, y) == y;
    });
}

// The banner's title follows words of its text, and the settings folder's
// path is part of that text: a temporary folder's random name can hold such
// a word ("dns"), and then the title is not the plain one.
bool pathLeavesTheTitlePlain(const QString& folder)
{
    return UiText::bannerTone(folder) == QLatin1String("generic");
}

} // namespace

class UnusableSettingsTest : public QObject {
    Q_OBJECT

    bool m_fileModesApply = false;

private Q_SLOTS:
    void initTestCase()
    {
        m_fileModesApply = makeFileModesApply();
    }

    void unreadableFolderIsToldOnceAndKept_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("rowTitle"); // the sign-in card's, the same for every message
        QTest::newRow("en") << "en"
                            << "Your settings could not be read: %1 (%2). Nothing there is changed while the app runs."
                            << "Error" << "Authorization error";
        QTest::newRow("ru") << "ru"
                            << "Не удалось прочитать настройки: %1 (%2). Пока приложение запущено, там ничего не меняется."
                            << "Ошибка" << "Ошибка авторизации";
    }

    void unreadableFolderIsToldOnceAndKept()
    {
        if (!m_fileModesApply)
            QSKIP(kCannotDropOverride);
        QFETCH(QString, language);
        QFETCH(QString, notice);
        QFETCH(QString, title);
        QFETCH(QString, rowTitle);
        UiHarness::Options options;
        options.language = language;
        options.signedIn = true;
        options.virtualClock = true;
        options.installProvider = false;
        UiHarness ui(options);
        const QString path = UserDefaults::defaultPath();
        const QString folder = QFileInfo(path).absolutePath();
        const QByteArray before = contentsOf(path);
        QVERIFY(before.contains("api_key"));
        QVERIFY(setMode(folder, 0000));
        auto restore = qScopeGuard([&] { setMode(folder, 0700); });

        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        const QString expected = notice.arg(folder, permissionDenied());
        QCOMPARE(ui.bannersShown(), QStringList{expected});
        if (pathLeavesTheTitlePlain(folder))
            QCOMPARE(ui.text(QStringLiteral("errorBannerTitle")), title);
        // The Russian first-run guide covers the screen first, since the
        // settings that say it was seen could not be read.
        if (ui.isShown(QStringLiteral("onboardingRu")))
            QVERIFY(ui.click(QStringLiteral("onboardingContinue")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("welcomeErrorRowTitle")); }));
        QCOMPARE(ui.text(QStringLiteral("welcomeErrorRowTitle")), rowTitle);
        QVERIFY(bannerInPlace(ui));
        ui.saveScreenshot(QStringLiteral("unreadable-settings-") + language);

        // What is chosen now lives in memory; quitting writes nothing over
        // the settings that could not be read, and says nothing more.
        ui.viewModel().setSelectedCountry(QStringLiteral("NL"));
        ui.shell().tray().trigger(QStringLiteral("quit"));
        QCOMPARE(ui.quitRequests(), 1);
        ui.settle();
        QCOMPARE(ui.bannersShown().size(), 1);

        restore.dismiss();
        QVERIFY(setMode(folder, 0700));
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void refusedFolderStillConnects_data()
    {
        QTest::addColumn<bool>("bySpace");
        QTest::newRow("tap") << false;
        QTest::newRow("Space") << true;
    }

    // A folder opened to other users, refused at start, and the user signing
    // in and pressing the power button: the tunnel comes up, and nothing but
    // the start-up notice is ever shown.
    void refusedFolderStillConnects()
    {
        QFETCH(bool, bySpace);
        UiHarness ui;
        const QString path = UserDefaults::defaultPath();
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(setMode(folder, 0755) && setMode(path, 0644));
        const QByteArray before = contentsOf(path);

        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QCOMPARE(ui.bannersShown().size(), 1);
        QVERIFY2(ui.bannersShown().first().contains(folder), qPrintable(ui.bannersShown().first()));
        ClientViewModel& client = ui.viewModel();
        // The backend's address was in the settings that could not be read;
        // the demo's command line gives it in memory the same way.
        client.setApiURL(ui.backend().baseUrl().toString());
        QVERIFY(ui.typeInto(QStringLiteral("welcomeApiKeyField"), QString::fromLatin1(DemoAccount::kDemoKey)));
        QVERIFY(ui.click(QStringLiteral("welcomePrimaryButton")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("powerButton")) && !client.isBusy(); }));

        bool settled = false;
        connect(&client, &ClientViewModel::connectSettled, this, [&settled] { settled = true; });
        if (bySpace) {
            ui.item(QStringLiteral("powerButton"))->forceActiveFocus(Qt::TabFocusReason);
            ui.pressKey(Qt::Key_Space);
        } else {
            QVERIFY(ui.click(QStringLiteral("powerButton")));
        }
        QVERIFY(ui.waitUntil([&] { return settled && !client.isBusy(); }, std::chrono::seconds(20)));
        const QString banners = ui.bannersShown().join(QLatin1String(" | "));
        QVERIFY2(client.tunnelStatus().connected, qPrintable(banners));
        QVERIFY2(ui.bannersShown().size() == 1, qPrintable(banners));
        QCOMPARE(ui.rig().runningProviders().size(), 1);
        if (!bySpace) {
            // The core eases over to the connected green before the picture.
            QVERIFY(ui.waitUntil([&] {
                const QColor core = ui.property(QStringLiteral("powerButton"), "coreStart").value<QColor>();
                return qAbs(core.greenF() - 0.87) < 0.01 && qAbs(core.blueF() - 0.62) < 0.01;
            }));
            ui.saveScreenshot(QStringLiteral("refused-folder-connected"));
        }
        QCOMPARE(contentsOf(path), before);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void failedSaveIsToldOnce()
    {
        if (!m_fileModesApply)
            QSKIP(kCannotDropOverride);
        UiHarness::Options options;
        options.signedIn = true;
        options.virtualClock = true;
        options.installProvider = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QCOMPARE(ui.bannersShown(), QStringList());

        const QString folder = QFileInfo(UserDefaults::defaultPath()).absolutePath();
        QVERIFY(setMode(folder, 0500));
        auto restore = qScopeGuard([&] { setMode(folder, 0700); });
        ClientViewModel& client = ui.viewModel();
        client.setSelectedCountry(QStringLiteral("NL"));
        client.persistSettings();
        client.setSelectedCountry(QStringLiteral("DE"));
        client.persistSettings();
        const QString expected =
            QStringLiteral("Your settings could not be saved: %1 (%2). Changes last only until the app quits.")
                .arg(folder, permissionDenied());
        QVERIFY(ui.waitUntil([&] { return !ui.bannersShown().isEmpty(); }));
        ui.settle();
        QCOMPARE(ui.bannersShown(), QStringList{expected});
        if (pathLeavesTheTitlePlain(folder))
            QCOMPARE(ui.text(QStringLiteral("errorBannerTitle")), QStringLiteral("Error"));
        QVERIFY(bannerInPlace(ui));
        ui.saveScreenshot(QStringLiteral("unsaved-settings-en"));
        QCOMPARE(ui.takeWarnings(),
                 QStringList{QStringLiteral("The settings could not be saved: %1 (%2).").arg(folder, permissionDenied())});
    }
};

QTEST_MAIN(UnusableSettingsTest)
#include "tst_unusablesettings.moc"
