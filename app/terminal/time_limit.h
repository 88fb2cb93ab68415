// Awaits a task for at most a given time. The task keeps running when the time is up; its late
// result or error is dropped. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

namespace detail {

template <class T>
struct TimeLimitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<TimeLimitState<T>> state)
{
    try {
        T value = co_await std::move(task);
        state->value = std::move(value);
    } catch (...) {
        if (!state->finished)
            state->error = std::current_exception();
    }
    state->finish();
}

} // namespace detail

// The task's value, or none when `ms` passed first. Rethrows the task's error.
template <class T>
QCoro::Task<std::optional<T>> withinMs(QCoro::Task<T> task, int ms)
{
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    QTimer::singleShot(ms, [state] {
        if (!state->finished) {
            state->timedOut = true;
            state->finish();
        }
    });
    detail::runInto<T>(std::move(task), state);
    struct Awaiter {
        std::shared_ptr<detail::TimeLimitState<T>> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept { }
    };
    co_await Awaiter {state};
    if (state->timedOut)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

// For a task without a value: true when it completed within `ms`.
inline QCoro::Task<bool> finishedWithinMs(QCoro::Task<void> task, int ms)
{
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    QCoro::Task<bool> asBool = wrapped(std::move(task));
    const std::optional<bool> done = co_await withinMs<bool>(std::move(asBool), ms);
    co_return done.has_value();
}

} // namespace tarnwick
