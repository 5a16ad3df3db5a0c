/*
 * Wraps a PrivateJsonFile with rules that last the whole run: load() decides whether saves may
 * happen and whether a write failure is already known, and save() and setSaveProblemHandler()
 * consult those flags so that at most one failed write is reported.
 */
#include "StoreFile.h"

#include <utility>

StoreFile::StoreFile(QString path)
    : m_file(std::move(path))
{
}

PrivateJsonFile::Loaded StoreFile::load()
{
    PrivateJsonFile::Loaded loaded = m_file.load();
    if (loaded.problem && (loaded.problem->unreadable || loaded.problem->refusedFolder)) {
        m_mayWrite = false;
        m_failureKnown = true;
        return loaded;
    }
    if (auto unwritable = m_file.writeProblem()) {
        if (!loaded.problem) {
            loaded.problem.emplace();
            loaded.problem->description = QStringLiteral("%1 cannot be written (%2); changes are kept in memory only.")
                                              .arg(unwritable->path, unwritable->reason);
        }
        loaded.problem->unwritable = std::move(unwritable);
        m_failureKnown = true;
    }
    return loaded;
}

void StoreFile::save(const QJsonObject& object)
{
    if (!m_mayWrite)
        return;
    std::optional<PrivateJsonFile::AccessProblem> failure = m_file.write(object);
    // exchange marks the failure as known and returns the old flag, so only the first failure the
    // user has not already seen goes on.
    if (!failure || std::exchange(m_failureKnown, true))
        return;
    if (m_handler)
        m_handler(*failure);
    else
        m_unreportedFailure = std::move(failure);
}

void StoreFile::setSaveProblemHandler(ProblemHandler handler)
{
    m_handler = std::move(handler);
    // Emptying the stored failure keeps a handler set later from receiving it again.
    if (m_handler && m_unreportedFailure)
        m_handler(*std::exchange(m_unreportedFailure, std::nullopt));
}
