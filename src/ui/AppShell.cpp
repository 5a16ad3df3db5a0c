#include "AppShell.h"

#include "ClientViewModel.h"
#include "Clock.h"
#include "CountryNames.h"
#include "LayoutMeasures.h"
#include "TerminationSignals.h"
#include "TrayController.h"
#include "TrayHost.h"
#include "UiText.h"
#include "UrlOpener.h"
#include "ViewModelFace.h"

#include <QCoroQml>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

const QUrl kRootComponent(QStringLiteral("qrc:/qt/qml/Kelo/Ui/shell/Main.qml"));
constexpr int kRaiseRetryMs = 200;
// How long a quit waits for a connect under way to stop its backend session
// and take its tunnel down; what is left then is cut short.
constexpr std::chrono::seconds kConnectEndLimit{5};
// One Ctrl-C at a terminal reaches the app twice: the terminal signals its
// whole foreground process group, and a launcher in that group (the demo's
// run) passes the signal on. Signals that come this close together ask to
// quit once, so that the quit still lets a connect under way end.
constexpr std::chrono::seconds kSignalEcho{1};

// The room a window has on a screen: the screen's available area (without
// panels and docks) less the window's frame.
QSize roomOnScreen(const QWindow& window, const QScreen& screen)
{
    return screen.availableGeometry().size().shrunkBy(window.frameMargins());
}

} // namespace

AppShell::AppShell(ClientDependencies dependencies, ShellOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.opener)
        m_options.opener = UrlOpener::desktop();
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };

    const std::shared_ptr<Clock> clock = dependencies.clock;
    m_viewModel = std::make_unique<ClientViewModel>(std::move(dependencies));
    m_face = std::make_unique<ViewModelFace>(*m_viewModel);
    m_text = std::make_unique<UiText>();
    m_countryNames = std::make_unique<CountryNames>();
    m_measures = std::make_unique<LayoutMeasures>();
    m_platform = std::make_unique<PlatformServices>(m_options.opener, clock, m_options.links, m_options.demo);

    // One look on every desktop, whatever style the desktop asks for. The
    // style can be set once per process, before any window loads.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    Q_UNUSED(styled);
    QCoro::Qml::registerTypes();
    m_engine = std::make_unique<QQmlEngine>();
    // Where the module's files live in the resources; Qt 6.4 does not look
    // there by itself.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext* context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("vm"), m_face.get());
    context->setContextProperty(QStringLiteral("strings"), m_text.get());
    context->setContextProperty(QStringLiteral("countryNames"), m_countryNames.get());
    context->setContextProperty(QStringLiteral("measures"), m_measures.get());
    context->setContextProperty(QStringLiteral("platform"), m_platform.get());

    m_trayHost = m_options.trayHost ? TrayHost::fixed(*m_options.trayHost) : TrayHost::desktop();
    m_tray = std::make_unique<TrayController>(
        *m_viewModel, *m_platform,
        TrayController::Actions{[this] { showMainWindow(); }, [this] { requestQuit(); }}, m_options.demo);

    // Edits kept only in memory (split-tunnel sites, choices) are written
    // however the process ends: Quit in the tray, a termination signal
    // (which ends the app as Quit does), and the session manager's request
    // at log-out or shutdown, which may be followed by a kill. That request
    // also starts ending a connect under way, which the kill would cut short.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppShell::prepareToQuit);
    m_terminationSignals = std::make_unique<TerminationSignals>();
    connect(m_terminationSignals.get(), &TerminationSignals::received, this, &AppShell::takeTerminationSignal);
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] {
            m_viewModel->abandonConnect();
            prepareToQuit();
        });
    }
}

AppShell::~AppShell()
{
    dropQuitWait();
    if (m_window) {
        m_window->removeEventFilter(this);
        delete m_window.get();
    }
    // The shell's end is the app's: a signal that comes after it (the demo's
    // run passing on the Ctrl-C that made the app quit) has nothing to end.
    if (m_terminationSignals)
        m_terminationSignals->ignoreOnceGone();
    m_terminationSignals.reset();
    m_tray.reset();
    // The client's work ends with it, and what QML waits on is answered then:
    // the engine must still be there to take those answers.
    m_viewModel.reset();
    m_engine.reset();
}

bool AppShell::trayIconShown() const
{
    return m_tray->isInstalled() && m_trayHost->available();
}

void AppShell::prepareToQuit()
{
    m_viewModel->persistSettings();
}

void AppShell::start()
{
    // A panel that starts after the app still gets the icon.
    connect(m_trayHost.get(), &TrayHost::availableChanged, this, [this](bool available) {
        if (available)
            m_tray->install();
    });
    if (m_trayHost->available())
        m_tray->install();
    showMainWindow();
}

QQuickWindow* AppShell::createWindow()
{
    QQmlComponent component(m_engine.get(), kRootComponent);
    QObject* root = component.create();
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        qWarning().noquote() << "The main window could not be made:" << component.errorString();
        delete root;
        return nullptr;
    }
    m_engine->setObjectOwnership(window, QQmlEngine::CppOwnership);
    // Fitted before it shows, and again once it is drawn: a window manager
    // adds its frame only to a window on screen.
    window->create();
    fitToScreen(*window);
    connect(window, &QQuickWindow::frameSwapped, window, [window] { fitToScreen(*window); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    connect(window, &QWindow::screenChanged, window, [window](QScreen* screen) {
        if (screen)
            window->setProperty("screenRoom", QSizeF(roomOnScreen(*window, *screen)));
    });
    window->installEventFilter(this);
    m_window = window;
    Q_EMIT windowCreated(window);
    runStartupTask(window);
    return window;
}

QCoro::Task<> AppShell::runStartupTask(QPointer<QQuickWindow> window)
{
    // The fields and switches the window shows before the start-up sequence.
    if (window->property("welcomeAPIKey").toString().isEmpty())
        window->setProperty("welcomeAPIKey", m_viewModel->apiKey());
    window->setProperty("animatePulse", true);
    window->setProperty("revealMetrics", true);

    co_await m_viewModel->onAppear();
    // The window may have closed meanwhile; its state went with it.
    if (!window)
        co_return;

    const QString key = m_viewModel->apiKey().trimmed();
    if (!key.isEmpty() && window->property("welcomeAPIKey").toString().trimmed().isEmpty())
        window->setProperty("welcomeAPIKey", key);
    window->setProperty("welcomeGlowShift", true);
    QMetaObject::invokeMethod(window, "presentEntryFlowIfNeeded");
    Q_EMIT startupFinished(window);
}

void AppShell::fitToScreen(QQuickWindow& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QSize room = roomOnScreen(window, *screen);
    window.setProperty("screenRoom", QSizeF(room));
    window.resize(window.size().boundedTo(room));
    // Moved only when part of it would lie outside that area; otherwise the
    // window manager places it as it likes.
    const QRect available = screen->availableGeometry();
    QRect placed(window.framePosition(), window.size().grownBy(window.frameMargins()));
    placed.moveRight(std::min(placed.right(), available.right()));
    placed.moveBottom(std::min(placed.bottom(), available.bottom()));
    placed.moveLeft(std::max(placed.left(), available.left()));
    placed.moveTop(std::max(placed.top(), available.top()));
    if (placed.topLeft() != window.framePosition())
        window.setFramePosition(placed.topLeft());
}

void AppShell::showMainWindow()
{
    if (!m_window && !createWindow())
        return;
    if (!m_window->isVisible())
        m_window->show();
    raiseWindow();
    // Again a moment later: a new window may not have been shown yet at the
    // first attempt, and a window manager's minimising may reach Qt only
    // after a request to show the window.
    QTimer::singleShot(kRaiseRetryMs, this, [this] { raiseWindow(); });
}

void AppShell::raiseWindow()
{
    if (!m_window)
        return;
    // Only the minimised state goes: a maximised window comes back maximised.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    // The offscreen platform has no stacking order to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        m_window->raise();
    m_window->requestActivate();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a window being destroyed still sends events, and a
    // half-destroyed window must not be compared as a QQuickWindow.
    if (event->type() == QEvent::Close && m_window && watched == m_window.get())
        onWindowClosing();
    return QObject::eventFilter(watched, event);
}

void AppShell::onWindowClosing()
{
    m_viewModel->persistSettings();
    // The window and its root state go; the next opening makes new ones.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->deleteLater();
    }
    m_window = nullptr;
    Q_EMIT windowClosed();
    if (!trayIconShown())
        requestQuit();
}

void AppShell::takeTerminationSignal()
{
    const QDateTime now = m_viewModel->dependencies().clock->now();
    if (m_askingSignal && m_askingSignal->msecsTo(now) < std::chrono::milliseconds(kSignalEcho).count())
        return;
    m_askingSignal = now;
    requestQuit();
}

void AppShell::requestQuit()
{
    Q_EMIT quitting();
    // A connect under way is ended first, so that it leaves neither a backend
    // session nor a tunnel behind that nobody owns. A connected tunnel stays.
    if (!m_quitWait && m_viewModel->isConnectUnderWay()) {
        quitOnceConnectEnded();
        return;
    }
    // A second quit does not wait: what the connect still has under way is
    // cut short.
    dropQuitWait();
    m_viewModel->cutConnectShort();
    m_options.quit();
}

QCoro::Task<> AppShell::quitOnceConnectEnded()
{
    QPointer<AppShell> self(this);
    const std::shared_ptr<Clock> clock = m_viewModel->dependencies().clock;
    const CancelTokenPtr wait = CancelToken::create();
    m_quitWait = wait;
    connect(m_viewModel.get(), &ClientViewModel::connectSettled, wait.get(), &CancelToken::cancel);
    m_viewModel->abandonConnect();
    co_await clock->sleep(kConnectEndLimit, wait);
    // A second quit or the shell's end dropped the wait: nothing is left to do.
    if (!self || m_quitWait != wait)
        co_return;
    m_quitWait.reset();
    m_viewModel->cutConnectShort();
    m_options.quit();
}

void AppShell::dropQuitWait()
{
    if (const CancelTokenPtr wait = std::exchange(m_quitWait, nullptr))
        wait->cancel();
}
