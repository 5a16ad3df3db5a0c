// The local demo meeting what a user's machine can do to it: a kept folder
// made under a umask that lets a shared group in, links and records put in
// that folder, a limit on the size of the files it writes, a process that
// holds the demo's lock stopped, and its keeper or its client killed
// outright. Each runs scripts/run as a user starts it.
#include "DemoRunFixture.h"

#include <QScopeGuard>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Writes `content` to a new file at `path` as the user `uid` with the group
// `gid` alone, as another member of the group would; 0 or the error.
int writeAs(uid_t uid, gid_t gid, const QByteArray& path, const QByteArray& content)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (file < 0)
            ::_exit(errno);
        ::_exit(::write(file, content.constData(), size_t(content.size())) == content.size() ? 0 : errno);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why `path` is not the user's alone, or nothing when it is.
std::optional<QString> notTheUsersAlone(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return path + QStringLiteral(": missing");
    if (status.st_uid != ::geteuid() || S_ISLNK(status.st_mode) || (status.st_mode & 077) != 0)
        return QStringLiteral("%1: uid %2, mode %3").arg(path).arg(status.st_uid).arg(status.st_mode, 0, 8);
    return std::nullopt;
}

// The PIDs the system hands out next, `count` of them, from the last one it
// gave; after the highest it starts again at 300.
QList<pid_t> nextPids(int count)
{
    const pid_t last = pid_t(contentsOf(QStringLiteral("/proc/sys/kernel/ns_last_pid")).trimmed().toInt());
    const pid_t highest = pid_t(contentsOf(QStringLiteral("/proc/sys/kernel/pid_max")).trimmed().toInt());
    QList<pid_t> pids;
    for (pid_t pid = last + 1; pids.size() < count; ++pid)
        pids << (pid < highest ? pid : 300 + (pid - highest) % (highest - 300));
    return pids;
}

} // namespace

class DemoFaultsTest : public QObject, private DemoRunFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { startTestFunction(); }
    void cleanup() { killWhatIsLeft(); }

    // A user whose primary group others share runs the demo under umask 002
    // on a kept folder it does not have yet. The folder and everything the
    // demo makes in it are the user's alone: another member of the group
    // can add nothing to it, not even a record naming another of the user's
    // processes. A record that is not the user's own (root put it there)
    // keeps no demo up, and the keeper, asked to end the demo, never signals
    // the process it names.
    void keptFolderIsTheUsersAlone()
    {
        QVERIFY(QDir(stateDir()).removeRecursively());
        QProcess bystander;
        bystander.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(bystander.waitForStarted());
        const auto endBystander = qScopeGuard([&] {
            bystander.kill();
            bystander.waitForFinished();
        });
        const auto bystanderStarted = processes::startTime(bystander.processId());
        QVERIFY(bystanderStarted);

        QProcess run;
        startRun(run, {}, [] { ::umask(002); });
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        QStringList made{QString(), QStringLiteral("clients"), QStringLiteral("data"), QStringLiteral("data/kelo-vpn"),
                         QStringLiteral("data/kelo-vpn/providers"), QStringLiteral("server.port"),
                         QStringLiteral("server.log"), QStringLiteral("demo.lock"), QStringLiteral("keeper.lock"),
                         QStringLiteral("demo.end")};
        for (const char* folder : {"clients", "data/kelo-vpn/providers"}) {
            for (const QString& name : QDir(inState(QString::fromLatin1(folder))).entryList(QDir::Files | QDir::System))
                made << QString::fromLatin1(folder) + QLatin1Char('/') + name;
        }
        QVERIFY2(made.size() > 10, qPrintable(made.join(QLatin1Char(' '))));
        for (const QString& path : made) {
            const auto problem = notTheUsersAlone(inState(path));
            QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        }

        const QString record = inState(QStringLiteral("clients/%1").arg(bystander.processId()));
        const QByteArray line = QByteArray::number(*bystanderStarted) + '\n';
        if (::geteuid() == 0) {
            const uid_t member = ::geteuid() + 4242;
            for (const QString& planted : {record, inState(QStringLiteral("planted")),
                                           inState(QStringLiteral("data/kelo-vpn/providers/planted.json"))})
                QCOMPARE(writeAs(member, ::getegid(), QFile::encodeName(planted), line), EACCES);
            QFile byRoot(record);
            QVERIFY(byRoot.open(QIODevice::WriteOnly) && byRoot.write(line) == line.size());
            byRoot.close();
            QVERIFY(::chown(QFile::encodeName(record).constData(), member, ::getegid()) == 0);
        }

        QTest::qWait(kSettleMs);
        const QList<qint64> keeper = keepers();
        QCOMPARE(keeper.size(), 1);
        QVERIFY(::kill(pid_t(keeper.first()), SIGTERM) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QCOMPARE(processes::startTime(bystander.processId()), bystanderStarted);
    }

    void folderOthersCanReachIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("reason");
        QTest::newRow("open to its group") << QString() << "chmod 0770" << "other users have access to it (mode 0770)";
        QTest::newRow("a link") << QString() << "link" << "it is a symbolic link";
        QTest::newRow("records readable by others") << "clients" << "chmod 0705"
                                                    << "other users have access to it (mode 0705)";
    }

    // A kept folder, or a folder of the demo in it, that another user could
    // reach is refused: the run says which and why, and starts nothing and
    // writes nothing there.
    void folderOthersCanReachIsRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, setUp);
        QFETCH(QString, reason);
        const QString path = folder.isEmpty() ? stateDir() : inState(folder);
        if (setUp == QLatin1String("link")) {
            const QString target = m_dir.filePath(QStringLiteral("linked-%1").arg(m_runs));
            QVERIFY(QDir().rename(stateDir(), target));
            QVERIFY(QFile::link(target, stateDir()));
        } else {
            QCOMPARE(preparePrivateDirectory(path), std::nullopt);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), setUp.mid(6).toUInt(nullptr, 8)) == 0);
        }
        const QStringList before = QDir(stateDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);

        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY(run.waitForFinished(kLimitMs));
        QCOMPARE(run.exitCode(), 1);
        const QByteArray said = outputOf(run);
        QVERIFY2(said.contains(QFile::encodeName(path)) && said.contains(reason.toUtf8()), said.constData());
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        if (folder.isEmpty())
            QCOMPARE(QDir(stateDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
        QVERIFY(settingsSurvived());
    }

    void plantedLinksAreNeverFollowed_data()
    {
        QTest::addColumn<bool>("logLink");
        QTest::newRow("where records are written") << false;
        QTest::newRow("as the log") << true;
    }

    // Links to a file of the user's, put where the demo writes: the new file
    // of each record (of every process the system may start next, the
    // client's among them) or the log. None is followed: records are written
    // as ever, a log that is a link is refused with a word, and the file the
    // links lead to stays as it was.
    void plantedLinksAreNeverFollowed()
    {
        QFETCH(bool, logLink);
        const QString precious = m_dir.filePath(QStringLiteral("precious-%1").arg(m_runs));
        QFile file(precious);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious\n") == 9);
        file.close();
        QStringList planted;
        if (logLink) {
            planted << QStringLiteral("server.log");
        } else {
            for (const char* made : {"clients", "data", "data/kelo-vpn", "data/kelo-vpn/providers"})
                QCOMPARE(preparePrivateDirectory(inState(QString::fromLatin1(made))), std::nullopt);
            planted << QStringLiteral("server.port.new");
            for (const QString& entry : QDir(QStringLiteral(KELO_BUILD_DIR "/demo/providers")).entryList(QDir::Files))
                planted << QStringLiteral("data/kelo-vpn/providers/%1.new").arg(entry);
            for (const pid_t pid : nextPids(5'000))
                planted << QStringLiteral("clients/%1.new").arg(pid);
        }
        for (const QString& link : planted)
            QVERIFY(QFile::link(precious, inState(link)));

        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        if (logLink) {
            QVERIFY(run.waitForFinished(kLimitMs));
            QCOMPARE(run.exitCode(), 1);
            QVERIFY2(outputOf(run).contains("server.log cannot be opened"), outputOf(run).constData());
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; },
                                     kLimitMs),
                     outputOf(run).constData());
            const QList<qint64> client = clients();
            QCOMPARE(client.size(), 1);
            QStringList written{QStringLiteral("server.port"), QStringLiteral("clients/%1").arg(client.first())};
            for (const QString& entry : QDir(QStringLiteral(KELO_BUILD_DIR "/demo/providers")).entryList(QDir::Files)) {
                written << QStringLiteral("data/kelo-vpn/providers/") + entry;
                QCOMPARE(contentsOf(inState(written.last())), contentsOf(QStringLiteral(KELO_BUILD_DIR "/demo/providers/") + entry));
            }
            for (const QString& record : written)
                QCOMPARE(notTheUsersAlone(inState(record)), std::nullopt);
            endRun(run);
        }
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QCOMPARE(contentsOf(precious), QByteArray("precious\n"));
    }

    void fileSizeLimitLeavesNothing_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::newRow("temporary folder") << true;
        QTest::newRow("kept folder") << false;
    }

    // Under a file-size limit of 0 no record can be written: the run says
    // which, and leaves no process and no folder of its own behind; a kept
    // folder keeps no record.
    void fileSizeLimitLeavesNothing()
    {
        QFETCH(bool, temporary);
        QProcess run;
        startRun(
            run, temporary ? onTemporaryFolder() : std::function<void(QProcessEnvironment&)>(),
            [] {
                const rlimit none{0, 0};
                ::setrlimit(RLIMIT_FSIZE, &none);
            },
            Output::pipe);
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY(run.waitForFinished(kLimitMs));
        const QByteArray said = run.readAll();
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(said.contains("cannot be written: File too large"), said.constData());
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        if (temporary) {
            QCOMPARE(QDir(temporaryParent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        } else {
            QCOMPARE(QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files | QDir::System), QStringList());
            QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
            QVERIFY(settingsSurvived());
        }
    }

    void keeperKilledOutright_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("connectedFirst");
        QTest::addColumn<bool>("wardenToo");
        QTest::addColumn<bool>("secondRun");
        QTest::newRow("as its client starts, then a second run") << false << false << false << true;
        QTest::newRow("while connected") << false << true << false << false;
        QTest::newRow("while connected on a temporary folder") << true << true << false << false;
        QTest::newRow("with its warden, then a second run") << false << true << true << true;
    }

    // The keeper killed outright (SIGKILL, by PID), as its client starts or
    // once it is connected. A second run on the folder leaves the user a
    // client that talks to a server that listens; where the keeper's warden
    // was killed too (both stopped first, so that neither acts between the
    // kills), it says that it found the keeper gone. Where no run comes
    // after, the warden ends the client, and its run says why and what to do
    // and exits with status 1. Once the last client has ended, no tunnel and
    // nothing else of the demo is left 15 s later, on a temporary folder too.
    void keeperKilledOutright()
    {
        QFETCH(bool, temporary);
        QFETCH(bool, connectedFirst);
        QFETCH(bool, wardenToo);
        QFETCH(bool, secondRun);
        QProcess run;
        startRun(run, temporary ? onTemporaryFolder() : std::function<void(QProcessEnvironment&)>());
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        const QString folder = temporary ? temporaryFolder() : stateDir();
        QProcess tunnel;
        if (connectedFirst && temporary)
            startTunnel(tunnel, run, folder);
        else if (connectedFirst)
            QVERIFY2(waitForConnected(run), outputOf(run).constData());
        const QList<qint64> client = clients();
        QVERIFY2(client.size() == 1, outputOf(run).constData());
        QList<qint64> killed = keepers();
        QCOMPARE(killed.size(), 1);
        if (wardenToo) {
            killed += wardens();
            QVERIFY(freeze(killed));
        }
        for (const qint64 pid : killed)
            QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);

        if (secondRun) {
            QProcess second;
            startRun(second);
            const auto endSecond = qScopeGuard([&] { endRun(second); });
            const auto onlyANewClient = [&] {
                const QList<qint64> now = clients();
                return now.size() == 1 && !client.contains(now.first());
            };
            QVERIFY2(QTest::qWaitFor([&] { return connected() && onlyANewClient(); }, kLimitMs),
                     outputOf(run) + outputOf(second) + describe(demoProcesses()).toLocal8Bit());
            QVERIFY(everyClientHasAServer());
            if (wardenToo)
                QVERIFY2(outputOf(second).contains("its keeper has gone"), outputOf(second).constData());
            endRun(second);
            // Where the keeper died as the first run's client started, that
            // run may have found it silent and started the demo anew itself,
            // and the second run joined it: that run ends here too.
            endRun(run);
        } else {
            QVERIFY2(waitForEnd(run), qPrintable(describe(demoProcesses())));
            QVERIFY2(outputOf(run).contains("the demo was ended because its keeper")
                         && outputOf(run).contains("was killed. Run scripts/run again"),
                     outputOf(run).constData());
            QCOMPARE(run.exitCode(), 1);
        }
        QVERIFY2(QTest::qWaitFor([&] { return clients().isEmpty(); }, kLimitMs), qPrintable(describe(demoProcesses())));
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, 15'000), qPrintable(describe(demoProcesses())));
        QCOMPARE(QFileInfo::exists(folder), !temporary);
        if (!temporary) {
            QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
            QVERIFY(settingsSurvived());
        }
    }

    // The keeper killed while it is stopped, and a second run started
    // meanwhile, whose client brings the running one's window forward. Its
    // warden is stopped until the keeper has been killed, as a busy machine
    // may leave it. A demo the second run left running would then be ended:
    // 12 s after the warden goes on, a client of the demo runs (not the first
    // one), against a server that listens, and the first run has said that
    // its keeper was killed.
    void secondRunAsTheKeeperDies()
    {
        QProcess run;
        startRun(run);
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        const QList<qint64> first = clients();
        const QList<qint64> keeper = keepers();
        const QList<qint64> warden = wardens();
        QVERIFY2(first.size() == 1 && keeper.size() == 1 && warden.size() == 1, qPrintable(describe(demoProcesses())));
        QVERIFY(freeze(keeper + warden));

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        const QString record = inState(QStringLiteral("clients/%1").arg(second.processId()));
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, kLimitMs), outputOf(second).constData());
        QTest::qWait(kSettleMs);
        QVERIFY(::kill(pid_t(keeper.first()), SIGKILL) == 0);
        QVERIFY(::kill(pid_t(warden.first()), SIGCONT) == 0);
        QTest::qWait(12'000);

        const QList<qint64> now = clients();
        QVERIFY2(now.size() == 1 && !first.contains(now.first()),
                 outputOf(run) + outputOf(second) + describe(demoProcesses()).toLocal8Bit());
        QVERIFY(everyClientHasAServer());
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(outputOf(run).contains("was killed. Run scripts/run again"), outputOf(run).constData());
        endRun(second);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    // A keeper that is stopped answers nothing on its port: a second run
    // waits 10 s for it, names it, starts no client and exits with status 1,
    // and the demo goes on once the keeper does.
    void stoppedKeeperIsNotJoined()
    {
        QProcess run;
        startRun(run);
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        const QList<qint64> first = clients();
        const QList<qint64> keeper = keepers();
        QCOMPARE(keeper.size(), 1);
        QVERIFY(freeze(keeper));
        const auto resume = qScopeGuard([&] { ::kill(pid_t(keeper.first()), SIGCONT); });

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        QVERIFY(waitForEnd(second));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(outputOf(second).contains(QStringLiteral("keeper (PID %1)").arg(keeper.first()).toUtf8())
                     && outputOf(second).contains("has not answered on its port"),
                 outputOf(second).constData());
        QCOMPARE(clients(), first);
        QVERIFY(::kill(pid_t(keeper.first()), SIGCONT) == 0);
        QVERIFY(everyClientHasAServer());
        endRun(run);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    // The keeper killed while a stopped process holds demo.lock, as a run
    // stopped with Ctrl-Z would. The warden waits a few seconds at most: it
    // names the holder in the log, the server's port goes and the client is
    // asked to quit, so that none is left on a port that no one serves.
    void frozenLockHolderDoesNotKeepADeadDemo()
    {
        QProcess run;
        startRun(run);
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        const QList<qint64> keeper = keepers();
        QCOMPARE(keeper.size(), 1);

        const QByteArray lockPath = QFile::encodeName(inState(QStringLiteral("demo.lock")));
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int file = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
            if (file < 0 || ::flock(file, LOCK_EX) != 0)
                ::_exit(1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        QVERIFY(holder > 0);
        const auto endHolder = qScopeGuard([&] {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        });
        int status = 0;
        QVERIFY(::waitpid(holder, &status, WUNTRACED) == holder && WIFSTOPPED(status));

        QVERIFY(::kill(pid_t(keeper.first()), SIGKILL) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return clients().isEmpty(); }, 20'000), qPrintable(describe(demoProcesses())));
        QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
        const QByteArray log = contentsOf(inState(QStringLiteral("server.log")));
        QVERIFY2(log.contains(QStringLiteral("held for 5 s by PID %1 (").arg(holder).toUtf8()) && log.contains(", stopped)"),
                 log.constData());
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    // A run whose client is killed outright says so and by which signal,
    // and the demo ends with that client.
    void killedClientIsNamed()
    {
        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY2(clientCameUp(run, kLimitMs), outputOf(run).constData());
        const qint64 client = clients().value(0);
        QVERIFY(::kill(pid_t(client), SIGKILL) == 0);
        QVERIFY(run.waitForFinished(kLimitMs));
        QCOMPARE(run.exitCode(), 128 + SIGKILL);
        QVERIFY2(outputOf(run).contains(QStringLiteral("its client (PID %1) was killed by SIGKILL").arg(client).toUtf8()),
                 outputOf(run).constData());
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }
};

QTEST_GUILESS_MAIN(DemoFaultsTest)
#include "tst_demo_faults.moc"
