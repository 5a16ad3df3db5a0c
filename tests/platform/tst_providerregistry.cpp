/*
 * Qt Test cases for how the client finds, installs and vets provider registry entries. They cover
 * the search path built from $XDG_DATA_HOME and $XDG_DATA_DIRS, which entry wins among the user's
 * and the system's, and the refusals raised when an entry, its program, or any folder or link on
 * the way can be changed by another account. Each case lays out files, modes, owners, links or
 * access lists under m_dir, then calls ProviderRegistry or paths directly, or goes through the
 * fixture's found() and refusal(). Every data-driven case pairs a *_data function that declares
 * columns and rows with a body that QFETCHes them.
 */
#include "RegistryFixture.h"
#include "VpnPaths.h"

#include <QScopeGuard>

#include <acl/libacl.h>
#include <sys/acl.h>

using namespace vpn;

// Q_OBJECT and private slots let Qt Test discover every case; helpers such as path, program,
// folder, writeEntry, found and refusal come from RegistryFixture.
class ProviderRegistryTest : public RegistryFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the first case.
    void initTestCase() { useTestHome(); }

    // Qt Test calls init before every case and every data row, so each row starts from the same
    // data directory settings.
    void init() { useTestDataDirectories(); }

    // Runs after every case and row, so entries planted by one row cannot be found by the next.
    void cleanup() { removeTestFolders(); }

    // Only absolute directories count: a relative $XDG_DATA_HOME gives way
    // to ~/.local/share and relative $XDG_DATA_DIRS entries are dropped.
    void searchPathHasAbsoluteDirectoriesOnly_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QStringList>("expected");
        // The fallback data home under the test home, expected whenever $XDG_DATA_HOME is
        // unusable.
        const QString home = path(QStringLiteral("home/.local/share"));
        const QString data = path(QStringLiteral("data"));
        // Both directories are absolute, so all are kept in their given order, the data home
        // first.
        QTest::newRow("absolute") << data << "/opt/a:/opt/b" << QStringList{data, "/opt/a", "/opt/b"};
        QTest::newRow("relative data home") << "data" << "/opt/a" << QStringList{home, "/opt/a"};
        QTest::newRow("dot data home") << "./data" << "/opt/a" << QStringList{home, "/opt/a"};
        QTest::newRow("unset data home") << "" << "/opt/a" << QStringList{home, "/opt/a"};
        // "share", "./x", the empty field and "../y" are dropped; "/opt/b/" is expected without
        // its trailing slash.
        QTest::newRow("relative data dirs") << data << "share:/opt/a:./x::../y:/opt/b/"
                                            << QStringList{data, "/opt/a", "/opt/b"};
        // With every $XDG_DATA_DIRS entry dropped, nothing replaces them: only the data home
        // remains.
        QTest::newRow("only relative data dirs") << data << "share" << QStringList{data};
        // An empty $XDG_DATA_DIRS falls back to the two standard system directories, unlike the
        // all-relative case above.
        QTest::newRow("unset data dirs") << data << "" << QStringList{data, "/usr/local/share", "/usr/share"};
    }
    void searchPathHasAbsoluteDirectoriesOnly()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, dataDirs);
        QFETCH(QStringList, expected);
        setDataDirectories(dataHome, dataDirs);
        // Each expected directory gains the kProviders suffix, so rows list bare data directories
        // only.
        for (QString& directory : expected)
            directory += kProviders;
        QCOMPARE(paths::providerRegistrySearchPath(), expected);
        // The writable registry directory is the first search path entry, the user's own.
        QCOMPARE(paths::providerRegistryDirectory(), std::optional(expected.first()));
    }

    // Started from a folder that holds "data/kelo-vpn/providers", the app
    // with relative data directories finds no provider there, and writes
    // none there either.
    void startingFolderCannotSupplyAProvider()
    {
        // The guard puts the working directory back on any exit, including a failed QVERIFY that
        // returns early.
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // Relative "data" and "share-a" would resolve to these planted folders, because the
        // working directory is now m_dir.
        writeEntry(path(QStringLiteral("data")), entryNaming(program(QStringLiteral("planted"))));
        writeEntry(path(QStringLiteral("share-a")), entryNaming(program(QStringLiteral("planted"))));
        setDataDirectories(QStringLiteral("data"), QStringLiteral("share-a"));

        // Neither planted entry is found, since both configured directories are relative and
        // ignored.
        QCOMPARE(found(), QStringLiteral("none"));
        ProviderRegistry::install(kBundle, ProviderEntry{program(QStringLiteral("own")), std::nullopt, 1.0});
        // The install lands in the fallback ~/.local/share under the test home, not in ./data.
        QVERIFY(QFile::exists(path(QStringLiteral("home/.local/share")) + kProviders + QLatin1Char('/') + kBundle
                              + QStringLiteral(".json")));
    }

    // An app installed under a prefix registers its provider in
    // "<prefix>/share"; the user's own entry still comes first, and a broken
    // one is reported rather than passed over.
    void registryLooksInTheUsersThenTheSystemDataDirectories()
    {
        // One data home and two system directories, share-a listed before share-b.
        setDataDirectories(path(QStringLiteral("data")),
                           path(QStringLiteral("share-a")) + QLatin1Char(':') + path(QStringLiteral("share-b")));
        const QString a = program(QStringLiteral("a"));
        const QString b = program(QStringLiteral("b"));
        const QString own = program(QStringLiteral("own"));

        QCOMPARE(found(), QStringLiteral("none"));
        writeEntry(path(QStringLiteral("share-b")), entryNaming(b));
        // With only share-b holding an entry, that entry's program is found.
        QCOMPARE(found(), b);
        writeEntry(path(QStringLiteral("share-a")), entryNaming(a));
        // share-a now also has one and wins, being earlier in $XDG_DATA_DIRS.
        QCOMPARE(found(), a);

        ProviderRegistry::install(kBundle, ProviderEntry{own, std::nullopt, 1.0});
        // The user's installed entry beats both system entries.
        QCOMPARE(found(), own);
        // An entry whose executable is a number, not a string, is written into the user's data
        // directory.
        writeEntry(path(QStringLiteral("data")), "{\"executable\": 3}");
        // A broken user entry makes find throw VpnError instead of falling through to share-a's
        // entry.
        QVERIFY_THROWS_EXCEPTION(VpnError, ProviderRegistry::find(kBundle));
        ProviderRegistry::uninstall(kBundle);
        // With the user's entry removed, share-a's entry is found again.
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
        // target picks the path to alter; foreignOwner hands it to another uid; modeBits are added
        // to its mode; group picks the account scenario; an empty reason means the entry must
        // pass.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<int>("modeBits");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("reason");
        const QString changeable = QStringLiteral("can be changed by other users");
        const QString foreign = QStringLiteral("belongs to another user");
        // Group write alone; whether it counts as another user's depends on the group column.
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
        // A mode of 0 leaves permissions alone, so only the change of owner is tested.
        QTest::newRow("entry of another user") << "entry" << true << 0 << "" << foreign;
        QTest::newRow("folder of another user") << "folder" << true << 0 << "" << foreign;
        QTest::newRow("folder above of another user") << "folder above" << true << 0 << "" << foreign;
        QTest::newRow("program of another user") << "program" << true << 0 << "" << foreign;
        QTest::newRow("program folder of another user") << "program folder" << true << 0 << "" << foreign;
        // The "missing" target deletes the program, so the refusal concerns a path that cannot be
        // read.
        QTest::newRow("missing program") << "missing" << false << 0 << "" << "cannot be read";
        // S_ISVTX is the sticky bit, which keeps others from replacing names they do not own.
        const int openSticky = S_IWGRP | S_IWOTH | S_ISVTX;
        QTest::newRow("sticky folder open to all") << "folder" << false << openSticky << "" << QString();
        QTest::newRow("sticky folder above open to all") << "folder above" << false << openSticky << "" << QString();
        QTest::newRow("sticky program folder open to all") << "program folder" << false << openSticky << ""
                                                           << QString();

        // The rows below share this group-write mode; only the group column decides the outcome.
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
        // The expected reason names the group entry and the member it lists, so the user learns
        // why the group is not private.
        QTest::newRow("folder of a primary group whose entry alone lists another member")
            << "folder" << false << folderMode << "unlisted with another member"
            << "its entry lists another member, other";
        QTest::newRow("folder of a shared primary group that lists no one")
            << "folder" << false << folderMode << "unlisted team" << "its name is not this user's name, me";
        // The uid in the message is computed just as the fixture's scenario builds it, euid plus
        // 4242.
        QTest::newRow("program folder of another account's primary group")
            << "program folder" << false << folderMode << "another's primary"
            << QStringLiteral("another account (uid %1) has it as its primary group").arg(::geteuid() + 4242);
        QTest::newRow("folder of a group whose second entry has another member")
            << "folder" << false << folderMode << "second entry with another member"
            << "its entry alias lists another member, other";
        // When membership cannot be established, the folder is refused rather than assumed
        // private.
        QTest::newRow("folder of a group the listing cannot be read for")
            << "folder" << false << folderMode << "unreadable listing" << "the account listing cannot be read";
        QTest::newRow("folder of a user with no account record")
            << "folder" << false << folderMode << "no account record" << "has no account record";
        QTest::newRow("folder of a group with no entry") << "folder" << false << folderMode << "no group entry"
                                                         << "it has no group entry";
        // A private group does not excuse world write: the other-write bit is refused regardless
        // of the group.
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
        // The row's account scenario is passed to both found() and refusal(), so group checks use
        // it.
        const DescribedAccounts accounts = accountsWith(group);
        const QString executable = program(QStringLiteral("provider"));
        // A second entry in share-a lets the test see any fallback: a refusal must not quietly
        // yield the system program.
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        writeEntry(path(QStringLiteral("share-a")), entryNaming(program(QStringLiteral("system"))));
        // Before anything is changed, the user's entry must win, so a later refusal comes from the
        // change alone.
        QCOMPARE(found(accounts), executable);

        const QString entryFolder = QFileInfo(entry).absolutePath();
        // Maps each row's target name to a real path; "folder above" is the parent of the entry's
        // folder.
        const QMap<QString, QString> targets{{QStringLiteral("entry"), entry},
                                             {QStringLiteral("folder"), entryFolder},
                                             {QStringLiteral("folder above"), QFileInfo(entryFolder).absolutePath()},
                                             {QStringLiteral("data"), path(QStringLiteral("data"))},
                                             {QStringLiteral("program"), executable},
                                             {QStringLiteral("missing"), executable},
                                             {QStringLiteral("program folder"), QFileInfo(executable).absolutePath()}};
        const QString changed = targets.value(target);
        // QMap::value returns an empty string for an unknown key, so this catches a misspelt
        // target in a row.
        QVERIFY(!changed.isEmpty());
        // "missing" maps to the program itself, which is removed so it cannot be read.
        if (target == QLatin1String("missing"))
            QVERIFY(QFile::remove(executable));
        if (modeBits != 0)
            addMode(changed, mode_t(modeBits));
        if (foreignOwner) {
            // Changing a file's owner to another uid needs root, so the ownership rows are skipped
            // otherwise.
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(changed).constData(), 65534, 65534), 0);
        }

        const std::optional<QString> description = refusal(accounts);
        // An empty reason means the change must be tolerated: no refusal, and the user's program
        // is still found.
        if (reason.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            QCOMPARE(found(accounts), executable);
            return;
        }
        QVERIFY(description);
        // The refusal must name the entry, the exact path that changed, and the reason, so the
        // user can tell which path to fix.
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
        // linkTarget picks what links/provider points to; changed is the folder whose mode gains
        // modeBits; refusedAt is the folder the refusal must name, empty for a pass.
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<int>("modeBits");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("refusedAt");
        const int open = S_IWOTH;
        const int openSticky = S_IWGRP | S_IWOTH | S_ISVTX;
        // A link in a private folder to the program passes, and find returns the program's real
        // path.
        QTest::newRow("link") << "bin" << "" << 0 << "" << "";
        QTest::newRow("link in an open folder") << "bin" << "links" << open << "" << "links";
        QTest::newRow("link in a shared group's folder") << "bin" << "links" << int(S_IWGRP) << "" << "links";
        // Group write on the link's folder passes when the group is the user's private one, as
        // with files above.
        QTest::newRow("link in a private group's folder") << "bin" << "links" << int(S_IWGRP) << "private" << "";
        QTest::newRow("link in a sticky open folder") << "bin" << "links" << openSticky << "" << "";
        // links/provider points at relay/provider, itself a link; opening relay must be caught
        // though the first link's folder is fine.
        QTest::newRow("link to a link in an open folder") << "relay" << "relay" << open << "" << "relay";
        // The relative target resolves from the link's own folder: links/../relay/provider.
        QTest::newRow("relative link to a link in an open folder") << "../relay" << "relay" << open << "" << "relay";
        QTest::newRow("link whose target is in an open folder") << "bin" << "bin" << open << "" << "bin";
        // A chain through relay to bin is followed fully, so the shared-group folder at the end is
        // still found and named.
        QTest::newRow("link whose target is in a shared group's folder") << "relay" << "bin" << int(S_IWGRP) << ""
                                                                         << "bin";
        // A link that points at itself never resolves; the refusal names the link.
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
        // relay/provider always links to the program, so only links/provider varies between rows.
        const QString relay = folder(QStringLiteral("relay")) + QStringLiteral("/provider");
        QVERIFY(QFile::link(executable, relay));
        const QMap<QString, QString> targets{{QStringLiteral("bin"), executable},
                                             {QStringLiteral("relay"), relay},
                                             {QStringLiteral("../relay"), QStringLiteral("../relay/provider")},
                                             {QStringLiteral("self"), link}};
        QVERIFY(targets.contains(linkTarget));
        // ::symlink stores the target text unchanged, keeping the relative and self-pointing
        // targets as written.
        QCOMPARE(::symlink(QFile::encodeName(targets.value(linkTarget)).constData(), QFile::encodeName(link).constData()),
                 0);
        writeEntry(path(QStringLiteral("data")), entryNaming(link));
        // Modes are added after every link exists, so the walk meets the links in their final
        // state.
        if (!changed.isEmpty())
            addMode(path(changed), mode_t(modeBits));

        const std::optional<QString> description = refusal(accounts);
        if (refusedAt.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            QCOMPARE(found(accounts), executable);
            return;
        }
        QVERIFY(description);
        // The trailing space pins the named path: "links" must appear as a whole path, not only as
        // the start of links/provider.
        QVERIFY2(description->contains(path(refusedAt) + QLatin1Char(' ')), qPrintable(*description));
    }

    // A link that belongs to another user can be repointed by its owner,
    // even in a sticky folder where no one else can replace it.
    void linkOfAnotherUserIsRefused()
    {
        // lchown on a link to another uid needs root, so the case is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        const QString executable = program(QStringLiteral("provider"));
        const QString link = folder(QStringLiteral("links")) + QStringLiteral("/provider");
        QVERIFY(QFile::link(executable, link));
        // The sticky, open folder alone would pass (see the sticky row above), so any refusal must
        // come from the link's owner.
        addMode(path(QStringLiteral("links")), S_IWGRP | S_IWOTH | S_ISVTX);
        // lchown changes the link itself, leaving the program's owner untouched.
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        writeEntry(path(QStringLiteral("data")), entryNaming(link));
        const std::optional<QString> description = refusal();
        QVERIFY(description);
        QVERIFY2(description->contains(link + QStringLiteral(" on its program's path belongs to another user")),
                 qPrintable(*description));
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
        // A uid and gid offset from the user's own, so named entries never stand for the user or
        // its group.
        const uid_t other = ::geteuid() + 4242;
        const QString user = QStringLiteral("u:%1:").arg(other);
        const QString group = QStringLiteral("g:%1:").arg(::getegid() + 4242);
        const QString lets = QStringLiteral("its access list lets the ");
        // The list text gives the owner (u::), named users, the owning group (g::), the mask (m::)
        // and others (o::); with mask rwx the named user's rwx is in force.
        QTest::newRow("named user writes a folder") << "data" << "u::rwx," + user + "rwx,g::r-x,m::rwx,o::r-x" << "private"
                                                   << lets + "user uid " + QString::number(other) + " write";
        QTest::newRow("named user reads a folder") << "data" << "u::rwx," + user + "r-x,g::r-x,m::r-x,o::r-x" << ""
                                                  << QString();
        // The same named rwx entry, but mask r-x takes write away, so it passes.
        QTest::newRow("named user's write held back by the mask")
            << "data" << "u::rwx," + user + "rwx,g::r-x,m::r-x,o::r-x" << "" << QString();
        QTest::newRow("named group writes a folder") << "data" << "u::rwx,g::r-x," + group + "rwx,m::rwx,o::r-x"
                                                     << "private"
                                                     << lets + "group me (gid " + QString::number(::getegid() + 4242)
                + ") write, which is not this user's own";
        // The same check applies to the program, not only to folders.
        QTest::newRow("named user writes the program") << "program" << "u::rwx," + user + "rwx,g::r-x,m::rwx,o::r-x"
                                                       << "private" << lets + "user";
        // The named user is the user itself; the mode's group bits show the mask's write, yet
        // nobody else can write.
        QTest::newRow("shared owning group reads, the mask writes")
            << "data" << "u::rwx,u:" + QString::number(::geteuid()) + ":rwx,g::r-x,m::rwx,o::r-x" << "" << QString();
        // g::rwx is held back by mask r-x, so the owning group cannot really write.
        QTest::newRow("shared owning group writes behind a read-only mask")
            << "data" << "u::rwx,g::rwx,m::r-x,o::r-x" << "" << QString();
        QTest::newRow("private owning group writes") << "data" << "u::rwx,g::rwx," + user + "r-x,m::rwx,o::r-x"
                                                     << "private" << QString();
        // The same list as the row above; only the group column makes the owning group shared, so
        // write is refused.
        QTest::newRow("shared owning group writes") << "data" << "u::rwx,g::rwx," + user + "r-x,m::rwx,o::r-x" << ""
                                                    << "its group staff";
        // A default list only affects files made later in the folder, so the folder itself passes.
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
        // Only "program" targets the executable; both "data" and "default" alter the data
        // directory.
        const QString changed = target == QLatin1String("program") ? executable : path(QStringLiteral("data"));
        // acl_from_text returns null on text it cannot parse, which QVERIFY catches before the
        // list is used.
        const acl_t parsed = ::acl_from_text(list.toLatin1().constData());
        QVERIFY(parsed);
        // The parsed list is freed on every exit, including QSKIP and QFAIL.
        const auto release = qScopeGuard([parsed] { ::acl_free(parsed); });
        // A default list is set only on the "default" row; every other row sets the list in force.
        const acl_type_t type = target == QLatin1String("default") ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS;
        if (::acl_set_file(QFile::encodeName(changed).constData(), type, parsed) != 0) {
            // File systems without access lists reject the call with ENOTSUP; such rows are
            // skipped, not failed.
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
        // The refusal must name the changed path as a whole word, give the list-specific reason,
        // and keep the general wording.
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
        // ".", ".." and the doubled slash all pass, since every name before them is a folder.
        QTest::newRow("through dots") << "bin/./../bin//provider" << true;
        QTest::newRow("trailing slash") << "bin/provider/" << false;
        QTest::newRow("trailing dot") << "bin/provider/." << false;
        // "provider" is a file, so "/.." after it fails with ENOTDIR, even though dropping both
        // names would give the program.
        QTest::newRow("up from the program") << "bin/provider/../provider" << false;
        // The link's target ends in "/", which makes the program name a folder lookup and fails.
        QTest::newRow("link to the program with a trailing slash") << "links/slash" << false;
        // The kernel follows links/plain to the file, then ".." after a file fails; dropping names
        // by text alone would reach links/provider.
        QTest::newRow("through a link to the program") << "links/plain/../provider" << false;
    }
    void pathsAreReadAsTheKernelReadsThem()
    {
        QFETCH(QString, written);
        QFETCH(bool, accepted);
        const QString executable = program(QStringLiteral("provider"));
        const QString links = folder(QStringLiteral("links"));
        QVERIFY(QFile::link(executable, links + QStringLiteral("/plain")));
        // The link target ends with a slash, so resolving it treats the program as a folder.
        QCOMPARE(::symlink(QFile::encodeName(executable + QLatin1Char('/')).constData(),
                           QFile::encodeName(links + QStringLiteral("/slash")).constData()),
                 0);
        // Each row spells an absolute path from m_dir; only the route written after it differs.
        writeEntry(path(QStringLiteral("data")), entryNaming(m_dir.path() + QLatin1Char('/') + written));

        const QString result = found();
        if (accepted) {
            QCOMPARE(result, executable);
            return;
        }
        // Rejected paths show up in found() as a "refused: " text carrying strerror(ENOTDIR).
        QVERIFY2(result.startsWith(QStringLiteral("refused: ")) && result.contains(std::strerror(ENOTDIR)),
                 qPrintable(result));
    }

    // An entry must be a file: a pipe in its place would hold whoever opens
    // it until something writes to it.
    void entryThatIsNotAFileIsRefused()
    {
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(program(QStringLiteral("provider"))));
        // The entry's file is replaced by a named pipe of the same name.
        QVERIFY(QFile::remove(entry));
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
        const std::optional<QString> description = refusal();
        QVERIFY(description);
        // The entry is refused by its file type, before any attempt to read from the pipe.
        QVERIFY2(description->contains(QStringLiteral("it is not a regular file")), qPrintable(*description));
    }

    // With neither $XDG_DATA_HOME nor $HOME absolute the user has no registry
    // folder: none is searched, none written, and nothing is walked from "/".
    void relativeHomeGivesNoRegistryFolder()
    {
        const QByteArray home = qgetenv("HOME");
        // The guard restores $HOME on every exit, since the case changes it for the whole process.
        const auto restore = qScopeGuard([home] { qputenv("HOME", home); });
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        // Relative names now resolve under m_dir, where the planted entry sits.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // An entry placed where a relative HOME of "home" would lead from this working directory.
        writeEntry(path(QStringLiteral("home/.local/share")), entryNaming(program(QStringLiteral("planted"))));
        setDataDirectories(QStringLiteral("data"), path(QStringLiteral("share-a")));
        // Both $XDG_DATA_HOME ("data") and $HOME ("home") are now relative.
        qputenv("HOME", "home");

        QCOMPARE(paths::providerRegistryDirectory(), std::nullopt);
        // Only the absolute system directory share-a is still searched.
        QCOMPARE(paths::providerRegistrySearchPath(), QStringList{path(QStringLiteral("share-a")) + kProviders});
        // The planted entry is not found, because the relative home is not resolved.
        QCOMPARE(found(), QStringLiteral("none"));
        try {
            ProviderRegistry::install(kBundle, ProviderEntry{program(QStringLiteral("own")), std::nullopt, 1.0});
            QFAIL("an entry was written without a registry folder");
        } catch (const VpnError& error) {
            // The error quotes $HOME's value, so the user can see why no folder was chosen.
            QVERIFY2(error.description().contains(QStringLiteral("HOME (\"home\")")), qPrintable(error.description()));
        }
    }

    // Entries the app writes itself stay usable whatever the umask: the
    // folders it makes are closed to the group as well as to others, so
    // they pass even where the group is shared.
    void installedEntryIsUsableWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        // Umask 000 would leave new files and folders writable by everyone; 002 leaves them
        // writable by the group.
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 002") << 02;
    }
    void installedEntryIsUsableWhateverTheUmask()
    {
        QFETCH(int, mask);
        const QString executable = program(QStringLiteral("provider"));
        // umask returns the previous mask, which the guard restores even if a check fails.
        const mode_t previous = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        ProviderRegistry::install(kBundle, ProviderEntry{executable, std::nullopt, 1.0});
        const QString directory = paths::providerRegistryDirectory().value_or(QString());
        // The entry comes out 0644 under either mask, so the install sets its mode rather than
        // relying on the umask.
        QCOMPARE(modeOf(directory + QLatin1Char('/') + kBundle + QStringLiteral(".json")), mode_t(0644));
        // The registry folder, its parent and the data directory all come out 0755, without group
        // write.
        for (const QString& made : {directory, QFileInfo(directory).absolutePath(), path(QStringLiteral("data"))})
            QCOMPARE(modeOf(made), mode_t(0755));
        // An empty group scenario treats the group as shared, yet the entry is still found since
        // nothing has group write.
        QCOMPARE(found(accountsWith(QString())), executable);
    }

    // A folder whose name begins with ":" is a folder like any other: the
    // walk checks, and find() gives, the program under it, not whatever a
    // folder of that name holds where the client was started.
    void namesBeginningWithAColonAreNames()
    {
        const QString startedFrom = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        // program's second argument places "prov" under bin/:tools, a folder whose name starts
        // with a colon.
        const QString executable = program(QStringLiteral("prov"), QStringLiteral("bin/:tools"));
        const QString elsewhere = folder(QStringLiteral("relay"));
        // A decoy of the same relative name under relay, which becomes the working directory.
        program(QStringLiteral("prov"), QStringLiteral("relay/:tools"));
        QVERIFY(QDir::setCurrent(elsewhere));
        writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        // find() must return the program under bin/:tools, not the one under the working
        // directory.
        QCOMPARE(found(), executable);
    }
};

// QTEST_GUILESS_MAIN builds a main that runs every case under a QCoreApplication; the .moc include
// is needed for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(ProviderRegistryTest)
#include "tst_providerregistry.moc"
