/*
 * Measures round trips by issuing a global request and repeating the call on later steps until
 * libssh has the reply. One request at a time is in flight, and its reply answers every caller
 * waiting at that moment. Callers queue through add; step sends, checks for the reply and fails
 * those past their deadline, and wakeAfterMs tells the loop when the next deadline falls due.
 */
#include "ssh/connection_ping.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <libssh/libssh.h>

#include <algorithm>

namespace tarnwick::core {

namespace {

// Cancelling a forward nobody asked for: every server answers it with a refusal, and the
// reply, unlike that of libssh's keepalive, is ours to see.
constexpr const char* kPingAddress = "ping.tarnwick.invalid";
constexpr int kPingPort = 1;

std::exception_ptr closedError()
{
    return std::make_exception_ptr(
        CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed")));
}

} // namespace

// The clock starts here, not when the request goes out. A caller who comes while a request is in
// flight is answered by that request's reply.
void ConnectionPing::add(int timeoutMs, Done done)
{
    const auto now = Clock::now();
    m_waiters.push_back({now, now + std::chrono::milliseconds(timeoutMs), std::move(done)});
}

// Both sends and polls: while a request is pending, the same libssh call carries on with it and
// returns SSH_AGAIN until the reply is in.
int ConnectionPing::exchange(SshConnection& connection)
{
    return ssh_channel_cancel_forward(connection.session(), kPingAddress, kPingPort);
}

ConnectionPing::Step ConnectionPing::step()
{
    const auto connection = m_connection.lock();
    if (!connection) {
        onClosed();
        return Step::Done;
    }
    if (!m_inFlight && !m_waiters.empty()) {
        // Set before the exchange, because replied clears it unless the result is SSH_AGAIN.
        m_inFlight = true;
        replied(*connection, exchange(*connection));
    } else if (m_inFlight) {
        replied(*connection, exchange(*connection));
    }
    // Callers whose time is up fail; a late reply is still awaited, so that the next request
    // does not take it for its own.
    const auto now = Clock::now();
    // Moved out first and called after the erase, since a callback may call add and change
    // m_waiters.
    std::vector<Waiter> expired;
    std::erase_if(m_waiters, [&](Waiter& w) {
        if (now < w.deadline)
            return false;
        expired.push_back(std::move(w));
        return true;
    });
    for (auto& w : expired) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - w.start);
        w.done(0,
            std::make_exception_ptr(
                CoreError(CoreLanguage::pick("服务器在 ", "The server did not answer within ")
                    + std::to_string(ms.count()) + CoreLanguage::pick(" 毫秒内没有应答", " ms"))));
    }
    return finished() ? Step::Done : Step::Idle;
}

// A refusal also comes back as SSH_ERROR, and it is a good reply here. Only an error on a session
// that is no longer connected counts as a failure.
void ConnectionPing::replied(SshConnection& connection, int rc)
{
    if (rc == SSH_AGAIN)
        return;
    m_inFlight = false;
    ssh_session session = connection.session();
    if (rc == SSH_ERROR
        && (!ssh_is_connected(session)
            || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))) {
        failAll(closedError());
        return;
    }
    const auto now = Clock::now();
    // Emptied before the callbacks run, so a caller added by one of them waits for a new request.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& w : waiters) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - w.start);
        w.done(static_cast<uint32_t>(ms.count()), nullptr);
    }
}

void ConnectionPing::settle()
{
    const auto connection = m_connection.lock();
    if (!m_inFlight || !connection)
        return;
    int rc = SSH_AGAIN;
    {
        // The scope closes before any callback runs, so blocking mode covers the wait alone.
        SshConnection::BlockingScope blocking(*connection, 10000);
        rc = exchange(*connection);
    }
    if (rc == SSH_AGAIN) {
        m_inFlight = false;
        failAll(std::make_exception_ptr(
            CoreError(CoreLanguage::pick("服务器没有应答", "The server did not answer"))));
        return;
    }
    replied(*connection, rc);
}

void ConnectionPing::onClosed()
{
    m_inFlight = false;
    failAll(closedError());
}

// Returns -1 when no deadline is pending. The cast rounds down, so one is added to wake after the
// deadline and not just before it: 4.6 ms left gives 5. A deadline already past gives 0.
int ConnectionPing::wakeAfterMs() const
{
    if (m_waiters.empty())
        return -1;
    const auto now = Clock::now();
    auto next = m_waiters.front().deadline;
    for (const auto& w : m_waiters)
        next = std::min(next, w.deadline);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(ms + 1, 0));
}

void ConnectionPing::failAll(const std::exception_ptr& error)
{
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& w : waiters)
        w.done(0, error);
}

} // namespace tarnwick::core
