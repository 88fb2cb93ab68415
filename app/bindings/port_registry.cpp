/*
 * Carries messages from backend threads to handlers on the application's thread. `post` copies a
 * message into a locked queue and schedules a slice; `deliverSlice` takes messages from the front
 * and runs their handlers until the queue is empty or the time budget is spent. The handler table
 * has no lock, so opening, closing and delivering belong on one thread, while a separate locked
 * set of open ports lets `post` check from others. ReplyPort builds a single awaited reply on a
 * one-shot port.
 */
#include "port_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

namespace tarnwick::bindings {

Q_LOGGING_CATEGORY(lcPorts, "tarnwick.bridge")

namespace {

// Copies deeply, lists by recursion, so the result holds no pointer into the backend's message. A
// type not listed becomes the empty value, shown as "null".
PortValue copy(const CoreValue& v)
{
    switch (v.type) {
    case CORE_VALUE_BOOL:
        return PortValue(v.value.as_bool);
    case CORE_VALUE_INT64:
        return PortValue(v.value.as_int64);
    case CORE_VALUE_DOUBLE:
        return PortValue(v.value.as_double);
    case CORE_VALUE_STRING:
        return PortValue(std::string(reinterpret_cast<const char*>(v.value.as_bytes.data),
            static_cast<size_t>(v.value.as_bytes.length)));
    case CORE_VALUE_BYTES:
        return PortValue(
            wire::Bytes(v.value.as_bytes.data, v.value.as_bytes.data + v.value.as_bytes.length));
    case CORE_VALUE_LIST: {
        PortValue::List items;
        items.reserve(static_cast<size_t>(v.value.as_list.length));
        for (int64_t i = 0; i < v.value.as_list.length; ++i)
            items.push_back(copy(v.value.as_list.items[i]));
        return PortValue(std::move(items));
    }
    default:
        return PortValue();
    }
}

} // namespace

std::string PortValue::debugText() const
{
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return std::to_string(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const wire::Bytes& b) const
        {
            return "bytes(" + std::to_string(b.size()) + ")";
        }
        std::string operator()(const List& l) const
        {
            std::string out = "[";
            for (size_t i = 0; i < l.size(); ++i)
                out += (i ? ", " : "") + l[i].debugText();
            return out + "]";
        }
    };
    return std::visit(Visitor {}, value);
}

PortRegistry& PortRegistry::instance()
{
    // Lives until the process ends: the backend may still post while statics unwind.
    static PortRegistry* registry = [] {
        auto* r = new PortRegistry;
        // The first use may come from another thread; moving the object makes its queued calls run
        // on the application's thread.
        if (auto* app = QCoreApplication::instance())
            r->moveToThread(app->thread());
        return r;
    }();
    return *registry;
}

int64_t PortRegistry::open(Handler handler, bool oneShot)
{
    // Numbers only count up, so a late message for a closed port cannot reach a newer one.
    const int64_t port = m_next++;
    m_ports.emplace(port, Entry {std::move(handler), oneShot});
    std::lock_guard lock(m_openMutex);
    m_open.insert(port);
    return port;
}

void PortRegistry::close(int64_t port)
{
    m_ports.erase(port);
    std::lock_guard lock(m_openMutex);
    m_open.erase(port);
}

bool PortRegistry::isOpen(int64_t port) const
{
    std::lock_guard lock(m_openMutex);
    return m_open.count(port) != 0;
}

bool PortRegistry::post(int64_t port, const CoreValue* message)
{
    auto& self = instance();
    if (!message || !self.isOpen(port))
        return false;
    // Copied before the queue is locked, so a large message does not hold up other threads. A true
    // result means queued, not delivered: the port may still close first.
    PortValue value = copy(*message);
    std::lock_guard lock(self.m_queueMutex);
    self.m_queue.push_back(Posted {port, std::move(value)});
    self.scheduleSliceLocked();
    return true;
}

// The caller must hold the queue mutex, which also guards the flag. The flag keeps at most one
// slice call waiting.
void PortRegistry::scheduleSliceLocked()
{
    if (m_sliceScheduled)
        return;
    m_sliceScheduled = true;
    // A queued call posted now runs in a later pass over the posted events than the one
    // delivering, so paint requests and timers get their turn in between.
    QMetaObject::invokeMethod(
        this, [] { instance().deliverSlice(); }, Qt::QueuedConnection);
}

void PortRegistry::deliverSlice()
{
    QElapsedTimer slice;
    slice.start();
    {
        std::lock_guard lock(m_queueMutex);
        // Cleared before any message is taken, so that a post during this slice can schedule the
        // next one.
        m_sliceScheduled = false;
    }
    for (;;) {
        Posted next;
        {
            std::lock_guard lock(m_queueMutex);
            if (m_queue.empty())
                return;
            // Checked between messages only, so a slow handler can overrun the budget; what is
            // left waits for the next slice.
            if (slice.elapsed() >= kSliceBudget.count()) {
                scheduleSliceLocked();
                return;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
            // Asked before the handler runs: a handler that waits in an event loop of its own
            // still sees the messages after its own.
            if (!m_queue.empty())
                scheduleSliceLocked();
        }
        // Runs without the lock, so a handler may cause new posts without deadlock.
        deliver(next.port, std::move(next.message));
    }
}

void PortRegistry::deliver(int64_t port, PortValue message)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end())
        return; // Closed meanwhile: the message is dropped.
    // The handler is moved out before `close` erases its entry, and the port is closed before the
    // handler runs, so a second message is dropped.
    if (it->second.oneShot) {
        Handler handler = std::move(it->second.handler);
        close(port);
        handler(std::move(message));
        return;
    }
    // Copy: the handler may close its own port.
    Handler handler = it->second.handler;
    handler(std::move(message));
}

ReplyPort::ReplyPort()
    : m_state(std::make_shared<State>())
{
    // Held weakly, so the registry entry does not keep the state alive. The lock taken in the
    // handler does keep it through `resume`, where the coroutine may destroy its ReplyPort.
    std::weak_ptr<State> weak = m_state;
    m_state->port = PortRegistry::instance().open(
        [weak](PortValue&& message) {
            auto state = weak.lock();
            if (!state)
                return;
            // Stored before resuming, since the waiter reads it; with no waiter yet, it stays
            // there for a later await.
            state->message = std::move(message);
            if (auto waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        },
        true);
}

ReplyPort::ReplyPort(ReplyPort&& other) noexcept
    : m_state(std::move(other.m_state))
{
}

ReplyPort::~ReplyPort()
{
    // Null after a move. Once a message is there, the one-shot delivery has already closed the
    // port.
    if (m_state && !m_state->message)
        PortRegistry::instance().close(m_state->port);
}

} // namespace tarnwick::bindings
