/*
 * Wraps another SecretStore for tests: read, update and add each log a "read
 * service/account"-style entry and the calling thread under one mutex, then pass the call on
 * unchanged and return the inner store's result. calls() and threads() return copies taken under
 * the same mutex. A test can therefore read them while other threads are still calling in.
 */
#pragma once

#include "SecretStore.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <memory>

// A secret store that passes every call on to an inner one and records it as
// "read <service>/<account>", "update ..." or "add ...", together with the
// threads the calls ran on.
class RecordingSecretStore final : public SecretStore {
public:
    // With no inner store given, a fresh InMemorySecretStore is used, so each default-built
    // recorder starts empty.
    explicit RecordingSecretStore(std::shared_ptr<SecretStore> inner = std::make_shared<InMemorySecretStore>())
        : m_inner(std::move(inner))
    {
    }

    SecretRead read(const QString& service, const QString& account) override
    {
        // The call is recorded before it is passed on, so it still shows in calls() even when the
        // inner store reports a failure.
        record("read", service, account);
        return m_inner->read(service, account);
    }
    SecretStatus update(const QString& service, const QString& account, const QByteArray& data) override
    {
        record("update", service, account);
        return m_inner->update(service, account, data);
    }
    SecretStatus add(const QString& service, const QString& account, const QByteArray& data) override
    {
        record("add", service, account);
        return m_inner->add(service, account, data);
    }

    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QSet<QThread*> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    void record(const char* operation, const QString& service, const QString& account)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("%1 %2/%3").arg(QLatin1String(operation), service, account);
        m_threads << QThread::currentThread();
    }

    std::shared_ptr<SecretStore> m_inner;
    mutable QMutex m_mutex;
    QStringList m_calls;
    // Held as a set: a thread that makes many calls counts once, and nothing links a thread to a
    // particular call.
    QSet<QThread*> m_threads;
};
