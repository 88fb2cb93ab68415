/*
 * Lets callers share SSH connections: connect() wraps a Physical, reused or newly opened, in a
 * PooledConnection and counts its user. Callers that arrive while a shared open is running wait on
 * the same PendingOpen. When a server refuses more channels, learnLimit() records a cap, and
 * roomFor() uses it to pick a connection with space or open another. release() and discard()
 * remove a Physical from the map before ending it in the background. No lock is taken here, so the
 * maps rely on callers staying on one thread.
 */
#include "connection_pool.h"

#include "bindings/errors.h"
#include "pooled_connection.h"

#include <algorithm>

namespace tarnwick {

using namespace protocol;

// An open that callers for one sharing server join: one network connect, one set of prompts.
struct ConnectionPool::PendingOpen {
    bool done = false;
    PhysicalPtr result;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void complete()
    {
        done = true;
        // The list is detached first, so the loop does not walk a member while resumed callers run
        // their own code. `done` is already set, so a later joiner does not queue.
        const auto resume = std::exchange(waiters, {});
        for (auto waiter : resume)
            waiter.resume();
    }

    struct Awaiter {
        // Shared ownership keeps the outcome readable after m_opening has dropped the entry.
        std::shared_ptr<PendingOpen> pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) { pending->waiters.push_back(h); }
        PhysicalPtr await_resume()
        {
            // Each joiner gets the same failure, or else the same Physical.
            if (pending->error)
                std::rethrow_exception(pending->error);
            return pending->result;
        }
    };
};

namespace {

QCoro::Task<PromptAnswers> askPromptHook(std::weak_ptr<ConnectionPool> weakPool,
                                         AuthChallenge challenge)
{
    // The hook is copied out, and the strong reference to the pool ends with the `if`, so a prompt
    // left open neither holds the pool through this function nor depends on the hook staying set.
    ConnectionPool::AuthPromptHook hook;
    if (auto pool = weakPool.lock())
        hook = pool->onAuthPrompt;
    if (!hook)
        co_return std::nullopt;
    // Read before the move, since the order in which arguments are evaluated is unspecified.
    const int64_t serverId = challenge.serverId;
    co_return co_await hook(serverId, std::move(challenge));
}

// Ends a connection in the background; its errors are of no interest.
QCoro::Task<void> endQuietly(std::shared_ptr<RemoteConnection> connection, bool broken)
{
    // release() and discard() do not await this, so an exception would reach nobody.
    try {
        if (broken)
            co_await connection->abandon();
        else
            co_await connection->disconnect();
    } catch (...) {
    }
}

}  // namespace

ConnectionPool::ConnectionPool(const CoreBackend& backend) : m_backend(&backend) {}

std::shared_ptr<ConnectionPool> ConnectionPool::create(const CoreBackend& backend)
{
    // shared_from_this() throws unless a shared_ptr already owns the pool, which this factory
    // ensures.
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(backend));
}

QCoro::Task<std::shared_ptr<PooledConnection>> ConnectionPool::connect(int64_t serverId)
{
    auto self = shared_from_this();
    PhysicalPtr p;
    if (shares(serverId))
        p = co_await reuseOrOpen(serverId);
    else
        p = co_await open(serverId);
    // release() ends a connection only at zero users and zero channels, so this count is what
    // keeps it open while idle.
    ++p->users;
    co_return std::make_shared<PooledConnection>(self, serverId, p);
}

bool ConnectionPool::isChannelLimit(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        // Rethrowing is the way to look inside an exception_ptr; the refusal is then recognised by
        // its text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return bindings::errorText(e).find(kRefusalMarker) != std::string::npos;
    } catch (...) {
        return false;
    }
}

std::vector<ConnectionPool::PhysicalPtr> ConnectionPool::alive(int64_t serverId)
{
    const auto it = m_physicals.find(serverId);
    if (it == m_physicals.end())
        return {};
    // Closed connections are pruned on lookup. Callers get a copy of the list, so later changes to
    // the map do not disturb their loops.
    std::erase_if(it->second, [](const PhysicalPtr& p) { return p->connection->isClosed(); });
    auto list = it->second;
    if (list.empty())
        m_physicals.erase(it);
    return list;
}

int ConnectionPool::capOf(int64_t serverId) const
{
    const auto it = m_caps.find(serverId);
    return it == m_caps.end() ? kDefaultCap : it->second;
}

QCoro::Task<ConnectionPool::PhysicalPtr> ConnectionPool::reuseOrOpen(int64_t serverId)
{
    auto self = shared_from_this();
    if (const auto live = alive(serverId); !live.empty())
        co_return live.front();
    std::shared_ptr<PendingOpen> pending;
    if (const auto it = m_opening.find(serverId); it != m_opening.end()) {
        pending = it->second;
    } else {
        pending = std::make_shared<PendingOpen>();
        // Registered before driveOpen() starts, because that coroutine runs at once and may finish
        // without suspending; it must find this entry to erase it.
        m_opening[serverId] = pending;
        driveOpen(serverId, pending);  // Runs on by itself; `pending` reports the outcome.
    }
    PendingOpen::Awaiter joined{pending};
    co_return co_await joined;
}

QCoro::Task<void> ConnectionPool::driveOpen(int64_t serverId, std::shared_ptr<PendingOpen> pending)
{
    auto self = shared_from_this();
    try {
        pending->result = co_await open(serverId);
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Erased before the waiters resume: one that reconnects after a failure then starts a new open
    // instead of joining the failed one.
    if (const auto it = m_opening.find(serverId); it != m_opening.end() && it->second == pending)
        m_opening.erase(it);
    pending->complete();
}

QCoro::Task<ConnectionPool::PhysicalPtr> ConnectionPool::open(int64_t serverId)
{
    auto self = shared_from_this();
    // Built apart from the await: GCC 12 destroys a lambda temporary of an awaited call twice
    // when the call fails after suspending.
    AuthPromptHandler onPrompt = [weak = std::weak_ptr(self)](AuthChallenge challenge) {
        return askPromptHook(weak, std::move(challenge));
    };
    std::shared_ptr<RemoteConnection> connection = co_await m_backend->connect(serverId, onPrompt);
    auto p = std::make_shared<Physical>(Physical{serverId, std::move(connection)});
    m_physicals[serverId].push_back(p);
    co_return p;
}

QCoro::Task<ConnectionPool::PhysicalPtr> ConnectionPool::roomFor(int64_t serverId,
                                                                  PhysicalPtr current)
{
    auto self = shared_from_this();
    const int cap = capOf(serverId);
    // With a cap of 3, a connection holding 2 channels has room and one holding 3 does not; if all
    // are full, a new one is opened.
    const auto hasRoom = [cap](const PhysicalPtr& p) {
        return !p->connection->isClosed() && p->channels < cap;
    };
    if (hasRoom(current))
        co_return current;
    for (const auto& p : alive(serverId)) {
        if (hasRoom(p))
            co_return p;
    }
    co_return co_await open(serverId);
}

void ConnectionPool::learnLimit(int64_t serverId, const Physical& refused)
{
    // The channels open at the refusal become the cap: 7 is stored, a later 5 lowers it, a later 9
    // is ignored. Zero is raised to 1, as under a cap of 0 no connection would ever have room.
    const int cap = std::max(1, refused.channels);
    const auto it = m_caps.find(serverId);
    if (it == m_caps.end())
        m_caps.emplace(serverId, cap);
    else if (cap < it->second)
        it->second = cap;
}

void ConnectionPool::release(const PhysicalPtr& p)
{
    if (p->users > 0 || p->channels > 0)
        return;
    // Forgotten first, so that connect() cannot hand it out while the disconnect is still running.
    forget(p);
    endQuietly(p->connection, false);
}

void ConnectionPool::discard(const PhysicalPtr& p)
{
    // Unlike release(), this ignores the counts and abandons the connection even if others still
    // use it.
    forget(p);
    endQuietly(p->connection, true);
}

void ConnectionPool::forget(const PhysicalPtr& p)
{
    const auto it = m_physicals.find(p->serverId);
    if (it == m_physicals.end())
        return;
    // Erasing a pointer that is already gone does nothing, so a connection pruned by alive() can
    // still be released.
    std::erase(it->second, p);
    if (it->second.empty())
        m_physicals.erase(it);
}

}  // namespace tarnwick
