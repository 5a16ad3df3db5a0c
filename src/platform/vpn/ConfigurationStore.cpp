/*
 * Persists VPN configurations as one JSON document holding a version and a list of entries keyed
 * by UUID. Each public operation holds a StoreLock on a sibling ".lock" file across its
 * read-modify-write: it reads the entries with readEntries, changes the array and writes it back
 * whole with writeEntries. readAll skips entries that do not parse, while write, remove,
 * adoptMissing and moveEntriesFrom carry them over as raw JSON. Failures are thrown as VpnError
 * with code configurationReadWriteFailed.
 */
#include "ConfigurationStore.h"

#include "PrivateDirectory.h"
#include "PrivateJsonFile.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vpn {

namespace {

using namespace std::chrono_literals;

// The longest an operation waits for another process's lock before failing.
constexpr auto kLockWait = 3s;
// How often a held lock is tried again within kLockWait.
constexpr auto kLockRetry = 10ms;
// Written into each document; readEntries does not check it.
constexpr int kFormatVersion = 1;

const QString kKindTunnelProvider = QStringLiteral("tunnel-provider");
const QString kConfigurations = QStringLiteral("configurations");

[[noreturn]] void throwStoreError(const QString& text)
{
    throw VpnError(VpnError::Code::configurationReadWriteFailed, text);
}

// Holds an advisory lock on the store's lock file for one read-modify-write
// (or one read that may move a damaged file aside). The lock lives on an open
// descriptor: taking it writes nothing to disk, and it ends with the process,
// so a crash leaves no stale lock behind.
class StoreLock {
public:
    explicit StoreLock(const QString& storePath)
    {
        // The folder is prepared first so that the lock file can be created in it on first use.
        if (auto problem = preparePrivateDirectory(QFileInfo(storePath).absolutePath()))
            throwStoreError(*problem);
        const QByteArray lockPath = QFile::encodeName(storePath + QStringLiteral(".lock"));
        // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process
        // starts.
        m_descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_descriptor < 0)
            throwUnusable(storePath, errno);
        QDeadlineTimer deadline(kLockWait);
        // Non-blocking attempts are repeated every kLockRetry until kLockWait runs out, about 300
        // tries for a lock held throughout; EINTR retries at once without sleeping.
        while (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK || deadline.hasExpired()) {
                ::close(m_descriptor);
                if (error == EWOULDBLOCK)
                    throwStoreError(QStringLiteral("The VPN configuration store %1 is locked by another process.")
                                        .arg(storePath));
                throwUnusable(storePath, error);
            }
            QThread::msleep(std::chrono::milliseconds(kLockRetry).count());
        }
    }
    ~StoreLock() { ::close(m_descriptor); }

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    // The system's reason, e.g. "permission denied".
    [[noreturn]] static void throwUnusable(const QString& storePath, int error)
    {
        // The first letter is lowered so the reason reads mid-sentence after the colon.
        QString reason = qt_error_string(error);
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        throwStoreError(QStringLiteral("The VPN configuration store %1 cannot be used: %2.").arg(storePath, reason));
    }

    int m_descriptor = -1;
};

// Each of the four fields must have its JSON type, and every configuration value must be valid
// base64 text; a single bad value rejects the whole protocol.
std::optional<TunnelProviderProtocol> tunnelProviderFromJson(const QJsonObject& json)
{
    const QJsonValue bundle = json.value(QStringLiteral("providerBundleIdentifier"));
    const QJsonValue server = json.value(QStringLiteral("serverAddress"));
    const QJsonValue values = json.value(QStringLiteral("providerConfiguration"));
    const QJsonValue onSleep = json.value(QStringLiteral("disconnectOnSleep"));
    if (!bundle.isString() || !server.isString() || !values.isObject() || !onSleep.isBool())
        return std::nullopt;
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = bundle.toString();
    protocol.serverAddress = server.toString();
    protocol.disconnectOnSleep = onSleep.toBool();
    const QJsonObject map = values.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        auto bytes = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        protocol.providerConfiguration.insert(it.key(), *bytes);
    }
    return protocol;
}

std::optional<ProtocolConfiguration> protocolFromJson(const QJsonValue& value)
{
    // An absent or null protocol reads as a default-constructed ProtocolConfiguration, the
    // counterpart of the null protocolToJson writes when it holds neither protocol type.
    if (value.isUndefined() || value.isNull())
        return ProtocolConfiguration{};
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QJsonValue kind = json.value(QStringLiteral("kind"));
    if (!kind.isString())
        return std::nullopt;
    if (kind.toString() == kKindTunnelProvider) {
        auto protocol = tunnelProviderFromJson(json);
        if (!protocol)
            return std::nullopt;
        return ProtocolConfiguration{*protocol};
    }
    // Any other kind keeps its name; an absent serverAddress reads as empty text, but a non-text
    // one rejects the entry.
    const QJsonValue server = json.value(QStringLiteral("serverAddress"));
    if (!server.isUndefined() && !server.isString())
        return std::nullopt;
    return ProtocolConfiguration{OtherProtocol{kind.toString(), server.toString()}};
}

QJsonValue protocolToJson(const ProtocolConfiguration& protocol)
{
    if (const auto* provider = std::get_if<TunnelProviderProtocol>(&protocol)) {
        QJsonObject values;
        for (auto it = provider->providerConfiguration.begin(); it != provider->providerConfiguration.end(); ++it)
            values.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        return QJsonObject{{QStringLiteral("kind"), kKindTunnelProvider},
                           {QStringLiteral("providerBundleIdentifier"), provider->providerBundleIdentifier},
                           {QStringLiteral("serverAddress"), provider->serverAddress},
                           {QStringLiteral("providerConfiguration"), values},
                           {QStringLiteral("disconnectOnSleep"), provider->disconnectOnSleep}};
    }
    if (const auto* other = std::get_if<OtherProtocol>(&protocol))
        return QJsonObject{{QStringLiteral("kind"), other->kind}, {QStringLiteral("serverAddress"), other->serverAddress}};
    return QJsonValue::Null;
}

QUuid entryIdentifier(const QJsonObject& entry)
{
    // A missing, non-text or malformed id gives a null QUuid.
    return QUuid::fromString(entry.value(QStringLiteral("id")).toString());
}

bool holdsIdentifier(const QJsonArray& entries, const QUuid& identifier)
{
    return std::any_of(entries.begin(), entries.end(), [&identifier](const QJsonValue& entry) {
        return entryIdentifier(entry.toObject()) == identifier;
    });
}

} // namespace

ConfigurationStore::ConfigurationStore(QString path)
    : m_path(std::move(path))
{
}

QJsonObject ConfigurationStore::toJson(const StoredConfiguration& configuration)
{
    // Written without braces; QUuid::fromString reads either form back.
    return {{QStringLiteral("id"), configuration.identifier.toString(QUuid::WithoutBraces)},
            {QStringLiteral("description"), configuration.localizedDescription},
            {QStringLiteral("enabled"), configuration.enabled},
            {QStringLiteral("protocol"), protocolToJson(configuration.protocol)}};
}

std::optional<StoredConfiguration> ConfigurationStore::fromJson(const QJsonObject& entry)
{
    const QUuid identifier = entryIdentifier(entry);
    const QJsonValue description = entry.value(QStringLiteral("description"));
    const QJsonValue enabled = entry.value(QStringLiteral("enabled"));
    // A failure here rejects the entry, which readAll then skips rather than failing.
    if (identifier.isNull() || !description.isString() || !enabled.isBool())
        return std::nullopt;
    auto protocol = protocolFromJson(entry.value(QStringLiteral("protocol")));
    if (!protocol)
        return std::nullopt;
    return StoredConfiguration{identifier, description.toString(), enabled.toBool(), std::move(*protocol)};
}

QJsonArray ConfigurationStore::readEntries() const
{
    const PrivateJsonFile file(m_path);
    const PrivateJsonFile::Loaded loaded = file.load();
    // Any load problem is thrown with its description, so an unusable file stops the operation.
    if (loaded.problem)
        throwStoreError(loaded.problem->description);
    // An empty object means no entries.
    if (loaded.object.isEmpty())
        return {};
    const QJsonValue list = loaded.object.value(kConfigurations);
    // A non-empty object without a configurations list is set aside, and the operation fails with
    // setAside's description.
    if (!list.isArray())
        throwStoreError(file.setAside(QStringLiteral("it holds no list of configurations")).description);
    return list.toArray();
}

void ConfigurationStore::writeEntries(const QJsonArray& entries) const
{
    const QJsonObject document{{QStringLiteral("version"), kFormatVersion}, {kConfigurations, entries}};
    const auto problem = PrivateJsonFile(m_path).write(document);
    if (!problem)
        return;
    // The place is named when it is not the store itself (its folder).
    const QString place = problem->path == m_path ? QString() : problem->path + QStringLiteral(": ");
    throwStoreError(QStringLiteral("The VPN configuration store %1 cannot be written (%2%3); it is left as it was.")
                        .arg(m_path, place, problem->reason));
}

QList<StoredConfiguration> ConfigurationStore::readAll() const
{
    // The lock covers only the read, so the returned list is a snapshot.
    const StoreLock lock(m_path);
    QList<StoredConfiguration> configurations;
    for (const QJsonValue& entry : readEntries()) {
        if (auto configuration = fromJson(entry.toObject()))
            configurations.append(std::move(*configuration));
    }
    return configurations;
}

std::optional<StoredConfiguration> ConfigurationStore::find(const QUuid& identifier) const
{
    // Reads the whole store; with a duplicate id the first match wins.
    for (StoredConfiguration& configuration : readAll()) {
        if (configuration.identifier == identifier)
            return std::move(configuration);
    }
    return std::nullopt;
}

void ConfigurationStore::write(const StoredConfiguration& configuration) const
{
    const StoreLock lock(m_path);
    QJsonArray entries = readEntries();
    const QJsonObject entry = toJson(configuration);
    qsizetype index = 0;
    // The first entry with the same id is replaced in place, keeping the order; a new
    // configuration goes to the end.
    while (index < entries.size() && entryIdentifier(entries.at(index).toObject()) != configuration.identifier)
        ++index;
    if (index < entries.size())
        entries.replace(index, entry);
    else
        entries.append(entry);
    writeEntries(entries);
}

bool ConfigurationStore::remove(const QUuid& identifier) const
{
    const StoreLock lock(m_path);
    const QJsonArray entries = readEntries();
    QJsonArray kept;
    for (const QJsonValue& entry : entries) {
        if (entryIdentifier(entry.toObject()) != identifier)
            kept.append(entry);
    }
    // Nothing matched, so the file is not rewritten.
    if (kept.size() == entries.size())
        return false;
    writeEntries(kept);
    return true;
}

void ConfigurationStore::replaceAll(const QList<StoredConfiguration>& configurations) const
{
    const StoreLock lock(m_path);
    // The current file is never read, so it is replaced whatever it holds, including entries
    // readAll would skip.
    QJsonArray entries;
    for (const StoredConfiguration& configuration : configurations)
        entries.append(toJson(configuration));
    writeEntries(entries);
}

void ConfigurationStore::adoptMissing(const QList<StoredConfiguration>& configurations) const
{
    // Returns before locking, so an empty list touches neither the lock file nor the store.
    if (configurations.isEmpty())
        return;
    const StoreLock lock(m_path);
    const QJsonArray own = readEntries();
    QJsonArray entries;
    for (const StoredConfiguration& configuration : configurations) {
        // Checked against the store and against entries already picked: with A stored and A, B, B
        // given, only one B is added.
        if (!holdsIdentifier(own, configuration.identifier) && !holdsIdentifier(entries, configuration.identifier))
            entries.append(toJson(configuration));
    }
    if (entries.isEmpty())
        return;
    // New entries go first, then the store's own in their order, so the example above becomes B,
    // A.
    for (const QJsonValue& entry : own)
        entries.append(entry);
    writeEntries(entries);
}

void ConfigurationStore::moveEntriesFrom(const ConfigurationStore& from) const
{
    // Both stores stay locked for the whole move, this one first.
    const StoreLock lock(m_path);
    const StoreLock fromLock(from.m_path);
    // Checked after locking: with no source file there is nothing to move and the target is not
    // rewritten.
    if (!QFileInfo::exists(from.m_path))
        return;
    QJsonArray entries = from.readEntries();
    // Source entries come first and win on a shared id; a target entry is kept only if its id is
    // null or absent from the source, so source A' with target A, B gives A', B.
    for (const QJsonValue& entry : readEntries()) {
        const QUuid identifier = entryIdentifier(entry.toObject());
        if (identifier.isNull() || !holdsIdentifier(entries, identifier))
            entries.append(entry);
    }
    writeEntries(entries);
    // The source is removed only after the merged list is written; a failed removal is an error
    // only if the file still exists.
    if (!QFile::remove(from.m_path) && QFileInfo::exists(from.m_path))
        throwStoreError(QStringLiteral("The VPN configuration store %1 was copied into %2 but cannot be removed.")
                            .arg(from.m_path, m_path));
}

} // namespace vpn
