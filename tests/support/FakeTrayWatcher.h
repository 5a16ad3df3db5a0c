#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

// A desktop panel's tray as the app sees it on the session bus: the
// status-notifier watcher with a host registered, where tray icons register
// themselves. It runs on a thread of its own, because the app's Qt asks it
// with blocking calls that a watcher on the caller's own thread could never
// answer.
class FakeTrayWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Serves on the bus at `busAddress` from start() until destroyed.
    explicit FakeTrayWatcher(const QString& busAddress);
    ~FakeTrayWatcher() override;

    // Takes the watcher's name on the bus; false when that failed.
    bool start();

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // The services of the icons that registered so far.
    QStringList items() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QThread m_thread;
    QString m_connectionName;
    mutable QMutex m_mutex;
    QStringList m_items;
};
