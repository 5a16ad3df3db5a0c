#pragma once

#include "Clock.h"
#include "ConfigurationStore.h"
#include "VpnConfiguration.h"

#include <memory>

namespace vpn {

// The real store of system VPN configurations: one JSON file per user
// (ConfigurationStore), read afresh by every operation, with provider
// processes behind the configurations' sessions (ProviderSession). Objects it
// returns belong to the caller; dropping all of them leaves running tunnels
// running, and a new store finds them again.
//
// clock paces the sessions' waits and deadlines. The store is the one at
// storePath, or where paths::storeForThisRun() puts it when that is empty;
// either way it stays in one place for the object's life.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(std::shared_ptr<Clock> clock = Clock::system(), QString storePath = {});

    const QString& storePath() const { return m_store.path(); }

    QCoro::Task<QList<ConfigurationPtr>> loadAll() override;
    ConfigurationPtr makeConfiguration() override;
    QCoro::Task<> save(ConfigurationPtr configuration) override;
    QCoro::Task<> load(ConfigurationPtr configuration) override;
    QCoro::Task<> remove(ConfigurationPtr configuration) override;

private:
    std::shared_ptr<Clock> m_clock;
    ConfigurationStore m_store;
};

} // namespace vpn
