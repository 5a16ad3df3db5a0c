#include "ProviderRegistry.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vpn;

namespace {

const QString kBundle = QStringLiteral("test.kelo.provider");
const QString kProviders = QStringLiteral("/kelo-vpn/providers");

// Accounts and groups a test describes: this user's record names "me" with
// the process's group as its primary one, and whatever group is asked for,
// the name service gives the entry and the listings hold the entries and
// primary users the test gives.
class DescribedAccounts final : public AccountDatabase {
public:
    std::optional<Account> me = Account{QStringLiteral("me"), ::getegid()};
    std::optional<GroupEntry> entry = GroupEntry{QStringLiteral("me"), {}};
    std::optional<QList<GroupEntry>> listed = QList<GroupEntry>{};
    std::optional<QList<uid_t>> primary = QList<uid_t>{};

    std::optional<Account> account(uid_t uid) const override
    {
        return uid == ::geteuid() ? me : std::nullopt;
    }
    std::optional<GroupEntry> groupEntry(gid_t) const override { return entry; }
    std::optional<QList<GroupEntry>> listedGroupEntries(gid_t) const override { return listed; }
    std::optional<QList<uid_t>> listedPrimaryUsers(gid_t) const override { return primary; }
};

// Accounts by what a row calls them. By default the group is "staff",
// shared with "other", who is in its member list.
DescribedAccounts accountsWith(const QString& group)
{
    using Entry = AccountDatabase::GroupEntry;
    const uid_t me = ::geteuid();
    const uid_t other = me + 4242;
    const QString myName = QStringLiteral("me");
    const Entry privateEntry{myName, {}};
    DescribedAccounts accounts;
    accounts.entry = Entry{QStringLiteral("staff"), {myName, QStringLiteral("other")}};
    accounts.listed = QList<Entry>{*accounts.entry};
    accounts.primary = QList<uid_t>{me};
    if (group == QLatin1String("private")) {
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{privateEntry};
    } else if (group == QLatin1String("listing only the user")) {
        accounts.entry = Entry{myName, {myName}};
        accounts.listed = QList<Entry>{*accounts.entry};
        accounts.primary = QList<uid_t>{};
    } else if (group == QLatin1String("unlisted private")) {
        // A directory service that answers lookups but lists no one.
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{};
        accounts.primary = QList<uid_t>{};
    } else if (group == QLatin1String("unlisted with another member")) {
        accounts.entry = Entry{myName, {myName, QStringLiteral("other")}};
        accounts.listed = QList<Entry>{};
        accounts.primary = QList<uid_t>{};
    } else if (group == QLatin1String("unlisted team")) {
        // A domain's shared primary group, whose entry names no member.
        accounts.entry = Entry{QStringLiteral("team"), {}};
        accounts.listed = QList<Entry>{};
        accounts.primary = QList<uid_t>{};
    } else if (group == QLatin1String("another's primary")) {
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{privateEntry};
        accounts.primary = QList<uid_t>{me, other};
    } else if (group == QLatin1String("second entry with another member")) {
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{privateEntry, {QStringLiteral("alias"), {QStringLiteral("other")}}};
    } else if (group == QLatin1String("no account record")) {
        accounts.me = std::nullopt;
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{};
        accounts.primary = QList<uid_t>{};
    } else if (group == QLatin1String("no group entry")) {
        accounts.entry = std::nullopt;
        accounts.listed = QList<Entry>{};
    } else if (group == QLatin1String("unreadable listing")) {
        accounts.entry = privateEntry;
        accounts.listed = QList<Entry>{privateEntry};
        accounts.primary = std::nullopt;
    }
    return accounts;
}

// A name service a test stands up through the C library's calls: this user
// is "me" with a private group of the process's id, and the group listing
// holds, before that group, the group "everyone" of 150,000 members (1.2 MB
// of names), as a large site's staff group has. An entry is written into the
// caller's buffer as the C library writes it, and one that does not fit
// answers ERANGE and stays next.
namespace standin {

struct Group {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
};

std::vector<Group> listedGroups;
size_t nextGroupAt = 0;
bool userRead = false;

// Copies `texts` into `buffer` after a table of `pointers` aligned pointer
// slots; nothing when it is too small.
std::optional<std::pair<char**, std::vector<char*>>> layOut(char* buffer, size_t size, size_t pointers,
                                                           const std::vector<std::string>& texts)
{
    const size_t pad = (alignof(char*) - reinterpret_cast<uintptr_t>(buffer) % alignof(char*)) % alignof(char*);
    size_t needed = pad + pointers * sizeof(char*);
    for (const std::string& text : texts)
        needed += text.size() + 1;
    if (size < needed)
        return std::nullopt;
    char** table = reinterpret_cast<char**>(buffer + pad);
    char* at = buffer + pad + pointers * sizeof(char*);
    std::vector<char*> copies;
    for (const std::string& text : texts) {
        copies.push_back(static_cast<char*>(std::memcpy(at, text.c_str(), text.size() + 1)));
        at += text.size() + 1;
    }
    return std::pair(table, copies);
}

int fillGroup(const Group& source, group* entry, char* buffer, size_t size, group** result)
{
    *result = nullptr;
    std::vector<std::string> texts{source.name, "x"};
    texts.insert(texts.end(), source.members.begin(), source.members.end());
    const auto laid = layOut(buffer, size, source.members.size() + 1, texts);
    if (!laid)
        return ERANGE;
    const auto& [table, copies] = *laid;
    entry->gr_name = copies[0];
    entry->gr_passwd = copies[1];
    entry->gr_gid = source.gid;
    std::copy(copies.begin() + 2, copies.end(), table);
    table[source.members.size()] = nullptr;
    entry->gr_mem = table;
    *result = entry;
    return 0;
}

int fillMe(passwd* entry, char* buffer, size_t size, passwd** result)
{
    *result = nullptr;
    const auto laid = layOut(buffer, size, 0, {"me", "x", "", "/home/me", "/bin/sh"});
    if (!laid)
        return ERANGE;
    const std::vector<char*>& texts = laid->second;
    *entry = passwd{texts[0], texts[1], ::geteuid(), ::getegid(), texts[2], texts[3], texts[4]};
    *result = entry;
    return 0;
}

void rewindGroups()
{
    nextGroupAt = 0;
}

int nextGroup(group* entry, char* buffer, size_t size, group** result)
{
    if (nextGroupAt >= listedGroups.size()) {
        *result = nullptr;
        return ENOENT;
    }
    const int outcome = fillGroup(listedGroups[nextGroupAt], entry, buffer, size, result);
    if (outcome == 0)
        ++nextGroupAt;
    return outcome;
}

int groupById(gid_t gid, group* entry, char* buffer, size_t size, group** result)
{
    *result = nullptr;
    for (const Group& listed : listedGroups) {
        if (listed.gid == gid)
            return fillGroup(listed, entry, buffer, size, result);
    }
    return 0;
}

void rewindUsers()
{
    userRead = false;
}

int nextUser(passwd* entry, char* buffer, size_t size, passwd** result)
{
    if (userRead) {
        *result = nullptr;
        return ENOENT;
    }
    const int outcome = fillMe(entry, buffer, size, result);
    userRead = outcome == 0;
    return outcome;
}

int userById(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** result)
{
    *result = nullptr;
    return uid == ::geteuid() ? fillMe(entry, buffer, size, result) : 0;
}

void done() {}

// The name service described above.
NameServiceCalls withEveryoneListedFirst()
{
    Group everyone{"everyone", ::getegid() + 4242, {}};
    for (int member = 0; member < 150'000; ++member)
        everyone.members.push_back("m" + std::to_string(1'000'000 + member));
    listedGroups = {std::move(everyone), Group{"me", ::getegid(), {}}};
    return NameServiceCalls{userById, groupById, rewindUsers, nextUser, done, rewindGroups, nextGroup, done};
}

} // namespace standin

// A group this process may give a file, other than the one it runs in: any
// for root, else one of its supplementary groups.
std::optional<gid_t> anotherGroupToGive()
{
    if (::geteuid() == 0)
        return ::getegid() + 4242;
    std::vector<gid_t> groups(size_t(::getgroups(0, nullptr)));
    groups.resize(size_t(std::max(0, ::getgroups(int(groups.size()), groups.data()))));
    for (const gid_t group : groups) {
        if (group != ::getegid())
            return group;
    }
    return std::nullopt;
}

// The description of the VpnError that find() throws, if it throws one.
std::optional<QString> refusal(const AccountDatabase& accounts = AccountDatabase::system())
{
    try {
        ProviderRegistry::find(kBundle, accounts);
    } catch (const VpnError& error) {
        return error.description();
    }
    return std::nullopt;
}

// The program find() gives, "none" when there is no entry, or why the
// entry was refused: a refusal fails a comparison with its reason shown
// instead of ending the test program.
QString found(const AccountDatabase& accounts = AccountDatabase::system())
{
    try {
        const auto entry = ProviderRegistry::find(kBundle, accounts);
        return entry ? entry->executable : QStringLiteral("none");
    } catch (const VpnError& error) {
        return QStringLiteral("refused: ") + error.description();
    }
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

void addMode(const QString& path, mode_t bits)
{
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), (status.st_mode & 07777) | bits), 0);
}

} // namespace

class ProviderRegistryTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Makes the folders of `relative` missing under the test's directory,
    // each mode 0755 whatever the umask: the tests set the bits they mean.
    QString folder(const QString& relative) const
    {
        QString made = m_dir.path();
        for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            made += QLatin1Char('/') + name;
            if (QDir().mkdir(made))
                ::chmod(QFile::encodeName(made).constData(), 0755);
        }
        return made;
    }

    // A program an entry can name: ours, mode 0755.
    QString program(const QString& name, const QString& in = QStringLiteral("bin")) const
    {
        const QString file = folder(in) + QLatin1Char('/') + name;
        QFile program(file);
        if (program.open(QIODevice::WriteOnly))
            program.write("#!/bin/sh\n");
        program.close();
        ::chmod(QFile::encodeName(file).constData(), 0755);
        return file;
    }

    // Writes an entry into "<dataDirectory>/kelo-vpn/providers", mode 0644.
    QString writeEntry(const QString& dataDirectory, const QByteArray& content) const
    {
        const QString directory = folder(QDir(m_dir.path()).relativeFilePath(dataDirectory) + kProviders);
        const QString file = directory + QLatin1Char('/') + kBundle + QStringLiteral(".json");
        QFile entry(file);
        if (entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
            entry.write(content);
        entry.close();
        ::chmod(QFile::encodeName(directory).constData(), 0755);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        return file;
    }

    QByteArray entryNaming(const QString& executable) const
    {
        return QByteArrayLiteral("{\"executable\": \"") + executable.toUtf8() + "\"}";
    }

    void setDataDirectories(const QString& home, const QString& dirs)
    {
        qputenv("XDG_DATA_HOME", home.toLocal8Bit());
        qputenv("XDG_DATA_DIRS", dirs.toLocal8Bit());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here may reach the user's real registry or a system one.
        QVERIFY(m_dir.isValid());
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
    }

    void init() { setDataDirectories(path(QStringLiteral("data")), path(QStringLiteral("share-a"))); }

    void cleanup()
    {
        for (const char* name : {"home", "data", "share-a", "share-b", "bin", "links", "relay"}) {
            const QString directory = path(QLatin1String(name));
            ::chmod(QFile::encodeName(directory).constData(), 0755);
            QDir(directory).removeRecursively();
        }
    }

    // Only absolute directories count: a relative $XDG_DATA_HOME gives way
    // to ~/.local/share and relative $XDG_DATA_DIRS entries are dropped.
    void searchPathHasAbsoluteDirectoriesOnly_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QStringList>("expected");
        const QString home = path(QStringLiteral("home/.local/share"));
        const QString data = path(QStringLiteral("data"));
        QTest::newRow("absolute") << data << "/opt/a:/opt/b" << QStringList{data, "/opt/a", "/opt/b"};
        QTest::newRow("relative data home") << "data" << "/opt/a" << QStringList{home, "/opt/a"};
        QTest::newRow("dot data home") << "./data" << "/opt/a" << QStringList{home, "/opt/a"};
        QTest::newRow("unset data home") << "" << "/opt/a" << QStringList{home, "/opt/a"};
        QTest::newRow("relative data dirs") << data << "share:/opt/a:./x::../y:/opt/b/"
                                            << QStringList{data, "/opt/a", "/opt/b"};
        QTest::newRow("only relative data dirs") << data << "share" << QStringList{data};
        QTest::newRow("unset data dirs") << data << "" << QStringList{data, "/usr/local/share", "/usr/share"};
    }
    void searchPathHasAbsoluteDirectoriesOnly()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, dataDirs);
        QFETCH(QStringList, expected);
        setDataDirectories(dataHome, dataDirs);
        for (QString& directory : expected)
            directory += kProviders;
        QCOMPARE(paths::providerRegistrySearchPath(), expected);
        QCOMPARE(paths::providerRegistryDirectory(), std::optional(expected.first()));
    }

    // Started from a folder that holds "data/kelo-vpn/providers", the app
    // with relative data directories finds no provider there, and writes
    // none there either.
    void startingFolderCannotSupplyAProvider()
    {
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        QVERIFY(QDir::setCurrent(m_dir.path()));
        writeEntry(path(QStringLiteral("data")), entryNaming(program(QStringLiteral("planted"))));
        writeEntry(path(QStringLiteral("share-a")), entryNaming(program(QStringLiteral("planted"))));
        setDataDirectories(QStringLiteral("data"), QStringLiteral("share-a"));

        QCOMPARE(found(), QStringLiteral("none"));
        ProviderRegistry::install(kBundle, ProviderEntry{program(QStringLiteral("own")), std::nullopt, 1.0});
        QVERIFY(QFile::exists(path(QStringLiteral("home/.local/share")) + kProviders + QLatin1Char('/') + kBundle
                              + QStringLiteral(".json")));
    }

    // An app installed under a prefix registers its provider in
    // "<prefix>/share"; the user's own entry still comes first, and a broken
    // one is reported rather than passed over.
    void registryLooksInTheUsersThenTheSystemDataDirectories()
    {
        setDataDirectories(path(QStringLiteral("data")),
                           path(QStringLiteral("share-a")) + QLatin1Char(':') + path(QStringLiteral("share-b")));
        const QString a = program(QStringLiteral("a"));
        const QString b = program(QStringLiteral("b"));
        const QString own = program(QStringLiteral("own"));

        QCOMPARE(found(), QStringLiteral("none"));
        writeEntry(path(QStringLiteral("share-b")), entryNaming(b));
        QCOMPARE(found(), b);
        writeEntry(path(QStringLiteral("share-a")), entryNaming(a));
        QCOMPARE(found(), a);

        ProviderRegistry::install(kBundle, ProviderEntry{own, std::nullopt, 1.0});
        QCOMPARE(found(), own);
        writeEntry(path(QStringLiteral("data")), "{\"executable\": 3}");
        QVERIFY_THROWS_EXCEPTION(VpnError, ProviderRegistry::find(kBundle));
        ProviderRegistry::uninstall(kBundle);
        QCOMPARE(found(), a);
    }

    // The entry decides which program runs with the user's rights: an
    // entry, program or folder on the path to either that another user
    // could change is refused, with the path named, and no later entry is
    // used instead. Write access for a group is another user's only when
    // someone else is in the group: the user's own private group (as each
    // user has where the umask is 002) passes. A sticky folder open to all,
    // as /tmp is, lets others add names but not replace ours, so it passes.
    void entryOthersCouldChangeIsRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<int>("modeBits");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("reason");
        const QString changeable = QStringLiteral("can be changed by other users");
        const QString foreign = QStringLiteral("belongs to another user");
        const int groupWrite = S_IWGRP;
        QTest::newRow("group-writable entry") << "entry" << false << groupWrite << "" << changeable;
        QTest::newRow("world-writable entry") << "entry" << false << int(S_IWOTH) << "" << changeable;
        QTest::newRow("group-writable folder") << "folder" << false << groupWrite << "" << changeable;
        QTest::newRow("world-writable folder above the folder") << "folder above" << false << int(S_IWOTH) << ""
                                                                << changeable;
        QTest::newRow("group-writable data directory") << "data" << false << groupWrite << "" << changeable;
        QTest::newRow("group-writable program") << "program" << false << groupWrite << "" << changeable;
        QTest::newRow("world-writable program") << "program" << false << int(S_IWOTH) << "" << changeable;
        QTest::newRow("world-writable program folder") << "program folder" << false << int(S_IWOTH) << ""
                                                       << changeable;
        QTest::newRow("entry of another user") << "entry" << true << 0 << "" << foreign;
        QTest::newRow("folder of another user") << "folder" << true << 0 << "" << foreign;
        QTest::newRow("folder above of another user") << "folder above" << true << 0 << "" << foreign;
        QTest::newRow("program of another user") << "program" << true << 0 << "" << foreign;
        QTest::newRow("program folder of another user") << "program folder" << true << 0 << "" << foreign;
        QTest::newRow("missing program") << "missing" << false << 0 << "" << "cannot be read";
        const int openSticky = S_IWGRP | S_IWOTH | S_ISVTX;
        QTest::newRow("sticky folder open to all") << "folder" << false << openSticky << "" << QString();
        QTest::newRow("sticky folder above open to all") << "folder above" << false << openSticky << "" << QString();
        QTest::newRow("sticky program folder open to all") << "program folder" << false << openSticky << ""
                                                           << QString();

        const int folderMode = S_IWGRP;
        QTest::newRow("private group's folder") << "folder" << false << folderMode << "private" << QString();
        QTest::newRow("private group's data directory") << "data" << false << folderMode << "private" << QString();
        QTest::newRow("private group's entry") << "entry" << false << folderMode << "private" << QString();
        QTest::newRow("private group's program") << "program" << false << folderMode << "private" << QString();
        QTest::newRow("program folder of a group listing only the user")
            << "program folder" << false << folderMode << "listing only the user" << QString();
        QTest::newRow("folder of a private group no listing holds")
            << "folder" << false << folderMode << "unlisted private" << QString();
        QTest::newRow("folder of a group with another member") << "folder" << false << folderMode
                                                               << "with another member" << changeable;
        QTest::newRow("folder of a primary group whose entry alone lists another member")
            << "folder" << false << folderMode << "unlisted with another member"
            << "its entry lists another member, other";
        QTest::newRow("folder of a shared primary group that lists no one")
            << "folder" << false << folderMode << "unlisted team" << "its name is not this user's name, me";
        QTest::newRow("program folder of another account's primary group")
            << "program folder" << false << folderMode << "another's primary"
            << QStringLiteral("another account (uid %1) has it as its primary group").arg(::geteuid() + 4242);
        QTest::newRow("folder of a group whose second entry has another member")
            << "folder" << false << folderMode << "second entry with another member"
            << "its entry alias lists another member, other";
        QTest::newRow("folder of a group the listing cannot be read for")
            << "folder" << false << folderMode << "unreadable listing" << "the account listing cannot be read";
        QTest::newRow("folder of a user with no account record")
            << "folder" << false << folderMode << "no account record" << "has no account record";
        QTest::newRow("folder of a group with no entry") << "folder" << false << folderMode << "no group entry"
                                                         << "it has no group entry";
        QTest::newRow("world-writable folder of a private group") << "folder" << false << int(S_IWGRP | S_IWOTH)
                                                                  << "private" << changeable;
    }
    void entryOthersCouldChangeIsRefused()
    {
        QFETCH(QString, target);
        QFETCH(bool, foreignOwner);
        QFETCH(int, modeBits);
        QFETCH(QString, group);
        QFETCH(QString, reason);
        const DescribedAccounts accounts = accountsWith(group);
        const QString executable = program(QStringLiteral("provider"));
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        writeEntry(path(QStringLiteral("share-a")), entryNaming(program(QStringLiteral("system"))));
        QCOMPARE(found(accounts), executable);

        const QString entryFolder = QFileInfo(entry).absolutePath();
        const QMap<QString, QString> targets{{QStringLiteral("entry"), entry},
                                             {QStringLiteral("folder"), entryFolder},
                                             {QStringLiteral("folder above"), QFileInfo(entryFolder).absolutePath()},
                                             {QStringLiteral("data"), path(QStringLiteral("data"))},
                                             {QStringLiteral("program"), executable},
                                             {QStringLiteral("missing"), executable},
                                             {QStringLiteral("program folder"), QFileInfo(executable).absolutePath()}};
        const QString changed = targets.value(target);
        QVERIFY(!changed.isEmpty());
        if (target == QLatin1String("missing"))
            QVERIFY(QFile::remove(executable));
        if (modeBits != 0)
            addMode(changed, mode_t(modeBits));
        if (foreignOwner) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(changed).constData(), 65534, 65534), 0);
        }

        const std::optional<QString> description = refusal(accounts);
        if (reason.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            QCOMPARE(found(accounts), executable);
            return;
        }
        QVERIFY(description);
        QVERIFY2(description->contains(entry) && description->contains(changed) && description->contains(reason),
                 qPrintable(*description));
    }

    // A program named through symbolic links is found where they lead, and
    // that real path is what a launch starts, so no link is followed again
    // later. Each link on the way counts as much as the program: a link in
    // a folder others can change, or one that leads through such a folder
    // (its target's, or another link's), is refused, naming that folder.
    void linksOnTheWayAreChecked_data()
    {
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<int>("modeBits");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("refusedAt");
        const int open = S_IWOTH;
        const int openSticky = S_IWGRP | S_IWOTH | S_ISVTX;
        QTest::newRow("link") << "bin" << "" << 0 << "" << "";
        QTest::newRow("link in an open folder") << "bin" << "links" << open << "" << "links";
        QTest::newRow("link in a shared group's folder") << "bin" << "links" << int(S_IWGRP) << "" << "links";
        QTest::newRow("link in a private group's folder") << "bin" << "links" << int(S_IWGRP) << "private" << "";
        QTest::newRow("link in a sticky open folder") << "bin" << "links" << openSticky << "" << "";
        QTest::newRow("link to a link in an open folder") << "relay" << "relay" << open << "" << "relay";
        QTest::newRow("relative link to a link in an open folder") << "../relay" << "relay" << open << "" << "relay";
        QTest::newRow("link whose target is in an open folder") << "bin" << "bin" << open << "" << "bin";
        QTest::newRow("link whose target is in a shared group's folder") << "relay" << "bin" << int(S_IWGRP) << ""
                                                                         << "bin";
        QTest::newRow("link loop") << "self" << "" << 0 << "" << "links/provider";
    }
    void linksOnTheWayAreChecked()
    {
        QFETCH(QString, linkTarget);
        QFETCH(QString, changed);
        QFETCH(int, modeBits);
        QFETCH(QString, group);
        QFETCH(QString, refusedAt);
        const DescribedAccounts accounts = accountsWith(group);
        const QString executable = program(QStringLiteral("provider"));
        const QString link = folder(QStringLiteral("links")) + QStringLiteral("/provider");
        const QString relay = folder(QStringLiteral("relay")) + QStringLiteral("/provider");
        QVERIFY(QFile::link(executable, relay));
        const QMap<QString, QString> targets{{QStringLiteral("bin"), executable},
                                             {QStringLiteral("relay"), relay},
                                             {QStringLiteral("../relay"), QStringLiteral("../relay/provider")},
                                             {QStringLiteral("self"), link}};
        QVERIFY(targets.contains(linkTarget));
        QCOMPARE(::symlink(QFile::encodeName(targets.value(linkTarget)).constData(), QFile::encodeName(link).constData()),
                 0);
        writeEntry(path(QStringLiteral("data")), entryNaming(link));
        if (!changed.isEmpty())
            addMode(path(changed), mode_t(modeBits));

        const std::optional<QString> description = refusal(accounts);
        if (refusedAt.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            QCOMPARE(found(accounts), executable);
            return;
        }
        QVERIFY(description);
        QVERIFY2(description->contains(path(refusedAt) + QLatin1Char(' ')), qPrintable(*description));
    }

    // A link that belongs to another user can be repointed by its owner,
    // even in a sticky folder where no one else can replace it.
    void linkOfAnotherUserIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        const QString executable = program(QStringLiteral("provider"));
        const QString link = folder(QStringLiteral("links")) + QStringLiteral("/provider");
        QVERIFY(QFile::link(executable, link));
        addMode(path(QStringLiteral("links")), S_IWGRP | S_IWOTH | S_ISVTX);
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        writeEntry(path(QStringLiteral("data")), entryNaming(link));
        const std::optional<QString> description = refusal();
        QVERIFY(description);
        QVERIFY2(description->contains(link + QStringLiteral(" on its program's path belongs to another user")),
                 qPrintable(*description));
    }

    // The system's database, read through the name service, knows this
    // user's record, its primary group's entry, and this user as an account
    // of that group, as `id` does.
    void systemDatabaseKnowsThisUser()
    {
        const passwd* user = ::getpwuid(::geteuid());
        if (!user)
            QSKIP("this user has no entry in the account database");
        const AccountDatabase& accounts = AccountDatabase::system();
        const auto record = accounts.account(user->pw_uid);
        QVERIFY(record);
        QCOMPARE(record->name, QString::fromLocal8Bit(user->pw_name));
        QCOMPARE(record->primaryGroup, user->pw_gid);
        const auto primary = accounts.listedPrimaryUsers(user->pw_gid);
        QVERIFY(primary && primary->contains(user->pw_uid));
        const group* own = ::getgrgid(user->pw_gid);
        const auto entries = accounts.listedGroupEntries(user->pw_gid);
        QVERIFY(entries);
        QCOMPARE(!entries->isEmpty(), own != nullptr);
        QCOMPARE(accounts.groupEntry(user->pw_gid).has_value(), own != nullptr);
        if (own) {
            QCOMPARE(entries->first().name, QString::fromLocal8Bit(own->gr_name));
            QCOMPARE(accounts.groupName(user->pw_gid), std::optional(QString::fromLocal8Bit(own->gr_name)));
        }
    }

    // A connect checks its provider twice; each answer behind both checks,
    // the listings above all, is asked for once.
    void rememberedAccountsAskOnce()
    {
        struct CountingAccounts final : public AccountDatabase {
            mutable QMap<QString, int> asked;
            std::optional<Account> account(uid_t) const override
            {
                ++asked[QStringLiteral("account")];
                return Account{QStringLiteral("me"), ::getegid()};
            }
            std::optional<GroupEntry> groupEntry(gid_t) const override
            {
                ++asked[QStringLiteral("group entry")];
                return GroupEntry{QStringLiteral("me"), {}};
            }
            std::optional<QList<GroupEntry>> listedGroupEntries(gid_t) const override
            {
                ++asked[QStringLiteral("group listing")];
                return QList<GroupEntry>{};
            }
            std::optional<QList<uid_t>> listedPrimaryUsers(gid_t) const override
            {
                ++asked[QStringLiteral("account listing")];
                return QList<uid_t>{::geteuid()};
            }
        } source;
        const QString executable = program(QStringLiteral("provider"));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        addMode(path(QStringLiteral("data")), S_IWGRP);
        addMode(path(QStringLiteral("bin")), S_IWGRP);

        const RememberedAccounts accounts(source);
        QCOMPARE(found(accounts), executable);
        QCOMPARE(found(accounts), executable);
        const QMap<QString, int> once{{QStringLiteral("account"), 1},
                                      {QStringLiteral("group entry"), 1},
                                      {QStringLiteral("group listing"), 1},
                                      {QStringLiteral("account listing"), 1}};
        QCOMPARE(source.asked, once);
    }

    // A folder or file whose access list lets another user or a group other
    // than the user's own write it is refused, though its mode shows only
    // the list's mask; entries that only read, or that the mask holds back,
    // pass. Only the list in force counts: a folder's default list shapes
    // what is made in it later, and that is walked when it is there.
    void accessListsAreHeeded_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("reason");
        const uid_t other = ::geteuid() + 4242;
        const QString user = QStringLiteral("u:%1:").arg(other);
        const QString group = QStringLiteral("g:%1:").arg(::getegid() + 4242);
        const QString lets = QStringLiteral("its access list lets the ");
        QTest::newRow("named user writes a folder") << "data" << "u::rwx," + user + "rwx,g::r-x,m::rwx,o::r-x" << "private"
                                                   << lets + "user uid " + QString::number(other) + " write";
        QTest::newRow("named user reads a folder") << "data" << "u::rwx," + user + "r-x,g::r-x,m::r-x,o::r-x" << ""
                                                  << QString();
        QTest::newRow("named user's write held back by the mask")
            << "data" << "u::rwx," + user + "rwx,g::r-x,m::r-x,o::r-x" << "" << QString();
        QTest::newRow("named group writes a folder") << "data" << "u::rwx,g::r-x," + group + "rwx,m::rwx,o::r-x"
                                                     << "private"
                                                     << lets + "group me (gid " + QString::number(::getegid() + 4242)
                + ") write, which is not this user's own";
        QTest::newRow("named user writes the program") << "program" << "u::rwx," + user + "rwx,g::r-x,m::rwx,o::r-x"
                                                       << "private" << lets + "user";
        QTest::newRow("shared owning group reads, the mask writes")
            << "data" << "u::rwx,u:" + QString::number(::geteuid()) + ":rwx,g::r-x,m::rwx,o::r-x" << "" << QString();
        QTest::newRow("shared owning group writes behind a read-only mask")
            << "data" << "u::rwx,g::rwx,m::r-x,o::r-x" << "" << QString();
        QTest::newRow("private owning group writes") << "data" << "u::rwx,g::rwx," + user + "r-x,m::rwx,o::r-x"
                                                     << "private" << QString();
        QTest::newRow("shared owning group writes") << "data" << "u::rwx,g::rwx," + user + "r-x,m::rwx,o::r-x" << ""
                                                    << "its group staff";
        QTest::newRow("default list lets a named user write") << "default" << "u::rwx," + user + "rwx,g::r-x,m::rwx,o::r-x"
                                                              << "" << QString();
    }
    void accessListsAreHeeded()
    {
        QFETCH(QString, target);
        QFETCH(QString, list);
        QFETCH(QString, group);
        QFETCH(QString, reason);
        const DescribedAccounts accounts = accountsWith(group);
        const QString executable = program(QStringLiteral("provider"));
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        const QString changed = target == QLatin1String("program") ? executable : path(QStringLiteral("data"));
        const acl_t parsed = ::acl_from_text(list.toLatin1().constData());
        QVERIFY(parsed);
        const auto release = qScopeGuard([parsed] { ::acl_free(parsed); });
        const acl_type_t type = target == QLatin1String("default") ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS;
        if (::acl_set_file(QFile::encodeName(changed).constData(), type, parsed) != 0) {
            if (errno == ENOTSUP)
                QSKIP("the file system of the test folder keeps no access lists");
            QFAIL(qPrintable(QStringLiteral("setting the access list failed: %1").arg(std::strerror(errno))));
        }

        const std::optional<QString> description = refusal(accounts);
        if (reason.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            return;
        }
        QVERIFY(description);
        QVERIFY2(description->contains(changed + QLatin1Char(' ')) && description->contains(reason)
                     && description->contains(QStringLiteral("can be changed by other users")),
                 qPrintable(*description));
    }

    // A path is read as the kernel reads it: a name after something that is
    // not a folder makes it no path (ENOTDIR), even when dropping that name
    // would lead to the program.
    void pathsAreReadAsTheKernelReadsThem_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "bin/provider" << true;
        QTest::newRow("through dots") << "bin/./../bin//provider" << true;
        QTest::newRow("trailing slash") << "bin/provider/" << false;
        QTest::newRow("trailing dot") << "bin/provider/." << false;
        QTest::newRow("up from the program") << "bin/provider/../provider" << false;
        QTest::newRow("link to the program with a trailing slash") << "links/slash" << false;
        QTest::newRow("through a link to the program") << "links/plain/../provider" << false;
    }
    void pathsAreReadAsTheKernelReadsThem()
    {
        QFETCH(QString, written);
        QFETCH(bool, accepted);
        const QString executable = program(QStringLiteral("provider"));
        const QString links = folder(QStringLiteral("links"));
        QVERIFY(QFile::link(executable, links + QStringLiteral("/plain")));
        QCOMPARE(::symlink(QFile::encodeName(executable + QLatin1Char('/')).constData(),
                           QFile::encodeName(links + QStringLiteral("/slash")).constData()),
                 0);
        writeEntry(path(QStringLiteral("data")), entryNaming(m_dir.path() + QLatin1Char('/') + written));

        const QString result = found();
        if (accepted) {
            QCOMPARE(result, executable);
            return;
        }
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(std::strerror(ENOTDIR)),
                 qPrintable(result));
    }

    // An entry must be a file: a pipe in its place would hold whoever opens
    // it until something writes to it.
    void entryThatIsNotAFileIsRefused()
    {
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(program(QStringLiteral("provider"))));
        QVERIFY(QFile::remove(entry));
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
        const std::optional<QString> description = refusal();
        QVERIFY(description);
        QVERIFY2(description->contains(QStringLiteral("it is not a regular file")), qPrintable(*description));
    }

    // With neither $XDG_DATA_HOME nor $HOME absolute the user has no registry
    // folder: none is searched, none written, and nothing is walked from "/".
    void relativeHomeGivesNoRegistryFolder()
    {
        const QByteArray home = qgetenv("HOME");
        const auto restore = qScopeGuard([home] { qputenv("HOME", home); });
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        QVERIFY(QDir::setCurrent(m_dir.path()));
        writeEntry(path(QStringLiteral("home/.local/share")), entryNaming(program(QStringLiteral("planted"))));
        setDataDirectories(QStringLiteral("data"), path(QStringLiteral("share-a")));
        qputenv("HOME", "home");

        QCOMPARE(paths::providerRegistryDirectory(), std::nullopt);
        QCOMPARE(paths::providerRegistrySearchPath(), QStringList{path(QStringLiteral("share-a")) + kProviders});
        QCOMPARE(found(), QStringLiteral("none"));
        try {
            ProviderRegistry::install(kBundle, ProviderEntry{program(QStringLiteral("own")), std::nullopt, 1.0});
            QFAIL("an entry was written without a registry folder");
        } catch (const VpnError& error) {
            QVERIFY2(error.description().contains(QStringLiteral("HOME (\"home\")")), qPrintable(error.description()));
        }
    }

    // Entries the app writes itself stay usable whatever the umask: the
    // folders it makes are closed to the group as well as to others, so
    // they pass even where the group is shared.
    void installedEntryIsUsableWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 002") << 02;
    }
    void installedEntryIsUsableWhateverTheUmask()
    {
        QFETCH(int, mask);
        const QString executable = program(QStringLiteral("provider"));
        const mode_t previous = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        ProviderRegistry::install(kBundle, ProviderEntry{executable, std::nullopt, 1.0});
        const QString directory = paths::providerRegistryDirectory().value_or(QString());
        QCOMPARE(modeOf(directory + QLatin1Char('/') + kBundle + QStringLiteral(".json")), mode_t(0644));
        for (const QString& made : {directory, QFileInfo(directory).absolutePath(), path(QStringLiteral("data"))})
            QCOMPARE(modeOf(made), mode_t(0755));
        QCOMPARE(found(accountsWith(QString())), executable);
    }

    // The user's own group is the primary group of the user's account, not
    // whichever group the process runs in: `newgrp` and `sg` move the
    // process into another group (an empty one anyone who knows its password
    // may enter, or a team's) and out of the user's own.
    void ownGroupIsTheAccountsPrimaryGroup_data()
    {
        QTest::addColumn<bool>("treeInProcessGroup");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("process in an empty group, the tree in it")
            << true << "its group lab (gid " + QString::number(::getegid())
                           + ") is not this user's own: it is not the primary group of this user's account";
        QTest::newRow("process in a team group, the tree in the user's own") << false << QString();
    }
    void ownGroupIsTheAccountsPrimaryGroup()
    {
        QFETCH(bool, treeInProcessGroup);
        QFETCH(QString, refusal);
        const std::optional<gid_t> ownGroup = anotherGroupToGive();
        if (!ownGroup)
            QSKIP("this process can give a file no group but its own");
        DescribedAccounts accounts = accountsWith(QStringLiteral("private"));
        accounts.me->primaryGroup = *ownGroup;
        const QString executable = program(QStringLiteral("provider"));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        for (const QString& shared : {path(QStringLiteral("data")), path(QStringLiteral("bin"))}) {
            addMode(shared, S_IWGRP);
            if (!treeInProcessGroup)
                QCOMPARE(::chown(QFile::encodeName(shared).constData(), uid_t(-1), *ownGroup), 0);
        }
        if (treeInProcessGroup)
            accounts.entry = AccountDatabase::GroupEntry{QStringLiteral("lab"), {}};

        const QString result = found(accounts);
        if (refusal.isEmpty())
            QCOMPARE(result, executable);
        else
            QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(refusal), qPrintable(result));
    }

    // A group entry far larger than the first buffer (a site's staff group)
    // is read whole, so the rest of the listing is still seen and the user's
    // own group still counts.
    void hugeEntryOfAnotherGroupLeavesTheUsersOwn()
    {
        const NameServiceAccounts accounts(standin::withEveryoneListedFirst());
        const QString executable = program(QStringLiteral("provider"));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        addMode(path(QStringLiteral("data")), S_IWGRP);
        QCOMPARE(found(accounts), executable);
        const auto everyone = accounts.listedGroupEntries(::getegid() + 4242);
        QVERIFY(everyone && everyone->size() == 1);
        QCOMPARE(everyone->first().members.size(), 150'000);
    }

    // A program that begins with "#!" runs the interpreter its first line
    // names, read as the kernel reads it, and that interpreter's own in
    // turn: each passes the same walk as the program, or the entry is
    // refused naming what failed. A relative interpreter is found from "/",
    // where the provider is started.
    void scriptInterpretersAreChecked_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("refusedAt");
        const QByteArray tooLong(300, 'a');
        const QString unrunnable = QStringLiteral("whose interpreter the system would not run");
        QTest::newRow("/bin/sh") << QByteArray("#!/bin/sh\n") << QString();
        QTest::newRow("blanks and an argument") << QByteArray("#! \t/bin/sh -e\n") << QString();
        QTest::newRow("no newline") << QByteArray("#!/bin/sh") << QString();
        QTest::newRow("relative, from /") << QByteArray("#!bin/sh\n") << QString();
        QTest::newRow("argument past what the kernel reads") << "#!/bin/sh " + tooLong << QString();
        QTest::newRow("in a folder others can change") << QByteArray("#!{open}/interpreter\n") << "{open} ";
        QTest::newRow("relative, in a folder others can change")
            << QByteArray("#!{open-relative}/interpreter\n") << "{open} ";
        QTest::newRow("writable by others") << QByteArray("#!{bin}/writable -x\n") << "{bin}/writable ";
        QTest::newRow("whose own interpreter is in a folder others can change")
            << QByteArray("#!{bin}/nested\n") << "{open} ";
        QTest::newRow("five deep") << QByteArray("#!{bin}/chain1\n") << QString();
        QTest::newRow("six deep") << QByteArray("#!{bin}/chain0\n") << "leads through too many interpreters";
        QTest::newRow("name cut short") << "#!/" + tooLong << unrunnable;
        QTest::newRow("no name") << QByteArray("#!  \n/bin/sh\n") << unrunnable;
    }
    void scriptInterpretersAreChecked()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, refusedAt);
        const QString open = folder(QStringLiteral("links"));
        addMode(open, S_IWOTH);
        const QString bin = folder(QStringLiteral("bin"));
        const auto script = [&](const QString& name, const QByteArray& text, const QString& in) {
            const QString file = program(name, in);
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(out.write(text) == text.size());
        };
        script(QStringLiteral("interpreter"), "#!/bin/sh\n", QStringLiteral("links"));
        script(QStringLiteral("writable"), "#!/bin/sh\n", QStringLiteral("bin"));
        addMode(bin + QStringLiteral("/writable"), S_IWOTH);
        script(QStringLiteral("nested"), QFile::encodeName("#!" + open + "/interpreter\n"), QStringLiteral("bin"));
        // chain0 runs chain1, which runs chain2 and so on to chain4, which
        // runs /bin/sh: from chain1 on, the five interpreters the kernel runs
        // at most.
        for (int link = 0; link < 4; ++link)
            script(QStringLiteral("chain%1").arg(link),
                   QFile::encodeName(QStringLiteral("#!%1/chain%2\n").arg(bin).arg(link + 1)), QStringLiteral("bin"));
        script(QStringLiteral("chain4"), "#!/bin/sh\n", QStringLiteral("bin"));
        const auto filled = [&](QString text) {
            return text.replace(QStringLiteral("{open-relative}"), open.mid(1))
                .replace(QStringLiteral("{open}"), open)
                .replace(QStringLiteral("{bin}"), bin);
        };
        const QString executable = bin + QStringLiteral("/provider");
        script(QStringLiteral("provider"), QFile::encodeName(filled(QString::fromLatin1(head))), QStringLiteral("bin"));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));

        const QString result = found();
        if (refusedAt.isEmpty()) {
            QCOMPARE(result, executable);
            return;
        }
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(filled(refusedAt)),
                 qPrintable(result));
    }

    // A folder whose name begins with ":" is a folder like any other: the
    // walk checks, and find() gives, the program under it, not whatever a
    // folder of that name holds where the client was started.
    void namesBeginningWithAColonAreNames()
    {
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        const QString executable = program(QStringLiteral("prov"), QStringLiteral("bin/:tools"));
        const QString elsewhere = folder(QStringLiteral("relay"));
        program(QStringLiteral("prov"), QStringLiteral("relay/:tools"));
        QVERIFY(QDir::setCurrent(elsewhere));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        QCOMPARE(found(), executable);
    }
};

QTEST_GUILESS_MAIN(ProviderRegistryTest)
#include "tst_providerregistry.moc"
