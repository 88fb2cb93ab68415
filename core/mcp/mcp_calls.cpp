/*
 * Tracks tool calls in flight and passes messages, answers, cancels and user decisions between
 * threads. A call counts against the limits from `begin` to `end`; meanwhile `push` and `finish`
 * fill it and `next` drains it. `ask` parks a call on an approval until `decide`, `withdrawAll`, a
 * cancel or the deadline settles it. Shared pointers are copied out under the table's lock, and a
 * call or approval is locked only after that lock is released. The attachments at the end are
 * process-wide, under a mutex of their own.
 */
#include "mcp/mcp_calls.h"

#include "store/epoch_clock.h"
#include "testing/test_switch.h"

#include <sodium.h>

namespace tarnwick::core {

using namespace protocol;

void McpCall::push(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_outbox.push_back(std::move(message));
    m_changed.notify_all();
}

void McpCall::finish(std::string answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
    m_changed.notify_all();
}

McpCall::Next McpCall::next(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    // The answer keeps its place in `m_answer` after it is taken, so a later call does not wait:
    // it returns at once with no message.
    m_changed.wait_for(lock, wait, [&] { return !m_outbox.empty() || m_answer.has_value(); });
    Next n;
    if (!m_outbox.empty()) {
        // Queued messages go before the answer even when `finish` has already run: after two
        // pushes and a finish, the third `next` returns the answer with `last` set.
        n.message = std::move(m_outbox.front());
        m_outbox.pop_front();
    } else if (m_answer && !m_answerTaken) {
        n.message = std::move(*m_answer); // Taken once.
        n.last = true;
        m_answerTaken = true;
    }
    return n;
}

void McpCall::cancel(McpCallEnd why)
{
    int none = -1;
    // Succeeds only while `m_end` is still -1, so a later cancel cannot replace the reason. It
    // comes before the flag is raised, so a thread that sees the call cancelled also finds the
    // reason.
    m_end.compare_exchange_strong(none, static_cast<int>(why));
    m_flag.cancel();
    std::shared_ptr<McpApproval> approval;
    {
        std::lock_guard lock(m_mutex);
        approval = m_approval;
    }
    if (approval) {
        // Nothing is written under this lock, but without it the notify could fall between the
        // waiter's check of the flag and its sleep, and `ask` would sleep on until the deadline.
        std::lock_guard lock(approval->mutex);
        approval->changed.notify_all();
    }
}

std::string McpCall::cancelledText(bool mayStillRun) const
{
    std::string text = "The call was cancelled";
    // The client's own cancel, a closed connection and the initial -1 add no reason, leaving "The
    // call was cancelled."
    switch (static_cast<McpCallEnd>(m_end.load())) {
    case McpCallEnd::serviceStopped:
        text += " because the MCP service was stopped";
        break;
    case McpCallEnd::tokenDeleted:
        text += " because its token was deleted";
        break;
    case McpCallEnd::tokenPaused:
        text += " because its token was paused";
        break;
    case McpCallEnd::client:
    case McpCallEnd::clientGone:
        break;
    }
    text += ".";
    if (mayStillRun)
        text += " The command could not be stopped and may still be running on the server.";
    return text;
}

void McpCall::setApproval(std::shared_ptr<McpApproval> approval)
{
    std::lock_guard lock(m_mutex);
    m_approval = std::move(approval);
}

std::shared_ptr<McpCall> McpCalls::begin(int64_t tokenId, const std::string& session,
    const std::string& requestKey, int maxAll, int maxToken)
{
    std::lock_guard lock(m_mutex);
    // The check and the counting share one lock, so two callers cannot both take the last place.
    // With `maxToken` 2, a token's third concurrent call gets null.
    if (m_inFlight >= maxAll || m_perToken[tokenId] >= maxToken)
        return nullptr;
    ++m_inFlight;
    ++m_perToken[tokenId];
    // The newline keeps the two parts apart: without it "a" with "bc" and "ab" with "c" would
    // share a key. `cancelRequest` must build the key the same way.
    auto call = std::make_shared<McpCall>(tokenId, session + "\n" + requestKey);
    m_calls[call->key] = call;
    return call;
}

void McpCalls::end(const std::shared_ptr<McpCall>& call)
{
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(call->key);
    // A second `end` for the same call finds no entry, so the counts drop only once.
    if (it == m_calls.end() || it->second != call)
        return;
    m_calls.erase(it);
    --m_inFlight;
    if (--m_perToken[call->tokenId] <= 0)
        m_perToken.erase(call->tokenId);
}

void McpCalls::cancelRequest(const std::string& session, const std::string& requestKey)
{
    std::shared_ptr<McpCall> call;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_calls.find(session + "\n" + requestKey);
        if (it != m_calls.end())
            call = it->second;
    }
    if (call)
        call->cancel();
}

void McpCalls::cancelAll(McpCallEnd why)
{
    // `cancel` takes the call's and the approval's mutex, so it runs on copies after the table is
    // unlocked. The copies also keep a call alive if it ends meanwhile.
    std::vector<std::shared_ptr<McpCall>> calls;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, call] : m_calls)
            calls.push_back(call);
    }
    for (auto& c : calls)
        c->cancel(why);
}

void McpCalls::cancelToken(int64_t tokenId, McpCallEnd why)
{
    std::vector<std::shared_ptr<McpCall>> calls;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, call] : m_calls)
            if (call->tokenId == tokenId)
                calls.push_back(call);
    }
    for (auto& c : calls)
        c->cancel(why);
}

std::chrono::milliseconds McpCalls::approvalTime()
{
    if (!TestSwitch::on())
        return std::chrono::seconds(120);
    if (const auto knob = TestSwitch::knob("MCP_APPROVAL_MS")) {
        try {
            // Text that is not a number, or one out of range, makes `stoll` throw and leaves the 3
            // s below; "250" gives 250 ms.
            return std::chrono::milliseconds(std::stoll(*knob));
        } catch (const std::exception&) {
        }
    }
    return std::chrono::seconds(3);
}

McpEvent McpCalls::event(McpEventKind kind)
{
    McpEvent e {};
    e.kind = kind;
    return e;
}

std::optional<std::string> McpCalls::ask(McpRun& run, McpCall& call, McpEvent request)
{
    auto approval = std::make_shared<McpApproval>();
    {
        uint8_t raw[8];
        randombytes_buf(raw, sizeof raw);
        // Eight bytes make 16 hex digits, plus the terminating zero.
        char hex[17];
        sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
        std::lock_guard lock(m_mutex);
        approval->id = "mcp-" + std::to_string(++m_counter) + "-" + hex;
        m_approvals[approval->id] = approval;
    }
    call.setApproval(approval);
    const auto limit = approvalTime();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    request.kind = McpEventKind::approval;
    request.id = approval->id;
    // The wait runs on the steady clock, which changes to the system time do not move; the event
    // carries the same limit as epoch milliseconds.
    request.deadline = epochMs() + limit.count();
    if (!mcpStopping(run) && !call.cancelled())
        mcpPost(run, request);

    bool postWithdrawn = false;
    std::optional<std::string> result;
    {
        std::unique_lock lock(approval->mutex);
        // The condition is tested before sleeping, so a cancel or answer that came after the
        // approval was registered is not missed.
        approval->changed.wait_until(lock, deadline, [&] {
            return approval->answered || approval->withdrawn || call.cancelled()
                || mcpStopping(run);
        });
        // A recorded answer wins over a cancel or a deadline that comes at the same moment. A
        // refusal leaves `result` empty, just as a timeout does.
        if (approval->answered) {
            if (approval->allow)
                result = approval->command;
        } else if (!approval->withdrawn) {
            // Set under the approval's mutex, so a late `decide` has no effect. The event is
            // posted below only when the withdrawal happened here; `withdrawAll` reports its own.
            approval->withdrawn = true;
            postWithdrawn = true;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_approvals.erase(approval->id);
    }
    call.setApproval(nullptr);
    if (postWithdrawn) {
        McpEvent e = event(McpEventKind::withdrawn);
        e.id = approval->id;
        mcpPost(run, e);
    }
    return result;
}

void McpCalls::decide(const std::string& id, bool allow, const std::string& command)
{
    std::shared_ptr<McpApproval> approval;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_approvals.find(id);
        if (it == m_approvals.end())
            return;
        approval = it->second;
    }
    std::lock_guard lock(approval->mutex);
    // The first outcome stands: a second answer, or one after withdrawal, changes nothing.
    if (approval->answered || approval->withdrawn)
        return;
    approval->answered = true;
    approval->allow = allow;
    approval->command = command;
    approval->changed.notify_all();
}

void McpCalls::withdrawAll(const std::function<void(const std::string&)>& withdrawn)
{
    std::vector<std::shared_ptr<McpApproval>> pending;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, a] : m_approvals)
            pending.push_back(a);
    }
    for (auto& a : pending) {
        bool now = false;
        {
            std::lock_guard lock(a->mutex);
            if (!a->answered && !a->withdrawn) {
                a->withdrawn = true;
                now = true;
            }
            a->changed.notify_all();
        }
        // The callback runs with no lock held here, and only for approvals this pass withdrew.
        if (now)
            withdrawn(a->id);
    }
}

std::string McpCalls::addTransfer(const std::shared_ptr<McpCall>& call)
{
    std::lock_guard lock(m_mutex);
    const std::string id = "transfer-" + std::to_string(++m_counter);
    // Held weakly, so a transfer entry does not keep its call alive; `cancelTransfer` does nothing
    // once the call is gone.
    m_transfers[id] = call;
    return id;
}

void McpCalls::removeTransfer(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_transfers.erase(id);
}

void McpCalls::cancelTransfer(const std::string& id)
{
    std::shared_ptr<McpCall> call;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_transfers.find(id);
        if (it != m_transfers.end())
            call = it->second.lock();
    }
    if (call)
        call->cancel();
}

namespace {

// Guards the three maps below.
std::mutex g_attachMutex;
std::map<int64_t, std::shared_ptr<SshConnection>> g_connections;
std::map<int64_t, McpAttachments::Desktop> g_desktops;
std::map<int64_t, std::string> g_trusted;

} // namespace

void McpAttachments::attach(int64_t serverId, std::shared_ptr<SshConnection> connection)
{
    std::lock_guard lock(g_attachMutex);
    g_connections[serverId] = std::move(connection);
}

void McpAttachments::attachDesktop(int64_t serverId, std::shared_ptr<DesktopHandle> desktop)
{
    std::lock_guard lock(g_attachMutex);
    auto& slot = g_desktops[serverId];
    // The same connection handed over again keeps what the user said about it.
    if (slot.handle != desktop)
        slot = Desktop {std::move(desktop), false, false};
}

void McpAttachments::detach(int64_t serverId)
{
    std::lock_guard lock(g_attachMutex);
    g_connections.erase(serverId);
}

void McpAttachments::revokeDesktop(int64_t serverId)
{
    std::lock_guard lock(g_attachMutex);
    auto it = g_desktops.find(serverId);
    if (it == g_desktops.end())
        return;
    it->second.allowed = false;
    // The entry stays, marked, so handing over the same handle again does not lift the refusal;
    // only a different handle resets it.
    it->second.revoked = true;
}

void McpAttachments::hostTrusted(int64_t serverId, const std::string& fingerprints)
{
    if (fingerprints.empty())
        return;
    std::lock_guard lock(g_attachMutex);
    auto& t = g_trusted[serverId];
    // Reports add up until taken: "A" and then "B" give "A, B".
    t += (t.empty() ? "" : ", ") + fingerprints;
}

void McpAttachments::clear()
{
    std::lock_guard lock(g_attachMutex);
    g_connections.clear();
    g_desktops.clear();
    g_trusted.clear();
}

std::shared_ptr<SshConnection> McpAttachments::connection(int64_t serverId)
{
    std::lock_guard lock(g_attachMutex);
    auto it = g_connections.find(serverId);
    return it == g_connections.end() ? nullptr : it->second;
}

McpAttachments::Desktop McpAttachments::desktop(int64_t serverId)
{
    std::lock_guard lock(g_attachMutex);
    auto it = g_desktops.find(serverId);
    return it == g_desktops.end() ? Desktop {} : it->second;
}

bool McpAttachments::allowDesktop(int64_t serverId, const std::shared_ptr<DesktopHandle>& desktop)
{
    std::lock_guard lock(g_attachMutex);
    auto it = g_desktops.find(serverId);
    // The handle is compared because the user's consent was for one connection, and another may
    // have taken its place since.
    if (it == g_desktops.end() || it->second.handle != desktop || it->second.revoked)
        return false;
    it->second.allowed = true;
    return true;
}

std::string McpAttachments::takeTrusted(int64_t serverId)
{
    std::lock_guard lock(g_attachMutex);
    auto it = g_trusted.find(serverId);
    if (it == g_trusted.end())
        return {};
    std::string out = std::move(it->second);
    g_trusted.erase(it);
    return out;
}

} // namespace tarnwick::core
