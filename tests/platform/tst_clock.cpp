/*
 * Tests the three clocks. A VirtualClock's sleeps end only when advance moves its time. A
 * RealClock runs on wall time. A ScaledClock's time runs a given factor faster than wall time.
 * Each test starts sleeps as coroutines that record their outcome, then checks when they end and
 * whether they report true for a full sleep or false for a cancelled one.
 */
#include "Clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A coroutine lambda must outlive its frame, so the tests start sleeps through
// this free function whose arguments are copied into the frame.
QCoro::Task<> sleepInto(Clock* clock, std::chrono::milliseconds d, CancelTokenPtr token, std::optional<bool>* result)
{
    *result = co_await clock->sleep(d, token);
}

} // namespace

class ClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void virtualSleepsCompleteInDueOrder()
    {
        VirtualClock clock;
        const QDateTime start = clock.now();
        QStringList order;
        // This lambda coroutine works only because both sleeps end inside this test, before the
        // lambda is destroyed.
        auto sleeper = [&](std::chrono::milliseconds d, QString name) -> QCoro::Task<> {
            co_await clock.sleep(d);
            order << QStringLiteral("%1@%2").arg(name).arg(start.msecsTo(clock.now()));
        };
        sleeper(3s, QStringLiteral("b"));
        sleeper(1s, QStringLiteral("a"));
        QCOMPARE(clock.pendingSleepCount(), 2);
        // Advancing 2 s passes the 1 s deadline but not the 3 s one, so only "a" wakes, seeing
        // 1000 ms. The further 40 s then wakes "b" at its own deadline of 3000 ms, not at 42000.
        clock.advance(2s);
        QCOMPARE(order, QStringList{QStringLiteral("a@1000")});
        clock.advance(40s);
        QCOMPARE(order, (QStringList{QStringLiteral("a@1000"), QStringLiteral("b@3000")}));
        QCOMPARE(start.msecsTo(clock.now()), 42000);
    }

    void cancellationEndsSleepEarly()
    {
        VirtualClock clock;
        auto token = CancelToken::create();
        std::optional<bool> result;
        sleepInto(&clock, 25s, token, &result);
        QVERIFY(!result);
        token->cancel();
        // QTRY_ spins the event loop, since the cancellation reaches the sleeper only through it.
        QTRY_COMPARE(result, std::optional<bool>(false));
        QCOMPARE(clock.pendingSleepCount(), 0);

        std::optional<bool> already;
        // A token that is already cancelled makes a new sleep end with false as well.
        sleepInto(&clock, 1s, token, &already);
        QTRY_COMPARE(already, std::optional<bool>(false));
    }

    void realSleepCancelsPromptly()
    {
        RealClock clock;
        auto token = CancelToken::create();
        std::optional<bool> result;
        QElapsedTimer elapsed;
        elapsed.start();
        sleepInto(&clock, 5s, token, &result);
        QTimer::singleShot(20ms, token.get(), [token] { token->cancel(); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
        QCOMPARE(*result, false);
        QVERIFY(elapsed.elapsed() < 1000);
    }

    void scaledClockRunsFaster()
    {
        ScaledClock clock(100.0);
        const QDateTime start = clock.now();
        std::optional<bool> result;
        QElapsedTimer elapsed;
        elapsed.start();
        sleepInto(&clock, 3s, {}, &result);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
        QVERIFY(*result);
        QVERIFY(elapsed.elapsed() < 1000);
        // At a factor of 100, the 3 s sleep needs about 30 ms of wall time, while the clock's own
        // time moves on by close to 3 s.
        QVERIFY(start.msecsTo(clock.now()) >= 2900);
    }
};

QTEST_GUILESS_MAIN(ClockTest)
#include "tst_clock.moc"
