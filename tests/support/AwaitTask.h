#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs a nested event loop until a task finishes and returns its result or
// rethrows its exception. QCoro::waitFor() would wait forever when the task
// throws, which is exactly what many tests want to see.
namespace AwaitTaskDetail {

template<class T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template<class T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>* outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace AwaitTaskDetail

// Throws std::runtime_error when the task is still running after `limit`
// (its frame is then left to finish on its own).
template<class T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    // Kept alive past a timeout: the unfinished coroutine still points here.
    auto* outcome = new AwaitTaskDetail::Outcome<T>;
    outcome->loop = &loop;
    AwaitTaskDetail::capture(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done)
        throw std::runtime_error("task did not finish in time");
    const std::unique_ptr<AwaitTaskDetail::Outcome<T>> owned(outcome);
    if (owned->error)
        std::rethrow_exception(owned->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*owned->value);
}
