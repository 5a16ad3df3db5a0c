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
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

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

// Whose path a walk is about, for the reason a refusal gives.
enum class Subject { entry, program };

// What a node met on the walk is to its subject.
enum class Role { self, folder, link };

QString describe(Subject subject, Role role, const QString& path)
{
    const bool entry = subject == Subject::entry;
    switch (role) {
    case Role::self:
        return entry ? path : QStringLiteral("its program %1").arg(path);
    case Role::folder:
        return (entry ? QStringLiteral("the folder %1 on its path") : QStringLiteral("the folder %1 on its program's path"))
            .arg(path);
    case Role::link:
        return (entry ? QStringLiteral("the link %1 on its path") : QStringLiteral("the link %1 on its program's path"))
            .arg(path);
    }
    return path;
}

// As many links as the kernel follows in one lookup: more means a loop.
constexpr int kMaxLinks = 40;

// Resolves paths the way the kernel does, one name at a time, and checks
// every node met on the way: each folder of the path as written, each
// symbolic link and the folders of the path it holds, and so the real path
// with every folder above it. Whoever can change any of them decides what
// the path names. An entry names the program that runs with the user's
// rights and is handed the store of tunnel keys, so the entry and that
// program must both be beyond other users' reach.
class TrustWalk {
public:
    TrustWalk(const AccountDatabase& accounts, const QString& entryPath)
        : m_accounts(accounts)
        , m_entryPath(entryPath)
    {
    }

    // The real path of the absolute `path`, once every node on the way to it
    // passed. The caller uses that real path from then on, so no link is
    // followed again later. Throws naming the first node that did not pass.
    QString realPath(Subject subject, const QString& path)
    {
        QString current = QDir::rootPath();
        check(subject, Role::folder, current);
        QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        int links = 0;
        while (!pending.isEmpty()) {
            const QString name = pending.takeFirst();
            if (name == QLatin1String("."))
                continue;
            // `current` holds no link, so its parent is a folder already checked.
            if (name == QLatin1String("..")) {
                current = QFileInfo(current).absolutePath();
                continue;
            }
            const QString next = QDir(current).filePath(name);
            const Role role = pending.isEmpty() ? Role::self : Role::folder;
            const struct stat status = check(subject, role, next);
            if (!S_ISLNK(status.st_mode)) {
                current = next;
                continue;
            }
            if (++links > kMaxLinks)
                refuse(subject, Role::link, next, QStringLiteral("leads through too many symbolic links"));
            const QString target = readLink(subject, next);
            if (target.startsWith(QLatin1Char('/')))
                current = QDir::rootPath();
            pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        }
        return current;
    }

private:
    const AccountDatabase& m_accounts;
    QString m_entryPath;
    // Whether each group met so far is the user's own, asked once per walk.
    std::map<gid_t, bool> m_privateGroups;

    [[noreturn]] void refuse(Subject subject, Role role, const QString& path, const QString& problem) const
    {
        throwUnusable(m_entryPath, describe(subject, role, path) + QLatin1Char(' ') + problem);
    }

    // The node at `path` itself (a link is not followed), once it passed.
    struct stat check(Subject subject, Role role, const QString& path)
    {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            refuse(subject, role, path,
                   QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (S_ISLNK(status.st_mode))
            role = Role::link;
        if (const auto problem = openToOthers(status))
            refuse(subject, role, path, *problem);
        return status;
    }

    // The text a link holds, read as it is.
    QString readLink(Subject subject, const QString& path) const
    {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
        if (size < 0)
            refuse(subject, Role::link, path,
                   QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (size >= target.size())
            refuse(subject, Role::link, path, QStringLiteral("holds a path too long to follow"));
        return QFile::decodeName(target.left(size));
    }

    // What lets someone other than this user or root change the node, or
    // nothing. Its group may write when the group is the user's own private
    // one: no one else is in it. A folder anyone may write to is safe when
    // it is sticky (as /tmp is): others can add names to it, but not rename
    // or replace what belongs to us or root. A link's own mode means
    // nothing: who may change its folder, or its owner, can repoint it.
    std::optional<QString> openToOthers(const struct stat& status)
    {
        if (status.st_uid != ::geteuid() && status.st_uid != 0)
            return QStringLiteral("belongs to another user (uid %1)").arg(status.st_uid);
        const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
        if (S_ISLNK(status.st_mode) || sticky)
            return std::nullopt;
        const QString mode = QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if ((status.st_mode & S_IWOTH) != 0)
            return QStringLiteral("can be changed by other users (mode %1)").arg(mode);
        if ((status.st_mode & S_IWGRP) != 0 && !isPrivateGroup(status.st_gid))
            return QStringLiteral("can be changed by other users (mode %1, and its group %2 is not this user's own)")
                .arg(mode, groupName(status.st_gid));
        return std::nullopt;
    }

    bool isPrivateGroup(gid_t gid)
    {
        const auto known = m_privateGroups.find(gid);
        if (known != m_privateGroups.end())
            return known->second;
        const bool isPrivate = m_accounts.isPrivateGroupOf(gid, ::geteuid());
        m_privateGroups.emplace(gid, isPrivate);
        return isPrivate;
    }

    QString groupName(gid_t gid) const
    {
        const auto group = m_accounts.group(gid);
        return group ? QStringLiteral("%1 (gid %2)").arg(group->name).arg(gid) : QStringLiteral("%1").arg(gid);
    }
};

} // namespace

std::chrono::milliseconds ProviderEntry::scaled(std::chrono::milliseconds duration) const
{
    // Kept within what a timer can hold (about 24 days).
    const double scaledMs = std::min(double(duration.count()) * timeScale, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::llround(scaledMs));
}

std::optional<ProviderEntry> ProviderRegistry::find(const QString& bundleIdentifier, const AccountDatabase& accounts)
{
    const auto path = installedEntryPath(bundleIdentifier);
    if (!path)
        return std::nullopt;
    TrustWalk walk(accounts, *path);
    QFile file(walk.realPath(Subject::entry, *path));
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
    entry.executable = walk.realPath(Subject::program, executable.toString());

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
