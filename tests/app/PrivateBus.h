#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QString>

// A session bus for one test function: a dbus-daemon of its own, so that the
// launches of a test meet neither the user's bus nor another test's.
class PrivateBus {
public:
    bool start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10'000))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }
    bool isOwned(const QString& name) const
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("test-bus"));
        return bus.interface() && bus.interface()->isServiceRegistered(name);
    }

private:
    QProcess m_daemon;
    QString m_address;
};
