#include "AccountDatabase.h"

#include <cerrno>
#include <functional>
#include <vector>

namespace {

// Grown to as far as an entry needs: the members of a large site's group
// fill megabytes. An entry past this is taken as unreadable.
constexpr size_t kMaxEntryBuffer = size_t(64) << 20;
constexpr size_t kFirstEntryBuffer = 16 * 1024;

// Calls `lookup(buffer, size)` (a *_r function returning 0 or an errno
// value) with a buffer grown while it reports ERANGE. Returns its last
// result.
template <typename Lookup>
int withBuffer(std::vector<char>& buffer, Lookup lookup)
{
    for (;;) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE || buffer.size() >= kMaxEntryBuffer)
            return result;
        buffer.resize(buffer.size() * 2);
    }
}

// Each listing is read through a process-wide cursor, so one walk of it
// runs at a time.
std::mutex userListingCursor;
std::mutex groupListingCursor;

// Calls `visit` for every entry of a listing read through its cursor
// (`rewind`, `next`, `close`). False when the listing could not be read to
// its end. The buffer keeps the size the largest entry so far needed, and an
// entry that needs more is asked again with a larger one: the cursor stays
// on an entry its buffer was too small for.
template <typename Entry>
bool walkListing(std::mutex& cursor, void (*rewind)(), void (*close)(), int (*next)(Entry*, char*, size_t, Entry**),
                 const std::function<void(const Entry&)>& visit)
{
    const std::lock_guard lock(cursor);
    rewind();
    std::vector<char> buffer(kFirstEntryBuffer);
    int result = 0;
    for (;;) {
        Entry entry {};
        Entry* found = nullptr;
        result = withBuffer(buffer, [&](char* data, size_t size) { return next(&entry, data, size, &found); });
        if (result != 0 || !found)
            break;
        visit(*found);
    }
    close();
    return result == 0 || result == ENOENT;
}

AccountDatabase::GroupEntry entryOf(const group& found)
{
    AccountDatabase::GroupEntry entry{QString::fromLocal8Bit(found.gr_name), {}};
    for (char** member = found.gr_mem; member && *member; ++member)
        entry.members.append(QString::fromLocal8Bit(*member));
    return entry;
}

// The first member of `members` that is not `name`, or nothing.
std::optional<QString> otherMember(const QStringList& members, const QString& name)
{
    for (const QString& member : members) {
        if (member != name)
            return member;
    }
    return std::nullopt;
}

} // namespace

std::optional<AccountDatabase::Account> NameServiceAccounts::account(uid_t uid) const
{
    std::vector<char> buffer(kFirstEntryBuffer);
    passwd entry {};
    passwd* found = nullptr;
    const int result =
        withBuffer(buffer, [&](char* data, size_t size) { return m_calls.userById(uid, &entry, data, size, &found); });
    if (result != 0 || !found)
        return std::nullopt;
    return Account{QString::fromLocal8Bit(found->pw_name), found->pw_gid};
}

std::optional<AccountDatabase::GroupEntry> NameServiceAccounts::groupEntry(gid_t gid) const
{
    std::vector<char> buffer(kFirstEntryBuffer);
    group entry {};
    group* found = nullptr;
    const int result =
        withBuffer(buffer, [&](char* data, size_t size) { return m_calls.groupById(gid, &entry, data, size, &found); });
    if (result != 0 || !found)
        return std::nullopt;
    return entryOf(*found);
}

std::optional<QList<AccountDatabase::GroupEntry>> NameServiceAccounts::listedGroupEntries(gid_t gid) const
{
    QList<GroupEntry> entries;
    const bool whole = walkListing<group>(groupListingCursor, m_calls.rewindGroups, m_calls.closeGroups,
                                          m_calls.nextGroup, [&](const group& found) {
                                              if (found.gr_gid == gid)
                                                  entries.append(entryOf(found));
                                          });
    return whole ? std::optional(entries) : std::nullopt;
}

std::optional<QList<uid_t>> NameServiceAccounts::listedPrimaryUsers(gid_t gid) const
{
    QList<uid_t> users;
    const bool whole = walkListing<passwd>(userListingCursor, m_calls.rewindUsers, m_calls.closeUsers, m_calls.nextUser,
                                           [&](const passwd& found) {
                                               if (found.pw_gid == gid)
                                                   users.append(found.pw_uid);
                                           });
    return whole ? std::optional(users) : std::nullopt;
}

std::optional<QString> AccountDatabase::userName(uid_t uid) const
{
    const auto record = account(uid);
    return record ? std::optional(record->name) : std::nullopt;
}

std::optional<QString> AccountDatabase::groupName(gid_t gid) const
{
    const auto entry = groupEntry(gid);
    return entry ? std::optional(entry->name) : std::nullopt;
}

std::optional<QString> AccountDatabase::whyNotPrivateGroupOf(gid_t gid, uid_t uid) const
{
    // The lookups of one account and one group come first: they are cheap,
    // and most shared groups fail them. The listings are read last.
    const auto user = account(uid);
    if (!user)
        return QStringLiteral("this user (uid %1) has no account record").arg(uid);
    if (user->primaryGroup != gid)
        return QStringLiteral("it is not the primary group of this user's account");
    const auto own = groupEntry(gid);
    if (!own)
        return QStringLiteral("it has no group entry");
    if (own->name != user->name)
        return QStringLiteral("its name is not this user's name, %1").arg(user->name);
    if (const auto other = otherMember(own->members, user->name))
        return QStringLiteral("its entry lists another member, %1").arg(*other);
    const auto entries = listedGroupEntries(gid);
    if (!entries)
        return QStringLiteral("the group listing cannot be read");
    for (const GroupEntry& entry : *entries) {
        if (const auto other = otherMember(entry.members, user->name))
            return QStringLiteral("its entry %1 lists another member, %2").arg(entry.name, *other);
    }
    const auto primary = listedPrimaryUsers(gid);
    if (!primary)
        return QStringLiteral("the account listing cannot be read");
    for (const uid_t other : *primary) {
        if (other != uid)
            return QStringLiteral("another account (uid %1) has it as its primary group").arg(other);
    }
    return std::nullopt;
}

const AccountDatabase& AccountDatabase::system()
{
    static const NameServiceAccounts accounts;
    return accounts;
}

std::optional<AccountDatabase::Account> RememberedAccounts::account(uid_t uid) const
{
    return remembered(m_accounts, uid, [&] { return m_source.account(uid); });
}

std::optional<AccountDatabase::GroupEntry> RememberedAccounts::groupEntry(gid_t gid) const
{
    return remembered(m_groupEntries, gid, [&] { return m_source.groupEntry(gid); });
}

std::optional<QList<AccountDatabase::GroupEntry>> RememberedAccounts::listedGroupEntries(gid_t gid) const
{
    return remembered(m_listedGroupEntries, gid, [&] { return m_source.listedGroupEntries(gid); });
}

std::optional<QList<uid_t>> RememberedAccounts::listedPrimaryUsers(gid_t gid) const
{
    return remembered(m_listedPrimaryUsers, gid, [&] { return m_source.listedPrimaryUsers(gid); });
}
