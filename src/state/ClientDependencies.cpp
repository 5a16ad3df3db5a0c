/*
 * Builds the desktop dependency set from each service's shared or system instance, with a new
 * file-backed VPN store per call.
 */
#include "ClientDependencies.h"

#include "Clock.h"
#include "ExternalIPService.h"
#include "FilePreferences.h"
#include "HttpTransport.h"
#include "LoginItem.h"
#include "NotificationCenter.h"
#include "SecretStore.h"
#include "UserDefaults.h"

ClientDependencies ClientDependencies::production()
{
    ClientDependencies dependencies;
    dependencies.defaults = UserDefaults::standard();
    dependencies.http = HttpTransport::shared();
    dependencies.secrets = SecretStore::system();
    dependencies.vpnPreferences = std::make_shared<vpn::FilePreferences>();
    dependencies.notifications = NotificationCenter::current();
    dependencies.loginItem = LoginItem::mainApp();
    dependencies.clock = Clock::system();
    // Captures the same HTTP transport the client uses, so public-address lookups go through it
    // and honour the caller's cancel token.
    dependencies.externalIP = [http = dependencies.http](CancelTokenPtr token) {
        return ExternalIPService::fetch(http, std::move(token));
    };
    return dependencies;
}
