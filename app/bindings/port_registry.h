// The app's message ports: numbered receivers to which the backend posts from any thread.
// Every message is handed to the GUI thread and delivered there, in the order posted.
//
// Messages wait in one queue and are delivered in slices: one turn of the event loop spends at
// most `kSliceBudget` on them, then the rest waits for the next turn, so a backlog (a long
// answer streamed at full speed, a flood of output) never holds the GUI thread for long and
// painting and input go on between slices.
#pragma once

#include "core_abi.h"
#include "wire.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tarnwick::bindings {

// A posted message, copied out of the backend's memory.
struct PortValue {
    using List = std::vector<PortValue>;
    std::variant<std::monostate, bool, int64_t, double, std::string, wire::Bytes, List> value;

    PortValue() = default;
    template <class T>
    explicit PortValue(T v)
        : value(std::move(v))
    {
    }
    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(value); }
    [[nodiscard]] std::string debugText() const;
};

class PortRegistry final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(PortValue&&)>;
    // What one turn of the event loop may spend delivering messages.
    static constexpr std::chrono::milliseconds kSliceBudget {4};

    // The process-wide registry; made on first use, on the GUI thread.
    static PortRegistry& instance();

    // Opens a port. A one-shot port closes itself before its first message is handled.
    int64_t open(Handler handler, bool oneShot);
    void close(int64_t port);
    [[nodiscard]] bool isOpen(int64_t port) const;

    // The function handed to the backend (core_store_post_message); callable from any thread.
    static bool post(int64_t port, const CoreValue* message);

private:
    PortRegistry() = default;
    void deliver(int64_t port, PortValue message);
    // Delivers queued messages until the queue is empty or the slice's budget is spent.
    void deliverSlice();
    // Asks for a slice in a later turn of the event loop, unless one is asked for already.
    // Needs m_queueMutex held.
    void scheduleSliceLocked();

    struct Posted {
        int64_t port = 0;
        PortValue message;
    };
    std::mutex m_queueMutex;
    std::deque<Posted> m_queue; // Guarded by m_queueMutex.
    bool m_sliceScheduled = false; // Guarded by m_queueMutex.

    struct Entry {
        Handler handler;
        bool oneShot = false;
    };
    std::unordered_map<int64_t, Entry> m_ports; // GUI thread only.
    mutable std::mutex m_openMutex;
    std::unordered_set<int64_t> m_open; // Guarded by m_openMutex; read by posting threads.
    int64_t m_next = 1;
};

// A one-shot port awaited by one coroutine.
// Closing happens on destruction, so a dropped waiter never resumes a dead frame.
class ReplyPort {
public:
    ReplyPort();
    ~ReplyPort();
    ReplyPort(ReplyPort&& other) noexcept;
    ReplyPort& operator=(ReplyPort&&) = delete;
    ReplyPort(const ReplyPort&) = delete;

    [[nodiscard]] int64_t id() const { return m_state->port; }

private:
    struct State {
        int64_t port = 0;
        std::optional<PortValue> message;
        std::coroutine_handle<> waiter;
    };

public:
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->message.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        PortValue await_resume() { return std::move(*state->message); }
    };
    // `co_await port.message()` gives the first message.
    [[nodiscard]] Awaiter message() const { return Awaiter {m_state}; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::bindings
