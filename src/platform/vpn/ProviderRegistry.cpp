#include "ProviderRegistry.h"

#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace vpn {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;
constexpr QFileDevice::Permissions kEntryPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kFolderPermissions =
    kEntryPermissions | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// A bundle identifier becomes a file name: reverse-DNS characters only, so
// that no identifier can point outside the registry directory.
std::optional<QString> entryFileName(const QString& bundleIdentifier)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*")));
    if (!pattern.match(bundleIdentifier).hasMatch())
        return std::nullopt;
    return bundleIdentifier + QStringLiteral(".json");
}

std::optional<QString> entryPath(const QString& bundleIdentifier)
{
    const auto fileName = entryFileName(bundleIdentifier);
    if (!fileName)
        return std::nullopt;
    return paths::providerRegistryDirectory() + QLatin1Char('/') + *fileName;
}

// The first existing entry along the search path. An unusable entry is not
// skipped in favour of a later one: the user's own entry must not be
// silently replaced by a system-wide one.
std::optional<QString> installedEntryPath(const QString& bundleIdentifier)
{
    const auto fileName = entryFileName(bundleIdentifier);
    if (!fileName)
        return std::nullopt;
    for (const QString& directory : paths::providerRegistrySearchPath()) {
        const QString path = directory + QLatin1Char('/') + *fileName;
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

[[noreturn]] void throwUnusable(const QString& path, const QString& reason)
{
    throw VpnError(VpnError::Code::connectionFailed,
                   QStringLiteral("The tunnel provider entry %1 cannot be used: %2.").arg(path, reason));
}

// Whose path a check is about, for the reason a refusal gives.
enum class Subject { entry, program };

// How a refusal names `path`, `depth` folders above the subject's own file.
QString describe(Subject subject, const QString& path, int depth)
{
    const bool entry = subject == Subject::entry;
    if (depth == 0)
        return entry ? path : QStringLiteral("its program %1").arg(path);
    if (depth == 1)
        return (entry ? QStringLiteral("its folder %1") : QStringLiteral("its program's folder %1")).arg(path);
    return (entry ? QStringLiteral("the folder %1 above it") : QStringLiteral("the folder %1 above its program")).arg(path);
}

// What makes `path` open to change by someone other than this user or root,
// or nothing. A folder that others may write to is safe when it is sticky
// (as /tmp is): others can add names to it, but not rename or replace what
// belongs to us or root.
std::optional<QString> writableByOthers(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("belongs to another user (uid %1)").arg(status.st_uid);
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky)
        return QStringLiteral("can be changed by other users (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

// The real path of `path` (every symbolic link resolved) once it and every
// folder above it up to the root passed: whoever can change any of them
// decides what the path names. The real path is what the caller then uses,
// so a link that someone could later point elsewhere is not followed again.
// An entry names the program that runs with the user's rights and is handed
// the store of tunnel keys, so the entry and that program must both be
// beyond other users' reach. Throws naming the first path that is not.
QString trustedPath(const QString& entryPath, Subject subject, const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        throwUnusable(entryPath, QStringLiteral("%1 cannot be read (%2)")
                                     .arg(describe(subject, path, 0), QString::fromLocal8Bit(std::strerror(errno))));
    const QString real = QFile::decodeName(resolved);
    std::free(resolved);

    QString current = real;
    for (int depth = 0;; ++depth) {
        if (const auto problem = writableByOthers(current))
            throwUnusable(entryPath, describe(subject, current, depth) + QLatin1Char(' ') + *problem);
        if (current == QDir::rootPath())
            return real;
        current = QFileInfo(current).absolutePath();
    }
}

} // namespace

std::chrono::milliseconds ProviderEntry::scaled(std::chrono::milliseconds duration) const
{
    // Kept within what a timer can hold (about 24 days).
    const double scaledMs = std::min(double(duration.count()) * timeScale, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::llround(scaledMs));
}

std::optional<ProviderEntry> ProviderRegistry::find(const QString& bundleIdentifier)
{
    const auto path = installedEntryPath(bundleIdentifier);
    if (!path)
        return std::nullopt;
    QFile file(trustedPath(*path, Subject::entry, *path));
    if (!file.open(QIODevice::ReadOnly))
        throwUnusable(*path, file.errorString());
    if (file.size() > kMaxEntryBytes)
        throwUnusable(*path, QStringLiteral("it is too large"));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throwUnusable(*path, QStringLiteral("it is not a JSON object"));
    const QJsonObject json = document.object();

    ProviderEntry entry;
    const QJsonValue executable = json.value(QStringLiteral("executable"));
    if (!executable.isString() || !QFileInfo(executable.toString()).isAbsolute())
        throwUnusable(*path, QStringLiteral("\"executable\" is not an absolute path"));
    entry.executable = trustedPath(*path, Subject::program, executable.toString());

    const QJsonValue scenario = json.value(QStringLiteral("scenario"));
    if (scenario.isString())
        entry.scenario = scenario.toString();
    else if (!scenario.isUndefined() && !scenario.isNull())
        throwUnusable(*path, QStringLiteral("\"scenario\" is not a path"));

    const QJsonValue timeScale = json.value(QStringLiteral("timeScale"));
    if (timeScale.isDouble() && timeScale.toDouble() > 0 && std::isfinite(timeScale.toDouble()))
        entry.timeScale = timeScale.toDouble();
    else if (!timeScale.isUndefined() && !timeScale.isNull())
        throwUnusable(*path, QStringLiteral("\"timeScale\" is not a positive number"));
    return entry;
}

void ProviderRegistry::install(const QString& bundleIdentifier, const ProviderEntry& entry)
{
    const auto path = entryPath(bundleIdentifier);
    if (!path)
        throw VpnError(VpnError::Code::configurationInvalid,
                       QStringLiteral("\"%1\" is not a valid provider bundle identifier.").arg(bundleIdentifier));
    // find() refuses a folder on the way that others could change, so the
    // folders made here are closed to them whatever the umask.
    const QString directory = paths::providerRegistryDirectory();
    QStringList missing;
    for (QString folder = directory; !QFileInfo::exists(folder); folder = QFileInfo(folder).absolutePath())
        missing.prepend(folder);
    for (const QString& folder : std::as_const(missing))
        QDir().mkdir(folder, kFolderPermissions);
    QFile::setPermissions(directory, kFolderPermissions);
    writeEntryFile(*path, entry);
}

void ProviderRegistry::writeEntryFile(const QString& path, const ProviderEntry& entry)
{
    QJsonObject json{{QStringLiteral("executable"), entry.executable}, {QStringLiteral("timeScale"), entry.timeScale}};
    if (entry.scenario)
        json.insert(QStringLiteral("scenario"), *entry.scenario);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kEntryPermissions)
        || file.write(QJsonDocument(json).toJson()) < 0 || !file.commit())
        throw VpnError(VpnError::Code::configurationReadWriteFailed,
                       QStringLiteral("The tunnel provider entry %1 cannot be written (%2).").arg(path, file.errorString()));
}

void ProviderRegistry::uninstall(const QString& bundleIdentifier)
{
    if (const auto path = entryPath(bundleIdentifier))
        QFile::remove(*path);
}

} // namespace vpn
