#pragma once

#include "CancelToken.h"

#include <QDateTime>
#include <QObject>
#include <QCoroTask>

#include <chrono>
#include <map>
#include <memory>

// The one source of time for every workflow: a wall-clock "now" and a
// monotonic sleep that ends early when its token is cancelled. Workflows never
// read the system time or start timers of their own, so tests can run a 40 s
// limit in milliseconds without changing behaviour.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time, used for deadlines and "how long since".
    virtual QDateTime now() const = 0;

    // Sleeps for duration on the monotonic clock. Yields true when the whole
    // duration passed and false when the token was (or already is) cancelled.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelTokenPtr token = {}) = 0;

    // The process-wide real clock.
    static std::shared_ptr<Clock> system();
};

// Real time with sleeps on QTimer.
class RealClock final : public Clock {
public:
    QDateTime now() const override;
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelTokenPtr token = {}) override;
};

// Real time running `speedUp` times faster: a sleep of d takes d / speedUp of
// real time and now() advances speedUp seconds per real second. End-to-end
// tests share the factor with the stand-in tunnel provider.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double speedUp);

    QDateTime now() const override;
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelTokenPtr token = {}) override;
    double speedUp() const { return m_speedUp; }

private:
    double m_speedUp;
    QDateTime m_origin;
    std::chrono::steady_clock::time_point m_realOrigin;
};

// Time that moves only when a test calls advance(). Sleeps due within the
// advanced span complete in due order, each with now() set to its due time;
// the event loop runs after each so resumed work can register its next sleep.
class VirtualClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit VirtualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    ~VirtualClock() override;

    QDateTime now() const override { return m_now; }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelTokenPtr token = {}) override;

    // Moves time forward by span, completing every sleep due on the way.
    void advance(std::chrono::milliseconds span);
    // Moves the wall clock alone (a user changing the date); sleeps are unaffected.
    void shiftWallClock(std::chrono::milliseconds span) { m_now = m_now.addMSecs(span.count()); }
    int pendingSleepCount() const { return int(m_sleepers.size()); }

Q_SIGNALS:
    void sleepStarted();

private:
    class Sleeper;
    QDateTime m_now;
    std::chrono::milliseconds m_elapsed{0};
    quint64 m_nextSequence = 0;
    std::map<std::pair<std::chrono::milliseconds, quint64>, Sleeper*> m_sleepers;
};
