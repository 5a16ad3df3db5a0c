#pragma once

#include "SecretStore.h"
#include "UserDefaults.h"

#include <QString>

// The identifier of this computer that the backend knows as "hwid". It is
// derived from a random seed made once per installation and kept in two
// places, the secret store and the user defaults, so that it survives the loss
// of either copy. Nothing is cached: every call reads both stores again.
class DeviceIdentity {
public:
    DeviceIdentity() = delete;

    // 32 lowercase hexadecimal characters: the first half of the SHA-256
    // digest of the seed's UTF-8 bytes. Never fails. The seed is taken from
    // the secret store when it holds a non-empty UTF-8 text (and copied to the
    // defaults), else from the defaults (and written back to the secret
    // store), else made anew and stored in both.
    static QString stableHWID(UserDefaults& defaults = *UserDefaults::standard(),
                              SecretStore& keychain = *SecretStore::system());

    // The secret-store item and defaults key that hold the seed.
    static const QString keychainService;
    static const QString keychainAccount;
    static const QString defaultsKey;

    // The first 32 hex characters of SHA-256 over the text's UTF-8 bytes.
    static QString digest(const QString& seed);

private:
    static QString stableSeed(UserDefaults& defaults, SecretStore& keychain);
    static std::optional<QString> readKeychainSeed(SecretStore& keychain);
    static bool writeKeychainSeed(SecretStore& keychain, const QString& seed);
};
