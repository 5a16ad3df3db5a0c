#include "AccountDatabase.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Entries larger than this are taken as unreadable rather than grown for.
constexpr size_t kMaxEntryBuffer = 1 << 20;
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

// Calls `visit` for every entry of a listing read through its process-wide
// cursor (`rewind`, `next`, `close`), so one walk of it runs at a time.
// False when the listing could not be read to its end.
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

class SystemAccounts final : public AccountDatabase {
public:
    std::optional<QList<GroupEntry>> groupEntries(gid_t gid) const override
    {
        static std::mutex cursor;
        QList<GroupEntry> entries;
        const bool whole = walkListing<group>(cursor, ::setgrent, ::endgrent, ::getgrent_r, [&](const group& found) {
            if (found.gr_gid != gid)
                return;
            GroupEntry entry{QString::fromLocal8Bit(found.gr_name), {}};
            for (char** member = found.gr_mem; member && *member; ++member)
                entry.members.append(QString::fromLocal8Bit(*member));
            entries.append(entry);
        });
        return whole ? std::optional(entries) : std::nullopt;
    }

    std::optional<QList<uid_t>> primaryUsers(gid_t gid) const override
    {
        static std::mutex cursor;
        QList<uid_t> users;
        const bool whole = walkListing<passwd>(cursor, ::setpwent, ::endpwent, ::getpwent_r, [&](const passwd& found) {
            if (found.pw_gid == gid)
                users.append(found.pw_uid);
        });
        return whole ? std::optional(users) : std::nullopt;
    }

    std::optional<QString> userName(uid_t uid) const override
    {
        std::vector<char> buffer(kFirstEntryBuffer);
        passwd entry {};
        passwd* found = nullptr;
        if (withBuffer(buffer, [&](char* data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); }) != 0
            || !found)
            return std::nullopt;
        return QString::fromLocal8Bit(found->pw_name);
    }

    std::optional<QString> groupName(gid_t gid) const override
    {
        std::vector<char> buffer(kFirstEntryBuffer);
        group entry {};
        group* found = nullptr;
        if (withBuffer(buffer, [&](char* data, size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); }) != 0
            || !found)
            return std::nullopt;
        return QString::fromLocal8Bit(found->gr_name);
    }
};

} // namespace

gid_t AccountDatabase::ownGroup() const
{
    return ::getegid();
}

bool AccountDatabase::isPrivateGroupOf(gid_t gid, uid_t uid) const
{
    if (gid != ownGroup())
        return false;
    const auto primary = primaryUsers(gid);
    if (!primary || !std::all_of(primary->begin(), primary->end(), [uid](uid_t user) { return user == uid; }))
        return false;
    const auto entries = groupEntries(gid);
    if (!entries)
        return false;
    std::optional<QString> name;
    for (const GroupEntry& entry : *entries) {
        for (const QString& member : entry.members) {
            if (!name)
                name = userName(uid);
            if (!name || member != *name)
                return false;
        }
    }
    return true;
}

const AccountDatabase& AccountDatabase::system()
{
    static const SystemAccounts accounts;
    return accounts;
}

std::optional<QList<AccountDatabase::GroupEntry>> RememberedAccounts::groupEntries(gid_t gid) const
{
    return remembered(m_groupEntries, gid, [&] { return m_source.groupEntries(gid); });
}

std::optional<QList<uid_t>> RememberedAccounts::primaryUsers(gid_t gid) const
{
    return remembered(m_primaryUsers, gid, [&] { return m_source.primaryUsers(gid); });
}

std::optional<QString> RememberedAccounts::userName(uid_t uid) const
{
    return remembered(m_userNames, uid, [&] { return m_source.userName(uid); });
}

std::optional<QString> RememberedAccounts::groupName(gid_t gid) const
{
    return remembered(m_groupNames, gid, [&] { return m_source.groupName(gid); });
}
