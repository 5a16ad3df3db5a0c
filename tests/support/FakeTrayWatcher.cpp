/*
 * Serves a status-notifier watcher on its own named bus connection from a thread of its own. The
 * constructor connects, then moves the object onto that thread. start() and the destructor do
 * their bus work there through blocking queued calls, so start() returns a known result and
 * unregistration ends before the thread stops. Icon registrations arrive as slots on that thread
 * and are stored under the mutex that items() also takes.
 */
#include "FakeTrayWatcher.h"

#include <QMutexLocker>

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

FakeTrayWatcher::FakeTrayWatcher(const QString& busAddress)
    : m_connectionName(QStringLiteral("fake-tray-watcher"))
{
    QDBusConnection::connectToBus(busAddress, m_connectionName);
    m_thread.start();
    moveToThread(&m_thread);
}

FakeTrayWatcher::~FakeTrayWatcher()
{
    // This runs on the watcher's thread, where the object lives, and gives the object back to the
    // thread that owns m_thread so it is not left on a stopped thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QDBusConnection connection(m_connectionName);
            connection.unregisterService(kService);
            connection.unregisterObject(kPath);
            moveToThread(m_thread.thread());
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeTrayWatcher::start()
{
    bool started = false;
    QMetaObject::invokeMethod(
        this,
        [this, &started] {
            QDBusConnection connection(m_connectionName);
            // The host signal is emitted only after both the object path and the service name were
            // taken.
            started = connection.registerObject(kPath, this,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                                    | QDBusConnection::ExportAllProperties)
                && connection.registerService(kService);
            if (started)
                Q_EMIT StatusNotifierHostRegistered();
        },
        Qt::BlockingQueuedConnection);
    return started;
}

QStringList FakeTrayWatcher::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

void FakeTrayWatcher::RegisterStatusNotifierItem(const QString& service)
{
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(service);
    }
    Q_EMIT StatusNotifierItemRegistered(service);
}

void FakeTrayWatcher::RegisterStatusNotifierHost(const QString&)
{
}
