#include "ssh/ssh_connection.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_io_loop.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::core {

namespace detail {
void throwConnectionEnded()
{
    throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
}
}  // namespace detail

namespace {

[[noreturn]] void throwOpenFailed(ssh_session session)
{
    throw CoreError(
        CoreLanguage::pick("无法打开通道 (Failed to open channel): ", "Failed to open channel: ")
        + ssh_get_error(session));
}

}  // namespace

SshConnection::SshConnection(int64_t serverId, std::optional<std::string> proxyLabel)
    : m_serverId(serverId), m_proxyLabel(std::move(proxyLabel))
{
}

SshConnection::~SshConnection()
{
    // The last holder may be any thread, even one the app waits for: ask the loop to end and
    // let it close the session on its own thread, which keeps it alive until then.
    if (m_loop)
        m_loop->stop();
}

bool SshConnection::isClosed() const
{
    return m_closed.load() || !m_loop || m_loop->ended();
}

void SshConnection::disconnect()
{
    m_closed.store(true);
    if (m_loop) {
        m_loop->stop();
        m_loop->join();
    }
    for (const auto& hop : m_route)
        hop->disconnect();
}

bool SshConnection::post(std::function<void()> fn)
{
    return m_loop && m_loop->post(std::move(fn));
}

bool SshConnection::onIoThread() const
{
    return m_loop && m_loop->onThread();
}

ssh_session_struct* SshConnection::session() const
{
    return m_loop->session();
}

std::shared_ptr<SshChannel> SshConnection::openSession()
{
    BlockingScope blocking(*this);
    ssh_session s = session();
    ssh_channel channel = ssh_channel_new(s);
    if (!channel)
        throwOpenFailed(s);
    if (ssh_channel_open_session(channel) != SSH_OK) {
        ssh_channel_free(channel);
        throwOpenFailed(s);
    }
    return m_loop->adopt(channel);
}

std::shared_ptr<SshChannel> SshConnection::openExec(const std::string& command)
{
    auto channel = openSession();
    try {
        BlockingScope blocking(*this);
        channel->requestExec(command);
    } catch (...) {
        channel->close();
        throw;
    }
    return channel;
}

std::shared_ptr<SshChannel> SshConnection::openDirectTcpip(const std::string& host, uint16_t port,
                                                           const std::string& originHost,
                                                           uint16_t originPort)
{
    BlockingScope blocking(*this);
    ssh_session s = session();
    ssh_channel channel = ssh_channel_new(s);
    if (!channel)
        throwOpenFailed(s);
    if (ssh_channel_open_forward(channel, host.c_str(), port, originHost.c_str(), originPort) !=
        SSH_OK) {
        ssh_channel_free(channel);
        throwOpenFailed(s);
    }
    return m_loop->adopt(channel);
}

uint16_t SshConnection::requestRemoteForward(const std::string& address, uint16_t port)
{
    BlockingScope blocking(*this);
    int bound = 0;
    if (ssh_channel_listen_forward(session(), address.empty() ? nullptr : address.c_str(), port,
                                   &bound) != SSH_OK)
        throw CoreError(CoreLanguage::pick("服务器拒绝监听: ", "The server refused to listen: ")
            + ssh_get_error(session()));
    return static_cast<uint16_t>(bound != 0 ? bound : port);
}

void SshConnection::cancelRemoteForward(const std::string& address, uint16_t port)
{
    BlockingScope blocking(*this);
    ssh_channel_cancel_forward(session(), address.empty() ? nullptr : address.c_str(), port);
}

void SshConnection::setForwardedChannelHandler(
    std::function<void(std::shared_ptr<SshChannel>, uint16_t)> handler)
{
    m_loop->setForwardedChannelHandler(std::move(handler));
}

void SshConnection::addActivity(std::shared_ptr<Activity> activity)
{
    m_loop->addActivity(std::move(activity));
}

void SshConnection::removeActivity(const std::shared_ptr<Activity>& activity)
{
    m_loop->removeActivity(activity);
}

void SshConnection::watchFd(int fd, short events, std::function<void(short)> callback)
{
    m_loop->watchFd(fd, events, std::move(callback));
}

void SshConnection::changeFdEvents(int fd, short events)
{
    m_loop->changeFdEvents(fd, events);
}

void SshConnection::unwatchFd(int fd)
{
    m_loop->unwatchFd(fd);
}

SshConnection::BlockingScope::BlockingScope(SshConnection& connection, int timeoutMs)
    : m_connection(connection)
{
    m_connection.m_loop->setBlocking(true, timeoutMs);
}

SshConnection::BlockingScope::~BlockingScope()
{
    m_connection.m_loop->setBlocking(false, 0);
}

uint32_t SshConnection::pingMs()
{
    return call([this] {
        BlockingScope blocking(*this, 10000);
        const auto start = Clock::now();
        // A global request with a reply: the server answers (with a refusal) at once.
        ssh_send_keepalive(session());
        if (!m_loop || (ssh_get_status(session()) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
            throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return static_cast<uint32_t>(elapsed.count());
    });
}

// --- relaying a channel to a socket -----------------------------------------------------------

namespace {

class ChannelRelay final : public Activity, public std::enable_shared_from_this<ChannelRelay> {
public:
    ChannelRelay(SshIoLoop& loop, std::shared_ptr<SshChannel> channel, int fd,
                 std::function<void()> onDone)
        : m_loop(loop), m_channel(std::move(channel)), m_fd(fd),
          m_onDone(std::move(onDone))
    {
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }

    void start()
    {
        std::weak_ptr<ChannelRelay> weak = shared_from_this();
        m_channel->setHandlers({
            .onData = [weak](std::string_view data, bool) {
                if (auto self = weak.lock()) {
                    self->m_toSocket.append(data);
                    self->flushSocket();
                }
            },
            .onEof = [weak] {
                if (auto self = weak.lock()) {
                    self->m_channelEof = true;
                    self->flushSocket();
                }
            },
            .onClosed = [weak](std::optional<uint32_t>) {
                if (auto self = weak.lock())
                    self->end();
            },
        });
        m_loop.watchFd(m_fd, POLLIN, [weak](short revents) {
            if (auto self = weak.lock())
                self->socketReady(revents);
        });
    }

    Step step() override
    {
        if (!m_done)
            updateInterest();  // The channel's queue may have drained.
        return m_done ? Step::Done : Step::Idle;
    }
    void onClosed() override { end(); }

private:
    void socketReady(short revents)
    {
        if (revents & POLLOUT)
            flushSocket();
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            // Read while the channel's queue is short, so a slow peer holds the socket back.
            char buffer[65536];
            while (!m_done && m_channel->pendingWrite() < kHighWater) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_channel->write(std::string_view(buffer, static_cast<size_t>(n)));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    m_socketEof = true;
                    m_channel->sendEof();
                    if (m_channelEof)
                        end();
                }
                break;
            }
        }
        updateInterest();
    }

    void flushSocket()
    {
        while (!m_toSocket.empty() && !m_done) {
            const ssize_t n = ::send(m_fd, m_toSocket.data(), m_toSocket.size(), MSG_NOSIGNAL);
            if (n > 0) {
                m_toSocket.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            end();
            return;
        }
        if (m_toSocket.empty() && m_channelEof && !m_done) {
            ::shutdown(m_fd, SHUT_WR);
            if (m_socketEof)
                end();
        }
        updateInterest();
    }

    void updateInterest()
    {
        if (m_done)
            return;
        short events = 0;
        if (!m_socketEof && m_channel->pendingWrite() < kHighWater)
            events |= POLLIN;
        if (!m_toSocket.empty())
            events |= POLLOUT;
        m_loop.changeFdEvents(m_fd, events);
    }

    void end()
    {
        if (m_done)
            return;
        m_done = true;
        m_loop.unwatchFd(m_fd);
        ::close(m_fd);
        m_channel->close();
        if (m_onDone)
            m_onDone();
    }

    static constexpr size_t kHighWater = 1024 * 1024;
    SshIoLoop& m_loop;  // Outlives its activities.
    std::shared_ptr<SshChannel> m_channel;
    int m_fd;
    std::function<void()> m_onDone;
    std::string m_toSocket;
    bool m_channelEof = false;
    bool m_socketEof = false;
    bool m_done = false;
};

}  // namespace

void SshConnection::relay(std::shared_ptr<SshChannel> channel, int fd, std::function<void()> onDone)
{
    auto relay = std::make_shared<ChannelRelay>(*m_loop, std::move(channel), fd, std::move(onDone));
    relay->start();
    addActivity(relay);
}

}  // namespace tarnwick::core
