// Round trips over one connection, measured without waiting on its I/O thread: a global
// request with a reply (which servers answer at once, usually with a refusal) is sent, and
// the activity watches for the reply while the loop serves everything else. Private to
// core/ssh; I/O thread only.
#pragma once

#include "ssh/ssh_connection.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::core {

class ConnectionPing final : public Activity {
public:
    using Clock = std::chrono::steady_clock;
    // The round trip in milliseconds, or the error (no reply in time, connection ended).
    using Done = std::function<void(uint32_t ms, std::exception_ptr error)>;

    explicit ConnectionPing(std::weak_ptr<SshConnection> connection)
        : m_connection(std::move(connection))
    {
    }

    // One more caller waiting for a reply; it fails once timeoutMs pass without one.
    void add(int timeoutMs, Done done);
    // Nothing in flight and nobody waiting: the loop has let go of it.
    [[nodiscard]] bool finished() const { return !m_inFlight && m_waiters.empty(); }
    // Waits (in blocking mode) for a reply still in flight, so that another global request
    // can be sent without taking this one's reply for its own.
    void settle();

    Step step() override;
    void onClosed() override;
    [[nodiscard]] int wakeAfterMs() const override;

private:
    struct Waiter {
        Clock::time_point start;
        Clock::time_point deadline;
        Done done;
    };
    static int exchange(SshConnection& connection);
    void replied(SshConnection& connection, int rc);
    void failAll(const std::exception_ptr& error);

    std::weak_ptr<SshConnection> m_connection;
    std::vector<Waiter> m_waiters;
    bool m_inFlight = false;
};

} // namespace tarnwick::core
