#pragma once

#include "AccountDatabase.h"
#include "CancelToken.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QThreadPool;

namespace vpn {

// One installed packet-tunnel provider, as registered in
// "<data dir>/kelo-vpn/providers/<bundle id>.json" (the user's data directory
// or one of $XDG_DATA_DIRS, see paths::providerRegistrySearchPath()):
//   {"executable": "/abs/path", "scenario": "/abs/path.json", "timeScale": 0.01}
// "scenario" and "timeScale" are optional. The time scale multiplies every
// duration on both sides of the provider's link: the provider's own scripted
// delays and the layer's deadlines for its replies (0.01 turns 10 s into
// 100 ms), so tests stay fast without changing the order of events.
struct ProviderEntry {
    // As found by ProviderRegistry::find(): the program's real path, every
    // symbolic link resolved, which is the one its checks passed.
    QString executable;
    std::optional<QString> scenario;
    double timeScale = 1.0;

    // duration multiplied by the time scale.
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;
};

class ProviderRegistry {
public:
    // The entry of a provider bundle identifier, the user's own before one
    // installed under a system data directory; absent when none is
    // installed. Throws a VpnError naming the path when the entry found
    // cannot be used: it is unreadable or malformed, its executable is not
    // one the kernel would run for this user, or a user other than this one
    // or root could change the entry, its executable, what the kernel and
    // the loader run with it (the interpreters of a "#!" script, the loader
    // of an ELF program and the libraries the loader takes from the folders
    // the program names, and those folders), a folder on the path to any of
    // them as written or as it really is, or a symbolic link met on the way,
    // or a path is one the kernel would refuse (see TrustWalk and
    // LoaderWalk: a node passes when it belongs to this user or root and no
    // one else, by its mode or its access list, may write it; the user's own
    // private group as `accounts` describes it may). The checks hold at the
    // moment of the call: a launch checks again right before it starts the
    // program.
    static std::optional<ProviderEntry> find(const QString& bundleIdentifier,
                                             const AccountDatabase& accounts = AccountDatabase::system());

    // find() on a worker thread (one of lookupThreads()), so that the walk
    // and the reading of a large account listing never hold the caller's
    // thread; completes on the caller's thread. Throws what find() throws,
    // or a CancellationError as soon as `stop` is cancelled before the
    // lookup is done.
    static QCoro::Task<std::optional<ProviderEntry>>
    findOffThread(QString bundleIdentifier, std::shared_ptr<const AccountDatabase> accounts, CancelTokenPtr stop = {});

    // The threads findOffThread() looks on. The app never waits for them
    // as it quits.
    static QThreadPool& lookupThreads();

    // Writes (or replaces) the entry of a provider in the user's registry
    // directory, which is made mode 0755, as are the folders made above it.
    // Throws a VpnError when the identifier cannot name a file, the user has
    // no registry directory (no absolute home) or the entry cannot be
    // written.
    static void install(const QString& bundleIdentifier, const ProviderEntry& entry);

    // Writes an entry file at `path` atomically, mode 0644, as install()
    // does; also used to write the entry of an installed provider. Throws a
    // VpnError when it cannot be written.
    static void writeEntryFile(const QString& path, const ProviderEntry& entry);

    // Deletes the entry; nothing happens when there is none.
    static void uninstall(const QString& bundleIdentifier);
};

} // namespace vpn
