#pragma once

#include "APIClient.h"
#include "CancelToken.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

// What a connect under way has started, written down as it starts each part,
// so that abandoning the connect can end every part at once instead of after
// the step in flight: the backend session is stopped as soon as its code is
// known, and the provider of a tunnel being started is asked to stop.
class ConnectRecord final : public QObject {
    Q_OBJECT
public:
    ConnectRecord(APIClient client, CancelToken& lifetime)
        : client(std::move(client))
        , abandoned(lifetime.createChild())
        , cut(lifetime.createChild())
    {
    }

    // Serves the attempt's backend calls.
    const APIClient client;
    // Cancelled when the connect is abandoned: its pause, its configuration
    // request and its tunnel wait end at once.
    const CancelTokenPtr abandoned;
    // Cancelled when an abandoned connect is cut short: a session start
    // still unanswered is aborted.
    const CancelTokenPtr cut;

    // The backend session, once its start has answered.
    std::optional<QString> sessionCode;
    // From the session start until the start has failed or the session's
    // stop has been answered.
    bool sessionOpen = false;
    bool sessionStopSent = false;
    // From the first tunnel step until the steps, and the removal of what
    // they left, have ended.
    bool tunnelOpen = false;
    // Why the connect failed, once it has (abandoned: a cancellation).
    std::exception_ptr failure;
    // The outcome has been shown and connectSettled() emitted.
    bool settled = false;

    bool isAbandoned() const { return abandoned->isCancelled(); }
    // Failed, and nothing it started is still being ended.
    bool readyToShowFailure() const { return failure && !sessionOpen && !tunnelOpen; }

Q_SIGNALS:
    // The session's stop has been answered (or has failed).
    void sessionStopped();
};
