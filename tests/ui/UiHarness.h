#pragma once

#include "EndToEndRig.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppShell;
class ClientViewModel;
class InMemoryLoginItem;
class RecordingUrlOpener;
class VirtualClock;

// The real app for screen tests: the root QML window and the real client
// state on the end-to-end rig (loopback backend with the demo account and a
// request log, loopback IP echo, the VPN layer in private directories with
// the stand-in provider), a recording URL opener and an in-memory login item.
//
// It drives the window as a user would: real mouse clicks on items found by
// objectName (in the window and in its popups), typed keys, activation,
// closing and reopening. Any QML warning fails the test that caused it: a
// test checks takeWarnings() where it wants, and whatever is left when the
// harness ends fails the test. accessibilityProblems() checks that every
// interactive item of what is shown has an accessible name and is reachable
// with Tab.
class UiHarness {
public:
    struct Options {
        QString language = QStringLiteral("en"); // "en" or "ru"
        // The screen width the layout measures use; nullopt: no screen.
        std::optional<double> width = 1280.0;
        // Time on a VirtualClock that only advance() moves (for timing
        // tests that need no provider); otherwise the rig's scaled clock.
        bool virtualClock = false;
        double speedUp = 50.0;
        // Writes the settings of a signed-in demo user before the start.
        bool signedIn = false;
        // Marks both first-run covers as seen, so that none covers the
        // screens; entry-flow tests turn it off.
        bool onboardingSeen = true;
        // Registers the stand-in provider (scenario in client time).
        bool installProvider = true;
        QJsonObject providerScenario;
        // Whether the desktop counts as having a tray host.
        bool trayHost = true;
    };

    explicit UiHarness(Options options);
    UiHarness() : UiHarness(Options{}) {}
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // Builds the app and opens its window; waits for the first frame.
    // Returns false when the window could not be made.
    bool start();
    // Waits until the window's start-up task has finished and the client is
    // no longer busy.
    bool waitForStartup(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Real time since the window's start-up task last finished, the moment
    // the welcome screen's motion begins; invalid before it first has.
    const QElapsedTimer& sinceStartupFinished() const { return m_sinceStartupFinished; }

    EndToEndRig& rig() { return m_rig; }
    FakeBackend& backend() { return m_rig.backend(); }
    AppShell& shell() { return *m_shell; }
    ClientViewModel& viewModel();
    RecordingUrlOpener& opener() { return *m_opener; }
    InMemoryLoginItem& loginItem() { return *m_loginItem; }
    // The virtual clock (only with Options::virtualClock).
    VirtualClock* virtualClock() { return m_virtualClock.get(); }

    // The main window, or null while it is closed.
    QQuickWindow* window() const;

    // The first visible item with this objectName in the window or its
    // popups; null when there is none.
    QQuickItem* item(const QString& objectName) const;
    // Any object with this objectName (visible or not), for properties.
    QObject* object(const QString& objectName) const;
    bool isShown(const QString& objectName) const { return item(objectName) != nullptr; }

    // A left click with real mouse events at the item's centre. False when
    // the item is not shown.
    bool click(const QString& objectName);
    bool click(QQuickItem* item);
    // A left click at a point of the window, wherever it falls.
    void clickAt(QPoint windowPoint);
    // Gives the item the keyboard focus by clicking it, then types.
    bool typeInto(const QString& objectName, const QString& text);
    void typeText(const QString& text);
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // The item's "text" property.
    QString text(const QString& objectName) const;
    QVariant property(const QString& objectName, const char* name) const;
    QVariant rootProperty(const char* name) const;
    void setRootProperty(const char* name, const QVariant& value);
    // Calls a function of the root QML.
    QVariant callRoot(const char* function, const QVariantList& arguments = {});

    // Pins the layout width (negative: no screen).
    void setWidth(double width);
    void setLanguage(const QString& language);

    // Moves the client's time: advances the virtual clock, or lets the
    // scaled clock run for the real time that span takes.
    void advance(std::chrono::milliseconds span);
    // Runs the event loop until the condition holds (real time limit).
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs pending events and a frame.
    void settle();

    // Every message the error banner showed since start(), in order, noted
    // the moment it appeared. The banner hides 6 s of client time after it
    // shows (120 ms of real time at 50x), which a test on a loaded machine
    // can miss between two looks; this log cannot.
    const QStringList& bannersShown() const { return m_bannersShown; }

    // The app becoming active again (the root's activation handler).
    void activate();
    // How often the app asked to end (the tray's Quit, or closing the
    // window without a tray host); the harness only counts it.
    int quitRequests() const { return m_quitRequests; }
    // Closes the window as the user would; its state goes with it.
    void closeWindow();
    // Opens the window again, as the tray's show item does.
    bool reopenWindow();

    // A picture of the window (and its popups).
    QImage grab();
    // Saves the picture as build/artifacts/screenshots/<name>.png; returns
    // its path, empty on failure.
    QString saveScreenshot(const QString& name);
    // The item and its children alone, rendered on a clear background; a
    // null image when the item is missing or empty.
    QImage renderAlone(QQuickItem* item);
    // The share of the item's rectangle (0..1) that it and its children
    // paint, rendered alone on a clear background: how much of it is really
    // drawn (what hiding it would take away).
    double drawnShare(const QString& objectName);
    // Empty when the item is shown and draws at least `minimumShare` of its
    // area; otherwise what is wrong, for the test's failure message.
    QString drawnProblem(const QString& objectName, double minimumShare);

    // Shown parts of the item that reach beyond its rectangle (a card's
    // glass and glow must not); empty when all stay inside.
    QStringList partsOutside(QQuickItem* item) const;
    // Characters that a shown text item draws from another font than its
    // own (the icon font's ligature names aside), as "<item>: U+XXXX".
    QStringList missingGlyphs() const;
    // Text items of the window and its popups, shown or not, that would read
    // their text as markup (any format but plain), as "<item>: format N".
    // Text fields' placeholders (the app's own texts) are left out.
    QStringList markupTextItems() const;
    // QML and Qt warnings since the last call; tests expect none.
    QStringList takeWarnings();
    // Problems of accessibility in what is shown: interactive items without
    // an accessible name, or that Tab never reaches. Empty when all is well.
    QStringList accessibilityProblems() const;

private:
    void watchErrorBanner();

    Options m_options;
    EndToEndRig m_rig;
    std::shared_ptr<RecordingUrlOpener> m_opener;
    std::shared_ptr<InMemoryLoginItem> m_loginItem;
    std::shared_ptr<VirtualClock> m_virtualClock;
    std::unique_ptr<AppShell> m_shell;
    int m_startupsFinished = 0;
    int m_startupsSeen = 0;
    QElapsedTimer m_sinceStartupFinished;
    int m_quitRequests = 0;
    QStringList m_bannersShown;
    QString m_bannerOnScreen;
};

// Fails the test unless the item is shown and really drawn over at least
// `share` of its area.
#define QVERIFY_DRAWN(ui, objectName, share)                                                                          \
    do {                                                                                                               \
        const QString problem = (ui).drawnProblem((objectName), (share));                                              \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                                              \
    } while (false)
