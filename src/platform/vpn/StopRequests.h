#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vpn {

// Stop requests on their way to a provider. A provider that finds the asking
// end of its socket gone before it has read a request may drop it (its own
// first write there fails and ends the connection), so an app that asks a
// provider to stop and then ends at once could leave the tunnel running.
// Each stop is counted from when it is sent until the provider answers it or
// hangs up, or kLinger has passed; awaitAnswered() lets the asker wait.
class StopRequests final : public QObject {
    Q_OBJECT
public:
    // How long a stop counts as on its way at most.
    static constexpr std::chrono::milliseconds kLinger{5'000};

    static StopRequests& instance();

    // Counts one stop as on its way until the returned ticket is dropped.
    std::shared_ptr<void> track();
    bool noneOnTheirWay() const { return m_onTheirWay == 0; }

    // Connects to a provider socket and asks it to stop, without a link of
    // a session. The connection stays open until the provider answers or
    // hangs up, kLinger at most, and the stop is tracked meanwhile. Returns
    // false when no provider listens there.
    static bool send(const QString& socketPath);

    // Ends once no stop is on its way: at once when none is, and after
    // kLinger at the latest.
    static QCoro::Task<> awaitAnswered();

Q_SIGNALS:
    // The last stop on its way was answered or given up on (posted).
    void allAnswered();

private:
    StopRequests() = default;
    void release();

    int m_onTheirWay = 0;
};

} // namespace vpn
