#include "TrayHost.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Whether an X11 tray that embeds icons owns the tray selection of the
// first screen. Asked of the X server directly: Qt's own tray check also
// decides, once for the process, whether icons go over the session bus, and
// asking it before a status-notifier host is up would rule that way out.
bool embeddingTrayPresent()
{
    // Only the xcb platform has an X connection of its own; the offscreen
    // platform answers for the X11 interface too, without one.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S0");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, true, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

// The status-notifier host: present while the watcher service is on the
// session bus and says that a host registered with it. The watcher's
// appearance, its host's registration and its departure are all followed.
class DesktopTrayHost final : public TrayHost {
    Q_OBJECT

public:
    DesktopTrayHost()
        : m_bus(QDBusConnection::sessionBus())
    {
        if (!m_bus.isConnected())
            return;
        m_serviceWatcher = std::make_unique<QDBusServiceWatcher>(
            kWatcherService, m_bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
                         [this] { askWhetherHostRegistered(); });
        QObject::connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, this,
                         [this] { setAvailable(false); });
        m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                      this, SLOT(onHostRegistered()));
        m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                      QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(onHostUnregistered()));
        askWhetherHostRegistered();
    }

    bool available() const override { return TrayHost::available() || embeddingTrayPresent(); }

private Q_SLOTS:
    void onHostRegistered() { setAvailable(true); }
    void onHostUnregistered() { askWhetherHostRegistered(); }

private:
    void askWhetherHostRegistered()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setArguments({kWatcherInterface, QStringLiteral("IsStatusNotifierHostRegistered")});
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
            const QDBusPendingReply<QDBusVariant> reply = *pending;
            setAvailable(reply.isValid() && reply.value().variant().toBool());
            pending->deleteLater();
        });
    }

    QDBusConnection m_bus;
    std::unique_ptr<QDBusServiceWatcher> m_serviceWatcher;
};

} // namespace

std::unique_ptr<TrayHost> TrayHost::fixed(bool available)
{
    std::unique_ptr<TrayHost> host(new TrayHost);
    host->setAvailable(available);
    return host;
}

std::unique_ptr<TrayHost> TrayHost::desktop()
{
    return std::make_unique<DesktopTrayHost>();
}

void TrayHost::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    Q_EMIT availableChanged(available);
}

#include "TrayHost.moc"
