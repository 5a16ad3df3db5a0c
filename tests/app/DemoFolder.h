#pragma once

#include "AppConfiguration.h"
#include "EndToEndRig.h"
#include "ProviderRegistry.h"
#include "support/PrivatePath.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

// What a file holds; a marker no file of the tests holds when it cannot be
// read, so that a missing file never equals an empty one.
inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A temporary folder for one test function: the launches' home and, below
// it, a demo state folder with the stand-in provider registered in it.
class DemoFolder {
public:
    // The state folder is the user's alone, as the app asks of it.
    DemoFolder() { m_valid = m_dir.isValid() && makePrivatePath(state()); }
    bool isValid() const { return m_valid; }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString state() const { return path(QStringLiteral("demo")); }
    QString settingsPath() const { return state() + QStringLiteral("/config/kelo-vpn/settings.json"); }
    QString runtime() const { return state() + QStringLiteral("/run/kelo-vpn"); }

    // Registers the stand-in provider in the demo's state folder with this
    // scenario; it exits by itself after a minute at the latest.
    bool installProvider(QJsonObject scenario) const
    {
        scenario.insert(QStringLiteral("lifetimeMs"), 60'000);
        QFile file(path(QStringLiteral("scenario.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scenario).toJson()) <= 0)
            return false;
        file.close();
        const QString providers = state() + QStringLiteral("/data/kelo-vpn/providers");
        if (!makePrivatePath(providers))
            return false;
        vpn::ProviderRegistry::writeEntryFile(
            providers + QLatin1Char('/') + AppConfiguration::tunnelBundleIdentifier() + QStringLiteral(".json"),
            vpn::ProviderEntry{QStringLiteral(KELO_PROVIDER_EXECUTABLE), file.fileName(), 1.0});
        return true;
    }

    // The demo's providers that are still running, by their PID files, with
    // the status each last reported.
    QMap<qint64, QString> runningProviders() const
    {
        QMap<qint64, QString> providers;
        const QDir folder(runtime());
        for (const QString& name : folder.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
            const qint64 pid = contentsOf(folder.filePath(name)).trimmed().toLongLong();
            const QString statusFile = QString(name).replace(QStringLiteral(".pid"), QStringLiteral(".status"));
            if (EndToEndRig::isRunning(pid))
                providers.insert(pid, QString::fromUtf8(contentsOf(folder.filePath(statusFile)).trimmed()));
        }
        return providers;
    }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
