/*
 * Checks that a folder is accepted for private use only when it is a real directory of this user's
 * with no access for group or others, and that a refusal names the folder by its absolute path and
 * leaves its mode as it was. Each data row lays out a folder under a temporary directory, calls
 * preparePrivateDirectory on it and compares the returned problem text and the mode afterwards.
 * Other tests set XDG_RUNTIME_DIR and TMPDIR to see where the runtime folder and the provider
 * socket go, and one checks that UserDefaults neither reads nor writes settings in an open folder.
 */
#include "PrivateDirectory.h"
#include "UserDefaults.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits of `path` itself, keeping setuid, setgid and sticky and dropping the
// file-type bits, or -1 when lstat fails, as for a path that does not exist. lstat makes a
// symbolic link report its own mode rather than its target's; a directory with st_mode 040700
// gives 0700.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// How a test prepares the folder before it is asked for.
enum class Existing { missing, privateFolder, openToAll, groupReadable, symlinkToPrivate, regularFile, otherOwner };

} // namespace

// Registers Existing with Qt's meta-type system so QTest::addColumn and QFETCH can carry it in the
// data rows.
Q_DECLARE_METATYPE(Existing)

class PrivateDirectoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty refusal means the folder must be accepted; otherwise it is the reason expected
    // after "because" in the problem text.
    void folderIsAcceptedOnlyWhenPrivate_data()
    {
        QTest::addColumn<Existing>("existing");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("missing: created 0700") << Existing::missing << QString();
        QTest::newRow("ours, 0700") << Existing::privateFolder << QString();
        QTest::newRow("mode 0777") << Existing::openToAll << "other users have access to it (mode 0777)";
        QTest::newRow("mode 0750") << Existing::groupReadable << "other users have access to it (mode 0750)";
        QTest::newRow("symlink to a private folder") << Existing::symlinkToPrivate << "it is a symbolic link";
        QTest::newRow("a file") << Existing::regularFile << "it is not a directory";
        QTest::newRow("owned by another user") << Existing::otherOwner << "it belongs to another user (uid 65534)";
    }

    void folderIsAcceptedOnlyWhenPrivate()
    {
        QFETCH(Existing, existing);
        QFETCH(QString, refusal);
        QTemporaryDir base;
        // Both paths lie inside `base`, which is removed with everything in it when the test
        // returns; only the symlink row uses `target`.
        const QString folder = base.filePath(QStringLiteral("kelo-vpn"));
        const QString target = base.filePath(QStringLiteral("elsewhere"));
        switch (existing) {
        case Existing::missing:
            break;
        case Existing::privateFolder:
        case Existing::openToAll:
        case Existing::groupReadable:
        case Existing::otherOwner:
            QVERIFY(QDir().mkdir(folder));
            // The other-owner row also gets 0700 before chown, so it is refused for its owner
            // alone and not for its mode.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(),
                            existing == Existing::openToAll       ? 0777
                            : existing == Existing::groupReadable ? 0750
                                                                  : 0700)
                    == 0);
            // Changing the owner needs root, so without it the row is skipped rather than failed.
            if (existing == Existing::otherOwner && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
                QSKIP("Giving a folder to another user needs root; no second user can be used here.");
            break;
        case Existing::symlinkToPrivate:
            QVERIFY(QDir().mkdir(target));
            // The link sits at `folder` and points at the private `target`, so the folder asked
            // for is the link itself.
            QVERIFY(QFile::link(target, folder));
            break;
        case Existing::regularFile: {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            break;
        }
        }
        // Taken before the call so a refused row can show the mode was left alone; for the row
        // without a folder it is -1 and unused.
        const int modeBefore = modeOf(folder);

        const std::optional<QString> problem = preparePrivateDirectory(folder);

        if (refusal.isEmpty()) {
            QCOMPARE(problem, std::nullopt);
            QCOMPARE(modeOf(folder), 0700);
            return;
        }
        QVERIFY(problem);
        QCOMPARE(*problem, QStringLiteral("The folder %1 cannot be used because %2.").arg(folder, refusal));
        // A refusal changes nothing: a 0777 folder stays 0777 instead of being narrowed to 0700.
        QCOMPARE(modeOf(folder), modeBefore);
    }

    // Without XDG_RUNTIME_DIR the provider's folder goes under the temporary
    // directory, where another user may have made it first: the socket path
    // is then refused with the folder named, never moved elsewhere.
    void runtimeFolderMadeByAnotherUserIsRefused()
    {
        QTemporaryDir temp;
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // With the runtime variable unset and TMPDIR inside `temp`, the socket's folder is
        // `kelo-vpn-<uid>` under `temp`, which the test makes first with mode 0777.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const QString folder = temp.filePath(QStringLiteral("kelo-vpn-%1").arg(::getuid()));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

        QString refusal;
        try {
            vpn::paths::providerSocket(QUuid::createUuid());
        } catch (const vpn::VpnError& error) {
            // The refusal arrives as a thrown VpnError; if none is thrown, `refusal` stays empty
            // and the check below fails.
            refusal = error.description();
        }
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemp);
        QVERIFY2(refusal.contains(folder), qPrintable(refusal));
        // No socket or other entry may have been placed in the refused folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // The runtime folder is absolute whatever the environment holds: the
    // provider is started in "/" and the client anywhere, so a relative one
    // (and one that begins with ":", which Qt's file classes take for a
    // resource) would be a different folder for each.
    void runtimeFolderIsAbsolute_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("temp");
        QTest::addColumn<QString>("expected");
        const QString uid = QString::number(::getuid());
        const QString temp = QDir::tempPath();
        QTest::newRow("absolute") << "/run/user/7" << temp << "/run/user/7/kelo-vpn";
        QTest::newRow("relative") << "run" << temp << temp + "/kelo-vpn-" + uid;
        QTest::newRow("beginning with a colon") << ":run" << temp << temp + "/kelo-vpn-" + uid;
        // The runtime value is set empty here, and the TMPDIR beginning with ":" is expected to
        // give way to /tmp.
        QTest::newRow("unset, temporary folder beginning with a colon") << "" << ":tmp" << "/tmp/kelo-vpn-" + uid;
    }
    void runtimeFolderIsAbsolute()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, temp);
        QFETCH(QString, expected);
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // Puts both variables back whenever the test returns, including when QCOMPARE fails and
        // returns early.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
            qputenv("TMPDIR", savedTemp);
        });
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(temp));
        QCOMPARE(appRuntimeDirectory(), expected);
    }

    // A relative folder is the one in the working folder, and a refusal
    // names it by its absolute path, even when its name begins with ":".
    void relativeFolderIsNamedByItsAbsolutePath()
    {
        QTemporaryDir base;
        const QString startedFrom = QDir::currentPath();
        // Sets the working folder back on every exit so later tests do not run inside a removed
        // temporary folder.
        const auto back = qScopeGuard([&] { QDir::setCurrent(startedFrom); });
        QVERIFY(QDir::setCurrent(base.path()));
        const QString folder = base.path() + QStringLiteral("/:keys");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        // The argument is relative, while the expected text holds the absolute path under `base`
        // and the 0755 mode set above.
        QCOMPARE(preparePrivateDirectory(QStringLiteral(":keys")),
                 QStringLiteral("The folder %1 cannot be used because other users have access to it (mode 0755).")
                     .arg(folder));
    }

    // Settings in a folder others can reach are neither read nor written,
    // and the problem names the folder.
    void settingsInAnOpenFolderAreNotUsed()
    {
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("kelo-vpn"));
        QVERIFY(QDir().mkdir(folder));
        QFile planted(folder + QStringLiteral("/settings.json"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        // The file holds a value for api_url, so a read that ignored the folder's mode would
        // return it.
        planted.write("{\"api_url\": \"https://attacker.example\"}");
        planted.close();
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

        UserDefaults defaults(planted.fileName());
        // No value comes back although the file holds one, since the folder around it is refused.
        QCOMPARE(defaults.string(QStringLiteral("api_url")), std::nullopt);
        const auto problem = defaults.takeLoadProblem();
        QVERIFY(problem);
        // The load problem names the refused folder and, with keptAt empty, no other place where
        // settings were kept.
        QCOMPARE(problem->refusedFolder, std::optional<QString>(folder));
        QCOMPARE(problem->keptAt, std::nullopt);

        // A value set afterwards must not reach the planted file: reading it all again finds no
        // trace of it.
        defaults.set(QStringLiteral("api_key"), QStringLiteral("secret"));
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QVERIFY(!planted.readAll().contains("secret"));
    }
};

// Generates main, running the tests under a QCoreApplication since they need no GUI.
QTEST_GUILESS_MAIN(PrivateDirectoryTest)
#include "tst_privatedirectory.moc"
