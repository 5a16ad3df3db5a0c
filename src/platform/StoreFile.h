#pragma once

#include "PrivateJsonFile.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// The backing file of a store that is read once when the app starts and
// rewritten after every change (the settings, the scheduled reminders). On
// top of PrivateJsonFile it keeps what holds for the whole run:
// - a file that exists but could not be read, or that lies in a refused
//   folder, is never written during the run, so nothing the user had is
//   overwritten by defaults;
// - a file that can be read but not written is reported with the load
//   problem, at start;
// - the first write that fails later is reported once through the handler,
//   so a failure is neither silent nor repeated on every change.
//
// Not thread-safe: the owning store serialises the calls.
class StoreFile {
public:
    using ProblemHandler = std::function<void(const PrivateJsonFile::AccessProblem&)>;

    explicit StoreFile(QString path);

    const QString& path() const { return m_file.path(); }

    // Reads the file (see PrivateJsonFile::load()); the problem also says
    // when the file cannot be written.
    PrivateJsonFile::Loaded load();

    // Writes the object, unless the file is not to be written in this run.
    void save(const QJsonObject& object);

    // Where the first failed write of the run goes. A failure that happened
    // before any handler was set is handed to the handler at once.
    void setSaveProblemHandler(ProblemHandler handler);

private:
    PrivateJsonFile m_file;
    bool m_mayWrite = true;
    // Set once the user knows that writes fail: from the start-up notice or
    // from the first failed write.
    bool m_failureKnown = false;
    std::optional<PrivateJsonFile::AccessProblem> m_unreportedFailure;
    ProblemHandler m_handler;
};
