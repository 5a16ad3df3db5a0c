/*
 * Provides a real clock, one sped up by a factor, and a virtual one that moves only when advanced.
 * Real and scaled sleeps start a single-shot timer and wait on a QObject that signals once,
 * whether the timer fires or the token is cancelled. Each returns true only for an uninterrupted
 * sleep. Virtual sleeps register in a map ordered by due time and start order. advance() wakes
 * them in that order and moves the clock to each due point.
 */
#include "Clock.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTimer>

using namespace std::chrono;

namespace {

// Fires done() once: when its timer runs out or when the token is cancelled.
class SleepWaiter final : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
    void finish(bool byCancel)
    {
        // The guard keeps the first cause: a cancellation after the timeout neither emits again
        // nor changes the result.
        if (m_finished)
            return;
        m_finished = true;
        cancelled = byCancel;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();

private:
    bool m_finished = false;
};

QCoro::Task<bool> sleepOnTimer(milliseconds realDuration, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        co_return false;
    SleepWaiter waiter;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
    if (token)
        QObject::connect(token.get(), &CancelToken::cancelled, &waiter, [&waiter] { waiter.finish(true); });
    // A negative duration is clamped to zero, so the timer fires on the next pass of the event
    // loop.
    timer.start(std::max(realDuration, milliseconds(0)));
    co_await qCoro(&waiter, &SleepWaiter::done);
    co_return !waiter.cancelled;
}

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const auto clock = std::make_shared<RealClock>();
    return clock;
}

QDateTime RealClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<bool> RealClock::sleep(milliseconds duration, CancelTokenPtr token)
{
    return sleepOnTimer(duration, std::move(token));
}

// A factor of zero or below falls back to 1. Scaled time grows from a monotonic reference, so
// wall-clock changes do not move it.
ScaledClock::ScaledClock(double speedUp)
    : m_speedUp(speedUp > 0 ? speedUp : 1.0)
    , m_origin(QDateTime::currentDateTimeUtc())
    , m_realOrigin(steady_clock::now())
{
}

QDateTime ScaledClock::now() const
{
    const auto real = duration_cast<milliseconds>(steady_clock::now() - m_realOrigin);
    // With speedUp 10, 2000 ms of real time moves the clock 20000 ms past its origin.
    return m_origin.addMSecs(qint64(double(real.count()) * m_speedUp));
}

QCoro::Task<bool> ScaledClock::sleep(milliseconds duration, CancelTokenPtr token)
{
    // With speedUp 60, a 60000 ms sleep waits 1000 ms of real time.
    return sleepOnTimer(milliseconds(qint64(double(duration.count()) / m_speedUp)), std::move(token));
}

class VirtualClock::Sleeper final : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
    bool finished = false;
    void finish(bool byCancel)
    {
        if (finished)
            return;
        finished = true;
        cancelled = byCancel;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

VirtualClock::VirtualClock(QDateTime start)
    : m_now(std::move(start))
{
}

VirtualClock::~VirtualClock()
{
    // Wake every sleeper as cancelled so that no coroutine frame is left
    // suspended on an object that no longer exists.
    auto sleepers = std::move(m_sleepers);
    for (auto& [key, sleeper] : sleepers)
        sleeper->finish(true);
}

QCoro::Task<bool> VirtualClock::sleep(milliseconds duration, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        co_return false;
    Sleeper sleeper;
    // Ordering by due time and then by start order makes two sleepers due together wake in the
    // order they began.
    const auto key = std::make_pair(m_elapsed + std::max(duration, milliseconds(0)), m_nextSequence++);
    m_sleepers.emplace(key, &sleeper);
    if (token)
        QObject::connect(token.get(), &CancelToken::cancelled, &sleeper, [this, key, &sleeper] {
            // The entry is removed so advance never wakes a sleeper that has already finished.
            m_sleepers.erase(key);
            sleeper.finish(true);
        });
    Q_EMIT sleepStarted();
    // A slot on sleepStarted may already have woken or cancelled the sleeper, and then there is
    // nothing to wait for.
    if (!sleeper.finished)
        co_await qCoro(&sleeper, &Sleeper::done);
    co_return !sleeper.cancelled;
}

void VirtualClock::advance(milliseconds span)
{
    const auto target = m_elapsed + span;
    // Pending work runs first, so sleeps it starts are registered before the due ones are chosen.
    QCoreApplication::processEvents();
    // At elapsed 0 with sleepers due at 100 and 300, advance(200 ms) moves the clock 100, wakes
    // the first, then moves 100 more; the second keeps waiting.
    while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= target) {
        const auto it = m_sleepers.begin();
        const auto due = it->first.first;
        Sleeper* sleeper = it->second;
        m_sleepers.erase(it);
        m_now = m_now.addMSecs((due - m_elapsed).count());
        m_elapsed = due;
        sleeper->finish(false);
        // Lets the woken work run, since it may start sleeps due within the same span.
        QCoreApplication::processEvents();
    }
    m_now = m_now.addMSecs((target - m_elapsed).count());
    m_elapsed = target;
    QCoreApplication::processEvents();
}

#include "Clock.moc"
