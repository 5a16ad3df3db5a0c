/*
 * Reads and writes the user's secret-store items, either through QtKeychain or in memory. A
 * KeychainSecretStore call hands a job-making function to the one process-wide KeychainWorker,
 * which builds and starts the job on its own thread and blocks the caller on a promise for at most
 * the store's time limit. statusOf turns the outcome into a SecretStatus. update() and add() read
 * the item first and write only when the read allows it. InMemorySecretStore keeps items in a map
 * guarded by one mutex, with switches that make each operation fail.
 */
#include "SecretStore.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <future>

namespace {

// Defaults to OtherError so a default-made outcome maps to failure; data is filled only for a read
// job.
struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// The one thread on which every QtKeychain job runs. QtKeychain queues its
// jobs on an executor that lives in the thread of the first job, so all jobs
// of the process must come from the same, long-lived thread. It is stopped
// when the application object goes away.
class KeychainWorker {
public:
    static KeychainWorker& instance()
    {
        // Function-local static initialization runs once even when first calls race, so exactly
        // one worker and thread exist; it is kept for the life of the process and stopped by the
        // post routine.
        static KeychainWorker* worker = [] {
            auto* created = new KeychainWorker;
            qAddPostRoutine(&KeychainWorker::stop);
            return created;
        }();
        return *worker;
    }

    // Starts a job made by makeJob on the worker thread and waits for its end
    // for at most timeLimit; nothing when the time ran out.
    template <typename MakeJob>
    std::optional<JobOutcome> run(MakeJob makeJob, std::chrono::milliseconds timeLimit)
    {
        // After stop() the thread's loop has ended and nothing would run the job, so the call
        // gives nothing at once rather than waiting out timeLimit.
        if (m_stopped.loadAcquire())
            return std::nullopt;
        // Shared so a job that outlives the caller's wait still has a live promise to fill; that
        // late result is never read.
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> future = promise->get_future();
        const bool queued = QMetaObject::invokeMethod(
            m_context,
            [makeJob, promise] {
                // The job is made here, on the worker thread, so every QtKeychain job comes from
                // the same thread.
                QKeychain::Job* job = makeJob();
                QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
                    JobOutcome outcome{finished->error(), {}};
                    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        outcome.data = reader->binaryData();
                    try {
                        promise->set_value(std::move(outcome));
                    } catch (const std::future_error&) {
                        // A second finished() of the same job has nothing to add.
                    }
                });
                job->start();
            },
            Qt::QueuedConnection);
        // Nothing when the job could not be queued or did not finish in time: with the default
        // 5000 ms, a job finishing after 6 s counts as failure.
        if (!queued || future.wait_for(timeLimit) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

private:
    KeychainWorker()
    {
        m_thread.setObjectName(QStringLiteral("kelo-keychain"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        // m_context lives on the worker thread and is deleted there once its event loop ends.
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }

    static void stop()
    {
        KeychainWorker& worker = instance();
        // Set before the thread quits; the release store pairs with run()'s acquire load, so later
        // calls see it and return at once.
        worker.m_stopped.storeRelease(true);
        worker.m_thread.quit();
        worker.m_thread.wait();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    QAtomicInteger<bool> m_stopped{false};
};

// No outcome (timeout, stopped worker, job not queued) and any error except EntryNotFound both
// give failure.
SecretStatus statusOf(const std::optional<JobOutcome>& outcome)
{
    if (!outcome)
        return SecretStatus::failure;
    switch (outcome->error) {
    case QKeychain::NoError:
        return SecretStatus::success;
    case QKeychain::EntryNotFound:
        return SecretStatus::itemNotFound;
    default:
        return SecretStatus::failure;
    }
}

} // namespace

std::shared_ptr<SecretStore> SecretStore::system()
{
    // One store shared by every caller, with the default 5 s limit.
    static const auto store = std::make_shared<KeychainSecretStore>();
    return store;
}

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
}

SecretRead KeychainSecretStore::read(const QString& service, const QString& account)
{
    const std::optional<JobOutcome> outcome = KeychainWorker::instance().run(
        [service, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_timeLimit);
    const SecretStatus status = statusOf(outcome);
    // Bytes are passed on only on success, so a failed read carries empty data.
    return {status, status == SecretStatus::success ? outcome->data : QByteArray()};
}

SecretStatus KeychainSecretStore::update(const QString& service, const QString& account, const QByteArray& data)
{
    // A failed or empty lookup is returned unchanged. Each update runs two jobs, so with the
    // default limit it can block for up to 10 s.
    const SecretStatus existing = read(service, account).status;
    if (existing != SecretStatus::success)
        return existing;
    return write(service, account, data);
}

SecretStatus KeychainSecretStore::add(const QString& service, const QString& account, const QByteArray& data)
{
    // Both an existing item (success) and an unreachable store (failure) make add fail.
    if (read(service, account).status != SecretStatus::itemNotFound)
        return SecretStatus::failure;
    return write(service, account, data);
}

SecretStatus KeychainSecretStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    const std::optional<JobOutcome> outcome = KeychainWorker::instance().run(
        [service, account, data]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setBinaryData(data);
            return job;
        },
        m_timeLimit);
    // A write never reports a missing item; any error is a failure.
    const SecretStatus status = statusOf(outcome);
    return status == SecretStatus::success ? status : SecretStatus::failure;
}

SecretRead InMemorySecretStore::read(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    // Checked before the lookup, so while reads fail, seeded items are not seen either.
    if (m_readFails)
        return {SecretStatus::failure, {}};
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return {SecretStatus::itemNotFound, {}};
    return {SecretStatus::success, it->second};
}

SecretStatus InMemorySecretStore::update(const QString& service, const QString& account, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    if (m_updateFails)
        return SecretStatus::failure;
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return SecretStatus::itemNotFound;
    it->second = data;
    return SecretStatus::success;
}

SecretStatus InMemorySecretStore::add(const QString& service, const QString& account, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    if (m_addFails)
        return SecretStatus::failure;
    // emplace leaves an existing item untouched and reports false, which becomes failure.
    return m_items.emplace(Key{service, account}, data).second ? SecretStatus::success : SecretStatus::failure;
}

void InMemorySecretStore::setItem(const QString& service, const QString& account, std::optional<QByteArray> data)
{
    QMutexLocker lock(&m_mutex);
    // Ignores the failure switches, so tests can seed items while operations fail.
    if (data)
        m_items[{service, account}] = *data;
    else
        m_items.erase({service, account});
}

std::optional<QByteArray> InMemorySecretStore::item(const QString& service, const QString& account) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

void InMemorySecretStore::setReadFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_readFails = fails;
}

void InMemorySecretStore::setUpdateFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_updateFails = fails;
}

void InMemorySecretStore::setAddFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_addFails = fails;
}
