/*
 * Stands in for the app at the backend's post function. A byte message is queued under its port
 * and wakes next(), which takes it out; a list is a callback invocation, answered on the posting
 * thread before receive() returns. One mutex guards the queues, the handler, the recorded
 * questions and the port counter. The constructor installs receive(), so instance() has to be
 * called before the backend posts.
 */
#include "support/core_post_box.h"

#include "bridge/app_callback.h"
#include "bridge/port_backlog.h"
#include "bridge/posting.h"

#include <cstdlib>
#include <cstring>

namespace tarnwick::test {

namespace {

// Below the numbers newPort() hands out, which start at 1001, so it cannot clash with a reply
// port.
constexpr int64_t kAuthPort = 1;

std::string text(const CoreValue& v)
{
    return std::string(reinterpret_cast<const char*>(v.value.as_bytes.data),
        static_cast<size_t>(v.value.as_bytes.length));
}

} // namespace

CorePostBox::CorePostBox()
{
    core::setPostFunction(&CorePostBox::receive);
}

CorePostBox& CorePostBox::instance()
{
    static CorePostBox* box = new CorePostBox; // Backend threads may post until exit.
    return *box;
}

void CorePostBox::setAuthHandler(AuthAnswer handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    // Afterwards challenges() holds only what was asked since this handler was set.
    m_challenges.clear();
}

std::vector<protocol::AuthChallenge> CorePostBox::challenges()
{
    std::lock_guard lock(m_mutex);
    return m_challenges;
}

std::shared_ptr<core::AuthPromptCallback> CorePostBox::authCallback()
{
    return std::make_shared<core::AuthPromptCallback>(0x5000, kAuthPort);
}

int64_t CorePostBox::newPort()
{
    std::lock_guard lock(m_mutex);
    return ++m_nextPort;
}

std::optional<wire::Bytes> CorePostBox::next(int64_t port, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A message queued before the call is found at once, without waiting. Waiters for different
    // ports share m_arrived, so the predicate looks at its own port again after a wake-up.
    if (!m_arrived.wait_for(lock, timeout, [&] { return !m_byPort[port].empty(); }))
        return std::nullopt;
    auto bytes = std::move(m_byPort[port].front());
    m_byPort[port].pop_front();
    lock.unlock();
    // Taken counts as handled, as the app reports it after its listener ran.
    if (!bytes.empty() && bytes[0] == 0)
        core::PortBacklog::consumed(port, static_cast<int64_t>(bytes.size()));
    return bytes;
}

size_t CorePostBox::queuedBytes(int64_t port)
{
    std::lock_guard lock(m_mutex);
    size_t bytes = 0;
    for (const auto& message : m_byPort[port])
        bytes += message.size();
    return bytes;
}

bool CorePostBox::receive(int64_t port, const CoreValue* message)
{
    auto& box = instance();
    if (message->type == CORE_VALUE_LIST) {
        box.answer(*message);
        return true;
    }
    // Anything but a list or bytes is refused with false and not queued.
    if (message->type != CORE_VALUE_BYTES)
        return false;
    std::lock_guard lock(box.m_mutex);
    // The bytes are copied, so the queue does not depend on the message after this returns.
    box.m_byPort[port].emplace_back(message->value.as_bytes.data,
        message->value.as_bytes.data + message->value.as_bytes.length);
    box.m_arrived.notify_all();
    return true;
}

// [2, address, call id, [server id, name, instruction, [[text, echo]...]]]
void CorePostBox::answer(const CoreValue& message)
{
    const auto& list = message.value.as_list;
    if (list.length < 4 || list.items[0].value.as_int64 != CORE_CALLBACK_INVOKE)
        return; // A release.
    const auto callId = static_cast<int32_t>(list.items[2].value.as_int64);
    const auto& fields = list.items[3].value.as_list;
    protocol::AuthChallenge challenge;
    challenge.serverId = fields.items[0].value.as_int64;
    challenge.name = text(fields.items[1]);
    challenge.instruction = text(fields.items[2]);
    const auto& prompts = fields.items[3].value.as_list;
    for (int64_t i = 0; i < prompts.length; ++i) {
        const auto& p = prompts.items[i].value.as_list;
        challenge.prompts.push_back({text(p.items[0]), p.items[1].value.as_bool});
    }
    // The handler is copied under the lock and run without it, so it may call challenges() or
    // setAuthHandler() itself without a deadlock.
    AuthAnswer handler;
    {
        std::lock_guard lock(m_mutex);
        m_challenges.push_back(challenge);
        handler = m_handler;
    }
    wire::Writer w(&core::Sink<int>::heapGrow, 64);
    try {
        // Stays empty without a handler; that still goes out as status 0, followed by an absent
        // value.
        std::optional<std::vector<std::string>> answers;
        if (handler)
            answers = handler(challenge);
        w.u8(0);
        wire::write<std::optional<std::vector<std::string>>>(w, answers);
    } catch (const std::exception& e) {
        // What the app sends when its function throws: status 1 and the text.
        w.reset();
        w.u8(1);
        w.string(e.what());
    }
    // The reply is copied out of the writer into malloc'd memory, which is handed on with the call
    // and not freed here.
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w.length())));
    std::memcpy(buffer, w.data(), static_cast<size_t>(w.length()));
    core::deliverCallbackOutput(callId, buffer, w.length());
}

} // namespace tarnwick::test
