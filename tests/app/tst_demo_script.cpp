// scripts/run as a user starts it, offscreen: a second run on the folder of a
// running demo hands over to that demo's client and leaves its server and
// tunnel alone; the demo stays up while any client of it runs and ends with
// the last one, whatever ended the runs' scripts (a kill, Ctrl-C, a signal
// at any point of a run's start); a kept folder survives all of it; and
// nothing the demo starts outlives it.
#include "ClosedPort.h"
#include "DemoRunFixture.h"
#include "SingleInstance.h"

#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>

class DemoScriptTest : public QObject, private DemoRunFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { startTestFunction(); }
    void cleanup() { killWhatIsLeft(); }

    void secondRunHandsOverAndLeavesTheDemoUp()
    {
        QProcess first;
        startRun(first);
        const auto endFirst = qScopeGuard([&] { endRun(first); });
        QVERIFY2(waitForConnected(first), outputOf(first).constData());
        const QList<qint64> provider = providers();
        const QList<qint64> keeper = keepers();
        QCOMPARE(keeper.size(), 1);
        const QByteArray port = contentsOf(inState(QStringLiteral("server.port")));

        QProcess second;
        startRun(second);
        const auto endSecond = qScopeGuard([&] { endRun(second); });
        QVERIFY(second.waitForFinished(kLimitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, outputOf(second).constData());
        QVERIFY2(outputOf(second).contains("brought its window forward"), outputOf(second).constData());

        // The first demo stays as it was: running, connected through the
        // same provider, served by the same keeper.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(providers(), provider);
        QCOMPARE(providerStatus(), QByteArray("connected"));
        QCOMPARE(keepers(), keeper);
        QCOMPARE(contentsOf(inState(QStringLiteral("server.port"))), port);
        QVERIFY(listens(quint16(port.trimmed().toUInt())));

        // Its client's end is the demo's.
        endRun(first);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
        QVERIFY(settingsSurvived());
    }

    void runsStartedTogetherKeepTheDemoOfTheClientThatStays_data()
    {
        QTest::addColumn<bool>("scriptKilled");
        QTest::newRow("its run stays") << false;
        QTest::newRow("its run's script is killed") << true;
    }

    // Two runs started together: the client that comes up first is the
    // demo's, and the other hands over to it. At worst that is the client of
    // the run that did not start the keeper (the order is forced here); the
    // demo then stays up for it after the other client has handed over, also
    // once its own run is killed, and once it quits nothing of the demo is
    // left.
    void runsStartedTogetherKeepTheDemoOfTheClientThatStays()
    {
        QFETCH(bool, scriptKilled);
        // Clients take turns at the instance socket through its lock file:
        // held here, it keeps both at the start until the order is set.
        const QString runtime = inState(QStringLiteral("run/kelo-vpn"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(inState(QStringLiteral("run")), kOwnerOnly));
        QVERIFY(QFile::setPermissions(runtime, kOwnerOnly));
        const QString instance = SingleInstance(inState(QStringLiteral("config/kelo-vpn"))).busName();
        const int turn = ::open(QFile::encodeName(runtime + QLatin1Char('/') + instance + QStringLiteral(".sock.lock")),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(turn >= 0 && ::flock(turn, LOCK_EX) == 0);
        const auto closeTurn = qScopeGuard([turn] { ::close(turn); });

        QProcess first;
        QProcess second;
        startRun(first);
        QTest::qWait(50);
        startRun(second);
        const auto endBoth = qScopeGuard([&] {
            endRun(second);
            endRun(first);
        });
        const auto outputs = [&] { return outputOf(first) + outputOf(second); };
        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 2; }, kLimitMs), outputs().constData());
        // The client of the run that started the keeper goes first, and
        // hands over to the other one.
        QCOMPARE(keepers().size(), 1);
        const QList<QByteArray> keeper = processes::commandLine(keepers().first());
        const QByteArray starter = keeper.value(keeper.indexOf("--for") + 1);
        QProcess& stays = starter == QByteArray::number(first.processId()) ? second : first;
        const qint64 staysGroup = stays.processId();
        qint64 goes = 0;
        qint64 client = 0;
        for (const qint64 pid : clients())
            (::getpgid(pid_t(pid)) == staysGroup ? client : goes) = pid;
        QVERIFY(goes != 0 && client != 0);
        QVERIFY(::kill(pid_t(goes), SIGSTOP) == 0);
        QVERIFY(::flock(turn, LOCK_UN) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return connected(); }, kLimitMs), outputs().constData());
        const QList<qint64> provider = providers();

        // That client hands over and goes; the demo stays.
        QVERIFY(::kill(pid_t(goes), SIGCONT) == 0);
        QVERIFY(QTest::qWaitFor([&] { return !processes::isAlive(goes); }, kLimitMs));
        if (scriptKilled) {
            QVERIFY(::kill(pid_t(staysGroup), SIGKILL) == 0);
            QVERIFY(stays.waitForFinished(kLimitMs));
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return outputOf(stays).contains("takes its place"); }, kLimitMs),
                     outputOf(stays).constData());
        }
        QTest::qWait(kSettleMs);
        QCOMPARE(clients(), QList<qint64>{client});
        QVERIFY2(connected(), outputs().constData());
        QCOMPARE(providers(), provider);
        QVERIFY(listens(apiPortOf(processes::commandLine(client))));

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        for (QProcess* run : {&first, &second})
            QVERIFY2(run->state() == QProcess::NotRunning || run->waitForFinished(kLimitMs), outputs().constData());
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    void leftServerRecordIsNotUsed_data()
    {
        QTest::addColumn<bool>("keeperLockLeft");
        QTest::newRow("its port alone") << false;
        QTest::newRow("with the keeper's lock file") << true;
    }

    // A kept folder holds server.port of a keeper that has ended, and a run
    // starts while another holds the demo (as a run does while it starts
    // the keeper): the run waits for it and then talks to a server that
    // listens, never to the port left behind.
    void leftServerRecordIsNotUsed()
    {
        QFETCH(bool, keeperLockLeft);
        const quint16 closedPort = closedLoopbackPort();
        QFile left(inState(QStringLiteral("server.port")));
        QVERIFY(left.open(QIODevice::WriteOnly) && left.write(QByteArray::number(closedPort) + '\n') > 0);
        left.close();
        if (keeperLockLeft)
            QVERIFY(QFile(inState(QStringLiteral("keeper.lock"))).open(QIODevice::WriteOnly));
        int lock = ::open(QFile::encodeName(inState(QStringLiteral("demo.lock"))), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        const auto closeLock = qScopeGuard([&lock] {
            if (lock >= 0)
                ::close(lock);
        });

        QProcess run;
        startRun(run);
        const auto end = qScopeGuard([&] { endRun(run); });
        QTest::qWait(kSettleMs);
        QVERIFY2(clients().isEmpty() && keepers().isEmpty(), qPrintable(describe(demoProcesses())));
        QCOMPARE(run.state(), QProcess::Running);
        ::close(lock);
        lock = -1;

        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; },
                                 kLimitMs),
                 outputOf(run).constData());
        QVERIFY2(clients().size() == 1, outputOf(run).constData());
        const quint16 port = apiPortOf(processes::commandLine(clients().first()));
        QVERIFY(port != closedPort);
        QVERIFY(listens(port));
        endRun(run);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    void demoEndsWithItsLastClientWhenItsRunIsKilled_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("secondRun");
        QTest::newRow("kept folder") << false << false;
        QTest::newRow("kept folder, a second run hands over") << false << true;
        QTest::newRow("temporary folder") << true << false;
    }

    // A run killed outright leaves its client and the demo behind. The demo
    // stays up for that client, a second run on the folder hands over to it,
    // and once it quits nothing of the demo runs within a few seconds, not
    // even a provider that takes no SIGTERM (it is frozen), and a temporary
    // folder is gone.
    void demoEndsWithItsLastClientWhenItsRunIsKilled()
    {
        QFETCH(bool, temporary);
        QFETCH(bool, secondRun);
        QProcess run;
        startRun(run, temporary ? onTemporaryFolder() : std::function<void(QProcessEnvironment&)>());
        const auto endFirst = qScopeGuard([&] { endRun(run); });
        QVERIFY2(QTest::qWaitFor([&] { return clients().size() == 1 || run.state() == QProcess::NotRunning; },
                                 kLimitMs),
                 outputOf(run).constData());
        const qint64 client = clients().value(0);
        const QString folder = temporary ? temporaryFolder() : stateDir();
        QVERIFY(!folder.isEmpty());
        QProcess provider;
        if (temporary)
            startTunnel(provider, run, folder);
        else
            QVERIFY2(waitForConnected(run), outputOf(run).constData());
        QCOMPARE(providers().size(), 1);
        QVERIFY(::kill(pid_t(providers().first()), SIGSTOP) == 0);
        QVERIFY(::kill(pid_t(run.processId()), SIGKILL) == 0);
        QVERIFY(run.waitForFinished(kLimitMs));

        QTest::qWait(kSettleMs);
        QCOMPARE(clients(), QList<qint64>{client});
        QCOMPARE(keepers().size(), 1);
        if (secondRun) {
            QProcess second;
            startRun(second);
            const auto endSecond = qScopeGuard([&] { endRun(second); });
            QVERIFY(second.waitForFinished(kLimitMs));
            QVERIFY2(outputOf(second).contains("brought its window forward"), outputOf(second).constData());
            QCOMPARE(clients(), QList<qint64>{client});
        }

        QVERIFY(::kill(pid_t(client), SIGTERM) == 0);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QCOMPARE(QFileInfo::exists(folder), !temporary);
        if (!temporary)
            QVERIFY(settingsSurvived());
    }

    void signalAtAnyPointKeepsTheFolder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("afterMs");
        for (const int afterMs : {0, 5, 15, 30, 60, 100, 200, 400, 800, -1}) {
            const QByteArray when = afterMs < 0 ? QByteArray("once its client is up") : QByteArray::number(afterMs) + " ms";
            QTest::newRow("SIGTERM to the run, " + when) << int(SIGTERM) << afterMs;
            QTest::newRow("SIGINT to its group, " + when) << int(SIGINT) << afterMs;
            QTest::newRow("SIGKILL to the run, " + when) << int(SIGKILL) << afterMs;
        }
    }

    // SIGINT goes to the run's whole process group, as from its terminal.
    static pid_t target(const QProcess& run, int signalNumber)
    {
        return signalNumber == SIGINT ? -pid_t(run.processId()) : pid_t(run.processId());
    }

    // On a loaded machine, a signal to a run at any point of its start (the
    // keeper not yet there, starting, the client starting or up) ends the
    // run; the kept folder and the settings in it are never lost, and once
    // the run's client has gone nothing of the demo is left. A run killed
    // outright leaves a client it started running: the user quits it.
    void signalAtAnyPointKeepsTheFolder()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, afterMs);
        QProcess run;
        {
            const Load load;
            startRun(run);
            if (afterMs >= 0)
                QTest::qWait(afterMs);
            else
                QVERIFY2(QTest::qWaitFor([&] { return !clients().isEmpty() || run.state() == QProcess::NotRunning; },
                                         kLimitMs),
                         outputOf(run).constData());
            QVERIFY(::kill(target(run, signalNumber), signalNumber) == 0);
        }
        const auto end = qScopeGuard([&] { endRun(run); });
        // The shell that starts the run takes a Ctrl-C that comes as it
        // hands over to the demo's program for itself, and then has no
        // process to end: the user presses Ctrl-C again.
        if (signalNumber == SIGINT && !run.waitForFinished(kSettleMs * 5))
            QVERIFY(::kill(target(run, signalNumber), signalNumber) == 0);
        QVERIFY2(run.state() == QProcess::NotRunning || run.waitForFinished(kLimitMs), outputOf(run).constData());
        QSet<qint64> quit;
        const auto quitClients = [&] {
            for (const qint64 client : clients()) {
                if (signalNumber == SIGKILL && !quit.contains(client) && ::kill(pid_t(client), SIGTERM) == 0)
                    quit.insert(client);
            }
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         quitClients();
                         return nothingOfTheDemoRuns();
                     },
                     kEndMs),
                 qPrintable(describe(demoProcesses())));
        QVERIFY2(settingsSurvived(), outputOf(run).constData());
        const QStringList records = QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(records, QStringList());
        QVERIFY(!QFileInfo::exists(inState(QStringLiteral("server.port"))));
    }

    // Where no session bus is set, the client, which would start one of its
    // own on the display, is kept from it: nothing the demo starts leaves a
    // bus behind.
    void noSessionBusStartsNone()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("needs Xvfb");
        QProcess display;
        display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24")});
        const auto endDisplay = qScopeGuard([&] {
            display.terminate();
            display.waitForFinished();
        });
        QVERIFY(display.waitForReadyRead(kLimitMs));
        const QByteArray number = display.readLine().trimmed();
        QVERIFY(!number.isEmpty());

        const QString runtime = m_dir.filePath(QStringLiteral("runtime-%1").arg(m_runs));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, kOwnerOnly));
        QProcess run;
        startRun(run, [&](QProcessEnvironment& environment) {
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        });
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY2(waitForConnected(run), outputOf(run).constData());
        QTest::qWait(kSettleMs);
        const auto buses = [&] {
            return demoProcessesOf(QStringLiteral("dbus-launch")) + demoProcessesOf(QStringLiteral("dbus-daemon"));
        };
        QVERIFY2(buses().isEmpty(), qPrintable(describe(demoProcesses())));
        endRun(run);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
    }

    // On a state folder whose file system fills up, each record is written
    // whole or not at all: a run that cannot write one says so and stops,
    // leaves an earlier record as it was, and leaves nothing running. The
    // folder is a small file system of its own with `free` pages left: each
    // record takes one, and so does a new provider entry (one that replaces
    // an earlier entry takes one until it has).
    void fullFolderLeavesRecordsWholeAndNothingRunning_data()
    {
        QTest::addColumn<int>("free");
        QTest::addColumn<bool>("earlierEntry");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("the run") << 0 << true << QByteArray("the run could not be recorded");
        QTest::newRow("provider entry") << 1 << true << QByteArray("No space left on device");
        QTest::newRow("server's port") << 2 << false << QByteArray("the demo server's port could not be written");
        QTest::newRow("client") << 3 << false << QByteArray("this run's client could not be recorded");
    }
    void fullFolderLeavesRecordsWholeAndNothingRunning()
    {
        QFETCH(int, free);
        QFETCH(bool, earlierEntry);
        QFETCH(QByteArray, said);
        constexpr int kPages = 100;
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const QString folder = stateDir();
        const auto mount = [](const QStringList& arguments) {
            QProcess command;
            command.start(QStringLiteral("mount"), arguments);
            return command.waitForFinished(kLimitMs) && command.exitStatus() == QProcess::NormalExit
                   && command.exitCode() == 0;
        };
        if (::geteuid() != 0
            || !mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=%1,mode=0700").arg(kPages * page), QStringLiteral("tmpfs"), folder}))
            QSKIP("a small file system of the test's own can be mounted by root alone");
        // Whatever the test left running goes before the file system does.
        const auto unmount = qScopeGuard([&] {
            cleanup();
            QProcess::execute(QStringLiteral("umount"), {folder});
        });
        signIn(folder);
        // An entry an earlier run copied, which a run that cannot copy it
        // again must leave whole.
        const QString entryFolder = inState(QStringLiteral("data/kelo-vpn/providers"));
        for (const char* made : {"data", "data/kelo-vpn", "data/kelo-vpn/providers", "clients"})
            QCOMPARE(preparePrivateDirectory(inState(QString::fromLatin1(made))), std::nullopt);
        const QStringList entries = QDir(QStringLiteral(KELO_BUILD_DIR "/demo/providers")).entryList(QDir::Files);
        QCOMPARE(entries.size(), 1);
        const QString entry = entryFolder + QLatin1Char('/') + entries.first();
        if (earlierEntry)
            QVERIFY(QFile::copy(QStringLiteral(KELO_BUILD_DIR "/demo/providers/") + entries.first(), entry));
        const QByteArray entryBefore = contentsOf(entry);
        for (const char* lock : {"demo.lock", "keeper.lock"})
            QVERIFY(QFile(inState(QString::fromLatin1(lock))).open(QIODevice::WriteOnly));
        // Leaves `free` pages.
        struct statvfs space {};
        QVERIFY(::statvfs(QFile::encodeName(folder).constData(), &space) == 0);
        const qint64 available = qint64(space.f_bavail) * qint64(space.f_frsize) / page;
        QFile filler(inState(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray((available - free) * page, '\0')) >= 0 && filler.flush());
        filler.close();

        QProcess run;
        startRun(run);
        QVERIFY(run.waitForFinished(kLimitMs));
        QVERIFY2(run.exitCode() == 1, outputOf(run).constData());
        QVERIFY2(outputOf(run).contains(said), outputOf(run).constData());
        if (earlierEntry)
            QCOMPARE(contentsOf(entry), entryBefore);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        const QStringList unfinished = QDir(folder).entryList({QStringLiteral("*.new"), QStringLiteral("*.port")}, QDir::Files)
            + QDir(entryFolder).entryList(QDir::Files).filter(QStringLiteral(".json."))
            + QDir(inState(QStringLiteral("clients"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(unfinished, QStringList());
        QVERIFY(settingsSurvived());
    }
};

QTEST_GUILESS_MAIN(DemoScriptTest)
#include "tst_demo_script.moc"
