// Who counts as the user's own private group, read from the account
// database, and the interpreters the kernel runs for a provider that is a
// script: both decide whether another user could change what a connect runs.
#include "RegistryFixture.h"

#include <QMap>

#include <cerrno>
#include <cstring>
#include <string>

#include <grp.h>
#include <pwd.h>

using namespace vpn;

namespace {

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

} // namespace

class ProviderTrustTest : public RegistryFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestHome(); }
    void init() { useTestDataDirectories(); }
    void cleanup() { removeTestFolders(); }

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
};

QTEST_GUILESS_MAIN(ProviderTrustTest)
#include "tst_providertrust.moc"
