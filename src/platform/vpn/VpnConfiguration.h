#pragma once

#include "VpnConnection.h"
#include "VpnTypes.h"

#include <QObject>

#include <functional>

namespace vpn {

// One system VPN configuration as an object. Objects returned by loadAll()
// are fresh each time; two objects may describe the same saved configuration
// (same identifier) while being different objects. Property changes stay in
// memory until Preferences::save().
class Configuration : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Assigned at the first save; null until then.
    virtual QUuid identifier() const = 0;

    virtual QString localizedDescription() const = 0;
    virtual void setLocalizedDescription(const QString& description) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual ProtocolConfiguration protocolConfiguration() const = 0;
    virtual void setProtocolConfiguration(const ProtocolConfiguration& protocol) = 0;

    // The connection object of this configuration: the same object for the
    // life of this configuration object. It is a TunnelProviderSession when
    // the protocol is a tunnel-provider protocol (qobject_cast to test).
    virtual Connection* connection() = 0;
};

using ConfigurationPtr = std::shared_ptr<Configuration>;

// The store of system VPN configurations (the platform's VPN preferences).
// Every operation may throw an AppError.
class Preferences {
public:
    virtual ~Preferences() = default;

    // Reads every saved configuration afresh, in a stable order (order of
    // first save), as new objects.
    virtual QCoro::Task<QList<ConfigurationPtr>> loadAll() = 0;
    // Creates a new, unsaved configuration object.
    virtual ConfigurationPtr makeConfiguration() = 0;
    // Saves the object's properties (assigning an identifier at first save).
    virtual QCoro::Task<> save(ConfigurationPtr configuration) = 0;
    // Rereads the object's properties from the store; throws when it was never
    // saved or has been removed.
    virtual QCoro::Task<> load(ConfigurationPtr configuration) = 0;
    // Removes the configuration from the store; a running provider of it is
    // stopped as well, and the removal ends once that provider has taken
    // the stop (or a few seconds at most).
    virtual QCoro::Task<> remove(ConfigurationPtr configuration) = 0;

    // A listing may write, to keep the store whole (see FilePreferences);
    // where such a write fails it still lists what it read, and the first
    // failure of the run goes to this handler, a complete sentence. Stores
    // that never write on a listing ignore it.
    using ListingProblemHandler = std::function<void(const QString& description)>;
    virtual void setListingProblemHandler(ListingProblemHandler) {}
};

} // namespace vpn
