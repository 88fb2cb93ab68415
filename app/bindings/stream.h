// Stream<T>: items delivered over time by a backend operation, on the GUI thread.
// Items are buffered until someone reads or listens; destroying the stream (or its
// subscription) cancels it, which closes its port so later items are dropped.
//
// Flow control: each item carries the size of the message it came in, and the stream reports
// it to the backend (core_port_consumed) once the item is handled: when `next()` hands it
// out, when a `listen` callback returns, or, with `listenPaced`, when the listener lets go of
// the item's StreamTicket (a terminal keeps it until it has parsed the bytes). Shell and log
// output pauses at the source while about 1 MiB is not yet reported.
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
#include <utility>

namespace tarnwick::bindings {

// Reports one item's bytes as handled when done() is called or the ticket goes. Move-only.
class StreamTicket {
public:
    StreamTicket() = default;
    StreamTicket(std::function<void(size_t)> report, size_t bytes)
        : m_report(std::move(report))
        , m_bytes(bytes)
    {
    }
    StreamTicket(StreamTicket&& o) noexcept
        : m_report(std::exchange(o.m_report, nullptr))
        , m_bytes(o.m_bytes)
    {
    }
    StreamTicket& operator=(StreamTicket&& o) noexcept
    {
        if (this != &o) {
            done();
            m_report = std::exchange(o.m_report, nullptr);
            m_bytes = o.m_bytes;
        }
        return *this;
    }
    StreamTicket(const StreamTicket&) = delete;
    StreamTicket& operator=(const StreamTicket&) = delete;
    ~StreamTicket() { done(); }

    void done()
    {
        if (auto report = std::exchange(m_report, nullptr); report && m_bytes)
            report(m_bytes);
    }
    [[nodiscard]] size_t bytes() const { return m_bytes; }

private:
    std::function<void(size_t)> m_report;
    size_t m_bytes = 0;
};

template <class T> class StreamState {
public:
    std::deque<T> items;
    std::deque<size_t> sizes; // The message size of each item, for flow control.
    std::function<void(size_t)> onConsumed; // Reports handled bytes to the producer.
    std::exception_ptr error;
    bool ended = false;
    bool cancelled = false;
    std::function<void()> onCancel; // Closes the producer's port.
    std::coroutine_handle<> waiter;

    QPointer<QObject> context;
    bool listening = false;
    std::function<void(T)> onItem;
    std::function<void(T, StreamTicket)> onPacedItem; // Instead of onItem.
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;

    void push(T item, size_t bytes = 0)
    {
        if (ended) {
            report(bytes);
            return;
        }
        items.push_back(std::move(item));
        sizes.push_back(bytes);
        wake();
    }
    // The front item, taken by a reader; its bytes count as handled.
    T take()
    {
        T item = std::move(items.front());
        items.pop_front();
        report(popSize());
        return item;
    }
    void report(size_t bytes) const
    {
        if (bytes && onConsumed)
            onConsumed(bytes);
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
        // Nobody will handle what is buffered: give the producer its room back.
        size_t dropped = 0;
        for (const size_t bytes : sizes)
            dropped += bytes;
        report(dropped);
        items.clear();
        sizes.clear();
        error = nullptr;
        onItem = nullptr;
        onPacedItem = nullptr;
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
            const size_t bytes = popSize();
            if (onPacedItem) {
                // Copy: the listener may cancel its own stream.
                auto paced = onPacedItem;
                paced(std::move(item), StreamTicket(onConsumed, bytes));
            } else {
                if (onItem) {
                    auto handler = onItem;
                    handler(std::move(item));
                }
                report(bytes);
            }
        }
        if (listening && ended && !cancelled && items.empty()) {
            listening = false;
            auto err = std::exchange(error, nullptr);
            auto onErr = std::exchange(onError, nullptr);
            auto done = std::exchange(onDone, nullptr);
            onItem = nullptr;
            onPacedItem = nullptr;
            if (auto f = std::exchange(onCancel, nullptr))
                f();
            if (err && onErr)
                onErr(err);
            if (done)
                done();
        }
    }

private:
    size_t popSize()
    {
        if (sizes.empty())
            return 0;
        const size_t bytes = sizes.front();
        sizes.pop_front();
        return bytes;
    }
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
    explicit StreamSubscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    StreamSubscription(StreamSubscription&& o) noexcept
        : m_cancel(std::exchange(o.m_cancel, {}))
    {
    }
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

template <class T> class Stream {
public:
    using State = StreamState<T>;

    Stream()
        : m_state(std::make_shared<State>())
    {
        m_state->ended = true;
    }
    explicit Stream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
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
                if (!state->items.empty())
                    return state->take();
                if (auto e = std::exchange(state->error, nullptr))
                    std::rethrow_exception(e);
                return std::nullopt;
            }
        };
        return Awaiter {m_state};
    }

    // Hands every item, the error and the end to callbacks on the GUI thread while `context`
    // lives. Items that arrived earlier follow right after this call returns.
    // Each item's bytes count as handled when onItem returns.
    [[nodiscard]] StreamSubscription listen(QObject* context, std::function<void(T)> onItem,
        std::function<void(std::exception_ptr)> onError = {}, std::function<void()> onDone = {}) &&
    {
        auto state = std::move(m_state);
        m_state = std::make_shared<State>();
        m_state->ended = true;
        state->onItem = std::move(onItem);
        return start(std::move(state), context, std::move(onError), std::move(onDone));
    }

    // As listen, but each item comes with a ticket that reports its bytes as handled when the
    // listener lets go of it: output keeps flowing only as fast as the listener gets through.
    [[nodiscard]] StreamSubscription listenPaced(QObject* context,
        std::function<void(T, StreamTicket)> onItem,
        std::function<void(std::exception_ptr)> onError = {}, std::function<void()> onDone = {}) &&
    {
        auto state = std::move(m_state);
        m_state = std::make_shared<State>();
        m_state->ended = true;
        state->onPacedItem = std::move(onItem);
        return start(std::move(state), context, std::move(onError), std::move(onDone));
    }

    void cancel()
    {
        if (m_state)
            m_state->cancel();
    }

    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

private:
    static StreamSubscription start(std::shared_ptr<State> state, QObject* context,
        std::function<void(std::exception_ptr)> onError, std::function<void()> onDone)
    {
        state->context = context;
        state->onError = std::move(onError);
        state->onDone = std::move(onDone);
        state->listening = true;
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            context, [state] { state->drain(); }, Qt::QueuedConnection);
        return StreamSubscription([weak] {
            if (auto s = weak.lock())
                s->cancel();
        });
    }

    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::bindings
