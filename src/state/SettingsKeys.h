/*
 * Names the string keys under which the client stores its settings in UserDefaults. They are
 * inline variables, so every translation unit shares one instance of each. The last three hold the
 * expected connection state and the plan-expiry schedule marker, which the restore and reminder
 * code read back.
 */
#pragma once

#include <QString>

// Keys of the client's persisted settings. The first eleven are written
// together by ClientViewModel::persistSettings(); the others on their own.
namespace SettingsKeys {
inline const QString apiURL = QStringLiteral("api_url");
inline const QString apiKey = QStringLiteral("api_key");
inline const QString isEmailAuth = QStringLiteral("is_email_auth");
inline const QString lastPaymentID = QStringLiteral("last_payment_id");
inline const QString selectedCountry = QStringLiteral("selected_country");
inline const QString deviceCode = QStringLiteral("device_code");
inline const QString splitTunnelEnabled = QStringLiteral("split_tunnel_enabled");
inline const QString splitTunnelMode = QStringLiteral("split_tunnel_mode");
inline const QString splitTunnelSites = QStringLiteral("split_tunnel_sites");
inline const QString autoConnectLastLocationOnLaunch = QStringLiteral("auto_connect_last_location_on_launch");
inline const QString launchAtLoginEnabled = QStringLiteral("launch_at_login_enabled");

// Read on restore: true while the tunnel is inactive triggers the disconnect notification, after
// which the flag is cleared.
inline const QString vpnExpectedConnected = QStringLiteral("vpn_expected_connected");
inline const QString planExpiryLastScheduledDate = QStringLiteral("plan_expiry_last_scheduled_date");
inline const QString planExpiryLastScheduledDays = QStringLiteral("plan_expiry_last_scheduled_days");
} // namespace SettingsKeys
