// Stream<T>: items delivered over time by a backend operation, on the GUI thread.
// Items are buffered until someone reads or listens; destroying the stream (or its
// subscription) cancels it, which closes its port so later items are dropped.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::bindings {

template <class T>
class StreamState {
public:
    std::deque<T> items;
    std::exception_ptr error;
    bool ended = false;
    bool cancelled = false;
    std::function<void()> onCancel;  // Closes the producer's port.
    std::coroutine_handle<> waiter;

    QPointer<QObject> context;
    bool listening = false;
    std::function<void(T)> onItem;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;

    void push(T item)
    {
        if (ended)
            return;
        items.push_back(std::move(item));
        wake();
    }
    // An error ends the stream after the items already delivered.
    void fail(std::exception_ptr e)
    {
        if (ended)
            return;
        error = std::move(e);
        ended = true;
        wake();
    }
    void finish()
    {
        if (ended)
            return;
        ended = true;
        wake();
    }
    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        ended = true;
        items.clear();
        error = nullptr;
        onItem = nullptr;
        onError = nullptr;
        onDone = nullptr;
        if (auto f = std::exchange(onCancel, nullptr))
            f();
        if (auto w = std::exchange(waiter, {}))
            w.resume();
    }

    // Hands buffered items and the end to a listener; called on the GUI thread. A listener
    // whose context object is gone gets nothing more, neither items nor the error or the end:
    // the stream is cancelled instead.
    void drain()
    {
        while (listening) {
            if (!context) {
                cancel();
                return;
            }
            if (items.empty())
                break;
            T item = std::move(items.front());
            items.pop_front();
            if (onItem)
                onItem(std::move(item));
        }
        if (listening && ended && !cancelled && items.empty()) {
            listening = false;
            auto err = std::exchange(error, nullptr);
            auto onErr = std::exchange(onError, nullptr);
            auto done = std::exchange(onDone, nullptr);
            onItem = nullptr;
            if (auto f = std::exchange(onCancel, nullptr))
                f();
            if (err && onErr)
                onErr(err);
            if (done)
                done();
        }
    }

private:
    void wake()
    {
        if (auto w = std::exchange(waiter, {})) {
            w.resume();
            return;
        }
        if (listening)
            drain();
    }
};

// Cancels its stream when destroyed or cancelled.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    StreamSubscription(StreamSubscription&& o) noexcept : m_cancel(std::exchange(o.m_cancel, {})) {}
    StreamSubscription& operator=(StreamSubscription&& o) noexcept
    {
        if (this != &o) {
            cancel();
            m_cancel = std::exchange(o.m_cancel, {});
        }
        return *this;
    }
    ~StreamSubscription() { cancel(); }
    void cancel()
    {
        if (auto f = std::exchange(m_cancel, nullptr))
            f();
    }

private:
    std::function<void()> m_cancel;
};

template <class T>
class Stream {
public:
    using State = StreamState<T>;

    Stream() : m_state(std::make_shared<State>()) { m_state->ended = true; }
    explicit Stream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& o) noexcept
    {
        if (this != &o) {
            cancel();
            m_state = std::move(o.m_state);
        }
        return *this;
    }
    ~Stream() { cancel(); }

    // The next item, or nothing at the end. Rethrows the stream's error.
    auto next()
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return !state->items.empty() || state->ended; }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            std::optional<T> await_resume()
            {
                if (!state->items.empty()) {
                    T item = std::move(state->items.front());
                    state->items.pop_front();
                    return item;
                }
                if (auto e = std::exchange(state->error, nullptr))
                    std::rethrow_exception(e);
                return std::nullopt;
            }
        };
        return Awaiter{m_state};
    }

    // Hands every item, the error and the end to callbacks on the GUI thread while `context`
    // lives. Items that arrived earlier follow right after this call returns.
    [[nodiscard]] StreamSubscription listen(QObject* context, std::function<void(T)> onItem,
                                            std::function<void(std::exception_ptr)> onError = {},
                                            std::function<void()> onDone = {}) &&
    {
        auto state = std::move(m_state);
        m_state = std::make_shared<State>();
        m_state->ended = true;
        state->context = context;
        state->onItem = std::move(onItem);
        state->onError = std::move(onError);
        state->onDone = std::move(onDone);
        state->listening = true;
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            context,
            [state] { state->drain(); },
            Qt::QueuedConnection);
        return StreamSubscription([weak] {
            if (auto s = weak.lock())
                s->cancel();
        });
    }

    void cancel()
    {
        if (m_state)
            m_state->cancel();
    }

    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace tarnwick::bindings
