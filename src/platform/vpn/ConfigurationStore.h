#pragma once

#include "VpnTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vpn {

// One saved configuration as the store holds it.
struct StoredConfiguration {
    QUuid identifier;
    QString localizedDescription;
    bool enabled = false;
    ProtocolConfiguration protocol;

    friend bool operator==(const StoredConfiguration&, const StoredConfiguration&) = default;
};

// The file of saved configurations of one user:
//   {"version":1,"configurations":[{"id":"<uuid>","description":"...","enabled":true,
//     "protocol":{"kind":"tunnel-provider","providerBundleIdentifier":"...","serverAddress":"...",
//                 "providerConfiguration":{"wireguard":"<base64>"},"disconnectOnSleep":false}}]}
// Provider-configuration values are raw bytes, stored as base64 so that any
// byte survives. Other protocol kinds are {"kind":"<kind>","serverAddress":"..."}.
// Entries this code cannot read (written by a newer version, or damaged) are
// left in the file untouched and not listed.
//
// The file holds the client's private key: it is written with mode 0600 in a
// directory of mode 0700, atomically, under an advisory lock on "<name>.lock",
// and read afresh on every call. A lock file that cannot be opened makes the
// store unusable ("cannot be used: <reason>"); a lock another process holds
// for longer than 3 s reads "locked by another process". A file that is not a store is moved aside
// ("<name>.corrupt-<UTC time>") and reported by a VpnError; the next call then
// starts from an empty store. A path that is not a regular file, or a file
// over PrivateJsonFile::kLargestFile, is reported the same way but neither
// read nor moved nor written. A write that fails leaves the file as it was
// and names the system's reason ("No space left on device").
class ConfigurationStore {
public:
    explicit ConfigurationStore(QString path);

    const QString& path() const { return m_path; }

    // Every readable configuration in the order of first save.
    QList<StoredConfiguration> readAll() const;
    std::optional<StoredConfiguration> find(const QUuid& identifier) const;

    // Replaces the entry with the same identifier, or appends a new one.
    void write(const StoredConfiguration& configuration) const;
    // Returns false when no entry had the identifier.
    bool remove(const QUuid& identifier) const;
    // Replaces the whole file with these configurations, whatever it held.
    void replaceAll(const QList<StoredConfiguration>& configurations) const;
    // Puts each configuration whose identifier the store lacks ahead of the
    // others; writes nothing when the store holds them all (or none is given).
    void adoptMissing(const QList<StoredConfiguration>& configurations) const;
    // Moves every entry of `from` into this store, ahead of its own ones, an
    // entry replacing the one of the same identifier here; entries this code
    // cannot read move too. `from`'s file is removed only once this store is
    // written, so a move cut short leaves the entries in both places, and the
    // next move settles them. Nothing happens when `from` has no file.
    void moveEntriesFrom(const ConfigurationStore& from) const;

    // One entry's JSON form and back (exposed for tests of the file format).
    static QJsonObject toJson(const StoredConfiguration& configuration);
    static std::optional<StoredConfiguration> fromJson(const QJsonObject& entry);

private:
    QJsonArray readEntries() const;
    void writeEntries(const QJsonArray& entries) const;

    QString m_path;
};

} // namespace vpn
