#pragma once

#include "AccountDatabase.h"
#include "ElfLinks.h"

#include <QFile>
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace vpn {

// Throws the VpnError that says the provider entry at `path` cannot be used,
// and why.
[[noreturn]] void throwUnusableEntry(const QString& path, const QString& reason);

// Paths are joined as text: a name is a name, even one that begins with ":"
// (which Qt's file classes would take for a resource).

// `name` under the absolute folder `folder`.
QString childPath(const QString& folder, const QString& name);
// The folder that holds the absolute `path`; "/" for "/" itself.
QString parentPath(const QString& path);
// `path` as the provider, started in "/", finds it.
QString pathFromRoot(const QString& path);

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
// names to it, but not rename or replace what belongs to us or root. Where a
// walk looks for a name such a folder does not hold, it does not pass.
class TrustWalk {
public:
    // Whose path a walk is about, for the reason a refusal gives: the entry,
    // its program, or what the kernel and the loader run with the program.
    enum class Subject { entry, program, interpreter, loader, libraryFolder, library };

    // `entryPath` is the entry every refusal names.
    TrustWalk(const AccountDatabase& accounts, const QString& entryPath);

    // The real path of the absolute `path`, once every node on the way to it
    // passed. The caller uses that real path from then on, so no link is
    // followed again later. Throws a VpnError naming the first node that did
    // not pass, or the path when the kernel would refuse it: it is relative,
    // a name follows something that is not a folder (a trailing "/", "." or
    // ".." after a file among them), or it goes through too many links.
    QString realPath(Subject subject, const QString& path);

    // As realPath(), but nothing where the path leads nowhere: a name on the
    // way is missing, follows something that is not a folder, or is in a
    // folder this user may not search. Every node before it passed, so only
    // this user or root could put something there later, or let this user
    // reach it; a missing name in a folder others may add names to (a sticky
    // one) is refused.
    std::optional<QString> realPathIfThere(Subject subject, const QString& path);

    // The real path of the absolute program `path`, as realPath() gives it,
    // once what the kernel runs for it passed as well, as the kernel runs it.
    // The program must be a regular file this user may execute that begins
    // with "#!" or is an ELF file. A script runs the interpreter its "#!"
    // line names, and so on for as many levels as the kernel follows; each
    // interpreter passes as the program does. An ELF program runs with the
    // loader its PT_INTERP names, which passes as well, and the loader maps
    // the libraries it needs, which LoaderWalk walks. A program owned by
    // root that this user may execute but not read passes, as root chose its
    // bytes; what it runs with cannot be seen. Throws as realPath() does,
    // naming the file that did not pass and why.
    QString programPath(const QString& path);

    // Throws the VpnError that refuses the entry since the file at `path`,
    // `subject` to it, has `problem`.
    [[noreturn]] void refuse(Subject subject, const QString& path, const QString& problem) const;

    // Refuses the real folder `path`, which passed, when others may add
    // names to it, as they may to a sticky one they may write: a walk that
    // takes whatever it holds cannot know what they will put there.
    void refuseIfOthersMayAdd(Subject subject, const QString& path);

    // The regular file at the real path `path` open for reading, or nothing
    // when this user may not read it. Refuses anything else that keeps it
    // from being read, and what is not a regular file.
    std::unique_ptr<QFile> openRegularFile(Subject subject, const QString& path) const;

    // The links of the ELF file open in `file`, found at the real path
    // `path`; refuses one that cannot be read for certain.
    ElfLinks linksOf(Subject subject, const QString& path, QFile& file) const;

private:
    // What a node met on the walk is to its subject.
    enum class Role { self, folder, link };
    // Whether a walk refuses a path that leads nowhere.
    enum class Absence { refused, allowed };
    struct Writers;

    [[noreturn]] void refuse(Subject subject, Role role, const QString& path, const QString& problem) const;
    std::optional<QString> resolve(Subject subject, const QString& path, Absence absence);
    std::optional<struct stat> check(Subject subject, Role role, const QString& path, Absence absence);
    QString readLink(Subject subject, const QString& path) const;
    std::optional<QString> interpreterOf(Subject subject, const QString& program);
    void checkLoader(const QByteArray& name);
    std::optional<QByteArray> headOfRunnable(Subject subject, const QString& path, std::unique_ptr<QFile>& file) const;
    std::optional<QString> openToOthers(Subject subject, Role role, const QString& path, const struct stat& status);
    std::optional<QString> writableByOthers(Subject subject, Role role, const QString& path, const struct stat& status);
    std::optional<Writers> writersByAccessList(Subject subject, Role role, const QString& path,
                                               const struct stat& status) const;
    std::optional<QString> whyNotOwnGroup(gid_t gid);
    QString userLabel(uid_t uid) const;
    QString groupLabel(gid_t gid) const;

    const AccountDatabase& m_accounts;
    QString m_entryPath;
    // The path resolve() walks last, which a refusal of a folder or link on
    // the way names.
    QString m_walkedPath;
    // Why each group met so far is not the user's own (nothing when it is),
    // asked once per walk.
    std::map<gid_t, std::optional<QString>> m_groupVerdicts;
    // The nodes that passed so far, by path, with what lstat told of them:
    // the paths of a program, its loader and its libraries share most of
    // their folders.
    std::map<QString, struct stat> m_passed;
};

} // namespace vpn
