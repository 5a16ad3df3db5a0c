#pragma once

#include <QString>

#include <optional>

// Makes sure `directory` is a folder only the current user can reach, for the
// files that hold the client key, the tunnel's private key or the provider's
// socket. A relative `directory` is taken from the working folder. A missing
// folder is created (its parents as usual, itself with mode 0700). An
// existing one is accepted only when it is a real directory (a
// symlink is not followed), owned by the current user, with no group or other
// access: a folder another local user made first could otherwise read what is
// written there or answer in the provider's place. Nothing is changed on a
// folder that is refused, and no other place is picked.
//
// Returns nothing when the folder is usable, or why it is not, naming it.
std::optional<QString> preparePrivateDirectory(const QString& directory);

// The app's folder in the user's runtime directory, for sockets and other
// files that must vanish with the session: "$XDG_RUNTIME_DIR/kelo-vpn", or
// "<temp>/kelo-vpn-<uid>" when the variable is unset or not an absolute path
// ("/tmp" standing for a temporary folder that is not absolute either). Only
// the path: callers prepare it with preparePrivateDirectory() before they use
// it.
QString appRuntimeDirectory();
