#include "AccountDatabase.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <grp.h>
#include <pwd.h>

namespace {

// Entries larger than this are taken as unreadable rather than grown for.
constexpr size_t kMaxEntryBuffer = 1 << 20;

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

// The accounts whose primary group is `gid`; nothing when the database
// could not be read to its end. The password database is walked through
// one process-wide cursor, so one walk runs at a time.
std::optional<QList<uid_t>> primaryUsersOf(gid_t gid)
{
    static std::mutex cursor;
    const std::lock_guard lock(cursor);
    ::setpwent();
    std::vector<char> buffer(16 * 1024);
    QList<uid_t> users;
    int result = 0;
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        result = withBuffer(buffer, [&](char* data, size_t size) { return ::getpwent_r(&entry, data, size, &found); });
        if (result != 0 || !found)
            break;
        if (found->pw_gid == gid)
            users.append(found->pw_uid);
    }
    ::endpwent();
    if (result != ENOENT && result != 0)
        return std::nullopt;
    return users;
}

class SystemAccounts final : public AccountDatabase {
public:
    std::optional<Group> group(gid_t gid) const override
    {
        std::vector<char> buffer(16 * 1024);
        // The struct is named as the global one: this function's name hides it.
        struct ::group entry {};
        struct ::group* found = nullptr;
        if (withBuffer(buffer, [&](char* data, size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); }) != 0
            || !found)
            return std::nullopt;
        Group result;
        result.name = QString::fromLocal8Bit(found->gr_name);
        for (char** member = found->gr_mem; member && *member; ++member)
            result.members.append(QString::fromLocal8Bit(*member));
        const auto primary = primaryUsersOf(gid);
        if (!primary)
            return std::nullopt;
        result.primaryUsers = *primary;
        return result;
    }

    std::optional<QString> userName(uid_t uid) const override
    {
        std::vector<char> buffer(16 * 1024);
        passwd entry {};
        passwd* found = nullptr;
        if (withBuffer(buffer, [&](char* data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); }) != 0
            || !found)
            return std::nullopt;
        return QString::fromLocal8Bit(found->pw_name);
    }
};

} // namespace

bool AccountDatabase::isPrivateGroupOf(gid_t gid, uid_t uid) const
{
    const auto found = group(gid);
    if (!found)
        return false;
    if (!std::all_of(found->primaryUsers.begin(), found->primaryUsers.end(), [uid](uid_t user) { return user == uid; }))
        return false;
    if (!found->members.isEmpty()) {
        const auto name = userName(uid);
        if (!name || !std::all_of(found->members.begin(), found->members.end(),
                                  [&](const QString& member) { return member == *name; }))
            return false;
    }
    return !found->primaryUsers.isEmpty() || !found->members.isEmpty();
}

const AccountDatabase& AccountDatabase::system()
{
    static const SystemAccounts accounts;
    return accounts;
}
