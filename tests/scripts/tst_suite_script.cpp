// scripts/suite on a build folder whose one test leaves a process behind:
// the suite ends a process that the run left in its session, whatever user
// the process has become, and one of its own user that left the session with
// the run's folder in its environment, and fails the run; another user's
// process out of the session it neither names nor ends, even when run as
// root.
#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 60'000;
// The user whose processes are not the suite's, when the suite runs as root.
constexpr const char* kOtherUser = "nobody";
// Held in the environment of what the test leaves behind, and of nothing else.
const QByteArray kMarkerName = "KELO_SUITE_SCRIPT_TEST";
const QByteArray kLingerer = "sleep 600";

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The live processes whose environment holds `marker`.
QList<qint64> processesMarked(const QByteArray& marker)
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && processes::isAlive(pid)
            && contentsOf(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(marker))
            found << pid;
    }
    return found;
}

} // namespace

class SuiteScriptTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_marker;

    QList<qint64> lingerers() const { return processesMarked(m_marker); }

    // A build folder whose one test starts `kLingerer` in the background
    // with the marker, through `launcher`, and ends at once. The process
    // inherits the run's TMPDIR, so its environment names the run's folder.
    QString buildLeaving(const QByteArray& launcher) const
    {
        const QString build = m_dir.filePath(QStringLiteral("build-") + QString::fromLatin1(m_marker.right(8)));
        const QByteArray script =
            "exec </dev/null >/dev/null 2>&1; " + m_marker + ' ' + launcher + ' ' + kLingerer + " &";
        QFile tests(build + QStringLiteral("/CTestTestfile.cmake"));
        if (!QDir().mkpath(build) || !tests.open(QIODevice::WriteOnly)
            || tests.write("add_test(leaves_a_process /bin/sh -c [==[" + script + "]==])\n") < 0 || !tests.flush())
            return {};
        return build;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() { m_marker = kMarkerName + '=' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces); }

    void cleanup()
    {
        for (const qint64 pid : lingerers())
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return lingerers().isEmpty(); }, 5'000));
    }

    void countsItsSessionAndItsUsersProcessesNamingItsFolder_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("leavesSession");
        QTest::addColumn<bool>("counted");
        QTest::newRow("its user's, in the run's session") << false << false << true;
        QTest::newRow("its user's, out of the session, naming the run's folder") << false << true << true;
        QTest::newRow("another user's, out of the session, naming the run's folder") << true << true << false;
        QTest::newRow("switched to another user in the run's session") << true << false << true;
    }
    void countsItsSessionAndItsUsersProcessesNamingItsFolder()
    {
        QFETCH(bool, otherUser);
        QFETCH(bool, leavesSession);
        QFETCH(bool, counted);
        QByteArray launcher = leavesSession ? "setsid -f" : "";
        if (otherUser) {
            const passwd* other = ::getpwnam(kOtherUser);
            if (::geteuid() != 0 || !other)
                QSKIP("starting a process as another user needs root and a user named nobody");
            launcher += " setpriv --reuid=" + QByteArray::number(other->pw_uid)
                        + " --regid=" + QByteArray::number(other->pw_gid) + " --clear-groups";
        }
        const QString build = buildLeaving(launcher);
        QVERIFY(!build.isEmpty());

        QProcess suite;
        suite.setProcessChannelMode(QProcess::MergedChannels);
        suite.start(QStringLiteral(KELO_SOURCE_DIR "/scripts/suite"), {build});
        // A suite that overstays is told to end, so that it ends its run too.
        const auto endSuite = qScopeGuard([&] {
            suite.terminate();
            if (!suite.waitForFinished(kLimitMs))
                suite.kill();
        });
        QVERIFY(suite.waitForFinished(kLimitMs));
        const QByteArray output = suite.readAll();
        QCOMPARE(suite.exitStatus(), QProcess::NormalExit);

        if (!counted) {
            QVERIFY2(suite.exitCode() == 0, output.constData());
            QVERIFY2(!output.contains(kLingerer), output.constData());
            QCOMPARE(lingerers().size(), 1);
        } else {
            QVERIFY2(suite.exitCode() == 1, output.constData());
            QVERIFY2(output.contains("the tests left these processes running"), output.constData());
            QVERIFY2(output.contains(kLingerer), output.constData());
            QCOMPARE(lingerers(), QList<qint64>());
        }
    }
};

QTEST_GUILESS_MAIN(SuiteScriptTest)
#include "tst_suite_script.moc"
