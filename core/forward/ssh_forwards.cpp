/*
 * Builds local, dynamic and remote forwards on an SSH connection. For the first two, start() gives
 * the listener a ChannelOpener: open() waits for a direct-tcpip channel and returns a
 * ChannelStream, whose join() hands the channel and the client socket to the connection's relay.
 * For a remote forward, startRemote() files a route and asks the server to listen; carryBack()
 * later finds that route by port and connects to the target. Channel work is posted to the
 * connection's I/O thread, and where a post is refused the poster still owns the socket and must
 * close it. Threads share the route table under g_routesMutex.
 */
#include "forward/ssh_forwards.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "forward/tcp_stream_opener.h"
#include "sftp/sftp_session.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace {

// A direct-tcpip channel waiting for its client.
class ChannelStream final : public OpenedStream {
public:
    ChannelStream(std::shared_ptr<SshConnection> connection, std::shared_ptr<SshChannel> channel)
        : m_connection(std::move(connection))
        , m_channel(std::move(channel))
    {
    }
    ~ChannelStream() override
    {
        // Null once join() has moved the channel out, so only a stream that was never joined is
        // closed here.
        if (m_channel)
            m_connection->post([channel = std::move(m_channel)] { channel->close(); });
    }
    void join(int clientFd, std::string initial, std::function<void()> onDone) override
    {
        auto connection = m_connection;
        // The task holds the connection and the channel itself, so this object may be destroyed
        // before the task runs. The initial bytes are written before the relay starts, which keeps
        // them ahead of anything read from the client.
        const bool queued = connection->post([connection, channel = std::move(m_channel), clientFd,
                                                 initial = std::move(initial), onDone] {
            if (!initial.empty())
                channel->write(initial);
            connection->relay(channel, clientFd, onDone);
        });
        // A refused task never reaches relay(), so the socket is closed and the end reported here,
        // on the calling thread.
        if (!queued) {
            ::close(clientFd);
            if (onDone)
                onDone();
        }
    }

private:
    std::shared_ptr<SshConnection> m_connection;
    std::shared_ptr<SshChannel> m_channel;
};

class ChannelOpener final : public StreamOpener {
public:
    explicit ChannelOpener(std::shared_ptr<SshConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    // Waits on the calling thread; the connection's I/O thread only sends the request and
    // goes on serving its other channels until the server answers.
    std::unique_ptr<OpenedStream> open(const std::string& host, uint16_t port) override
    {
        using Opened = std::promise<std::shared_ptr<SshChannel>>;
        // Shared because both the posted task and the callback inside it hold the promise.
        auto promise = std::make_shared<Opened>();
        auto future = promise->get_future();
        auto connection = m_connection;
        const bool queued = connection->post([connection, host, port, promise] {
            connection->openDirectTcpipAsync(
                host, port, [promise](std::shared_ptr<SshChannel> channel, std::exception_ptr e) {
                    if (e)
                        promise->set_exception(e);
                    else
                        promise->set_value(std::move(channel));
                });
        });
        // This reference has to go before the wait: while it lived, a task destroyed without
        // running would leave get() blocked for good.
        promise.reset(); // Dropped unrun, the request breaks the promise.
        std::shared_ptr<SshChannel> channel;
        try {
            if (!queued)
                throw std::future_error(std::future_errc::broken_promise);
            // An exception passed to the callback comes out of get() unchanged; only a broken
            // promise is turned into the "closed" message below.
            channel = future.get();
        } catch (const std::future_error&) {
            throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
        }
        return std::make_unique<ChannelStream>(m_connection, std::move(channel));
    }

private:
    std::shared_ptr<SshConnection> m_connection;
};

// The remote forwards of every connection, by the port the server listens on. The connection
// has one handler for forwarded channels; it finds the forward here.
struct RemoteRoute {
    // Weak, so the table does not keep a forward alive; an expired entry counts as a free port.
    std::weak_ptr<ForwardHandle> forward;
    std::string targetHost;
    uint16_t targetPort = 0;
};

std::mutex g_routesMutex;
// The connection's address serves only as a key and is not dereferenced through this map.
std::map<const SshConnection*, std::map<uint16_t, RemoteRoute>> g_routes;

// Returns a copy, so the caller can go on to a slow connect without holding the mutex or a
// reference into the map.
std::optional<RemoteRoute> findRoute(const SshConnection* connection, uint16_t port)
{
    std::lock_guard lock(g_routesMutex);
    auto c = g_routes.find(connection);
    if (c == g_routes.end())
        return std::nullopt;
    auto r = c->second.find(port);
    if (r == c->second.end())
        return std::nullopt;
    return r->second;
}

// Drops the route of `owner` (or one whose forward is gone).
void dropRoute(const SshConnection* connection, uint16_t port, const ForwardHandle* owner)
{
    std::lock_guard lock(g_routesMutex);
    auto c = g_routes.find(connection);
    if (c == g_routes.end())
        return;
    auto r = c->second.find(port);
    if (r == c->second.end())
        return;
    // A live route is removed only by its own forward. With a null `owner`, a live route therefore
    // stays and only an expired one is erased.
    const auto current = r->second.forward.lock();
    if (current && current.get() != owner)
        return;
    c->second.erase(r);
    if (c->second.empty())
        g_routes.erase(c);
}

// On the I/O thread: a connection the server accepted for a remote forward. The target is
// reached from a thread of its own so that the loop never waits for it.
void carryBack(const std::shared_ptr<SshConnection>& connection,
    std::shared_ptr<SshChannel> channel, uint16_t port)
{
    const auto route = findRoute(connection.get(), port);
    // No route, or one whose forward is gone, means nobody wants the channel, so it is closed at
    // once.
    auto forward = route ? route->forward.lock() : nullptr;
    if (!forward) {
        channel->close();
        return;
    }
    forward->connectionStarted();
    // The thread keeps only a weak reference, so a connection in progress does not prolong the
    // forward's life. After connectionStarted(), a forward that is still there hears either
    // connectionFailed() or connectionEnded().
    std::weak_ptr<ForwardHandle> weak = forward;
    BackendThreads::instance().start("tw-carry-back",
        [connection, channel = std::move(channel), route = *route, weak]() mutable {
            int fd = -1;
            try {
                fd = TcpStreamOpener::connectTo(route.targetHost, route.targetPort);
            } catch (const std::exception& e) {
                connection->post([channel] { channel->close(); });
                if (auto f = weak.lock())
                    f->connectionFailed(textOf(e));
                return;
            }
            const auto ended = [weak] {
                if (auto f = weak.lock())
                    f->connectionEnded();
            };
            // If the post is refused, relay() never gets the socket, so it is closed here and the
            // start is still matched by an end.
            if (!connection->post(
                    [connection, channel, fd, ended] { connection->relay(channel, fd, ended); })) {
                ::close(fd);
                ended();
            }
        });
}

} // namespace

std::shared_ptr<ForwardHandle> SshForwards::start(std::shared_ptr<SshConnection> connection,
    bool bindAll, uint16_t localPort, const std::optional<std::string>& targetHost,
    uint16_t targetPort)
{
    if (connection->isClosed())
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    // Left empty without a target host, which makes this a dynamic forward.
    std::optional<ForwardHandle::Target> target;
    if (targetHost)
        target = ForwardHandle::Target {*targetHost, targetPort};
    auto forward = ForwardHandle::listen(
        bindAll, localPort, std::move(target), std::make_shared<ChannelOpener>(connection));
    // The check holds the connection weakly and counts a destroyed connection as ended, just like
    // a closed one.
    std::weak_ptr<SshConnection> weak = connection;
    forward->setEndedCheck([weak] {
        const auto c = weak.lock();
        return !c || c->isClosed();
    });
    return forward;
}

std::shared_ptr<ForwardHandle> SshForwards::startRemote(std::shared_ptr<SshConnection> connection,
    bool bindAll, uint16_t serverPort, const std::string& targetHost, uint16_t targetPort)
{
    // "" asks for every address, "localhost" for the server's loopback only.
    const std::string address = bindAll ? "" : "localhost";
    std::weak_ptr<SshConnection> weakConnection = connection;
    const SshConnection* key = connection.get();
    // While this is 0 the server has not agreed to listen, and the cleanup below sends no cancel
    // request.
    auto bound = std::make_shared<std::atomic<uint16_t>>(0); // Set once the server listens.
    // The cleanup needs the handle's address, but is itself an argument to the call that creates
    // the handle; this slot is filled in afterwards.
    auto self = std::make_shared<const ForwardHandle*>(nullptr);
    auto forward = ForwardHandle::external([weakConnection, key, address, serverPort, bound, self] {
        dropRoute(key, serverPort, *self);
        const uint16_t port = bound->load();
        if (auto c = weakConnection.lock(); c && port != 0)
            c->post([c, address, port] { c->cancelRemoteForward(address, port); });
    });
    forward->setEndedCheck([weakConnection] {
        const auto c = weakConnection.lock();
        return !c || c->isClosed();
    });
    *self = forward.get();
    // Known before the server listens, so that no early connection finds it missing.
    {
        std::lock_guard lock(g_routesMutex);
        // Creates an empty entry for a new port. Its weak pointer is expired, so it passes the
        // check below just as a leftover route does.
        auto& route = g_routes[key][serverPort];
        if (!route.forward.expired()) {
            *self = nullptr; // Leaves the running forward's route alone.
            throw CoreError(CoreLanguage::pick("服务器上的端口 ", "Port ")
                + std::to_string(serverPort)
                + CoreLanguage::pick(" 已被转发", " on the server is already forwarded"));
        }
        route = RemoteRoute {forward, targetHost, targetPort};
    }
    try {
        // The handler is installed before the server is asked to listen, so an early connection
        // finds it. It names no particular forward, so setting it again for a second forward
        // changes nothing, and it holds the connection weakly to avoid a cycle.
        runOnIoThread(*connection, [&] {
            connection->setForwardedChannelHandler(
                [weakConnection](std::shared_ptr<SshChannel> channel, uint16_t port) {
                    if (auto c = weakConnection.lock())
                        carryBack(c, std::move(channel), port);
                    else
                        channel->close();
                });
            bound->store(connection->requestRemoteForward(address, serverPort));
        });
    } catch (...) {
        // The route was filed before the request, so a failed request must not leave the forward
        // behind.
        forward->stop();
        throw;
    }
    return forward;
}

} // namespace tarnwick::core
