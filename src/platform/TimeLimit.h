#pragma once

#include "CancelToken.h"
#include "Clock.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace detail {

// Shared bookkeeping of one race between an operation and a limit sleep.
class RaceState final : public QObject {
    Q_OBJECT
public:
    enum class Finisher { none, operation, limit };

    Finisher first = Finisher::none;
    bool operationDone = false;
    bool limitDone = false;
    std::exception_ptr operationError;

    void markDone(Finisher who);

Q_SIGNALS:
    void progressed();
};

QCoro::Task<> waitUntil(std::shared_ptr<RaceState> state, std::function<bool()> condition);
QCoro::Task<> runLimit(std::shared_ptr<RaceState> state, std::shared_ptr<Clock> clock,
                       std::chrono::milliseconds limit, CancelTokenPtr token);

template<typename T>
QCoro::Task<> runOperation(std::shared_ptr<RaceState> state,
                           std::function<QCoro::Task<T>(CancelTokenPtr)> operation,
                           CancelTokenPtr token, std::shared_ptr<std::optional<T>> result)
{
    try {
        result->emplace(co_await operation(token));
    } catch (...) {
        state->operationError = std::current_exception();
    }
    state->markDone(RaceState::Finisher::operation);
}

QCoro::Task<> runVoidOperation(std::shared_ptr<RaceState> state,
                               std::function<QCoro::Task<>(CancelTokenPtr)> operation,
                               CancelTokenPtr token);

// Runs the race to its end: the first finisher decides, the loser is cancelled
// and awaited until it has ended. Throws the operation's error, or the given
// timeout error when the limit ran out first.
QCoro::Task<> settleRace(std::shared_ptr<RaceState> state, CancelTokenPtr operationToken,
                         CancelTokenPtr limitToken, std::exception_ptr timeoutError);

} // namespace detail

// Races operation against a sleep of `limit` on clock. The operation gets a
// token that is cancelled when the limit wins; it notices cancellation only
// where it sleeps or checks the token. Whatever the loser yields or raises
// after the race is decided is dropped.
template<typename T>
QCoro::Task<T> withTimeLimit(std::shared_ptr<Clock> clock, std::chrono::milliseconds limit,
                             std::function<QCoro::Task<T>(CancelTokenPtr)> operation,
                             std::exception_ptr timeoutError)
{
    auto state = std::make_shared<detail::RaceState>();
    auto operationToken = CancelToken::create();
    auto limitToken = CancelToken::create();
    auto result = std::make_shared<std::optional<T>>();
    detail::runOperation<T>(state, std::move(operation), operationToken, result);
    detail::runLimit(state, std::move(clock), limit, limitToken);
    co_await detail::settleRace(state, operationToken, limitToken, timeoutError);
    co_return std::move(**result);
}

inline QCoro::Task<> withTimeLimit(std::shared_ptr<Clock> clock, std::chrono::milliseconds limit,
                                   std::function<QCoro::Task<>(CancelTokenPtr)> operation,
                                   std::exception_ptr timeoutError)
{
    auto state = std::make_shared<detail::RaceState>();
    auto operationToken = CancelToken::create();
    auto limitToken = CancelToken::create();
    detail::runVoidOperation(state, std::move(operation), operationToken);
    detail::runLimit(state, std::move(clock), limit, limitToken);
    co_await detail::settleRace(state, operationToken, limitToken, timeoutError);
}
