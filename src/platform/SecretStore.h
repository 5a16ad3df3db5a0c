#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// Outcome of one secret-store call. itemNotFound is kept apart from every
// other failure because callers restore a missing item but leave a store they
// cannot reach (locked, refused, not running) alone.
enum class SecretStatus {
    success,      // the call did what it was asked
    itemNotFound, // no item exists for the service and account
    failure,      // the store could not be reached, refused, or timed out
};

struct SecretRead {
    SecretStatus status = SecretStatus::failure;
    QByteArray data; // the item's bytes; empty unless status is success
};

// Generic-password items of the user's secret store, addressed by a service
// and an account name. Every call is synchronous and bounded in time; none
// runs the caller's event loop, so the UI thread may call them without other
// work running in the middle of the call.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Reads the item's data: success with the bytes as stored, itemNotFound
    // when there is no such item, failure for anything else.
    virtual SecretRead read(const QString& service, const QString& account) = 0;

    // Replaces the data of an existing item: itemNotFound when there is no
    // such item (nothing is created), failure when the store cannot be used.
    virtual SecretStatus update(const QString& service, const QString& account, const QByteArray& data) = 0;

    // Creates the item: failure when it already exists or the store cannot be
    // used.
    virtual SecretStatus add(const QString& service, const QString& account, const QByteArray& data) = 0;

    // The process-wide store of the user's session (a KeychainSecretStore).
    static std::shared_ptr<SecretStore> system();
};

// The desktop's Secret Service (through QtKeychain). The QtKeychain jobs run on
// one process-wide worker thread with its own event loop; the caller blocks on
// the job's result for at most timeLimit, and a job that takes longer counts
// as failure (its late result is dropped). With no Secret Service running
// every call fails within milliseconds, like a locked keychain.
//
// update() and add() first look the item up, because the service itself
// would silently create or overwrite: update() of a missing item gives
// itemNotFound and add() of an existing item gives failure.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

    explicit KeychainSecretStore(std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

    SecretRead read(const QString& service, const QString& account) override;
    SecretStatus update(const QString& service, const QString& account, const QByteArray& data) override;
    SecretStatus add(const QString& service, const QString& account, const QByteArray& data) override;

private:
    SecretStatus write(const QString& service, const QString& account, const QByteArray& data);

    std::chrono::milliseconds m_timeLimit;
};

// A secret store in memory for tests and the local demo: items can be seeded
// with any bytes and each operation can be made to fail. It keeps nothing but
// its items, so it does not grow with use.
class InMemorySecretStore final : public SecretStore {
public:
    SecretRead read(const QString& service, const QString& account) override;
    SecretStatus update(const QString& service, const QString& account, const QByteArray& data) override;
    SecretStatus add(const QString& service, const QString& account, const QByteArray& data) override;

    // Places or removes an item directly, without a log entry.
    void setItem(const QString& service, const QString& account, std::optional<QByteArray> data);
    std::optional<QByteArray> item(const QString& service, const QString& account) const;

    // When set, the operation gives failure and changes nothing.
    void setReadFails(bool fails);
    void setUpdateFails(bool fails);
    void setAddFails(bool fails);

private:
    using Key = std::pair<QString, QString>;

    mutable QMutex m_mutex;
    std::map<Key, QByteArray> m_items;
    bool m_readFails = false;
    bool m_updateFails = false;
    bool m_addFails = false;
};
