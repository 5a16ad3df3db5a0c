#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace vpn {

// Where the layer keeps its files. The store and the registry follow the XDG
// base directories (the store moves to the runtime directory while its folder
// is refused, and back once it is usable); a running provider's socket, PID
// file, status file and configuration record live in the user's runtime
// directory so that they vanish with the session.
namespace paths {

// "<GenericConfigLocation>/kelo-vpn/vpn-configurations.json".
QString defaultStore();

// The name of this client's instance: that of the settings folder that holds
// defaultStore() (see InstanceName.h). The runtime folder is shared by the
// copies on every settings folder of the login session; the files a copy
// keeps there bear this name.
QString instance();

// "<runtime directory>/<instance>.vpn-configurations.json" (see
// runtimeDirectory()). Only the path: nothing is created or checked.
QString runtimeStore();

// The store a client uses: defaultStore() when its folder is private or is
// made so (see preparePrivateDirectory(), which creates a missing folder). A
// refused folder (other users can reach it, or it is not the user's) is
// neither read nor written; the settings kept there live in memory then. The
// configurations hold the tunnel's private key and reach the provider
// process as a file, so they go to runtimeStore() instead when the runtime
// directory is private: the user still connects. A later run that may use
// defaultStore() takes in what runtimeStore() holds (see FilePreferences),
// and a tunnel that outlives the client is found by the next client of the
// login session from its record, whichever store that client uses. With
// both folders refused it is defaultStore(), whose every use fails naming
// its folder.
QString storeForThisRun();

// "$XDG_RUNTIME_DIR/kelo-vpn", or "<temp>/kelo-vpn-<uid>" when the variable is
// unset or relative (see appRuntimeDirectory()). Created with mode 0700 when missing; a folder that is not private
// (see preparePrivateDirectory()) throws VpnError connectionFailed naming it.
QString runtimeDirectory();

// "<runtime directory>/<configuration id>.sock", ".pid" and ".status", and
// ".<instance>.tunnel.json", the record of the configuration the provider
// was launched with by this instance (see RunningTunnels.h).
// providerSocket() throws as runtimeDirectory() does.
QString providerSocket(const QUuid& configuration);
QString providerPidFile(const QString& socketPath);
QString providerStatusFile(const QString& socketPath);
QString providerRecord(const QString& socketPath);

// "<data home>/kelo-vpn/providers": where entries are written. The data home
// is $XDG_DATA_HOME, or $HOME/.local/share when that is unset or not
// absolute; nothing when neither is absolute, since a relative one would
// name a folder of wherever the app was started.
std::optional<QString> providerRegistryDirectory();

// Where entries are looked up, in order: the registry directory above (when
// there is one), then
// "<dir>/kelo-vpn/providers" for each absolute directory of $XDG_DATA_DIRS
// (by default /usr/local/share and /usr/share), where an installed app puts
// its own. Relative directories are ignored.
QStringList providerRegistrySearchPath();

} // namespace paths
} // namespace vpn
