#pragma once

#include "AccountDatabase.h"

#include <QString>

#include <map>
#include <optional>

#include <sys/stat.h>

namespace vpn {

// Throws the VpnError that says the provider entry at `path` cannot be used,
// and why.
[[noreturn]] void throwUnusableEntry(const QString& path, const QString& reason);

// Resolves paths the way the kernel does, one name at a time, and checks
// every node met on the way: each folder of the path as written, each
// symbolic link and the folders of the path it holds, and so the real path
// with every folder above it. Whoever can change any of them decides what
// the path names. A provider entry names the program that runs with the
// user's rights and is handed the store of tunnel keys, so the entry and
// that program must both be beyond other users' reach.
//
// A node passes when it belongs to this user or root and no one else can
// write it: not others, not a named user or group of its access list, not a
// group other than the user's own private one (AccountDatabase). A folder
// anyone may write to passes when it is sticky, as /tmp is: others can add
// names to it, but not rename or replace what belongs to us or root.
//
// Paths are joined as text: a name is a name, even one that begins with ":"
// (which Qt's file classes would take for a resource).
class TrustWalk {
public:
    // Whose path a walk is about, for the reason a refusal gives.
    enum class Subject { entry, program, interpreter };

    // `entryPath` is the entry every refusal names.
    TrustWalk(const AccountDatabase& accounts, const QString& entryPath);

    // The real path of the absolute `path`, once every node on the way to it
    // passed. The caller uses that real path from then on, so no link is
    // followed again later. Throws a VpnError naming the first node that did
    // not pass, or the path when the kernel would refuse it: it is relative,
    // a name follows something that is not a folder (a trailing "/", "." or
    // ".." after a file among them), or it goes through too many links.
    QString realPath(Subject subject, const QString& path);

    // The real path of the absolute program `path`, as realPath() gives it,
    // once the interpreters the kernel runs for it passed as well: a program
    // that begins with "#!" runs the interpreter its first line names, and
    // so on for as many levels as the kernel follows. Throws as realPath()
    // does, naming the interpreter that did not pass, or the script whose
    // "#!" line cannot be read for certain.
    QString programPath(const QString& path);

private:
    // What a node met on the walk is to its subject.
    enum class Role { self, folder, link };
    struct Writers;

    [[noreturn]] void refuse(Subject subject, Role role, const QString& path, const QString& problem) const;
    struct stat check(Subject subject, Role role, const QString& path);
    QString readLink(Subject subject, const QString& path) const;
    std::optional<QString> interpreterOf(Subject subject, const QString& program) const;
    std::optional<QString> openToOthers(Subject subject, Role role, const QString& path, const struct stat& status);
    std::optional<Writers> writersByAccessList(Subject subject, Role role, const QString& path,
                                               const struct stat& status) const;
    std::optional<QString> whyNotOwnGroup(gid_t gid);
    QString userLabel(uid_t uid) const;
    QString groupLabel(gid_t gid) const;

    const AccountDatabase& m_accounts;
    QString m_entryPath;
    // Why each group met so far is not the user's own (nothing when it is),
    // asked once per walk.
    std::map<gid_t, std::optional<QString>> m_groupVerdicts;
};

} // namespace vpn
