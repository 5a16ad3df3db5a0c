/*
 * Tests two secret stores: an in-memory one whose failures can be scripted, and the
 * keychain-backed one, checked first in a process that cannot reach any Secret Service and then
 * against a real gnome-keyring. The parent process points its session bus at a path that does not
 * exist, so every keychain call there must fail. For the round trip, the parent re-runs this same
 * test binary under dbus-run-session with an unlocked gnome-keyring-daemon. The child is marked by
 * an environment variable, and it runs only the round trip.
 */
#include "SecretStore.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace {

// Set in the child process that runs against a private gnome-keyring.
constexpr char kKeyringChildVariable[] = "KELO_KEYRING_CHILD";

// Only whether the variable is set matters; its value is never read.
bool isKeyringChild()
{
    return qEnvironmentVariableIsSet(kKeyringChildVariable);
}

} // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The child keeps the private bus that dbus-run-session gave it; overwriting the address
        // here would hide its keyring.
        if (isKeyringChild())
            return;
        // No Secret Service is reachable from this process: the session bus
        // address leads nowhere, as on a machine without a desktop session.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelo-no-bus");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
    }

    void inMemoryStoreKeepsItemsAndScriptsFailures()
    {
        InMemorySecretStore store;
        const QString s = QStringLiteral("svc"), a = QStringLiteral("acct");
        QCOMPARE(store.read(s, a).status, SecretStatus::itemNotFound);
        QCOMPARE(store.update(s, a, "x"), SecretStatus::itemNotFound);
        QVERIFY(!store.item(s, a));
        // The length 2 is given explicitly so the embedded zero byte is stored, which checks that
        // values are kept as raw bytes rather than C strings.
        QCOMPARE(store.add(s, a, QByteArray("\xff\x00", 2)), SecretStatus::success);
        // A second add for an existing item fails rather than replacing it; update is the call
        // that replaces.
        QCOMPARE(store.add(s, a, "again"), SecretStatus::failure);
        const SecretRead read = store.read(s, a);
        QCOMPARE(read.status, SecretStatus::success);
        QCOMPARE(read.data, QByteArray("\xff\x00", 2));

        store.setReadFails(true);
        QCOMPARE(store.read(s, a).status, SecretStatus::failure);
        store.setUpdateFails(true);
        QCOMPARE(store.update(s, a, "y"), SecretStatus::failure);
        // Scripted failures leave the stored item as it was: the failed update did not change it.
        QCOMPARE(*store.item(s, a), QByteArray("\xff\x00", 2));
    }

    // Without a Secret Service every call fails quickly, and the caller's
    // event loop does not run while it waits: a timer that is due before the
    // call has not fired when the call returns.
    void realStoreFailsFastWithoutRunningTheCallersEventLoop()
    {
        if (isKeyringChild())
            QSKIP("runs in the parent process");
        KeychainSecretStore store;
        int timerFired = 0;
        int loopBlocked = 0;
        // This zero-delay timer is already due, so any nested event loop inside the store's calls
        // would run it before they return.
        QTimer::singleShot(0, this, [&timerFired] { ++timerFired; });
        // aboutToBlock fires whenever the dispatcher is about to wait, so it also catches a nested
        // loop that processes no events.
        auto blockWatch = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                                  [&loopBlocked] { ++loopBlocked; });
        QElapsedTimer elapsed;
        elapsed.start();
        const QString s = QStringLiteral("kelo.test"), a = QStringLiteral("seed");
        QCOMPARE(store.read(s, a).status, SecretStatus::failure);
        QCOMPARE(store.update(s, a, "x"), SecretStatus::failure);
        QCOMPARE(store.add(s, a, "x"), SecretStatus::failure);
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(timerFired, 0);
        QCOMPARE(loopBlocked, 0);
        // Once the watch is dropped, the pending timer must still fire exactly once, which shows
        // it was only held back and not lost.
        disconnect(blockWatch);
        QTRY_COMPARE(timerFired, 1);
    }

    // A call that outlives its time limit reports failure; the job's late
    // result is dropped without harm.
    void callOverItsTimeLimitFails()
    {
        if (isKeyringChild())
            QSKIP("runs in the parent process");
        // With a zero limit the read gives up at once. qWait then lets the job's late answer
        // arrive, and the second store's read checks that nothing went wrong afterwards.
        KeychainSecretStore store(std::chrono::milliseconds(0));
        QCOMPARE(store.read(QStringLiteral("kelo.test"), QStringLiteral("seed")).status, SecretStatus::failure);
        QTest::qWait(100);
        KeychainSecretStore patient;
        QCOMPARE(patient.read(QStringLiteral("kelo.test"), QStringLiteral("seed")).status, SecretStatus::failure);
    }

    // Against a real gnome-keyring on a private session bus, in a child
    // process so that this process stays without a Secret Service.
    void realKeyringRoundTrip()
    {
        if (isKeyringChild()) {
            roundTripInThisProcess();
            return;
        }
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (runSession.isEmpty() || daemon.isEmpty())
            QSKIP("dbus-run-session or gnome-keyring-daemon is not installed");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The unreachable address set in initTestCase is removed so the child uses the bus that
        // dbus-run-session creates.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QString::fromLatin1(kKeyringChildVariable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Exit status 77 means the keyring daemon could not be started here.
        const QString script = QStringLiteral(
            "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77\n"
            "exec \"$1\" realKeyringRoundTrip");
        // After -c, "sh" becomes $0 and this binary's path becomes $1. The script runs that path
        // with only realKeyringRoundTrip, after unlocking the keyring with the password piped to
        // the daemon.
        child.start(runSession, {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                 QStringLiteral("sh"), QCoreApplication::applicationFilePath()});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            QFAIL("the keyring round trip did not finish within 60 s");
        }
        const QByteArray output = child.readAll();
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
            QSKIP("gnome-keyring-daemon could not be started on a private bus");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A skip inside the child still exits with 0, so its output is searched for the word to
        // keep a skipped run from passing.
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

private:
    void roundTripInThisProcess()
    {
        KeychainSecretStore store;
        // A fresh service name on each run keeps items left by an earlier run from making the
        // first read succeed.
        const QString service = QStringLiteral("kelo.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString account = QStringLiteral("stable_hwid_seed");
        // These are 10 bytes that include 0xff and a zero byte, so the round trip must keep binary
        // data exactly.
        const QByteArray bytes("seed\xff\x00tail", 10);

        QCOMPARE(store.read(service, account).status, SecretStatus::itemNotFound);
        QCOMPARE(store.update(service, account, "x"), SecretStatus::itemNotFound);
        QCOMPARE(store.add(service, account, bytes), SecretStatus::success);
        QCOMPARE(store.add(service, account, "other"), SecretStatus::failure);
        SecretRead read = store.read(service, account);
        QCOMPARE(read.status, SecretStatus::success);
        QCOMPARE(read.data, bytes);
        QCOMPARE(store.update(service, account, "replaced"), SecretStatus::success);
        read = store.read(service, account);
        QCOMPARE(read.status, SecretStatus::success);
        QCOMPARE(read.data, QByteArray("replaced"));
        QCOMPARE(store.read(service, QStringLiteral("other")).status, SecretStatus::itemNotFound);
    }
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "tst_secretstore.moc"
