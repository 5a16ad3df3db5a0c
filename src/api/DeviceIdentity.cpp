/*
 * Derives a device identifier by keeping one random seed in two places, the secret store and the
 * user defaults, and hashing it. stableSeed prefers the store, falls back to the defaults copy,
 * and makes a new seed only when neither holds a non-empty one, writing it back to the place that
 * lacked it.
 */
#include "DeviceIdentity.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUuid>

const QString DeviceIdentity::keychainService = QStringLiteral("zud.aravuzu.daroreririrava");
const QString DeviceIdentity::keychainAccount = QStringLiteral("stable_hwid_seed");
const QString DeviceIdentity::defaultsKey = QStringLiteral("stable_hwid_seed");

QString DeviceIdentity::stableHWID(UserDefaults& defaults, SecretStore& keychain)
{
    return digest(stableSeed(defaults, keychain));
}

QString DeviceIdentity::digest(const QString& seed)
{
    const QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
    // SHA-256 gives 64 hex digits; toHex writes them in lowercase and the first 32 are kept, so
    // the result is always 32 lowercase hex characters.
    return QString::fromLatin1(hash.toHex()).left(32);
}

QString DeviceIdentity::stableSeed(UserDefaults& defaults, SecretStore& keychain)
{
    // An empty seed in either place counts as missing; a hit in the store also refreshes the
    // defaults copy.
    if (const std::optional<QString> stored = readKeychainSeed(keychain); stored && !stored->isEmpty()) {
        defaults.set(defaultsKey, *stored);
        return *stored;
    }
    if (const std::optional<QString> copy = defaults.string(defaultsKey); copy && !copy->isEmpty()) {
        writeKeychainSeed(keychain, *copy);
        return *copy;
    }
    // A lowercase UUID without braces, 36 characters with hyphens; write results are not checked,
    // so it is returned even if storing fails.
    const QString seed = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.set(defaultsKey, seed);
    writeKeychainSeed(keychain, seed);
    return seed;
}

std::optional<QString> DeviceIdentity::readKeychainSeed(SecretStore& keychain)
{
    const SecretRead read = keychain.read(keychainService, keychainAccount);
    if (read.status != SecretStatus::success)
        return std::nullopt;
    // Bytes that are not valid UTF-8 count as no seed at all.
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(read.data);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

bool DeviceIdentity::writeKeychainSeed(SecretStore& keychain, const QString& seed)
{
    // A text that cannot be encoded without loss (a lone surrogate) is not stored.
    auto encode = QStringEncoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encode(seed);
    if (encode.hasError())
        return false;
    const SecretStatus updated = keychain.update(keychainService, keychainAccount, bytes);
    // update is tried first; only itemNotFound leads to add, and any other failure returns false
    // without adding.
    if (updated != SecretStatus::itemNotFound)
        return updated == SecretStatus::success;
    return keychain.add(keychainService, keychainAccount, bytes) == SecretStatus::success;
}
