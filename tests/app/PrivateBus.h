#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QString>

// A session bus for one test function: a dbus-daemon of its own, so that the
// launches of a test meet neither the user's bus nor another test's. Its
// socket lies in the temporary folder, and the daemon is ended so that it
// removes the socket itself.
class PrivateBus {
public:
    bool start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:tmpdir=") + QDir::tempPath()});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10'000))
            return false;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        // The daemon prints its address before it handles SIGTERM; once it
        // answers a client it does, and ends as asked.
        return !m_address.isEmpty() && connection().isConnected();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        // Killed, the daemon would leave its socket behind: it is asked to
        // end first, and killed only when it does not.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kEndGraceMs)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    QString address() const { return m_address; }
    bool isOwned(const QString& name) const
    {
        QDBusConnection bus = connection();
        return bus.interface() && bus.interface()->isServiceRegistered(name);
    }

private:
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("test-bus")); }

    static constexpr int kEndGraceMs = 5'000;

    QProcess m_daemon;
    QString m_address;
};
