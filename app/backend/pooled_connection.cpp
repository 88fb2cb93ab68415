/*
 * Shares physical SSH connections among sessions by counting. Shells and SFTP sessions go through
 * openChannel(), which takes a slot and tries fresh connections when a channel is refused.
 * One-shot operations go through transient(), which can move m_current, and the session's use of
 * it, to a fresh connection; the Docker and metrics adapters call through it and so follow such a
 * move. disconnect() takes back what is counted and then lets the pool release what was used.
 * Because it can run while another call is suspended, those calls check m_disconnected or the
 * holder list before giving anything back.
 */
#include "pooled_connection.h"

#include "core_connection.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace tarnwick {

using namespace protocol;

namespace {

using ConnectionPtr = std::shared_ptr<RemoteConnection>;

// A shell that gives its channel slot back when it closes, once.
class PooledShell final : public RemoteShell, public std::enable_shared_from_this<PooledShell> {
public:
    PooledShell(std::shared_ptr<RemoteShell> inner, std::function<void()> onClose)
        : m_inner(std::move(inner))
        , m_onClose(std::move(onClose))
    {
    }
    bindings::Stream<ShellEvent> events() override { return m_inner->events(); }
    QCoro::Task<void> write(wire::Bytes input) override { return m_inner->write(std::move(input)); }
    QCoro::Task<void> resize(uint32_t columns, uint32_t rows) override
    {
        return m_inner->resize(columns, rows);
    }
    QCoro::Task<void> close() override
    {
        // Keeps this shell alive until the coroutine ends, even if the caller drops its last
        // pointer during the await.
        auto self = shared_from_this();
        std::exception_ptr failure;
        try {
            co_await m_inner->close();
        } catch (...) {
            failure = std::current_exception();
        }
        // The slot goes back even when the inner close failed. The flag is set before the callback
        // runs, so a repeated close() cannot return it twice, and emptying m_onClose lets go of
        // the PooledConnection it holds.
        if (!m_closed) {
            m_closed = true;
            if (auto onClose = std::exchange(m_onClose, nullptr))
                onClose();
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    std::shared_ptr<RemoteShell> m_inner;
    std::function<void()> m_onClose;
    bool m_closed = false;
};

// Runs `call` on a fresh direct Docker adapter of `connection`, kept alive meanwhile.
template <class T>
QCoro::Task<T> onDocker(ConnectionPtr connection, std::string loginUser,
    std::function<QCoro::Task<T>(RemoteDocker&)> call)
{
    // The adapter lives in this coroutine's frame, because the task made by call may still use it
    // while suspended.
    std::shared_ptr<RemoteDocker> docker = connection->openDocker(std::move(loginUser));
    co_return co_await call(*docker);
}

// Docker over a pooled connection: every call is a one-shot operation. Log streams take no
// channel slot.
class PooledDocker final : public RemoteDocker {
public:
    PooledDocker(std::shared_ptr<PooledConnection> connection, std::string loginUser)
        : m_connection(std::move(connection))
        , m_loginUser(std::move(loginUser))
    {
    }
    QCoro::Task<std::vector<DockerContainer>> containers() override
    {
        return run<std::vector<DockerContainer>>([](RemoteDocker& d) { return d.containers(); });
    }
    QCoro::Task<std::vector<DockerImage>> images() override
    {
        return run<std::vector<DockerImage>>([](RemoteDocker& d) { return d.images(); });
    }
    QCoro::Task<std::vector<DockerStats>> stats() override
    {
        return run<std::vector<DockerStats>>([](RemoteDocker& d) { return d.stats(); });
    }
    QCoro::Task<DockerContainerState> state(std::string container) override
    {
        return run<DockerContainerState>(
            [container](RemoteDocker& d) { return d.state(container); });
    }
    QCoro::Task<void> act(DockerAction action, std::string container) override
    {
        return run<void>([action, container](RemoteDocker& d) { return d.act(action, container); });
    }
    QCoro::Task<RemoteLogs> logs(
        std::string container, bool follow, std::optional<uint32_t> tail) override
    {
        return run<RemoteLogs>(
            [container, follow, tail](RemoteDocker& d) { return d.logs(container, follow, tail); });
    }

private:
    template <class T> QCoro::Task<T> run(std::function<QCoro::Task<T>(RemoteDocker&)> call)
    {
        // The lambda copies user and call instead of moving them out, since transient() may run it
        // a second time on a fresh connection.
        return m_connection->transient<T>(
            [user = m_loginUser, call = std::move(call)](ConnectionPtr connection) {
                return onDocker<T>(std::move(connection), user, call);
            });
    }

    std::shared_ptr<PooledConnection> m_connection;
    std::string m_loginUser;
};

// Host figures over a pooled connection: one backend sampler per physical connection, made
// anew after a move.
class PooledMetrics final : public RemoteMetrics,
                            public std::enable_shared_from_this<PooledMetrics> {
public:
    explicit PooledMetrics(std::shared_ptr<PooledConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    QCoro::Task<MetricsSample> sample() override
    {
        return m_connection->transient<MetricsSample>(
            [self = shared_from_this()](
                ConnectionPtr connection) { return self->sampleOn(std::move(connection)); });
    }

private:
    QCoro::Task<MetricsSample> sampleOn(ConnectionPtr connection)
    {
        auto self = shared_from_this();
        // Holding m_sampledOn as a shared pointer makes the comparison reliable: the old
        // connection's address cannot be reused for a new one while it is kept here.
        if (connection != m_sampledOn) {
            m_sampledOn = connection;
            m_sampler = connection->openMetrics();
        }
        auto sampler = m_sampler;
        co_return co_await sampler->sample();
    }

    std::shared_ptr<PooledConnection> m_connection;
    ConnectionPtr m_sampledOn;
    std::shared_ptr<RemoteMetrics> m_sampler;
};

} // namespace

// Does not raise current->users, although disconnect() lowers it by one: the use has to be counted
// by whoever creates this object.
PooledConnection::PooledConnection(
    std::shared_ptr<ConnectionPool> pool, int64_t serverId, PhysicalPtr current)
    : m_pool(std::move(pool))
    , m_serverId(serverId)
    , m_current(std::move(current))
{
}

template <class T>
QCoro::Task<T> PooledConnection::transient(std::function<QCoro::Task<T>(ConnectionPtr)> op)
{
    auto self = shared_from_this();
    const PhysicalPtr first = m_current;
    std::exception_ptr failure;
    try {
        co_return co_await op(first->connection);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a refused channel leads to a second try; other errors, and a refusal after
    // disconnect(), go straight to the caller.
    if (!ConnectionPool::isChannelLimit(failure) || m_disconnected)
        std::rethrow_exception(failure);

    m_pool->learnLimit(m_serverId, *first);
    const PhysicalPtr fresh = co_await m_pool->open(m_serverId);
    if (m_disconnected) {
        // Everything was given back meanwhile: use the fresh connection for this call only,
        // then release it whatever the call gives.
        std::exception_ptr again;
        // A std::optional cannot hold void, so the void case needs its own branch without a stored
        // result.
        if constexpr (std::is_void_v<T>) {
            try {
                co_await op(fresh->connection);
            } catch (...) {
                again = std::current_exception();
            }
            m_pool->release(fresh);
            if (again)
                std::rethrow_exception(again);
            co_return;
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await op(fresh->connection));
            } catch (...) {
                again = std::current_exception();
            }
            m_pool->release(fresh);
            if (again)
                std::rethrow_exception(again);
            co_return std::move(*result);
        }
    }
    // Moves this session's single use: with 3 users on the old connection and 0 on the fresh one,
    // the counts become 2 and 1. The old one is read from m_current, not from first, because
    // another refused call may have moved it already. Counts change before release(), so the pool
    // sees the final numbers.
    ++fresh->users;
    --m_current->users;
    const PhysicalPtr old = std::exchange(m_current, fresh);
    m_pool->release(old);
    co_return co_await op(fresh->connection);
}

template <class T>
QCoro::Task<std::pair<T, PooledConnection::PhysicalPtr>> PooledConnection::openChannel(
    std::function<QCoro::Task<T>(ConnectionPtr)> op)
{
    auto self = shared_from_this();
    PhysicalPtr p = co_await m_pool->roomFor(m_serverId, m_current);
    for (int attempt = 0;; ++attempt) {
        // The slot is counted before the await, so that other openings in the meantime see it as
        // taken. The list entry records that this session owes it back.
        ++p->channels;
        m_channelHolders.push_back(p);
        std::exception_ptr failure;
        try {
            T result = co_await op(p->connection);
            co_return std::pair<T, PhysicalPtr> {std::move(result), p};
        } catch (...) {
            failure = std::current_exception();
        }
        // A disconnect meanwhile has already taken the slot back.
        if (dropHolder(p))
            --p->channels;
        const bool refused = ConnectionPool::isChannelLimit(failure);
        if (refused)
            m_pool->learnLimit(m_serverId, *p);
        // A physical connection opened for this attempt alone must not linger unused.
        m_pool->release(p);
        // With attempt counting from 0, a constant of 2 would allow three tries: one on the
        // connection from roomFor() and two on fresh ones.
        if (!refused || attempt == ConnectionPool::kFreshConnectionsPerChannel)
            std::rethrow_exception(failure);
        p = co_await m_pool->open(m_serverId);
    }
}

QCoro::Task<std::shared_ptr<RemoteShell>> PooledConnection::openShell(
    uint32_t columns, std::optional<std::string> startCommand, uint32_t rows)
{
    auto self = shared_from_this();
    // Not a temporary of the awaited call (see ConnectionPool::open).
    std::function<QCoro::Task<std::shared_ptr<RemoteShell>>(ConnectionPtr)> open
        = [columns, startCommand, rows](ConnectionPtr connection) {
              // startCommand is copied on each call, because openChannel() may call this again
              // after a refusal.
              return connection->openShell(columns, startCommand, rows);
          };
    auto [shell, p] = co_await openChannel(open);
    // The callback keeps this PooledConnection alive until the shell is closed, and p names the
    // physical connection whose slot goes back, which need not be m_current.
    co_return std::make_shared<PooledShell>(
        std::move(shell), [self, p = p] { self->closeChannel(p); });
}

QCoro::Task<std::shared_ptr<RemoteFiles>> PooledConnection::openFiles()
{
    auto self = shared_from_this();
    std::function<QCoro::Task<std::shared_ptr<RemoteFiles>>(ConnectionPtr)> open
        = [](ConnectionPtr connection) { return connection->openFiles(); };
    auto opened = co_await openChannel(open);
    co_return std::move(opened.first);
}

std::shared_ptr<RemoteDocker> PooledConnection::openDocker(std::string loginUser)
{
    return std::make_shared<PooledDocker>(shared_from_this(), std::move(loginUser));
}

std::shared_ptr<RemoteMetrics> PooledConnection::openMetrics()
{
    return std::make_shared<PooledMetrics>(shared_from_this());
}

QCoro::Task<std::shared_ptr<RemoteForward>> PooledConnection::startForward(bool openToOthers,
    uint16_t listenPort, bool remote, std::optional<std::string> targetHost, uint16_t targetPort)
{
    // Neither counted as a slot nor retried after a refusal; the forward is started on the
    // connection that is current now, even if m_current moves later.
    return m_current->connection->startForward(
        openToOthers, listenPort, remote, std::move(targetHost), targetPort);
}

QCoro::Task<CommandOutput> PooledConnection::runCommand(
    std::string command, std::chrono::seconds timeLimit)
{
    return transient<CommandOutput>([command, timeLimit](ConnectionPtr connection) {
        return connection->runCommand(command, timeLimit);
    });
}

QCoro::Task<int64_t> PooledConnection::pingMs()
{
    return m_current->connection->pingMs();
}

QCoro::Task<BeaconServerCheck> PooledConnection::beaconCheck()
{
    return transient<BeaconServerCheck>(
        [](ConnectionPtr connection) { return connection->beaconCheck(); });
}

QCoro::Task<void> PooledConnection::beaconVerifySudo(std::string sudoPassword)
{
    return transient<void>([sudoPassword](ConnectionPtr connection) {
        return connection->beaconVerifySudo(sudoPassword);
    });
}

QCoro::Task<BeaconInstallOutcome> PooledConnection::beaconInstall(
    std::shared_ptr<BeaconInstallCancel> cancel, BeaconServerCheck check,
    BeaconProgressCallback onProgress, std::string scriptUrl,
    std::optional<std::string> sudoPassword, std::optional<std::string> agentToken)
{
    return transient<BeaconInstallOutcome>([=](ConnectionPtr connection) {
        return connection->beaconInstall(
            cancel, check, onProgress, scriptUrl, sudoPassword, agentToken);
    });
}

std::optional<std::string> PooledConnection::proxyLabel()
{
    return m_current->connection->proxyLabel();
}

bool PooledConnection::isClosed()
{
    // True after disconnect() even while the physical connection stays open for other sessions.
    return m_disconnected || m_current->connection->isClosed();
}

QCoro::Task<void> PooledConnection::disconnect()
{
    if (m_disconnected)
        co_return;
    m_disconnected = true;
    // One step down per entry: holders A, A, B take 2 from A and 1 from B. touched() must be read
    // before the list is cleared, and release() comes after all counts are lowered, so the pool
    // sees the final numbers.
    for (const auto& p : m_channelHolders)
        --p->channels;
    const auto released = touched();
    m_channelHolders.clear();
    --m_current->users;
    for (const auto& p : released)
        m_pool->release(p);
}

QCoro::Task<void> PooledConnection::abandon()
{
    // Only tells the pool to discard; this object's slots and m_disconnected stay as they are.
    for (const auto& p : touched())
        m_pool->discard(p);
    co_return;
}

void PooledConnection::closeChannel(const PhysicalPtr& p)
{
    // After disconnect() has emptied the list, a shell closed late finds no entry and changes no
    // count.
    if (!dropHolder(p))
        return;
    --p->channels;
    m_pool->release(p);
}

bool PooledConnection::dropHolder(const PhysicalPtr& p)
{
    const auto it = std::find(m_channelHolders.begin(), m_channelHolders.end(), p);
    if (it == m_channelHolders.end())
        return false;
    m_channelHolders.erase(it);
    return true;
}

// Distinct connections only, in order of first appearance in the list: holders A, B, A with
// current B give A, B. The current one is added even when no slot is held on it.
std::vector<PooledConnection::PhysicalPtr> PooledConnection::touched() const
{
    std::vector<PhysicalPtr> out;
    for (const auto& p : m_channelHolders) {
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(p);
    }
    if (std::find(out.begin(), out.end(), m_current) == out.end())
        out.push_back(m_current);
    return out;
}

std::shared_ptr<bindings::SshConnection> unwrap(const std::shared_ptr<RemoteConnection>& connection)
{
    std::shared_ptr<RemoteConnection> direct = connection;
    // The handle is the one in use at this moment; a later move of the session does not change a
    // handle already given out.
    if (const auto pooled = std::dynamic_pointer_cast<PooledConnection>(direct))
        direct = pooled->currentConnection();
    const auto core = std::dynamic_pointer_cast<CoreConnection>(direct);
    // A null connection ends up here as well, since the cast of a null pointer gives null.
    if (!core)
        throw std::bad_cast();
    return core->handle();
}

} // namespace tarnwick
