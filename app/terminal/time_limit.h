// Awaits a task for at most a given time. The task keeps running when the time is up; its late
// result or error is dropped. GUI thread only.
#pragma once

#include "platform/model_clock.h"
#include "platform/next_signal.h"

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

// Told when the task under a time limit settles.
class TimeLimitGate final : public QObject {
    Q_OBJECT
signals:
    void settled();
};

namespace detail {

template <class T> struct TimeLimitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<TimeLimitState<T>> state,
    std::shared_ptr<TimeLimitGate> gate)
{
    std::exception_ptr error;
    std::optional<T> value;
    try {
        T result = co_await std::move(task);
        value = std::move(result);
    } catch (...) {
        error = std::current_exception();
    }
    state->value = std::move(value);
    state->error = error;
    state->finished = true;
    emit gate->settled();
}

} // namespace detail

// The task's value, or none when `ms` passed first. Rethrows the task's error.
template <class T> QCoro::Task<std::optional<T>> withinMs(QCoro::Task<T> task, int ms)
{
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    auto gate = std::make_shared<TimeLimitGate>();
    detail::runInto<T>(std::move(task), state, gate);
    if (!state->finished) {
        auto waiting = qCoro(gate.get(), &TimeLimitGate::settled, std::chrono::milliseconds(ms));
        co_await std::move(waiting);
    }
    if (!state->finished)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

// The same, timed by `clock`: the value, or none when `limit` passed on it first.
template <class T>
QCoro::Task<std::optional<T>> within(
    QCoro::Task<T> task, std::shared_ptr<ModelClock> clock, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    auto gate = std::make_shared<TimeLimitGate>();
    detail::runInto<T>(std::move(task), state, gate);
    if (!state->finished) {
        const std::unique_ptr<ModelTimer> timer
            = clock->start(limit, false, [gate] { emit gate->settled(); });
        co_await NextSignal(gate.get(), &TimeLimitGate::settled);
    }
    if (!state->finished)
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
    QCoro::Task<std::optional<bool>> limited = withinMs<bool>(std::move(asBool), ms);
    const std::optional<bool> done = co_await std::move(limited);
    co_return done.has_value();
}

} // namespace tarnwick
