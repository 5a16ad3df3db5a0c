#pragma once

// What the provider registry's tests share: a test folder that stands in for
// the data directories, entries and programs written into it with the modes
// a row means, and accounts a row describes.
#include "AccountDatabase.h"
#include "ProviderRegistry.h"
#include "VpnError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

inline const QString kBundle = QStringLiteral("test.kelo.provider");
inline const QString kProviders = QStringLiteral("/kelo-vpn/providers");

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
inline DescribedAccounts accountsWith(const QString& group)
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

// A group this process may give a file, other than the one it runs in: any
// for root, else one of its supplementary groups.
inline std::optional<gid_t> anotherGroupToGive()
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
inline std::optional<QString> refusal(const AccountDatabase& accounts = AccountDatabase::system())
{
    try {
        vpn::ProviderRegistry::find(kBundle, accounts);
    } catch (const vpn::VpnError& error) {
        return error.description();
    }
    return std::nullopt;
}

// The program find() gives, "none" when there is no entry, or why the
// entry was refused: a refusal fails a comparison with its reason shown
// instead of ending the test program.
inline QString found(const AccountDatabase& accounts = AccountDatabase::system())
{
    try {
        const auto entry = vpn::ProviderRegistry::find(kBundle, accounts);
        return entry ? entry->executable : QStringLiteral("none");
    } catch (const vpn::VpnError& error) {
        return QStringLiteral("refused: ") + error.description();
    }
}

inline mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

inline void addMode(const QString& path, mode_t bits)
{
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), (status.st_mode & 07777) | bits), 0);
}

// The test folder and what the tests write into it. The data directories
// and HOME point into it for the whole test, so nothing reaches the user's
// real registry or a system one.
class RegistryFixture : public QObject {
protected:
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

    // For initTestCase().
    void useTestHome()
    {
        QVERIFY(m_dir.isValid());
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
    }

    // For init().
    void useTestDataDirectories() { setDataDirectories(path(QStringLiteral("data")), path(QStringLiteral("share-a"))); }

    // For cleanup(): what a test made goes, whatever modes it gave.
    void removeTestFolders()
    {
        for (const char* name : {"home", "data", "share-a", "share-b", "bin", "links", "relay"}) {
            const QString directory = path(QLatin1String(name));
            ::chmod(QFile::encodeName(directory).constData(), 0755);
            QDir(directory).removeRecursively();
        }
    }
};
