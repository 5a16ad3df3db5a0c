/*
 * Works out where the VPN layer keeps its files from environment variables, the platform's
 * standard locations and the runtime folder helper. The store, the runtime store and each provider
 * file derive from fixed names, and provider files share the socket's stem. storeForThisRun() and
 * runtimeDirectory() prepare folders as they go, while the other helpers only build paths.
 * Registry lookups keep only absolute XDG entries, the user's own directory first.
 */
#include "VpnPaths.h"

#include "InstanceName.h"
#include "PrivateDirectory.h"
#include "VpnError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vpn::paths {

namespace {

const QString kRegistrySubdirectory = QStringLiteral("/kelo-vpn/providers");
const QString kStoreFileName = QStringLiteral("vpn-configurations.json");

QString withoutSuffix(const QString& socketPath)
{
    // chopped(5) removes exactly ".sock", so "<id>.sock" and a bare "<id>" both yield "<id>.pid"
    // in providerPidFile().
    return socketPath.endsWith(QLatin1String(".sock")) ? socketPath.chopped(5) : socketPath;
}

// The base-directory rules accept absolute paths only; a relative one would
// make the folder the app happens to be started from a place providers are
// taken from.
bool isAbsolute(const QString& path)
{
    // An unset or empty variable fails this test too, so it falls back just as a relative value
    // does.
    return path.startsWith(QLatin1Char('/'));
}

// $XDG_DATA_HOME, or $HOME/.local/share when it is unset, empty or relative;
// nothing when $HOME is not absolute either.
std::optional<QString> dataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (isAbsolute(configured))
        return QDir::cleanPath(configured);
    const QString home = qEnvironmentVariable("HOME");
    if (isAbsolute(home))
        return QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return std::nullopt;
}

// The absolute entries of $XDG_DATA_DIRS, or /usr/local/share and /usr/share
// when it is unset or empty.
QStringList dataDirectories()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_DIRS");
    if (configured.isEmpty())
        return {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    QStringList directories;
    // SkipEmptyParts drops the empty pieces of "a::b" or a trailing colon; cleanPath below lets
    // "/usr/share/" and "/usr/share" collapse into one entry.
    for (const QString& directory : configured.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (isAbsolute(directory))
            directories << QDir::cleanPath(directory);
    }
    directories.removeDuplicates();
    return directories;
}

} // namespace

QString defaultStore()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kelo-vpn/")
        + kStoreFileName;
}

QString instance()
{
    // Named after the default store's folder, not the store of this run, so the name holds even
    // when the store falls back to the runtime folder.
    return instanceName(QFileInfo(defaultStore()).absolutePath());
}

QString runtimeStore()
{
    return appRuntimeDirectory() + QLatin1Char('/') + instance() + QLatin1Char('.') + kStoreFileName;
}

QString storeForThisRun()
{
    const QString store = defaultStore();
    // preparePrivateDirectory() returns a problem description, so a value here means the folder
    // was refused.
    const bool storeFolderRefused = preparePrivateDirectory(QFileInfo(store).absolutePath()).has_value();
    // A returned nullopt means the runtime folder is usable; with both folders refused, the
    // default store is kept.
    if (storeFolderRefused && !preparePrivateDirectory(appRuntimeDirectory()))
        return runtimeStore();
    return store;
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

QString providerRecord(const QString& socketPath)
{
    // The instance name keeps apart the records that copies on different settings folders write
    // into the shared runtime folder.
    return withoutSuffix(socketPath) + QLatin1Char('.') + instance() + QStringLiteral(".tunnel.json");
}

std::optional<QString> providerRegistryDirectory()
{
    const auto home = dataHome();
    if (!home)
        return std::nullopt;
    return *home + kRegistrySubdirectory;
}

QStringList providerRegistrySearchPath()
{
    QStringList directories;
    if (const auto own = providerRegistryDirectory())
        directories << *own;
    for (const QString& directory : dataDirectories())
        directories << directory + kRegistrySubdirectory;
    // Keeps the first occurrence, so the user's own directory stays first even if a system
    // directory names the same place.
    directories.removeDuplicates();
    return directories;
}

} // namespace vpn::paths
