#pragma once

#include "Clock.h"
#include "ConfigurationStore.h"
#include "VpnConfiguration.h"

#include <memory>
#include <optional>

namespace vpn {

class VpnError;

// The real store of system VPN configurations: one JSON file per user
// (ConfigurationStore), read afresh by every operation, with provider
// processes behind the configurations' sessions (ProviderSession). Objects it
// returns belong to the caller; dropping all of them leaves running tunnels
// running, and a new store finds them again.
//
// clock paces the sessions' waits and deadlines. The store is the one at
// storePath, or where paths::storeForThisRun() puts it when that is empty;
// either way it stays in one place for the object's life. Every listing
// (loadAll) first takes in what the configurations' other places hold:
// - the store a run kept in the runtime folder while the settings folder was
//   refused moves, whole, into the settings folder's store once this object
//   uses that one (storePath empty and the folder usable), ahead of its own
//   entries, since it is the newer;
// - a configuration whose tunnel runs (running::serving()) joins the store,
//   ahead of the others, when the store lacks it: the tunnel was started by
//   a client that used the other store.
// A listing shows what it can read: where the move or the adoption cannot be
// written (a full disk), the entries it would have written are listed from
// where they are, and a later listing writes them. The first such failure
// is logged and handed to the listing problem handler, once per object; a
// running tunnel is shown, and can be ended, all the same.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(std::shared_ptr<Clock> clock = Clock::system(), QString storePath = {});

    const QString& storePath() const { return m_store.path(); }

    QCoro::Task<QList<ConfigurationPtr>> loadAll() override;
    ConfigurationPtr makeConfiguration() override;
    QCoro::Task<> save(ConfigurationPtr configuration) override;
    QCoro::Task<> load(ConfigurationPtr configuration) override;
    QCoro::Task<> remove(ConfigurationPtr configuration) override;
    void setListingProblemHandler(ListingProblemHandler handler) override;

private:
    QList<StoredConfiguration> listStored();
    QList<StoredConfiguration> takeInRuntimeStore();
    void tellListingProblem(const VpnError& error);

    std::shared_ptr<Clock> m_clock;
    // Whether this store is the settings folder's, picked for this run.
    bool m_takesInRuntimeStore;
    ConfigurationStore m_store;
    ListingProblemHandler m_listingProblemHandler;
    std::optional<QString> m_untoldListingProblem;
    bool m_listingProblemTold = false;
};

} // namespace vpn
