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
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace vpn {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;
constexpr QFileDevice::Permissions kEntryPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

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

// Why `path` (a symbolic link is followed) could have been changed by
// someone other than this user or root, or nothing when it could not. An
// entry names the program that runs with the user's rights and is handed the
// store of tunnel keys, so the entry, its folder and that program must all be
// beyond other users' reach.
std::optional<QString> writableByOthers(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("%1 cannot be read (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 can be changed by other users (mode %2)")
            .arg(path)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

void checkTrusted(const QString& entryPath, const QString& what, const QString& path)
{
    if (const auto problem = writableByOthers(path))
        throwUnusable(entryPath, what + *problem);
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
    checkTrusted(*path, QStringLiteral("its folder "), QFileInfo(*path).absolutePath());
    checkTrusted(*path, QString(), *path);
    QFile file(*path);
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
    entry.executable = executable.toString();
    checkTrusted(*path, QStringLiteral("its program "), entry.executable);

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
    // find() refuses a folder that others could change, whatever the umask.
    const QString directory = paths::providerRegistryDirectory();
    QDir().mkpath(directory);
    QFile::setPermissions(directory, kEntryPermissions | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                         | QFileDevice::ExeOther);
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
