/*
 * Tests the autostart login item with real files in a temporary folder. Each test gets a fresh
 * folder from init(), holding an executable whose path needs every Exec quoting rule and an entry
 * path under config/autostart. Status cases write entry text by hand, quoted the way the item
 * quotes it, and compare what status() reports. Unregistering returns a coroutine task, so
 * finish() runs it to its end and rethrows its error before anything is asserted. The in-memory
 * item is checked for its scripted answers and its call log.
 */
#include "DesktopEntryText.h"
#include "LoginItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a task that finishes without waiting and rethrows its exception.
QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr* error, bool* done)
{
    // The exception is stored rather than left to escape, so finish() can rethrow it outside the
    // coroutine; done is set whether the task ended normally or not.
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The wrapper task is not kept; done and error are the only record of how it ended. qWaitFor runs
// the event loop for up to five seconds, so a task that hangs fails with a runtime_error instead
// of blocking the suite. A stored LoginItemError is rethrown here, which is how errorOf sees
// failures of awaited tasks.
void finish(QCoro::Task<> task)
{
    std::exception_ptr error;
    bool done = false;
    capture(std::move(task), &error, &done);
    if (!QTest::qWaitFor([&done] { return done; }, 5000))
        throw std::runtime_error("the task did not finish");
    if (error)
        std::rethrow_exception(error);
}

// The description of the LoginItemError that fn throws, or nothing.
template <typename Fn>
std::optional<QString> errorOf(Fn fn)
{
    // Only LoginItemError is caught; any other exception, including finish()'s timeout, propagates
    // and fails the test. A normal return gives nullopt, so a test can assert failure with QVERIFY
    // on the result.
    try {
        fn();
    } catch (const LoginItemError& e) {
        return e.description();
    }
    return std::nullopt;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // Missing parent folders are made first, so a test can place an entry before the item has
    // created its folder. Success needs the whole content written; a short write returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which never equals the content a test expects.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test starts from init(), so a file written by one test never reaches the next.
class LoginItemTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Replacing the pointer deletes the previous test's directory and everything in it.
        m_dir = std::make_unique<QTemporaryDir>();
        // A program name that needs every kind of quoting an Exec line has.
        m_executable = m_dir->filePath(QStringLiteral("bin dir/kelo \"vpn\" $HOME `x` 100% \\ end"));
        // A shebang-only script is enough: the tests need a file that exists and has the owner's
        // execute bit.
        QVERIFY(writeFile(m_executable, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(m_executable, QFile::permissions(m_executable) | QFile::ExeOwner));
        // The entry's folders do not exist yet; registering or writeFile must create them.
        m_entry = m_dir->filePath(QStringLiteral("config/autostart/kelo-vpn.desktop"));
    }

    // The status is read from the entry on disk; "@EXEC@" stands for the Exec
    // value that names the test's executable.
    void statusFollowsTheEntryOnDisk_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<LoginItemStatus>("expected");
        // The marker key for entries the item wrote; every row carrying it expects enabled or
        // requiresApproval, never notRegistered.
        const QByteArray ours = "[Desktop Entry]\nType=Application\nX-Kelo-LoginItem=true\n";
        QTest::newRow("ours") << ours + "Exec=@EXEC@\n" << LoginItemStatus::enabled;
        QTest::newRow("ours, hidden by the user") << ours + "Exec=@EXEC@\nHidden=true\n"
                                                  << LoginItemStatus::requiresApproval;
        QTest::newRow("ours, switched off in the session settings")
            << ours + "Exec=@EXEC@\nX-GNOME-Autostart-enabled=false\n" << LoginItemStatus::requiresApproval;
        // Marked as ours but starting another program counts as registered, only not enabled for
        // this executable.
        QTest::newRow("ours, starts another copy") << ours + "Exec=/opt/elsewhere/kelo-vpn\n"
                                                   << LoginItemStatus::requiresApproval;
        // Without the marker, an Exec whose program is this executable still counts; arguments
        // after the program do not matter.
        QTest::newRow("unmarked, starts this app with arguments")
            << QByteArray("[Desktop Entry]\nExec=@EXEC@ --hidden %u\n") << LoginItemStatus::enabled;
        QTest::newRow("someone else's entry") << QByteArray("[Desktop Entry]\nExec=/bin/true\n")
                                              << LoginItemStatus::notRegistered;
        // The marker only counts inside the [Desktop Entry] group.
        QTest::newRow("mark outside the entry group")
            << QByteArray("[Desktop Action x]\nX-Kelo-LoginItem=true\nExec=@EXEC@\n") << LoginItemStatus::notRegistered;
        // The explicit length keeps the embedded NUL byte, which the char-pointer constructor
        // would stop at.
        QTest::newRow("garbage") << QByteArray("\xff\x00\x01=\n[", 5) << LoginItemStatus::notRegistered;
    }

    void statusFollowsTheEntryOnDisk()
    {
        QFETCH(QByteArray, content);
        QFETCH(LoginItemStatus, expected);
        AutostartLoginItem item(m_entry, m_executable);
        // Asked before the file exists, so the later compare shows status() reads the disk again
        // instead of keeping its first answer.
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        // Written the way the item writes it: Exec-quoted, then the desktop
        // entry's own backslash escaping.
        QString exec = DesktopEntryText::execLine(m_executable);
        // Example: the name's single backslash becomes two in the Exec quoting and four in the
        // file.
        exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        QVERIFY(writeFile(m_entry, content.replace("@EXEC@", exec.toUtf8())));
        QCOMPARE(item.status(), expected);
    }

    void registerAndUnregister()
    {
        AutostartLoginItem item(m_entry, m_executable);
        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        // The raw file is checked as well, so the marker is verified apart from what status()
        // concludes.
        const QByteArray written = readFile(m_entry);
        QVERIFY(written.startsWith("[Desktop Entry]\n"));
        QVERIFY(written.contains("\nX-Kelo-LoginItem=true\n"));

        finish(item.unregisterItem());
        QVERIFY(!QFile::exists(m_entry));
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        // With no entry left, a second unregister must fail with exactly this description rather
        // than succeed quietly.
        QCOMPARE(errorOf([&] { finish(item.unregisterItem()); }),
                 std::optional<QString>(QStringLiteral("The app is not registered to start at login.")));
    }

    // Someone else's entry of the same name is never removed; registering
    // replaces it. An entry of ours is removed whatever its state.
    void unregisterRemovesOnlyOurEntries()
    {
        AutostartLoginItem item(m_entry, m_executable);
        const QByteArray foreign = "[Desktop Entry]\nExec=/bin/true\n";
        QVERIFY(writeFile(m_entry, foreign));
        // Unregistering over a foreign entry must throw and leave the file byte for byte as it
        // was.
        QVERIFY(errorOf([&] { finish(item.unregisterItem()); }));
        QCOMPARE(readFile(m_entry), foreign);

        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::enabled);

        // Marked as ours, but naming another program and hidden: status is requiresApproval, yet
        // unregistering still deletes it.
        QVERIFY(writeFile(m_entry, "[Desktop Entry]\nX-Kelo-LoginItem=true\nExec=/opt/old/kelo-vpn\nHidden=true\n"));
        QCOMPARE(item.status(), LoginItemStatus::requiresApproval);
        finish(item.unregisterItem());
        QVERIFY(!QFile::exists(m_entry));
    }

    void failuresAreReadable()
    {
        // A program path that does not exist gives notFound, and registering names that path in
        // its error.
        AutostartLoginItem missing(m_entry, m_dir->filePath(QStringLiteral("no-such-program")));
        QCOMPARE(missing.status(), LoginItemStatus::notFound);
        const auto notFound = errorOf([&] { missing.registerItem(); });
        QVERIFY(notFound && notFound->contains(QStringLiteral("no-such-program")));

        // The autostart folder's place is taken by a file.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("config/autostart")), "not a folder"));
        // The item is made after the file blocks the folder; registering must throw with the
        // folder in its text and leave status at notRegistered. QVERIFY2 prints the text if it
        // does not match.
        AutostartLoginItem blocked(m_entry, m_executable);
        const auto unwritable = errorOf([&] { blocked.registerItem(); });
        QVERIFY(unwritable);
        QVERIFY2(unwritable->contains(QStringLiteral("config/autostart")), qPrintable(*unwritable));
        QCOMPARE(blocked.status(), LoginItemStatus::notRegistered);
    }

    void execLineRoundTrips_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "/usr/bin/kelo-vpn" << "/usr/bin/kelo-vpn";
        QTest::newRow("space") << "/opt/Kelo VPN/kelo" << "\"/opt/Kelo VPN/kelo\"";
        // A literal percent is doubled because Exec keeps % for field codes.
        QTest::newRow("percent") << "/opt/100%/kelo" << "/opt/100%%/kelo";
        // Inside quotes, double quote, dollar, backquote and backslash each get a backslash in
        // front.
        QTest::newRow("escapes") << "/a \"b\" $c `d` \\e" << "\"/a \\\"b\\\" \\$c \\`d\\` \\\\e\"";
    }

    void execLineRoundTrips()
    {
        QFETCH(QString, program);
        QFETCH(QString, line);
        QCOMPARE(DesktopEntryText::execLine(program), line);
        // Parsing the line back, with an argument appended, must give the original program; an
        // unclosed quote gives nothing.
        QCOMPARE(DesktopEntryText::programOfExec(line + QStringLiteral(" --flag")), std::optional(program));
        QCOMPARE(DesktopEntryText::programOfExec(QStringLiteral("\"/unclosed")), std::nullopt);
    }

    // By default the entry lives in the user's XDG autostart folder and names
    // the running executable.
    void defaultsFollowXdgConfigHomeAndTheRunningApp()
    {
        // The guard restores the variable on every way out, including a failed QCOMPARE returning
        // early, so later tests see the original environment.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        auto restore = qScopeGuard([&saved] { qputenv("XDG_CONFIG_HOME", saved); });
        qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("home-config")).toUtf8());
        AutostartLoginItem item;
        QCOMPARE(item.entryPath(), m_dir->filePath(QStringLiteral("home-config/autostart/kelo-vpn.desktop")));
        // The default item names the running test binary. An item naming m_executable therefore
        // sees a marked entry for another program and reports requiresApproval.
        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        QCOMPARE(AutostartLoginItem(item.entryPath(), m_executable).status(), LoginItemStatus::requiresApproval);
    }

    void inMemoryItemIsScriptable()
    {
        // The fake logs each call, including status() calls the test makes and a register that was
        // scripted to fail.
        InMemoryLoginItem item;
        QVERIFY(errorOf([&] { finish(item.unregisterItem()); }));
        item.setStatusAfterRegister(LoginItemStatus::requiresApproval);
        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::requiresApproval);
        item.setRegisterFailure(QStringLiteral("denied"));
        QCOMPARE(errorOf([&] { item.registerItem(); }), std::optional<QString>(QStringLiteral("denied")));
        finish(item.unregisterItem());
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        QCOMPARE(item.log(), (QStringList{"unregister", "register", "status", "register", "unregister", "status"}));
    }

private:
    // Held by pointer so init() can replace it, deleting the previous test's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_executable;
    QString m_entry;
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "tst_loginitem.moc"
