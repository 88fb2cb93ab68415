/*
 * Lets a backend thread call a function in the app and sleep until the answer comes. invoke()
 * enters a Pending under a new call id, posts the request and waits; deliverCallbackOutput() finds
 * the entry by that id, stores the reply and wakes the waiters. One mutex guards the table, and
 * shutdown marks the entries abandoned so that their waits end with an error.
 */
#include "app_callback.h"

#include "app_objects.h"
#include "backend_threads.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tarnwick::core {

namespace {

// Lives on the stack of the waiting invoke(), so its table entry must be erased before that call
// returns or throws.
struct Pending {
    std::optional<wire::Bytes> reply; // Status byte and payload.
    bool abandoned = false;
};

struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<int32_t, Pending*> pending;
    int32_t next = 1;
    bool shuttingDown = false;
};

void abandon(Calls& c)
{
    std::lock_guard lock(c.mutex);
    c.shuttingDown = true;
    for (auto& [id, pending] : c.pending)
        pending->abandoned = true;
    c.changed.notify_all();
}

Calls& calls()
{
    static auto* c = new Calls; // Never destroyed: threads may still wait at exit.
    // At the backend's end nobody answers any more: the waits end at once.
    static const bool hooked = (BackendThreads::instance().addStopHook([] { abandon(*c); }), true);
    (void)hooked;
    return *c;
}

} // namespace

AppCallbackBase::AppCallbackBase(uint64_t address, int64_t handlerPort)
    : m_address(address)
    , m_port(handlerPort)
{
}

AppCallbackBase::~AppCallbackBase()
{
    post(m_port,
        PostedValue(PostedValue::List {PostedValue(int64_t {CORE_CALLBACK_RELEASE}),
            PostedValue(static_cast<int64_t>(m_address))}));
}

wire::Bytes AppCallbackBase::invoke(PostedValue::List inputs)
{
    auto& c = calls();
    Pending pending;
    int32_t id;
    {
        std::lock_guard lock(c.mutex);
        // Tested under the lock abandon() takes: a call is either refused here or already in the
        // table to be marked, so none sleeps through the shutdown.
        if (c.shuttingDown)
            throw CoreError("The application is closing");
        id = c.next++;
        if (c.next <= 0)
            c.next = 1;
        // Entered before the post, since the answer may arrive before post() returns.
        c.pending[id] = &pending;
    }
    PostedValue::List message;
    message.reserve(inputs.size() + 3);
    message.emplace_back(int64_t {CORE_CALLBACK_INVOKE});
    message.emplace_back(static_cast<int64_t>(m_address));
    message.emplace_back(int64_t {id});
    for (auto& input : inputs)
        message.push_back(std::move(input));
    if (!post(m_port, PostedValue(std::move(message)))) {
        std::lock_guard lock(c.mutex);
        c.pending.erase(id);
        throw CoreError("The application no longer listens for this request");
    }
    std::unique_lock lock(c.mutex);
    // All calls share one condition variable, so a wake-up may be meant for another id.
    c.changed.wait(lock, [&] { return pending.reply.has_value() || pending.abandoned; });
    c.pending.erase(id);
    // A reply that came before the shutdown is still used.
    if (!pending.reply)
        throw CoreError("The application is closing");
    wire::Bytes reply = std::move(*pending.reply);
    lock.unlock();
    if (reply.empty())
        throw CoreError("Empty answer from the application");
    // Byte 0 is the status: {0, 7, 8} returns {7, 8}. The empty check above keeps size() - 1 from
    // wrapping.
    wire::Reader r(reply.data() + 1, reply.size() - 1);
    if (reply[0] == 0)
        return wire::Bytes(reply.begin() + 1, reply.end());
    if (reply[0] == 1)
        throw CoreError(r.string());
    throw CoreError("Unsupported answer from the application");
}

int64_t appObjectPort(uint64_t address)
{
    const auto port = AppObjects::instance().port(address);
    if (!port)
        throw CoreError("Unknown app callback");
    return *port;
}

void deliverCallbackOutput(int32_t callId, uint8_t* buffer, int32_t length)
{
    // A negative length counts as empty, which invoke() reports as an error.
    wire::Bytes reply(buffer, buffer + (length > 0 ? length : 0));
    std::free(buffer);
    auto& c = calls();
    std::lock_guard lock(c.mutex);
    auto it = c.pending.find(callId);
    if (it == c.pending.end())
        return; // Nobody waits for it any more.
    it->second->reply = std::move(reply);
    c.changed.notify_all();
}

void abandonCallbacks()
{
    abandon(calls());
}

} // namespace tarnwick::core
