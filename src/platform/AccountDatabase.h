#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// The system's accounts and groups, as far as a check of who may change a
// file needs them. Tests describe groups through their own implementation
// instead of editing the system's database.
class AccountDatabase {
public:
    struct Group {
        QString name;
        // The names its member list holds (its supplementary members).
        QStringList members;
        // The accounts that have it as their primary group, by uid.
        QList<uid_t> primaryUsers;
    };

    virtual ~AccountDatabase() = default;

    // The group `gid`, or nothing when the database has none by that id.
    virtual std::optional<Group> group(gid_t gid) const = 0;

    // The name of the account `uid`, or nothing when it has none.
    virtual std::optional<QString> userName(uid_t uid) const = 0;

    // Whether `gid` is the private group of the account `uid`: no account
    // but that one has it as its primary group, and its member list is
    // empty or names only that account. A group that no account uses at all
    // is not counted as anyone's, since nothing says whose it is.
    bool isPrivateGroupOf(gid_t gid, uid_t uid) const;

    // The database of this system (the group and password databases, local
    // files and whatever else the name service is set up to read). Safe to
    // use from any thread.
    static const AccountDatabase& system();
};
