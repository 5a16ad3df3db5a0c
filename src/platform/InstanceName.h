#pragma once

#include <QString>

// The application's name on the session bus.
inline constexpr QStringView kApplicationName = u"net.kelo_vpn.KeloVpn";

// The name of the client that runs on a settings folder: the user's usual
// folder (~/.config/kelo-vpn) keeps the application's name, any other folder
// (a demo's state folder, a test's) gets a suffix derived from its path.
// Copies on different settings folders share the login session's bus and
// runtime folder; whatever a copy keeps there bears this name, so that no
// copy takes another's for its own.
QString instanceName(const QString& settingsFolder);
