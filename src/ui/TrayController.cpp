#include "TrayController.h"

#include "AppStrings.h"
#include "CancelToken.h"
#include "ClientViewModel.h"
#include "PlatformServices.h"

#include <QCoroSignal>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace {

const QString kConnectedIcon = QStringLiteral(":/qt/qml/Kelo/Ui/icons/tray-connected.svg");
const QString kDisconnectedIcon = QStringLiteral(":/qt/qml/Kelo/Ui/icons/tray-disconnected.svg");

// Gives the alert a message from outside (a backend or provider text) as
// plain text. QMessageBox reads its informative text as rich text when it
// looks like HTML and lets its links open, whatever setTextFormat() says:
// a message could then draw a large link to a local file, or an image that
// never finishes loading. So the label is made plain and link-free before it
// ever holds the message.
void setPlainInformativeText(QMessageBox& alert, const QString& message)
{
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(QStringLiteral(" "));
    for (QLabel* label : alert.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    alert.setInformativeText(message);
}

} // namespace

TrayController::TrayController(ClientViewModel& viewModel, PlatformServices& platform, Actions actions,
                               bool demo, QObject* parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_platform(platform)
    , m_actions(std::move(actions))
    , m_demo(demo)
    , m_menu(std::make_unique<QMenu>())
{
    // Only the busy flag and whether the tunnel is up decide the items'
    // enabling and the icon; the status poll rewrites the tunnel record every
    // few seconds, so the menu is rebuilt only when those two change. The
    // language is read again each time the menu opens.
    connect(&m_viewModel, &ClientViewModel::isBusyChanged, this, &TrayController::rebuildIfStateChanged);
    connect(&m_viewModel, &ClientViewModel::tunnelStatusChanged, this, &TrayController::rebuildIfStateChanged);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuildMenu);
    rebuildMenu();
}

TrayController::~TrayController()
{
    closeAlert();
}

void TrayController::closeAlert()
{
    // done() emits finished, so a Connect flow waiting on the alert ends.
    if (m_alert) {
        m_alert->done(QMessageBox::Rejected);
        delete m_alert.data();
    }
}

void TrayController::install()
{
    if (m_installed)
        return;
    m_installed = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(toolTip());
    updateIcon();
    m_icon->show();
}

QList<TrayController::Entry> TrayController::entries() const
{
    const bool busy = m_viewModel.isBusy();
    const bool connected = m_viewModel.tunnelStatus().connected;
    QList<Entry> entries{
        {QStringLiteral("show"), AppStrings::text(AppStrings::Key::trayShowApp), true},
        {},
        {QStringLiteral("connect"), AppStrings::text(AppStrings::Key::connect), !busy && !connected},
        {QStringLiteral("disconnect"), AppStrings::text(AppStrings::Key::disconnect), !busy && connected},
        {},
        {QStringLiteral("website"), AppStrings::text(AppStrings::Key::trayVisitWebsite), true},
    };
    if (AppStrings::language() == AppLanguage::ru)
        entries.append(Entry{QStringLiteral("bot"), AppStrings::text(AppStrings::Key::openBot), true});
    entries.append(Entry{});
    entries.append(Entry{QStringLiteral("quit"), AppStrings::text(AppStrings::Key::trayQuitApp), true});
    return entries;
}

bool TrayController::showsConnected() const
{
    return m_viewModel.tunnelStatus().connected;
}

QString TrayController::toolTip() const
{
    return m_demo ? QStringLiteral("KELO VPN (demo)") : QStringLiteral("KELO VPN");
}

void TrayController::rebuildIfStateChanged()
{
    const std::pair<bool, bool> state{m_viewModel.isBusy(), m_viewModel.tunnelStatus().connected};
    if (state != m_builtFor)
        rebuildMenu();
}

void TrayController::rebuildMenu()
{
    m_builtFor = {m_viewModel.isBusy(), m_viewModel.tunnelStatus().connected};
    m_menu->clear();
    for (const Entry& entry : entries()) {
        if (entry.isSeparator()) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.text);
        action->setObjectName(QStringLiteral("tray_") + entry.id);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, id = entry.id] { trigger(id); });
    }
    updateIcon();
    Q_EMIT menuChanged();
}

void TrayController::updateIcon()
{
    if (m_icon)
        m_icon->setIcon(QIcon(showsConnected() ? kConnectedIcon : kDisconnectedIcon));
}

void TrayController::trigger(const QString& id)
{
    if (id == QLatin1String("show")) {
        m_actions.showMainWindow();
    } else if (id == QLatin1String("connect")) {
        connectFromMenu();
    } else if (id == QLatin1String("disconnect")) {
        m_viewModel.disconnect();
    } else if (id == QLatin1String("website")) {
        m_platform.openWebsite();
    } else if (id == QLatin1String("bot")) {
        m_platform.openTelegramBot();
    } else if (id == QLatin1String("quit")) {
        m_actions.quit();
    }
}

QCoro::Task<> TrayController::connectFromMenu()
{
    QPointer<TrayController> self(this);
    if (!m_viewModel.hasAPIKey()) {
        co_await failWith(AppStrings::text(AppStrings::Key::enterApiCredentials));
        co_return;
    }
    // Exact emptiness: a country of blanks counts as chosen.
    if (m_viewModel.selectedCountry().isEmpty()) {
        co_await m_viewModel.refreshOptions();
        if (!self)
            co_return;
        if (m_viewModel.selectedCountry().isEmpty()) {
            co_await failWith(AppStrings::text(AppStrings::Key::selectCountry));
            co_return;
        }
    }
    co_await m_viewModel.connect();
    if (!self)
        co_return;
    co_await presentErrorAlertIfNeeded();
}

QCoro::Task<> TrayController::failWith(QString text)
{
    m_viewModel.setLastError(text);
    m_actions.showMainWindow();
    co_await presentErrorAlertIfNeeded();
}

QCoro::Task<> TrayController::presentErrorAlertIfNeeded()
{
    const QString message = m_viewModel.lastError().value_or(QString()).trimmed();
    if (message.isEmpty() || m_viewModel.tunnelStatus().connected)
        co_return;
    closeAlert();

    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("KELO VPN"),
                                  AppStrings::text(AppStrings::Key::connectionFailed));
    alert->setObjectName(QStringLiteral("menuBarAlert"));
    setPlainInformativeText(*alert, message);
    alert->addButton(AppStrings::text(AppStrings::Key::ready), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = alert;
    // The wait ends on a token this frame keeps alive: the alert deletes
    // itself when it closes, and a signal of a deleted object would never
    // reach the waiting frame. No nested event loop runs.
    const CancelTokenPtr closed = CancelToken::create();
    connect(alert, &QMessageBox::finished, closed.get(), &CancelToken::cancel);
    alert->show();
    co_await qCoro(closed.get(), &CancelToken::cancelled);
}
