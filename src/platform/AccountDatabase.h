#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// The system's accounts and groups, as far as a check of who may change a
// file needs them. Tests describe accounts and groups through their own
// implementation instead of editing the system's database.
class AccountDatabase {
public:
    // The record of one account, as the name service gives it.
    struct Account {
        QString name;
        gid_t primaryGroup = 0;
    };

    // One entry of a group. A listing may hold several entries with one id
    // (as `groupadd -o` makes), each with a member list of its own: all of
    // them count.
    struct GroupEntry {
        QString name;
        // The names its member list holds (its supplementary members).
        QStringList members;
    };

    virtual ~AccountDatabase() = default;

    // The record of the account `uid`, asked of the name service for that
    // account alone: a service may answer for accounts it does not list.
    // Nothing when it has none or cannot be asked.
    virtual std::optional<Account> account(uid_t uid) const = 0;

    // The entry of the group `gid`, asked of the name service for that group
    // alone, as `id` and `newgrp` see it. Nothing when it has none or cannot
    // be asked.
    virtual std::optional<GroupEntry> groupEntry(gid_t gid) const = 0;

    // Every entry the group listing holds for `gid`, none when it has none;
    // nothing when the listing could not be read to its end.
    virtual std::optional<QList<GroupEntry>> listedGroupEntries(gid_t gid) const = 0;

    // The listed accounts that have `gid` as their primary group; nothing
    // when the listing could not be read to its end.
    virtual std::optional<QList<uid_t>> listedPrimaryUsers(gid_t gid) const = 0;

    // The name of the account `uid`, or nothing when it has none.
    std::optional<QString> userName(uid_t uid) const;

    // The name of the group `gid`, or nothing when it has none.
    std::optional<QString> groupName(gid_t gid) const;

    // Why `gid` is not the private group of the account `uid`, or nothing
    // when it is. Only positive evidence makes it private: it is the primary
    // group of that account's record, its own entry bears the account's name
    // and names no other member, no entry of the listing names another
    // member and no other listed account has it as its primary group. A name
    // service can answer for accounts it does not list, so what a listing
    // leaves out never makes a group private; the group's own entry and the
    // account's record must say so. The group a process merely runs in
    // (after `newgrp` or `sg`) is not thereby its user's.
    std::optional<QString> whyNotPrivateGroupOf(gid_t gid, uid_t uid) const;

    // The database of this system (the group and password databases, local
    // files and whatever else the name service is set up to read). Safe to
    // use from any thread.
    static const AccountDatabase& system();
};

// The calls of the C library a NameServiceAccounts reads through. The
// defaults are the real ones; a test gives its own to stand for a name
// service. The listing calls share a process-wide cursor.
struct NameServiceCalls {
    int (*userById)(uid_t, passwd*, char*, size_t, passwd**) = ::getpwuid_r;
    int (*groupById)(gid_t, group*, char*, size_t, group**) = ::getgrgid_r;
    void (*rewindUsers)() = ::setpwent;
    int (*nextUser)(passwd*, char*, size_t, passwd**) = ::getpwent_r;
    void (*closeUsers)() = ::endpwent;
    void (*rewindGroups)() = ::setgrent;
    int (*nextGroup)(group*, char*, size_t, group**) = ::getgrent_r;
    void (*closeGroups)() = ::endgrent;
};

// The accounts and groups the name service gives through `calls`. An entry
// is read into a buffer grown as far as it needs (a group with a hundred
// thousand members is a megabyte or more), up to a bound no real entry
// reaches. Safe to use from any thread.
class NameServiceAccounts final : public AccountDatabase {
public:
    explicit NameServiceAccounts(NameServiceCalls calls = {})
        : m_calls(calls)
    {
    }

    std::optional<Account> account(uid_t uid) const override;
    std::optional<GroupEntry> groupEntry(gid_t gid) const override;
    std::optional<QList<GroupEntry>> listedGroupEntries(gid_t gid) const override;
    std::optional<QList<uid_t>> listedPrimaryUsers(gid_t gid) const override;

private:
    NameServiceCalls m_calls;
};

// Another database whose answers are each asked for once and then kept: a
// connect checks its provider twice, and reading the listing of a large site
// takes tens of milliseconds. Safe to use from any thread.
class RememberedAccounts final : public AccountDatabase {
public:
    explicit RememberedAccounts(const AccountDatabase& source = AccountDatabase::system())
        : m_source(source)
    {
    }

    std::optional<Account> account(uid_t uid) const override;
    std::optional<GroupEntry> groupEntry(gid_t gid) const override;
    std::optional<QList<GroupEntry>> listedGroupEntries(gid_t gid) const override;
    std::optional<QList<uid_t>> listedPrimaryUsers(gid_t gid) const override;

private:
    // The source's answer for `id`, asked once. The lock is held while it is
    // asked, so two threads never read the listing for the same question.
    template <typename Answer, typename Id, typename Ask>
    Answer remembered(std::map<Id, Answer>& answers, Id id, Ask ask) const
    {
        const std::lock_guard lock(m_mutex);
        const auto known = answers.find(id);
        if (known != answers.end())
            return known->second;
        return answers.emplace(id, ask()).first->second;
    }

    const AccountDatabase& m_source;
    mutable std::mutex m_mutex;
    mutable std::map<uid_t, std::optional<Account>> m_accounts;
    mutable std::map<gid_t, std::optional<GroupEntry>> m_groupEntries;
    mutable std::map<gid_t, std::optional<QList<GroupEntry>>> m_listedGroupEntries;
    mutable std::map<gid_t, std::optional<QList<uid_t>>> m_listedPrimaryUsers;
};
