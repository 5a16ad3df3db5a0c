#pragma once

// The stand-in provider processes a VPN layer test starts, as /proc and the
// runtime folder show them.
#include "VpnPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace vpnfixtures {

// Whether the process is a stand-in provider.
inline bool isProvider(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("kelo-tunnel-provider");
}

// The processes whose command line names `socketPath`, as the one launched
// for it does.
inline QStringList processesNaming(const QString& socketPath)
{
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').contains(QFile::encodeName(socketPath)))
            found << pid;
    }
    return found;
}

// Whether the process runs and is not a zombie.
inline bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

// The PID its provider wrote for the configuration, 0 when there is none.
inline qint64 providerPid(const QUuid& configuration)
{
    QFile file(vpn::paths::providerPidFile(vpn::paths::providerSocket(configuration)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

} // namespace vpnfixtures
