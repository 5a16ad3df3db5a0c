#pragma once

#include "ConfigurationStore.h"

#include <QList>
#include <QString>
#include <QUuid>

// What runs. A tunnel outlives the client that started it, and the next
// client may keep its configurations in another store: the settings folder
// may have been refused at one start and usable at the other. So each
// provider is launched on a record of its configuration in the private
// runtime folder (paths::providerRecord(), a store of that one
// configuration), which stays there as long as the provider serves: every
// start finds the tunnels that run from their records, whichever store it
// uses.
namespace vpn::running {

// The PID a provider wrote next to its socket, 0 when there is none.
qint64 pidOf(const QString& socketPath);

// Whether the process is a provider launched for this socket: it runs and
// its command line names the socket (a PID may have been taken by another
// process since).
bool serves(qint64 pid, const QString& socketPath);

// One launch of a configuration's provider: records the configuration for
// it, and keeps the record from being taken for a stale one while the
// provider comes up. The record is removed as the launch ends unless the
// provider came up (keep()).
class Launch {
public:
    // Throws a VpnError naming the record when it cannot be written.
    Launch(const QString& socketPath, const StoredConfiguration& configuration);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Where the provider reads its configuration.
    const QString& recordPath() const { return m_recordPath; }
    // The provider came up: its record stays while it serves.
    void keep() { m_kept = true; }

private:
    QString m_recordPath;
    bool m_kept = false;
};

// The configurations whose providers this instance (paths::instance())
// launched and that serve now, read from their records. This instance's
// records of providers that no longer serve are removed, but for launches
// under way in this process; those of other instances, and records that name
// none, are left alone. Nothing when the runtime folder is refused.
QList<StoredConfiguration> serving();

// Removes the record of the configuration's provider: the configuration was
// removed or its provider ended.
void forget(const QUuid& identifier);

} // namespace vpn::running
