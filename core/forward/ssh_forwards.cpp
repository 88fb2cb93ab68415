#include "forward/ssh_forwards.h"

#include "bridge/core_error.h"
#include "forward/tcp_stream_opener.h"
#include "sftp/sftp_session.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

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
        : m_connection(std::move(connection)), m_channel(std::move(channel))
    {
    }
    ~ChannelStream() override
    {
        if (m_channel)
            m_connection->post([channel = std::move(m_channel)] { channel->close(); });
    }
    void join(int clientFd, std::string initial, std::function<void()> onDone) override
    {
        auto connection = m_connection;
        const bool queued = connection->post(
            [connection, channel = std::move(m_channel), clientFd, initial = std::move(initial),
             onDone] {
                if (!initial.empty())
                    channel->write(initial);
                connection->relay(channel, clientFd, onDone);
            });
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
    std::unique_ptr<OpenedStream> open(const std::string& host, uint16_t port) override
    {
        std::shared_ptr<SshChannel> channel;
        runOnIoThread(*m_connection,
                      [&] { channel = m_connection->openDirectTcpip(host, port); });
        return std::make_unique<ChannelStream>(m_connection, std::move(channel));
    }

private:
    std::shared_ptr<SshConnection> m_connection;
};

// The remote forwards of every connection, by the port the server listens on. The connection
// has one handler for forwarded channels; it finds the forward here.
struct RemoteRoute {
    std::weak_ptr<ForwardHandle> forward;
    std::string targetHost;
    uint16_t targetPort = 0;
};

std::mutex g_routesMutex;
std::map<const SshConnection*, std::map<uint16_t, RemoteRoute>> g_routes;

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

void dropRoute(const SshConnection* connection, uint16_t port)
{
    std::lock_guard lock(g_routesMutex);
    auto c = g_routes.find(connection);
    if (c == g_routes.end())
        return;
    c->second.erase(port);
    if (c->second.empty())
        g_routes.erase(c);
}

// On the I/O thread: a connection the server accepted for a remote forward. The target is
// reached from a thread of its own so that the loop never waits for it.
void carryBack(const std::shared_ptr<SshConnection>& connection,
               std::shared_ptr<SshChannel> channel, uint16_t port)
{
    const auto route = findRoute(connection.get(), port);
    auto forward = route ? route->forward.lock() : nullptr;
    if (!forward) {
        channel->close();
        return;
    }
    forward->connectionStarted();
    std::weak_ptr<ForwardHandle> weak = forward;
    std::thread([connection, channel = std::move(channel), route = *route, weak]() mutable {
        int fd = -1;
        try {
            fd = TcpStreamOpener::connectTo(route.targetHost, route.targetPort);
        } catch (const std::exception& e) {
            connection->post([channel] { channel->close(); });
            if (auto f = weak.lock())
                f->connectionFailed(e.what());
            return;
        }
        const auto ended = [weak] {
            if (auto f = weak.lock())
                f->connectionEnded();
        };
        if (!connection->post([connection, channel, fd, ended] {
                connection->relay(channel, fd, ended);
            })) {
            ::close(fd);
            ended();
        }
    }).detach();
}

}  // namespace

std::shared_ptr<ForwardHandle> SshForwards::start(std::shared_ptr<SshConnection> connection,
                                                  bool bindAll, uint16_t localPort,
                                                  const std::optional<std::string>& targetHost,
                                                  uint16_t targetPort)
{
    if (connection->isClosed())
        throw CoreError("The connection is closed");
    std::optional<ForwardHandle::Target> target;
    if (targetHost)
        target = ForwardHandle::Target{*targetHost, targetPort};
    auto forward = ForwardHandle::listen(bindAll, localPort, std::move(target),
                                         std::make_shared<ChannelOpener>(connection));
    std::weak_ptr<SshConnection> weak = connection;
    forward->setEndedCheck([weak] {
        const auto c = weak.lock();
        return !c || c->isClosed();
    });
    return forward;
}

std::shared_ptr<ForwardHandle> SshForwards::startRemote(std::shared_ptr<SshConnection> connection,
                                                        bool bindAll, uint16_t serverPort,
                                                        const std::string& targetHost,
                                                        uint16_t targetPort)
{
    // "" asks for every address, "localhost" for the server's loopback only.
    const std::string address = bindAll ? "" : "localhost";
    uint16_t bound = 0;
    std::weak_ptr<SshConnection> weakConnection = connection;
    runOnIoThread(*connection, [&] {
        bound = connection->requestRemoteForward(address, serverPort);
        connection->setForwardedChannelHandler(
            [weakConnection](std::shared_ptr<SshChannel> channel, uint16_t port) {
                if (auto c = weakConnection.lock())
                    carryBack(c, std::move(channel), port);
                else
                    channel->close();
            });
    });
    const SshConnection* key = connection.get();
    auto forward = ForwardHandle::external([weakConnection, key, address, bound] {
        dropRoute(key, bound);
        if (auto c = weakConnection.lock())
            c->post([c, address, bound] { c->cancelRemoteForward(address, bound); });
    });
    forward->setEndedCheck([weakConnection] {
        const auto c = weakConnection.lock();
        return !c || c->isClosed();
    });
    {
        std::lock_guard lock(g_routesMutex);
        g_routes[key][bound] = RemoteRoute{forward, targetHost, targetPort};
    }
    return forward;
}

}  // namespace tarnwick::core
