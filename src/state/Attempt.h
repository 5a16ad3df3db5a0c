#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

// The outcome of one awaited operation: its value, or the error it raised.
// Workflows await backend and platform calls through attempt() because an
// exception handler cannot itself co_await the follow-up (a session stop, a
// refresh), and so that every failure is handled in plain code after the call.
template<class T>
struct Attempt {
    std::optional<T> value;
    std::exception_ptr error;

    bool failed() const { return static_cast<bool>(error); }
};

template<>
struct Attempt<void> {
    std::exception_ptr error;

    bool failed() const { return static_cast<bool>(error); }
};

template<class T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> operation)
{
    Attempt<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await operation;
        else
            outcome.value.emplace(co_await operation);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
