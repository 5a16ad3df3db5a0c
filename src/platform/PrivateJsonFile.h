#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// A JSON object kept in one private file: created with mode 0600 in a
// directory only the user can reach (see preparePrivateDirectory()), replaced
// whole on every write or not at all, and never trusted blindly on read. A
// file in a folder that is not private is neither read nor written, and
// neither is a path that is not a regular file of at most kLargestFile bytes.
// The settings store, the notification queue and the VPN configuration store
// hold data that must survive a crash and must not leak to other users.
class PrivateJsonFile {
public:
    // A file or folder that exists but that this user may not use as needed,
    // and the system's reason ("Permission denied").
    struct AccessProblem {
        QString path;
        QString reason;

        friend bool operator==(const AccessProblem&, const AccessProblem&) = default;
    };

    // Why a file could not be used and where it went.
    struct LoadProblem {
        // What happened, in English, naming both places (for errors and logs).
        QString description;
        // Where the unusable file was moved; absent when it could not be moved.
        std::optional<QString> keptAt;
        // The folder holding the file, when it was refused as not private
        // (the file is then left alone).
        std::optional<QString> refusedFolder;
        // The file or its folder, when it exists but could not be read or
        // searched; the file is then left exactly as it is.
        std::optional<AccessProblem> unreadable;
        // The file or its folder, when it cannot be written; changes are then
        // kept in memory only (found by StoreFile, not by load()).
        std::optional<AccessProblem> unwritable;

        friend bool operator==(const LoadProblem&, const LoadProblem&) = default;
    };

    struct Loaded {
        QJsonObject object;
        // Set when the file existed but could not be used.
        std::optional<LoadProblem> problem;
    };

    // Set-aside copies kept per file; older ones are deleted.
    static constexpr int kKeptAsideCopies = 3;
    // The most a file may hold. The stores hold a few kilobytes; a larger
    // file is not one of them and is neither read nor written.
    static constexpr qint64 kLargestFile = 4 * 1024 * 1024;

    explicit PrivateJsonFile(QString path);

    const QString& path() const { return m_path; }

    // Reads the file. A folder that is not private gives an empty object and
    // a problem naming it (the folder is created when missing). A missing
    // file gives an empty object. A file or folder that exists but cannot be
    // read or searched gives an empty object and a problem naming it; nothing
    // is moved or changed then, since its content is unknown. The same holds
    // for a path that is not a regular file (a folder, named pipe, socket or
    // device, also behind a symbolic link) and for a file over kLargestFile:
    // such a path is never read whole, and opening it never blocks. A file
    // that is not JSON or holds no object is renamed aside
    // ("<name>.corrupt-<UTC time>") so a later write cannot overwrite it, and
    // the problem is described. Only the newest kKeptAsideCopies set-aside
    // copies are kept.
    Loaded load() const;

    // Why write() would fail for lack of permission, found without writing:
    // the folder must be searchable and writable (the new file is renamed
    // into place) and an existing file writable. Nothing when it would not.
    std::optional<AccessProblem> writeProblem() const;

    // Replaces the file with the object, whole or not at all: the new
    // content goes to a temporary file that takes the file's place only once
    // every byte of it is written and synced to disk. Returns why the file
    // could not be written, naming the place and the system's reason ("No
    // space left on device"); the previous file then stays as it was. A path
    // that is not a regular file, or content over kLargestFile, is refused.
    std::optional<AccessProblem> write(const QJsonObject& object) const;

    // Renames the file aside ("<name>.corrupt-<UTC time>") because of reason,
    // and describes what happened, naming where the file went.
    LoadProblem setAside(const QString& reason) const;

    // "<GenericConfigLocation>/kelo-vpn/<fileName>": the app's own config
    // directory, independent of whether the application name is set.
    static QString inConfigDirectory(const QString& fileName);

private:
    QString m_path;
};
