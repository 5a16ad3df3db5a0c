#pragma once

#include "CancelToken.h"
#include "ClientDependencies.h"
#include "PlatformServices.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <optional>

class ClientViewModel;
class CountryNames;
class LayoutMeasures;
class QQmlEngine;
class TerminationSignals;
class TrayController;
class TrayHost;
class UiText;
class UrlOpener;
class ViewModelFace;

// How the app is put together: the real desktop, the local demo, or a test.
struct ShellOptions {
    bool demo = false;
    std::shared_ptr<UrlOpener> opener;
    ServiceLinks links = ServiceLinks::deployed();
    // Ends the process (the tray's Quit, or closing the window with no tray).
    std::function<void()> quit;
    // Whether the desktop has a tray host; watched on the desktop when unset.
    std::optional<bool> trayHost;
};

// The application: one client state object for the life of the process, the
// tray item, and the main window, which is made anew from QML each time it is
// opened and destroyed when it closes. The window's own presentation state
// lives in its root QML and dies with it; the client state stays here.
class AppShell final : public QObject {
    Q_OBJECT

public:
    AppShell(ClientDependencies dependencies, ShellOptions options, QObject* parent = nullptr);
    ~AppShell() override;

    // Opens the main window and puts the tray item up, now or as soon as
    // the desktop's tray appears.
    void start();
    // Brings the main window forward, making a new one when none is open and
    // restoring a minimised one, and brings it forward again 0.2 s later (a
    // new window may not have been shown yet at the first attempt, and a
    // window manager's minimising may reach Qt late).
    void showMainWindow();

    // Runs as the process ends: edits kept only in memory (split-tunnel
    // sites, choices) are written however the app is quit.
    void prepareToQuit();

    // The main window, or null while it is closed.
    QQuickWindow* window() const { return m_window; }
    // Whether the tray icon is up in a tray that is there now: closing the
    // window then leaves the app running.
    bool trayIconShown() const;

    ClientViewModel& viewModel() { return *m_viewModel; }
    ViewModelFace& face() { return *m_face; }
    LayoutMeasures& measures() { return *m_measures; }
    PlatformServices& platform() { return *m_platform; }
    TrayController& tray() { return *m_tray; }
    TrayHost& trayHost() { return *m_trayHost; }
    QQmlEngine& engine() { return *m_engine; }

Q_SIGNALS:
    // The app has begun to quit; it may first end a connect under way.
    void quitting();
    void windowCreated(QQuickWindow* window);
    void windowClosed();
    // A window's start-up task has run to its end.
    void startupFinished(QQuickWindow* window);

protected:
    // Sees the main window's close event: the window is about to go.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQuickWindow* createWindow();
    // Shrinks the window's first size to the available part of its screen.
    static void fitToScreen(QQuickWindow& window);
    // Runs once per window: the first fields and switches, the client's
    // start-up sequence, then the entry flow.
    QCoro::Task<> runStartupTask(QPointer<QQuickWindow> window);
    void raiseWindow();
    void onWindowClosing();
    // Ends the app: at once, or, while a connect is under way, once that
    // connect has been ended (kConnectEndLimit at most, after which what is
    // left of it is cut short). A second request during that wait cuts the
    // connect short and ends the app at once.
    void requestQuit();
    // A termination signal quits as Quit does; one that comes right after
    // another is the same request (see kSignalEcho).
    void takeTerminationSignal();
    QCoro::Task<> quitOnceConnectEnded();
    // Forgets a quit that waits for a connect to end.
    void dropQuitWait();

    ShellOptions m_options;
    std::unique_ptr<ClientViewModel> m_viewModel;
    std::unique_ptr<ViewModelFace> m_face;
    std::unique_ptr<UiText> m_text;
    std::unique_ptr<CountryNames> m_countryNames;
    std::unique_ptr<LayoutMeasures> m_measures;
    std::unique_ptr<PlatformServices> m_platform;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<TrayHost> m_trayHost;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<TerminationSignals> m_terminationSignals;
    QPointer<QQuickWindow> m_window;
    // Cancelled when the connect being ended has settled; set while a quit
    // waits for that.
    CancelTokenPtr m_quitWait;
    // When the last termination signal that asked to quit came.
    std::optional<QDateTime> m_askingSignal;
};
