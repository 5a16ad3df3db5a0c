// The window on a small screen: its first size, and the location and plans
// sheets opened in it, lie within the screen's available area. The test runs
// on whatever screen it is given (CTest runs it on Xvfb screens of 1280x720
// and 1024x600) and saves pictures named after the screen's size.
#include "AppShell.h"
#include "UiHarness.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QTest>

namespace {

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QString screenName()
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Where a sheet (a popup of the window's overlay) lies on the screen.
QRect sheetOnScreen(UiHarness& ui, const QString& objectName)
{
    QObject* sheet = ui.object(objectName);
    auto* item = sheet ? qvariant_cast<QQuickItem*>(sheet->property("contentItem")) : nullptr;
    if (!item)
        return {};
    QQuickItem* frame = item->parentItem() ? item->parentItem() : item;
    const QRectF inScene = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    return inScene.toAlignedRect().translated(ui.window()->position());
}

} // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void fitsTheScreen()
    {
        QFETCH(QString, language);
        UiHarness::Options options;
        options.language = language;
        options.signedIn = true;
        options.installProvider = false;
        options.width = availableArea().width();
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        QQuickWindow* window = ui.window();
        const QRect area = availableArea();
        const QString prefix = QStringLiteral("windowfit-%1-%2-").arg(screenName(), language);

        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QStringLiteral("window %1,%2 %3x%4 on %5")
                                                                        .arg(window->x())
                                                                        .arg(window->y())
                                                                        .arg(window->width())
                                                                        .arg(window->height())
                                                                        .arg(screenName())));
        QCOMPARE(window->size(), QSize(1120, 840).boundedTo(area.size().shrunkBy(window->frameMargins())));
        QVERIFY(!ui.saveScreenshot(prefix + QStringLiteral("window")).isEmpty());

        QVERIFY(ui.click(QStringLiteral("locationRow")));
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("countryRow_0")); }));
        ui.settle();
        QVERIFY(area.contains(sheetOnScreen(ui, QStringLiteral("locationSheet"))));
        QVERIFY(!ui.saveScreenshot(prefix + QStringLiteral("location-sheet")).isEmpty());
        QVERIFY(ui.click(QStringLiteral("sheetReadyButton")));
        QVERIFY(ui.waitUntil([&] { return !ui.rootProperty("showLocationSheet").toBool(); }));

        // The plans sheet asks the window for more room than a small screen
        // has: the window stays within the screen all the same.
        ui.setRootProperty("showPlansSheet", true);
        QVERIFY(ui.waitUntil([&] { return ui.isShown(QStringLiteral("plansReadyButton")); }));
        ui.settle();
        QVERIFY(window->minimumWidth() <= area.width() && window->minimumHeight() <= area.height());
        QVERIFY(area.contains(window->frameGeometry()));
        QVERIFY(area.contains(sheetOnScreen(ui, QStringLiteral("plansSheet"))));
        QVERIFY(ui.isShown(QStringLiteral("plansReadyButton")));
        QVERIFY(!ui.saveScreenshot(prefix + QStringLiteral("plans-sheet")).isEmpty());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(WindowFitTest)
#include "tst_windowfit.moc"
