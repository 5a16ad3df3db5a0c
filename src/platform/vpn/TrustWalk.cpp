#include "TrustWalk.h"

#include "LoaderWalk.h"
#include "VpnError.h"

#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

namespace vpn {

namespace {

// As many links as the kernel follows in one lookup: more means a loop.
constexpr int kMaxLinks = 40;
// As many interpreters as the kernel runs for one program: a script's
// interpreter may be a script in turn, four deep, and the last one it runs is
// no script.
constexpr int kMaxInterpreters = 5;
// How much of a program the kernel reads to find its "#!" line.
constexpr qsizetype kScriptHeadBytes = 256;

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

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What a program's first bytes tell of the interpreter the kernel runs for
// it.
struct ScriptHead {
    // Whether it begins with "#!".
    bool isScript = false;
    // The interpreter its "#!" line names; empty where the kernel would find
    // none or could not be sure of its whole name.
    QByteArray interpreter;
};

// Reads `head` (the program's first bytes, at most kScriptHeadBytes) as the
// kernel does: the line ends at its first newline; without one in the bytes
// read, it ends before the last of them, and only when the name ends (a
// blank or NUL follows it) within them, since otherwise it may be cut short.
// The name is the first word after "#!" and any blanks.
ScriptHead readScriptHead(QByteArray head)
{
    if (!head.startsWith("#!"))
        return {};
    head.append(QByteArray(kScriptHeadBytes - head.size(), '\0'));
    const char* const bytes = head.constData();
    const auto firstWhere = [&](qsizetype from, qsizetype last, auto matches) -> qsizetype {
        for (qsizetype at = from; at <= last; ++at) {
            if (matches(bytes[at]))
                return at;
        }
        return -1;
    };
    const auto nonBlank = [](char c) { return !isBlank(c); };
    const auto endOfName = [](char c) { return isBlank(c) || c == '\0'; };
    const qsizetype last = kScriptHeadBytes - 1;

    // Like the kernel, the search for the newline stops at the first NUL.
    qsizetype end = firstWhere(0, last, [](char c) { return c == '\n' || c == '\0'; });
    if (end < 0 || bytes[end] != '\n') {
        const qsizetype first = firstWhere(2, last, nonBlank);
        if (first < 0 || firstWhere(first, last, endOfName) < 0)
            return {true, {}};
        end = last;
    }
    while (isBlank(bytes[end - 1]))
        --end;
    const qsizetype name = firstWhere(2, end, nonBlank);
    if (name < 0 || name == end)
        return {true, {}};
    const qsizetype nameEnd = firstWhere(name, end - 1, endOfName);
    return {true, head.mid(name, (nameEnd < 0 ? end : nameEnd) - name)};
}

// What a refusal calls a file of `subject` beside the entry.
QString subjectName(TrustWalk::Subject subject)
{
    switch (subject) {
    case TrustWalk::Subject::entry:
        return QStringLiteral("the entry");
    case TrustWalk::Subject::program:
        return QStringLiteral("its program");
    case TrustWalk::Subject::interpreter:
        return QStringLiteral("its program's interpreter");
    case TrustWalk::Subject::loader:
        return QStringLiteral("its program's loader");
    case TrustWalk::Subject::libraryFolder:
        return QStringLiteral("its program's library folder");
    case TrustWalk::Subject::library:
        return QStringLiteral("its program's library");
    }
    Q_UNREACHABLE();
}

// What a refusal calls the path `path` of a file of `subject`. The entry
// and its program are known by their paths already; a file they lead to is
// named, as one program may lead to many.
QString pathName(TrustWalk::Subject subject, const QString& path)
{
    switch (subject) {
    case TrustWalk::Subject::entry:
        return QStringLiteral("its path");
    case TrustWalk::Subject::program:
        return QStringLiteral("its program's path");
    default:
        return QStringLiteral("the path of %1 %2").arg(subjectName(subject), path);
    }
}

} // namespace

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString pathFromRoot(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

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
    return *resolve(subject, path, Absence::refused);
}

std::optional<QString> TrustWalk::realPathIfThere(Subject subject, const QString& path)
{
    return resolve(subject, path, Absence::allowed);
}

QString TrustWalk::programPath(const QString& path)
{
    const QString program = realPath(Subject::program, path);
    Subject subject = Subject::program;
    QString runnable = program;
    for (int depth = 0;; ++depth) {
        const std::optional<QString> interpreter = interpreterOf(subject, runnable);
        if (!interpreter)
            return program;
        if (depth == kMaxInterpreters)
            refuse(subject, Role::self, runnable, QStringLiteral("leads through too many interpreters"));
        subject = Subject::interpreter;
        runnable = realPath(subject, *interpreter);
    }
}

void TrustWalk::refuse(Subject subject, const QString& path, const QString& problem) const
{
    refuse(subject, Role::self, path, problem);
}

void TrustWalk::refuseIfOthersMayAdd(Subject subject, const QString& path)
{
    const struct stat folder = *check(subject, Role::self, path, Absence::refused);
    if (const auto problem = writableByOthers(subject, Role::self, path, folder))
        refuse(subject, Role::self, path, *problem + QStringLiteral(", who may add names to it"));
}

std::unique_ptr<QFile> TrustWalk::openRegularFile(Subject subject, const QString& path) const
{
    // Not blocking: the node could be a pipe, which waits for a writer.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES)
        return nullptr;
    if (descriptor < 0)
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(file->errorString()));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    if (!S_ISREG(status.st_mode))
        refuse(subject, Role::self, path, QStringLiteral("is not a regular file"));
    return file;
}

ElfLinks TrustWalk::linksOf(Subject subject, const QString& path, QFile& file) const
{
    try {
        return readElfLinks(file);
    } catch (const MalformedElf& malformed) {
        refuse(subject, Role::self, path, QStringLiteral("cannot be read as an ELF file: %1").arg(malformed.reason()));
    }
}

// The walk of an absolute path, as realPath() and realPathIfThere() make it.
std::optional<QString> TrustWalk::resolve(Subject subject, const QString& path, Absence absence)
{
    if (!path.startsWith(QLatin1Char('/')))
        refuse(subject, Role::self, path, QStringLiteral("is not an absolute path"));
    m_walkedPath = path;
    QString current = QStringLiteral("/");
    bool currentIsFolder = S_ISDIR(check(subject, Role::folder, current, Absence::refused)->st_mode);
    QStringList pending = namesOf(path);
    int links = 0;
    while (!pending.isEmpty()) {
        // Only a folder has names under it: the kernel refuses anything
        // else with ENOTDIR, so a program named as "program/." is no path.
        if (!currentIsFolder && absence == Absence::allowed)
            return std::nullopt;
        if (!currentIsFolder)
            refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(ENOTDIR)));
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        // `current` holds no link, so its parent is a folder already checked.
        if (name == QLatin1String("..")) {
            current = parentPath(current);
            continue;
        }
        const QString next = childPath(current, name);
        const Role role = pending.isEmpty() ? Role::self : Role::folder;
        const std::optional<struct stat> status = check(subject, role, next, absence);
        if (!status) {
            // Others who may add names to the folder could add this one.
            const struct stat folder = *check(subject, Role::folder, current, Absence::refused);
            if (const auto problem = writableByOthers(subject, Role::folder, current, folder))
                refuse(subject, Role::folder, current,
                       QStringLiteral("does not hold %1, and %2").arg(name, *problem));
            return std::nullopt;
        }
        if (!S_ISLNK(status->st_mode)) {
            current = next;
            currentIsFolder = S_ISDIR(status->st_mode);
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
    QString node;
    switch (role) {
    case Role::self:
        node = subject == Subject::entry ? path : QStringLiteral("%1 %2").arg(subjectName(subject), path);
        break;
    case Role::folder:
        node = QStringLiteral("the folder %1 on %2").arg(path, pathName(subject, m_walkedPath));
        break;
    case Role::link:
        node = QStringLiteral("the link %1 on %2").arg(path, pathName(subject, m_walkedPath));
        break;
    }
    throwUnusableEntry(m_entryPath, node + QLatin1Char(' ') + problem);
}

// The node at `path` itself (a link is not followed), once it passed; nothing
// where it is not there, when the walk allows that.
std::optional<struct stat> TrustWalk::check(Subject subject, Role role, const QString& path, Absence absence)
{
    const auto known = m_passed.find(path);
    if (known != m_passed.end())
        return known->second;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        if (absence == Absence::allowed && (error == ENOENT || error == ENOTDIR || error == EACCES))
            return std::nullopt;
        refuse(subject, role, path, QStringLiteral("cannot be read (%1)").arg(errorText(error)));
    }
    if (S_ISLNK(status.st_mode))
        role = Role::link;
    if (const auto problem = openToOthers(subject, role, path, status))
        refuse(subject, role, path, *problem);
    m_passed.emplace(path, status);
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

// The absolute path of the interpreter the kernel runs for the runnable file
// at the real path `path`, or nothing when it is no script. A relative name is
// taken from "/", the folder the provider is started in. An ELF file's loader
// and the libraries that loader maps are walked here, and a "#!" line whose
// interpreter the kernel would not find or could not be sure of is refused.
std::optional<QString> TrustWalk::interpreterOf(Subject subject, const QString& path)
{
    std::unique_ptr<QFile> file;
    const std::optional<QByteArray> head = headOfRunnable(subject, path, file);
    if (!head)
        return std::nullopt;
    if (hasElfMagic(*head)) {
        const ElfLinks links = linksOf(subject, path, *file);
        // Without a loader the kernel runs the program by itself, and
        // nothing maps libraries for it.
        if (links.interpreter) {
            checkLoader(*links.interpreter);
            LoaderWalk(*this).walkLibraries(subject, path, links);
        }
        return std::nullopt;
    }
    const ScriptHead script = readScriptHead(*head);
    if (!script.isScript)
        refuse(subject, Role::self, path,
               QStringLiteral("begins neither with \"#!\" nor with the ELF magic, so the system would not run it"));
    if (script.interpreter.isEmpty())
        refuse(subject, Role::self, path,
               QStringLiteral("begins with a \"#!\" line whose interpreter the system would not run"));
    return pathFromRoot(QFile::decodeName(script.interpreter));
}

// The loader `name` that an ELF program's PT_INTERP names, which the kernel
// runs as it runs the program: it must pass as the program does and be an
// ELF file itself, since the kernel runs no script as a loader, nor a loader
// for the loader.
void TrustWalk::checkLoader(const QByteArray& name)
{
    const QString loader = realPath(Subject::loader, pathFromRoot(QFile::decodeName(name)));
    std::unique_ptr<QFile> file;
    const std::optional<QByteArray> head = headOfRunnable(Subject::loader, loader, file);
    if (head && !hasElfMagic(*head))
        refuse(Subject::loader, Role::self, loader,
               QStringLiteral("is not an ELF file, so the system would not run it"));
}

// The first bytes of the file at the real path `path` that the kernel is to
// run, with the file left open in `file`; nothing when it belongs to root and
// this user may run it but not read it. Refuses anything the kernel would not
// run: a file that is not regular or that this user may not execute.
std::optional<QByteArray> TrustWalk::headOfRunnable(Subject subject, const QString& path,
                                                    std::unique_ptr<QFile>& file) const
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0)
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    if (!S_ISREG(status.st_mode))
        refuse(subject, Role::self, path, QStringLiteral("is not a regular file"));
    if (::faccessat(AT_FDCWD, encoded.constData(), X_OK, AT_EACCESS) != 0)
        refuse(subject, Role::self, path, QStringLiteral("cannot be run by this user (%1)").arg(errorText(errno)));
    file = openRegularFile(subject, path);
    if (!file && status.st_uid == 0)
        return std::nullopt;
    if (!file)
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(errorText(EACCES)));
    const QByteArray head = file->read(kScriptHeadBytes);
    if (head.isEmpty() && file->error() != QFileDevice::NoError)
        refuse(subject, Role::self, path, QStringLiteral("cannot be read (%1)").arg(file->errorString()));
    return head;
}

// What lets someone other than this user or root change the node, or
// nothing. A link's own mode means nothing: who may change its folder, or
// its owner, can repoint it. A sticky folder keeps others from renaming or
// replacing what is in it, whoever may write it.
std::optional<QString> TrustWalk::openToOthers(Subject subject, Role role, const QString& path,
                                               const struct stat& status)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("belongs to another user (uid %1)").arg(status.st_uid);
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (S_ISLNK(status.st_mode) || sticky)
        return std::nullopt;
    return writableByOthers(subject, role, path, status);
}

// Whom besides this user and root the node's mode or access list lets write
// it, or nothing. Where the file system keeps access lists, the list decides
// who besides the owner may write, since the mode's group bits then show its
// mask rather than any one entry.
std::optional<QString> TrustWalk::writableByOthers(Subject subject, Role role, const QString& path,
                                                   const struct stat& status)
{
    const QString mode = QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if ((status.st_mode & S_IWOTH) != 0)
        return QStringLiteral("can be changed by other users (mode %1)").arg(mode);
    const std::optional<Writers> listed = writersByAccessList(subject, role, path, status);
    const bool groupWrites = listed ? listed->owningGroup : (status.st_mode & S_IWGRP) != 0;
    if (groupWrites) {
        if (const auto why = whyNotOwnGroup(status.st_gid))
            return QStringLiteral(
                       "can be changed by other users (mode %1, and its group %2 is not this user's own: %3)")
                .arg(mode, groupLabel(status.st_gid), *why);
    }
    if (!listed)
        return std::nullopt;
    // Root may write anything whatever the list says.
    for (const uid_t user : listed->users) {
        if (user != ::geteuid() && user != 0)
            return QStringLiteral("can be changed by other users (its access list lets the user %1 write)")
                .arg(userLabel(user));
    }
    for (const gid_t group : listed->groups) {
        if (const auto why = whyNotOwnGroup(group))
            return QStringLiteral("can be changed by other users (its access list lets the group %1 write, which is "
                                  "not this user's own: %2)")
                .arg(groupLabel(group), *why);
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

std::optional<QString> TrustWalk::whyNotOwnGroup(gid_t gid)
{
    const auto known = m_groupVerdicts.find(gid);
    if (known != m_groupVerdicts.end())
        return known->second;
    return m_groupVerdicts.emplace(gid, m_accounts.whyNotPrivateGroupOf(gid, ::geteuid())).first->second;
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
