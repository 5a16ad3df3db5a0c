#include "VpnPaths.h"

#include "PrivateDirectory.h"
#include "VpnError.h"

#include <QStandardPaths>

namespace vpn::paths {

namespace {

const QString kRegistrySubdirectory = QStringLiteral("/kelo-vpn/providers");

QString withoutSuffix(const QString& socketPath)
{
    return socketPath.endsWith(QLatin1String(".sock")) ? socketPath.chopped(5) : socketPath;
}

} // namespace

QString defaultStore()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/kelo-vpn/vpn-configurations.json");
}

QString runtimeDirectory()
{
    const QString directory = appRuntimeDirectory();
    if (auto problem = preparePrivateDirectory(directory))
        throw VpnError(VpnError::Code::connectionFailed, *problem);
    return directory;
}

QString providerSocket(const QUuid& configuration)
{
    return runtimeDirectory() + QLatin1Char('/') + configuration.toString(QUuid::WithoutBraces)
        + QStringLiteral(".sock");
}

QString providerPidFile(const QString& socketPath)
{
    return withoutSuffix(socketPath) + QStringLiteral(".pid");
}

QString providerStatusFile(const QString& socketPath)
{
    return withoutSuffix(socketPath) + QStringLiteral(".status");
}

QString providerRegistryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + kRegistrySubdirectory;
}

QStringList providerRegistrySearchPath()
{
    // standardLocations() lists the writable location first.
    QStringList directories = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (QString& directory : directories)
        directory += kRegistrySubdirectory;
    return directories;
}

} // namespace vpn::paths
