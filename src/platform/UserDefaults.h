#pragma once

#include "PrivateJsonFile.h"
#include "StoreFile.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The user's persisted preferences: a flat map from key to a JSON value that
// keeps its kind (text, number, Boolean, list, object) plus dates, which are
// stored tagged as {"$date": "<ISO 8601 UTC with milliseconds>"} so that a
// date never reads back as a text.
//
// The store is one JSON file, read once when the store is made and rewritten
// atomically after every change; it holds the client key, so the file is
// created with mode 0600 in a directory of mode 0700. A file that is not a
// JSON object is moved aside, reported once through takeLoadProblem(), and
// the store starts empty. A file or folder that cannot be read, a path that
// is not a regular file and a file over PrivateJsonFile::kLargestFile are
// reported the same way but left alone, and nothing is written for the rest
// of the run; one that cannot be written is reported there too. A write
// replaces the file whole or not at all; one that fails later (a full disk)
// leaves the file as it was, keeps the value in memory (the next change
// writes the whole store again) and is reported once per run through
// setSaveProblemHandler().
//
// Typed getters convert like the platform store the client was written for:
// - string(): a text as is; a number as its decimal text ("42", "1.5"); a
//   Boolean as "1" or "0"; anything else (absent, date, list, object, null)
//   gives nothing.
// - boolean(): a Boolean as is; a number is true when not zero; a text is
//   true when it is "true", "yes" or "1" in any letter case; anything else is
//   false.
// - integer(): a whole number as is; a fractional number truncated toward
//   zero (and clamped to the 64-bit range); a Boolean as 1 or 0; a text that
//   reads as a number (surrounding blanks allowed) as that number, truncated;
//   anything else is 0.
// - date(): only a value stored by setDate(); anything else gives nothing.
// - stringArray(): a list whose elements are all texts; anything else
//   (including a list with one non-text element) gives nothing.
//
// All members are safe to call from any thread; the client calls them from
// the main thread.
class UserDefaults {
public:
    // A store backed by the file at filePath, or held in memory only (for
    // tests and the local demo) when filePath is absent.
    explicit UserDefaults(std::optional<QString> filePath);

    // The process-wide store at setStandardPath()'s path, by default
    // "<GenericConfigLocation>/kelo-vpn/settings.json".
    static std::shared_ptr<UserDefaults> standard();
    // Moves the process-wide store; only effective before standard() is first
    // called.
    static void setStandardPath(const QString& filePath);
    static QString defaultPath();

    // The stored value of any kind (a date in its tagged form), or nothing.
    std::optional<QJsonValue> object(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;

    // Stores value under key; a null or undefined value removes the key.
    void set(const QString& key, const QJsonValue& value);
    // Stores a date (kept to the millisecond); an invalid date removes the key.
    void setDate(const QString& key, const QDateTime& value);
    void remove(const QString& key);
    // Stores every entry of changes with a single write of the file, so a
    // crash leaves either all of them or none; a null entry removes its key.
    void update(const QJsonObject& changes);

    // The description of why the file could not be used, once; later calls
    // give nothing.
    std::optional<PrivateJsonFile::LoadProblem> takeLoadProblem();

    // Where the first failed write of the run is reported (see StoreFile).
    // The handler is called on the thread that wrote, with the store locked:
    // it must not call back into the store.
    void setSaveProblemHandler(StoreFile::ProblemHandler handler);

    std::optional<QString> filePath() const
    {
        return m_file ? std::optional<QString>(m_file->path()) : std::nullopt;
    }

private:
    void storeLocked(const QString& key, const QJsonValue& value);
    void applyLocked(const QString& key, const QJsonValue& value);
    void saveLocked();
    std::optional<QJsonValue> valueLocked(const QString& key) const;

    mutable QMutex m_mutex;
    std::optional<StoreFile> m_file;
    // A map rather than a QJsonObject: replacing a text value in a
    // QJsonObject keeps the old text's bytes until the object is copied, so
    // a store rewritten on every connect would grow without bound.
    QMap<QString, QJsonValue> m_values;
    std::optional<PrivateJsonFile::LoadProblem> m_loadProblem;
};
