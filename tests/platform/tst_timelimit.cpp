/*
 * Checks that withTimeLimit races a scripted operation against a limit on a virtual clock and
 * reports whichever finishes first. race() awaits the limited operation and records its value or
 * the AppError description in an Outcome. The test advances the clock one second at a time until
 * that outcome is finished, then compares the error, the value, the operation's log and the sleeps
 * still pending.
 */
#include "AppError.h"
#include "TimeLimit.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The exception handed to withTimeLimit for when the limit wins; its description "limit" is how
// the test tells that case apart.
class LimitError final : public AppError {
public:
    QString description() const override { return QStringLiteral("limit"); }
};

// Thrown by the operation itself when fail is set, after all its steps have run.
class OperationError final : public AppError {
public:
    QString description() const override { return QStringLiteral("operation"); }
};

struct Outcome {
    bool finished = false;
    QString error;
    int value = 0;
};

// A step that sleeps `pause` on the clock, in `steps` rounds, and notes when it
// saw the cancellation. It is what the tunnel steps of a connect look like.
struct ScriptedOperation {
    std::shared_ptr<VirtualClock> clock;
    int steps = 1;
    std::chrono::milliseconds pause = 1s;
    bool fail = false;
    // A shared pointer, so the copy taken by asFunction writes into the same list the test reads.
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();

    std::function<QCoro::Task<int>(CancelTokenPtr)> asFunction() const
    {
        return [self = *this](CancelTokenPtr token) -> QCoro::Task<int> { return run(self, token); };
    }

    static QCoro::Task<int> run(ScriptedOperation self, CancelTokenPtr token)
    {
        for (int i = 0; i < self.steps; ++i) {
            // Awaited into a local: GCC 12 mishandles a suspending co_await
            // inside an if condition.
            const bool slept = co_await self.clock->sleep(self.pause, token);
            // The sleep yields false when the token is cancelled; the step then logs and throws,
            // so no further rounds run.
            if (!slept) {
                *self.log << QStringLiteral("cancelled");
                throw CancellationError();
            }
            *self.log << QStringLiteral("step");
        }
        if (self.fail)
            throw OperationError();
        co_return 42;
    }
};

QCoro::Task<> race(std::shared_ptr<VirtualClock> clock, std::chrono::milliseconds limit,
                   std::function<QCoro::Task<int>(CancelTokenPtr)> op, Outcome* outcome)
{
    try {
        // Both the limit's error and the operation's error are AppErrors, so either lands in
        // outcome->error; finished is set in every case.
        outcome->value = co_await withTimeLimit<int>(clock, limit, op, std::make_exception_ptr(LimitError()));
    } catch (const AppError& error) {
        outcome->error = error.description();
    }
    outcome->finished = true;
}

} // namespace

class TimeLimitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void race_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<int>("expectedValue");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<int>("remainingSleeps");

        QTest::newRow("operation wins") << 3 << false << QString() << 42 << QStringList{"step", "step", "step"} << 0;
        QTest::newRow("operation fails first") << 2 << true << QStringLiteral("operation") << 0
                                               << QStringList{"step", "step"} << 0;
        // Sixty one-second steps outlast the 40s limit: forty steps are logged, and the sleep then
        // pending is cancelled.
        QTest::newRow("limit wins, loser cancelled at its pause")
            << 60 << false << QStringLiteral("limit") << 0 << (QStringList() << QStringList(40, "step") << "cancelled") << 0;
    }

    void race()
    {
        QFETCH(int, steps);
        QFETCH(bool, fail);
        auto clock = std::make_shared<VirtualClock>();
        ScriptedOperation op{clock, steps, 1s, fail};
        Outcome outcome;
        ::race(clock, 40s, op.asFunction(), &outcome);
        // Seventy seconds covers every row, the longest ending at 40s; the loop stops as soon as
        // the race has finished.
        for (int i = 0; i < 70 && !outcome.finished; ++i)
            clock->advance(1s);
        QTRY_VERIFY(outcome.finished);
        QTEST(outcome.error, "expectedError");
        QTEST(outcome.value, "expectedValue");
        QTEST(*op.log, "expectedLog");
        // Zero means neither the losing operation's sleep nor the limit's own wait is left on the
        // clock.
        QTEST(clock->pendingSleepCount(), "remainingSleeps");
    }
};

QTEST_GUILESS_MAIN(TimeLimitTest)
#include "tst_timelimit.moc"
