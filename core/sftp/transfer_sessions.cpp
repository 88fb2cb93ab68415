/*
 * Lends SFTP sessions to transfers and keeps one spare open between them. A lease takes the
 * handle's own session if it is free, then the spare, then a new one. When a lease ends, a session
 * it owns goes back as the spare if still usable, and a timed activity on the connection closes it
 * after kKeepSpare without use.
 */
#include "sftp/transfer_sessions.h"

#include "ssh/ssh_connection.h"

#include <algorithm>
#include <utility>

namespace tarnwick::core {

// The session is reached through m_owned because the parameter is already moved from. Members
// initialise in declaration order, so m_owned must be declared before m_session, and that before
// m_hold.
SftpLease::SftpLease(std::unique_ptr<SftpSession> owned, GiveBack giveBack)
    : m_owned(std::move(owned))
    , m_session(m_owned.get())
    , m_hold(m_session->hold())
    , m_giveBack(std::move(giveBack))
{
}

SftpLease::SftpLease(SftpSession& borrowed, std::unique_ptr<SftpSession::Hold> hold)
    : m_session(&borrowed)
    , m_hold(std::move(hold))
{
}

// Moving leaves the other lease without a session or hold, so its destructor gives nothing back.
SftpLease::SftpLease(SftpLease&& other) noexcept
    : m_owned(std::move(other.m_owned))
    , m_session(other.m_session)
    , m_hold(std::move(other.m_hold))
    , m_giveBack(std::move(other.m_giveBack))
{
}

SftpLease::~SftpLease()
{
    // The hold goes first, since the session may next be freed or lent to another transfer. A
    // borrowed lease has no m_owned and ends here.
    m_hold.reset();
    if (m_owned && m_giveBack && !m_owned->outOfStep() && !m_owned->connectionClosed())
        m_giveBack(std::move(m_owned));
}

TransferSessions::TransferSessions(std::shared_ptr<SshConnection> connection, SftpSession* own)
    : m_connection(std::move(connection))
    , m_own(own)
    , m_spares(std::make_shared<Spares>())
{
}

SftpLease TransferSessions::lease()
{
    // A weak pointer lets a lease outlive this object; its session is then freed instead of kept.
    const std::weak_ptr<Spares> weak = m_spares;
    auto giveBack = [weak](std::unique_ptr<SftpSession> s) {
        TransferSessions::giveBack(weak, std::move(s));
    };
    if (m_own && !m_own->outOfStep())
        if (auto hold = m_own->tryHold())
            return SftpLease(*m_own, std::move(hold));
    std::unique_ptr<SftpSession> spare;
    {
        std::lock_guard lock(m_spares->mutex);
        spare = std::move(m_spares->session);
    }
    // A spare may have lost its connection while it lay unused.
    if (spare && spare->connectionClosed())
        spare.reset();
    if (!spare)
        spare = std::make_unique<SftpSession>(m_connection);
    return SftpLease(std::move(spare), std::move(giveBack));
}

namespace {

// Closes the spare session once it has been unused for kKeepSpare (unless taken meanwhile).
class SpareExpiry final : public Activity {
public:
    SpareExpiry(std::function<bool()> expire, std::chrono::steady_clock::time_point due)
        : m_expire(std::move(expire))
        , m_due(due)
    {
    }

    Step step() override
    {
        if (std::chrono::steady_clock::now() < m_due)
            return Step::Idle;
        m_expire();
        return Step::Done;
    }

    [[nodiscard]] int wakeAfterMs() const override
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_due - std::chrono::steady_clock::now());
        // The cast drops fractions, so one is added to avoid waking early: 12.7 ms left gives 13.
        // Once overdue, the result is 1.
        return static_cast<int>(std::max<int64_t>(1, left.count() + 1));
    }

private:
    std::function<bool()> m_expire;
    std::chrono::steady_clock::time_point m_due;
};

} // namespace

void TransferSessions::giveBack(const std::weak_ptr<Spares>& weak, std::unique_ptr<SftpSession> s)
{
    auto spares = weak.lock();
    if (!spares)
        return;
    // Read before s is moved into the slot below.
    const auto connection = s->connection();
    const auto since = std::chrono::steady_clock::now();
    std::unique_ptr<SftpSession> closed; // Freed outside the lock.
    {
        std::lock_guard lock(spares->mutex);
        closed = std::exchange(spares->session, std::move(s));
        spares->since = since;
    }
    closed.reset();
    auto expiry = std::make_shared<SpareExpiry>(
        [weak, since] {
            auto spares = weak.lock();
            if (!spares)
                return true;
            std::unique_ptr<SftpSession> expired;
            std::lock_guard lock(spares->mutex);
            // The time stamp tells one return from the next: if the spare is taken and given back
            // again, the earlier expiry finds a newer since and leaves it open. As expired is
            // declared before the lock, the session is freed after unlocking.
            if (spares->session && spares->since == since)
                expired = std::move(spares->session);
            return true;
        },
        since + kKeepSpare);
    connection->post([connection, expiry] { connection->addActivity(expiry); });
}

} // namespace tarnwick::core
