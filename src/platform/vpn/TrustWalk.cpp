#include "TrustWalk.h"

#include "VpnError.h"

#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <cstring>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

namespace vpn {

namespace {

// As many links as the kernel follows in one lookup: more means a loop.
constexpr int kMaxLinks = 40;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The names of `path` in order. A path that ends in "/" ends in "." as
// well, since the kernel then wants a folder there.
QStringList namesOf(const QString& path)
{
    QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.endsWith(QLatin1Char('/')) && !names.isEmpty())
        names << QStringLiteral(".");
    return names;
}

// `name` under the absolute folder `folder`, joined as text.
QString childOf(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The folder that holds the absolute `path`; "/" for "/" itself.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

void throwUnusableEntry(const QString& path, const QString& reason)
{
    throw VpnError(VpnError::Code::connectionFailed,
                   QStringLiteral("The tunnel provider entry %1 cannot be used: %2.").arg(path, reason));
}

// Who besides a node's owner its access list lets write it, each entry taken
// after the mask.
struct TrustWalk::Writers {
    bool owningGroup = false;
    QList<uid_t> users;
    QList<gid_t> groups;
};

TrustWalk::TrustWalk(const AccountDatabase& accounts, const QString& entryPath)
    : m_accounts(accounts)
    , m_entryPath(entryPath)
{
}

QString TrustWalk::realPath(Subject subject, const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        refuse(subject, Role::self, path, QStringLiteral("is not an absolute path"));
    QString current = QStringLiteral("/");
    bool currentIsFolder = S_ISDIR(check(subject, Role::folder, current).st_mode);
    QStringList pending = namesOf(path);
    int links = 0;
    while (!pending.isEmpty()) {
        // Only a folder has names under it: the kernel refuses anything
        // else with ENOTDIR, so a program named as "program/." is no path.
        if (!currentIsFolder)
            refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(ENOTDIR)));
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        // `current` holds no link, so its parent is a folder already checked.
        if (name == QLatin1String("..")) {
            current = parentOf(current);
            continue;
        }
        const QString next = childOf(current, name);
        const Role role = pending.isEmpty() ? Role::self : Role::folder;
        const struct stat status = check(subject, role, next);
        if (!S_ISLNK(status.st_mode)) {
            current = next;
            currentIsFolder = S_ISDIR(status.st_mode);
            continue;
        }
        if (++links > kMaxLinks)
            refuse(subject, Role::link, next, QStringLiteral("leads through too many symbolic links"));
        const QString target = readLink(subject, next);
        if (target.startsWith(QLatin1Char('/')))
            current = QStringLiteral("/");
        pending = namesOf(target) + pending;
    }
    return current;
}

void TrustWalk::refuse(Subject subject, Role role, const QString& path, const QString& problem) const
{
    const bool entry = subject == Subject::entry;
    QString node;
    switch (role) {
    case Role::self:
        node = entry ? path : QStringLiteral("its program %1").arg(path);
        break;
    case Role::folder:
        node = (entry ? QStringLiteral("the folder %1 on its path") : QStringLiteral("the folder %1 on its program's path"))
                   .arg(path);
        break;
    case Role::link:
        node = (entry ? QStringLiteral("the link %1 on its path") : QStringLiteral("the link %1 on its program's path"))
                   .arg(path);
        break;
    }
    throwUnusableEntry(m_entryPath, node + QLatin1Char(' ') + problem);
}

// The node at `path` itself (a link is not followed), once it passed.
struct stat TrustWalk::check(Subject subject, Role role, const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        refuse(subject, role, path, QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    if (S_ISLNK(status.st_mode))
        role = Role::link;
    if (const auto problem = openToOthers(subject, role, path, status))
        refuse(subject, role, path, *problem);
    return status;
}

// The text a link holds, read as it is.
QString TrustWalk::readLink(Subject subject, const QString& path) const
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    if (size < 0)
        refuse(subject, Role::link, path, QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    if (size >= target.size())
        refuse(subject, Role::link, path, QStringLiteral("holds a path too long to follow"));
    return QFile::decodeName(target.left(size));
}

// What lets someone other than this user or root change the node, or
// nothing. A link's own mode means nothing: who may change its folder, or
// its owner, can repoint it. Where the file system keeps access lists, the
// list decides who besides the owner may write, since the mode's group bits
// then show its mask rather than any one entry.
std::optional<QString> TrustWalk::openToOthers(Subject subject, Role role, const QString& path,
                                               const struct stat& status)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("belongs to another user (uid %1)").arg(status.st_uid);
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (S_ISLNK(status.st_mode) || sticky)
        return std::nullopt;
    const QString mode = QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if ((status.st_mode & S_IWOTH) != 0)
        return QStringLiteral("can be changed by other users (mode %1)").arg(mode);
    const std::optional<Writers> listed = writersByAccessList(subject, role, path, status);
    const bool groupWrites = listed ? listed->owningGroup : (status.st_mode & S_IWGRP) != 0;
    if (groupWrites && !isPrivateGroup(status.st_gid))
        return QStringLiteral("can be changed by other users (mode %1, and its group %2 is not this user's own)")
            .arg(mode, groupLabel(status.st_gid));
    if (!listed)
        return std::nullopt;
    // Root may write anything whatever the list says.
    for (const uid_t user : listed->users) {
        if (user != ::geteuid() && user != 0)
            return QStringLiteral("can be changed by other users (its access list lets the user %1 write)")
                .arg(userLabel(user));
    }
    for (const gid_t group : listed->groups) {
        if (!isPrivateGroup(group))
            return QStringLiteral(
                       "can be changed by other users (its access list lets the group %1 write, which is not this user's own)")
                .arg(groupLabel(group));
    }
    return std::nullopt;
}

// Who besides the owner the node's access list lets write it, or nothing
// when the file system keeps no access lists. Only the list that governs
// access counts: a folder's default list shapes what is made in it later,
// and what is there now is walked itself.
std::optional<TrustWalk::Writers> TrustWalk::writersByAccessList(Subject subject, Role role, const QString& path,
                                                                 const struct stat& status) const
{
    acl_t list = ::acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!list) {
        if (errno == ENOTSUP)
            return std::nullopt;
        refuse(subject, role, path, QStringLiteral("has an access list that cannot be read (%1)").arg(errorText(errno)));
    }
    const auto release = qScopeGuard([list] { ::acl_free(list); });
    Writers writers;
    bool maskLetsWrite = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            refuse(subject, role, path, QStringLiteral("has an access list that cannot be read (%1)").arg(errorText(errno)));
        const bool writes = ::acl_get_perm(permissions, ACL_WRITE) == 1;
        void* qualifier = tag == ACL_USER || tag == ACL_GROUP ? ::acl_get_qualifier(entry) : nullptr;
        const auto releaseQualifier = qScopeGuard([qualifier] {
            if (qualifier)
                ::acl_free(qualifier);
        });
        switch (tag) {
        case ACL_MASK:
            maskLetsWrite = writes;
            break;
        case ACL_GROUP_OBJ:
            writers.owningGroup = writes;
            break;
        case ACL_USER:
            if (writes && qualifier)
                writers.users << *static_cast<uid_t*>(qualifier);
            break;
        case ACL_GROUP:
            if (writes && qualifier)
                writers.groups << *static_cast<gid_t*>(qualifier);
            break;
        default:
            break;
        }
    }
    if (!maskLetsWrite)
        return Writers{};
    return writers;
}

bool TrustWalk::isPrivateGroup(gid_t gid)
{
    const auto known = m_privateGroups.find(gid);
    if (known != m_privateGroups.end())
        return known->second;
    const bool isPrivate = m_accounts.isPrivateGroupOf(gid, ::geteuid());
    m_privateGroups.emplace(gid, isPrivate);
    return isPrivate;
}

QString TrustWalk::userLabel(uid_t uid) const
{
    const auto name = m_accounts.userName(uid);
    return name ? QStringLiteral("%1 (uid %2)").arg(*name).arg(uid) : QStringLiteral("uid %1").arg(uid);
}

QString TrustWalk::groupLabel(gid_t gid) const
{
    const auto name = m_accounts.groupName(gid);
    return name ? QStringLiteral("%1 (gid %2)").arg(*name).arg(gid) : QStringLiteral("%1").arg(gid);
}

} // namespace vpn
