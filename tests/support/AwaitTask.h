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

// What a task ended with, filled in by captureOutcome(). Shared with the
// coroutine frame, so a test that stops waiting early leaves nothing dangling.
template<class T>
struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    // Quit when the task ends, when set.
    QPointer<QEventLoop> loop;

    // The result, or the task's exception rethrown.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

// Runs the task and records its result or exception in outcome.
template<class T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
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

// Runs a nested event loop until a task finishes and returns its result or
// rethrows its exception. QCoro::waitFor() would wait forever when the task
// throws, which is exactly what many tests want to see. Throws
// std::runtime_error when the task is still running after `limit`.
template<class T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    auto outcome = std::make_shared<TaskOutcome<T>>();
    outcome->loop = &loop;
    captureOutcome(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done)
        throw std::runtime_error("task did not finish in time");
    return outcome->take();
}
