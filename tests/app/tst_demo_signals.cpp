// Ctrl-C at the terminal while the demo's client starts: the client shares
// the terminal's process group, so the SIGINT reaches it as well as the run,
// at whatever point of its start-up it is. Each runs scripts/run as a user
// starts it.
#include "DemoRunFixture.h"

#include <QDeadlineTimer>
#include <QScopeGuard>

class DemoSignalsTest : public QObject, private DemoRunFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { startTestFunction(); }
    void cleanup() { killWhatIsLeft(); }

    void ctrlCAsTheClientStartsQuitsIt_data()
    {
        QTest::addColumn<int>("afterMs");
        for (const int afterMs : {0, 20, 50, 100, 150, 300, 600, 1000, 1500})
            QTest::addRow("%d ms after the client appears", afterMs) << afterMs;
    }

    // On a loaded machine, a SIGINT to the run's process group at any moment
    // after its client's program has started, its window not yet built or
    // built, ends the client as its Quit does: the run never reports it
    // killed, and once it has ended nothing of the demo is left and the
    // settings are kept.
    void ctrlCAsTheClientStartsQuitsIt()
    {
        QFETCH(int, afterMs);
        QProcess run;
        {
            const Load load;
            startRun(run);
            // Looked for without a pause, to come as close as can be to the
            // moment the client's program starts.
            const QDeadlineTimer deadline(kLimitMs);
            while (clients().isEmpty() && run.state() == QProcess::Running && !deadline.hasExpired())
                QCoreApplication::processEvents();
            QVERIFY2(!clients().isEmpty(), outputOf(run).constData());
            QTest::qWait(afterMs);
            QVERIFY(::kill(-pid_t(run.processId()), SIGINT) == 0);
        }
        const auto end = qScopeGuard([&] { endRun(run); });
        QVERIFY2(run.waitForFinished(kLimitMs), outputOf(run).constData());
        QVERIFY2(!outputOf(run).contains("killed"), outputOf(run).constData());
        QCOMPARE(run.exitCode(), 128 + SIGINT);
        QVERIFY2(QTest::qWaitFor([&] { return nothingOfTheDemoRuns(); }, kEndMs), qPrintable(describe(demoProcesses())));
        QVERIFY2(settingsSurvived(), outputOf(run).constData());
    }
};

QTEST_GUILESS_MAIN(DemoSignalsTest)
#include "tst_demo_signals.moc"
