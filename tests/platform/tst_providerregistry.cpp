#include "ProviderRegistry.h"
#include "VpnError.h"
#include "VpnPaths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vpn;

namespace {

const QString kBundle = QStringLiteral("test.kelo.provider");
const QString kProviders = QStringLiteral("/kelo-vpn/providers");

// The description of the VpnError that find() throws, if it throws one.
std::optional<QString> refusal()
{
    try {
        ProviderRegistry::find(kBundle);
    } catch (const VpnError& error) {
        return error.description();
    }
    return std::nullopt;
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

    // A program an entry can name: ours, mode 0755.
    QString program(const QString& name) const
    {
        QDir().mkpath(path(QStringLiteral("bin")));
        const QString file = path(QStringLiteral("bin/") + name);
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
        const QString directory = dataDirectory + kProviders;
        QDir().mkpath(directory);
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
        for (const char* name : {"home", "data", "share-a", "share-b", "bin"}) {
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
        QCOMPARE(paths::providerRegistryDirectory(), expected.first());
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

        QCOMPARE(ProviderRegistry::find(kBundle).has_value(), false);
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

        QCOMPARE(ProviderRegistry::find(kBundle).has_value(), false);
        writeEntry(path(QStringLiteral("share-b")), entryNaming(b));
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, b);
        writeEntry(path(QStringLiteral("share-a")), entryNaming(a));
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, a);

        ProviderRegistry::install(kBundle, ProviderEntry{own, std::nullopt, 1.0});
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, own);
        writeEntry(path(QStringLiteral("data")), "{\"executable\": 3}");
        QVERIFY_THROWS_EXCEPTION(VpnError, ProviderRegistry::find(kBundle));
        ProviderRegistry::uninstall(kBundle);
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, a);
    }

    // The entry decides which program runs with the user's rights: an
    // entry, program or folder on the path to either that another user
    // could change is refused, with the path named, and no later entry is
    // used instead. A sticky folder open to all, as /tmp is, lets others add
    // names but not replace ours, so it passes.
    void entryOthersCouldChangeIsRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<int>("modeBits");
        QTest::addColumn<QString>("reason");
        const QString changeable = QStringLiteral("can be changed by other users");
        const QString foreign = QStringLiteral("belongs to another user");
        QTest::newRow("group-writable entry") << "entry" << false << int(S_IWGRP) << changeable;
        QTest::newRow("world-writable entry") << "entry" << false << int(S_IWOTH) << changeable;
        QTest::newRow("group-writable folder") << "folder" << false << int(S_IWGRP) << changeable;
        QTest::newRow("world-writable folder above the folder") << "folder above" << false << int(S_IWOTH)
                                                                << changeable;
        QTest::newRow("group-writable data directory") << "data" << false << int(S_IWGRP) << changeable;
        QTest::newRow("group-writable program") << "program" << false << int(S_IWGRP) << changeable;
        QTest::newRow("world-writable program") << "program" << false << int(S_IWOTH) << changeable;
        QTest::newRow("world-writable program folder") << "program folder" << false << int(S_IWOTH) << changeable;
        QTest::newRow("entry of another user") << "entry" << true << 0 << foreign;
        QTest::newRow("folder of another user") << "folder" << true << 0 << foreign;
        QTest::newRow("folder above of another user") << "folder above" << true << 0 << foreign;
        QTest::newRow("program of another user") << "program" << true << 0 << foreign;
        QTest::newRow("program folder of another user") << "program folder" << true << 0 << foreign;
        QTest::newRow("missing program") << "missing" << false << 0 << "cannot be read";
        const int openSticky = S_IWGRP | S_IWOTH | S_ISVTX;
        QTest::newRow("sticky folder open to all") << "folder" << false << openSticky << QString();
        QTest::newRow("sticky folder above open to all") << "folder above" << false << openSticky << QString();
        QTest::newRow("sticky program folder open to all") << "program folder" << false << openSticky << QString();
    }
    void entryOthersCouldChangeIsRefused()
    {
        QFETCH(QString, target);
        QFETCH(bool, foreignOwner);
        QFETCH(int, modeBits);
        QFETCH(QString, reason);
        const QString executable = program(QStringLiteral("provider"));
        const QString entry = writeEntry(path(QStringLiteral("data")), entryNaming(executable));
        writeEntry(path(QStringLiteral("share-a")), entryNaming(program(QStringLiteral("system"))));
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, executable);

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

        const std::optional<QString> description = refusal();
        if (reason.isEmpty()) {
            QVERIFY2(!description, qPrintable(description.value_or(QString())));
            QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, executable);
            return;
        }
        QVERIFY(description);
        QVERIFY2(description->contains(entry) && description->contains(changed) && description->contains(reason),
                 qPrintable(*description));
    }

    // A program named through a symbolic link is checked, and found, where
    // the link leads: that real path is what a launch starts, so the link
    // cannot be pointed elsewhere between the check and the launch.
    void programIsCheckedAndFoundWhereItsLinkLeads()
    {
        const QString executable = program(QStringLiteral("provider"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/links"))));
        const QString link = path(QStringLiteral("home/links/provider"));
        QVERIFY(QFile::link(executable, link));
        writeEntry(path(QStringLiteral("data")), entryNaming(link));
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, executable);

        addMode(path(QStringLiteral("bin")), S_IWOTH);
        const std::optional<QString> description = refusal();
        QVERIFY(description);
        QVERIFY2(description->contains(path(QStringLiteral("bin"))), qPrintable(*description));
    }

    // Entries the app writes itself stay usable under a permissive umask.
    void installedEntryIsUsableWhateverTheUmask()
    {
        const QString executable = program(QStringLiteral("provider"));
        const mode_t previous = ::umask(0);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        ProviderRegistry::install(kBundle, ProviderEntry{executable, std::nullopt, 1.0});
        QCOMPARE(ProviderRegistry::find(kBundle).value_or(ProviderEntry{}).executable, executable);
    }
};

QTEST_GUILESS_MAIN(ProviderRegistryTest)
#include "tst_providerregistry.moc"
