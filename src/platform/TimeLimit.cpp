/*
 * Races an operation coroutine against a limit sleep over one shared RaceState. Each side calls
 * markDone when it ends, which emits progressed, and waitUntil wakes on each emission to check its
 * condition again. settleRace reads who finished first, cancels the other side's token and waits
 * for that side to end too. Only then does it rethrow the operation's error or the timeout error.
 */
#include "TimeLimit.h"

namespace detail {

void RaceState::markDone(Finisher who)
{
    if (who == Finisher::operation)
        operationDone = true;
    else
        limitDone = true;
    // Only the first call sets first, so a loser that ends later cannot change who won.
    if (first == Finisher::none)
        first = who;
    Q_EMIT progressed();
}

QCoro::Task<> waitUntil(std::shared_ptr<RaceState> state, std::function<bool()> condition)
{
    // The condition is checked before any wait, so a state that already holds returns at once
    // without waiting for a signal.
    while (!condition())
        co_await qCoro(state.get(), &RaceState::progressed);
}

QCoro::Task<> runLimit(std::shared_ptr<RaceState> state, std::shared_ptr<Clock> clock,
                       std::chrono::milliseconds limit, CancelTokenPtr token)
{
    // The limit is cancelled only after the operation has finished first, so a
    // cancelled sleep never decides the race.
    co_await clock->sleep(limit, token);
    state->markDone(RaceState::Finisher::limit);
}

QCoro::Task<> runVoidOperation(std::shared_ptr<RaceState> state,
                               std::function<QCoro::Task<>(CancelTokenPtr)> operation,
                               CancelTokenPtr token)
{
    try {
        co_await operation(token);
    } catch (...) {
        state->operationError = std::current_exception();
    }
    state->markDone(RaceState::Finisher::operation);
}

QCoro::Task<> settleRace(std::shared_ptr<RaceState> state, CancelTokenPtr operationToken,
                         CancelTokenPtr limitToken, std::exception_ptr timeoutError)
{
    co_await waitUntil(state, [&state] { return state->operationDone || state->limitDone; });
    if (state->first == RaceState::Finisher::limit) {
        operationToken->cancel();
        co_await waitUntil(state, [&state] { return state->operationDone; });
        std::rethrow_exception(timeoutError);
    }
    limitToken->cancel();
    co_await waitUntil(state, [&state] { return state->limitDone; });
    if (state->operationError)
        std::rethrow_exception(state->operationError);
}

} // namespace detail
