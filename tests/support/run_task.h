// Runs a coroutine task to completion in a test, turning the GUI thread's event loop meanwhile.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnwick::test {

// Turns the event loop until `done` holds or `ms` pass; false on time-out.
inline bool spinUntil(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Turns the event loop until a turn of it finds nothing to do: the posted events (layout
// requests, queued calls such as a dialog's refit, deferred deletes), the timers that are due and
// whatever those post in turn, as a window has it all done before it next paints. No clock is
// involved: a timer due later (a debounce, an animation's next frame) is not waited for, and
// neither is a reply from another thread; wait for those with spinUntil. `ms` only bounds a
// loop that never runs dry.
inline void settle(int ms = 10000)
{
    struct Delivered final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent*) override
        {
            ++count;
            return false;
        }
    } delivered;
    QCoreApplication::instance()->installEventFilter(&delivered);
    const QDeadlineTimer deadline(ms);
    do {
        delivered.count = 0;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } while (delivered.count > 0 && !deadline.hasExpired());
    QCoreApplication::instance()->removeEventFilter(&delivered);
}

namespace detail {

template <class T> struct RunState {
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
};

// The task and the state live in this coroutine's own frame: when run() gives up waiting, the
// task may still end later, and then writes nothing on run()'s finished stack.
template <class T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(0);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
}

} // namespace detail

template <class T> T run(QCoro::Task<T> task, int ms = 10000)
{
    auto state = std::make_shared<detail::RunState<T>>();
    auto w = detail::awaitInto<T>(std::move(task), state);
    if (!spinUntil([&] { return state->finished; }, ms))
        throw std::runtime_error("task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace tarnwick::test
