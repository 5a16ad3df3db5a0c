#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>

#include <sys/types.h>

// The system's accounts and groups, as far as a check of who may change a
// file needs them. Tests describe groups through their own implementation
// instead of editing the system's database.
class AccountDatabase {
public:
    // One entry of the group listing. A listing may hold several entries
    // with one id (as `groupadd -o` makes), each with a member list of its
    // own: all of them count.
    struct GroupEntry {
        QString name;
        // The names its member list holds (its supplementary members).
        QStringList members;
    };

    virtual ~AccountDatabase() = default;

    // The group of this process, which the files it makes are given: the
    // only group that can be this user's own private one. It is known
    // without any listing, so a user the listing leaves out still has it.
    virtual gid_t ownGroup() const;

    // Every entry the group listing holds for `gid`, none when it has none;
    // nothing when the listing could not be read to its end.
    virtual std::optional<QList<GroupEntry>> groupEntries(gid_t gid) const = 0;

    // The listed accounts that have `gid` as their primary group; nothing
    // when the listing could not be read to its end.
    virtual std::optional<QList<uid_t>> primaryUsers(gid_t gid) const = 0;

    // The name of the account `uid`, asked of the name service for that
    // account alone (a service may answer for accounts it does not list),
    // or nothing when it has none.
    virtual std::optional<QString> userName(uid_t uid) const = 0;

    // The name a refusal shows for `gid`, or nothing when it has none.
    virtual std::optional<QString> groupName(gid_t gid) const = 0;

    // Whether `gid` is the private group of the account `uid` that this
    // process runs as: it is the process's own group, no listed account but
    // that one has it as its primary group, and every entry for it names no
    // member but that account. What the listing does not hold cannot count
    // against it: a name service that answers for accounts without listing
    // them can hide one that shares the group.
    bool isPrivateGroupOf(gid_t gid, uid_t uid) const;

    // The database of this system (the group and password databases, local
    // files and whatever else the name service is set up to read). Safe to
    // use from any thread.
    static const AccountDatabase& system();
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

    gid_t ownGroup() const override { return m_source.ownGroup(); }
    std::optional<QList<GroupEntry>> groupEntries(gid_t gid) const override;
    std::optional<QList<uid_t>> primaryUsers(gid_t gid) const override;
    std::optional<QString> userName(uid_t uid) const override;
    std::optional<QString> groupName(gid_t gid) const override;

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
    mutable std::map<gid_t, std::optional<QList<GroupEntry>>> m_groupEntries;
    mutable std::map<gid_t, std::optional<QList<uid_t>>> m_primaryUsers;
    mutable std::map<uid_t, std::optional<QString>> m_userNames;
    mutable std::map<gid_t, std::optional<QString>> m_groupNames;
};
