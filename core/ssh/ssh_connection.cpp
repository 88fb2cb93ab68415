/*
 * Carries out the connection's work by handing it to an SshIoLoop, which holds the libssh session
 * and runs posted functions, fd callbacks and activities. Short exchanges with the server switch
 * the session to blocking mode for their duration, while slower work is registered as an activity:
 * ChannelOpening polls for a channel's answer and ChannelRelay copies bytes between a channel and
 * a socket. Commands register as CommandRuns, and disconnect() refuses new ones, waits for the
 * others, then stops the loop and lastly closes the jump hops.
 */
#include "ssh/ssh_connection.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/connection_ping.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_io_loop.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

namespace tarnwick::core {

namespace detail {
// Kept out of the header so that the call() template can throw CoreError without including its
// definition.
void throwConnectionEnded()
{
    throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
}
} // namespace detail

namespace {

// Returned by value so that blocking callers can throw it and asynchronous ones can wrap it in an
// exception_ptr. Both languages keep the English phrase that the header promises. Call it before
// another libssh call can replace the session's last error.
CoreError openFailed(ssh_session session)
{
    return CoreError(
        CoreLanguage::pick("无法打开通道 (Failed to open channel): ", "Failed to open channel: ")
        + ssh_get_error(session));
}

[[noreturn]] void throwOpenFailed(ssh_session session)
{
    throw openFailed(session);
}

// A direct-tcpip channel on its way open: each step asks libssh whether the server answered.
class ChannelOpening final : public Activity {
public:
    using Clock = std::chrono::steady_clock;

    ChannelOpening(SshIoLoop& loop, ssh_channel channel, std::string host, uint16_t port,
        int timeoutMs, SshConnection::ChannelOpened done)
        : m_loop(loop)
        , m_channel(channel)
        , m_host(std::move(host))
        , m_port(port)
        , m_deadline(Clock::now() + std::chrono::milliseconds(timeoutMs))
        , m_done(std::move(done))
    {
    }
    ~ChannelOpening() override
    {
        if (m_channel)
            ssh_channel_free(m_channel);
    }

    Step step() override
    {
        if (!m_channel)
            return Step::Done;
        ssh_session session = ssh_channel_get_session(m_channel);
        // The session is non-blocking here, so the first call sends the request and returns
        // SSH_AGAIN. Later steps repeat the call with the same arguments to ask about that same
        // request.
        const int rc = ssh_channel_open_forward(m_channel, m_host.c_str(), m_port, "127.0.0.1", 0);
        if (rc == SSH_OK) {
            // Clearing m_channel as it is handed over keeps the destructor from freeing a channel
            // the loop now manages.
            auto channel = m_loop.adopt(std::exchange(m_channel, nullptr));
            finish(std::move(channel), nullptr);
            return Step::Done;
        }
        if (rc == SSH_AGAIN && Clock::now() < m_deadline)
            return Step::Idle;
        // SSH_AGAIN at this point means the deadline has passed, and libssh has no error text for
        // that. Any other code is a refusal or failure, whose text is read from the session before
        // the channel is freed.
        std::exception_ptr error = rc == SSH_AGAIN
            ? std::make_exception_ptr(CoreError(
                CoreLanguage::pick("无法打开通道 (Failed to open channel): 服务器没有应答",
                    "Failed to open channel: the server did not answer")))
            : std::make_exception_ptr(openFailed(session));
        ssh_channel_free(std::exchange(m_channel, nullptr));
        finish(nullptr, error);
        return Step::Done;
    }
    void onClosed() override
    {
        if (m_channel)
            ssh_channel_free(std::exchange(m_channel, nullptr));
        finish(nullptr,
            std::make_exception_ptr(
                CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"))));
    }
    [[nodiscard]] int wakeAfterMs() const override
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        // The cast cuts fractions off, so 1 ms is added to wake after the deadline and not just
        // before it: 0.4 ms left becomes 0, then 1. The floor of 0 matters because -1 means no
        // timed wake-up: 2 ms late would otherwise give -2 + 1 = -1.
        return static_cast<int>(std::max<int64_t>(left.count() + 1, 0));
    }

private:
    void finish(std::shared_ptr<SshChannel> channel, std::exception_ptr error)
    {
        // The callback is emptied before it is called, so a second finish() finds nothing to run.
        if (auto done = std::exchange(m_done, nullptr))
            done(std::move(channel), std::move(error));
    }

    SshIoLoop& m_loop; // Outlives its activities.
    ssh_channel m_channel;
    std::string m_host;
    uint16_t m_port;
    Clock::time_point m_deadline;
    SshConnection::ChannelOpened m_done;
};

} // namespace

SshConnection::SshConnection(int64_t serverId, std::optional<std::string> proxyLabel)
    : m_serverId(serverId)
    , m_proxyLabel(std::move(proxyLabel))
{
}

SshConnection::~SshConnection()
{
    // The last holder may be any thread, even one the app waits for: ask the loop to end and
    // let it close the session on its own thread, which keeps it alive until then.
    if (m_loop)
        m_loop->stop();
}

// A connection that has no loop yet counts as closed. Takes no lock, so CommandRun may call it
// while holding m_runsMutex.
bool SshConnection::isClosed() const
{
    return m_closed.load() || !m_loop || m_loop->ended();
}

void SshConnection::disconnect()
{
    {
        std::unique_lock lock(m_runsMutex);
        // Set under the mutex that CommandRun's constructor takes: a run is either listed already
        // and waited for below, or it sees the flag and throws.
        m_closing.store(true);
        if (!onIoThread()) {
            const auto self = std::this_thread::get_id();
            // The wait releases the mutex so that ending runs can remove themselves. The caller's
            // own entries don't count, as it cannot end them while it waits here: with runs on
            // threads A and B, a call from A waits for B alone. An empty list passes at once, and
            // after a timeout the shutdown goes on regardless.
            m_runsEnded.wait_for(lock, kCommandsEndWait, [&] {
                return std::all_of(
                    m_runs.begin(), m_runs.end(), [&](std::thread::id run) { return run == self; });
            });
        }
    }
    m_closed.store(true);
    if (m_loop) {
        m_loop->stop();
        m_loop->join();
    }
    // Hops go last, because this connection's session runs through them.
    for (const auto& hop : m_route)
        hop->disconnect();
}

// A throw happens before the thread is listed, so a refused run leaves nothing behind for
// disconnect() to wait on.
SshConnection::CommandRun::CommandRun(SshConnection& connection)
    : m_connection(connection)
{
    std::lock_guard lock(m_connection.m_runsMutex);
    if (m_connection.m_closing.load() || m_connection.isClosed())
        detail::throwConnectionEnded();
    m_connection.m_runs.push_back(std::this_thread::get_id());
}

// Must run on the thread that made the run, since the entry is found by thread id. A thread
// holding two runs has two entries, and one goes with each.
SshConnection::CommandRun::~CommandRun()
{
    {
        std::lock_guard lock(m_connection.m_runsMutex);
        const auto it = std::find(
            m_connection.m_runs.begin(), m_connection.m_runs.end(), std::this_thread::get_id());
        if (it != m_connection.m_runs.end())
            m_connection.m_runs.erase(it);
    }
    m_connection.m_runsEnded.notify_all();
}

// False means fn will not run, either because there is no loop or because the loop refused it.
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
    // Blocking mode makes this one call wait for the server's answer. Whatever is not SSH_OK
    // counts as failure, and the channel is freed here because the loop has not adopted it yet.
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
        // The scope inside openSession() has already ended, so the exec request needs its own. It
        // is also gone again before the catch block closes the channel.
        BlockingScope blocking(*this);
        channel->requestExec(command);
    } catch (...) {
        channel->close();
        throw;
    }
    return channel;
}

std::shared_ptr<SshChannel> SshConnection::openDirectTcpip(
    const std::string& host, uint16_t port, const std::string& originHost, uint16_t originPort)
{
    BlockingScope blocking(*this);
    ssh_session s = session();
    ssh_channel channel = ssh_channel_new(s);
    if (!channel)
        throwOpenFailed(s);
    if (ssh_channel_open_forward(channel, host.c_str(), port, originHost.c_str(), originPort)
        != SSH_OK) {
        ssh_channel_free(channel);
        throwOpenFailed(s);
    }
    return m_loop->adopt(channel);
}

void SshConnection::openDirectTcpipAsync(
    const std::string& host, uint16_t port, ChannelOpened done, int timeoutMs)
{
    ssh_session s = session();
    ssh_channel channel = ssh_channel_new(s);
    if (!channel) {
        // Without a channel there is nothing to wait for, so the callback runs here, before this
        // function returns.
        done(nullptr, std::make_exception_ptr(openFailed(s)));
        return;
    }
    // The activity owns the channel from here on and frees it if the open fails or the connection
    // ends.
    auto opening = std::make_shared<ChannelOpening>(
        *m_loop, channel, host, port, timeoutMs, std::move(done));
    // The first step sends the request.
    addActivity(std::move(opening));
}

uint16_t SshConnection::requestRemoteForward(const std::string& address, uint16_t port)
{
    // Global requests share one reply slot in libssh: a ping's reply must not be taken here.
    if (m_ping)
        m_ping->settle();
    BlockingScope blocking(*this);
    int bound = 0;
    if (ssh_channel_listen_forward(
            session(), address.empty() ? nullptr : address.c_str(), port, &bound)
        != SSH_OK)
        throw CoreError(CoreLanguage::pick("服务器拒绝监听: ", "The server refused to listen: ")
            + ssh_get_error(session()));
    // With port 0 the server's choice arrives in bound, say 40000, and is returned. If bound stays
    // 0, the requested port is the answer, so a request for 8080 returns 8080.
    return static_cast<uint16_t>(bound != 0 ? bound : port);
}

void SshConnection::cancelRemoteForward(const std::string& address, uint16_t port)
{
    if (m_ping)
        m_ping->settle();
    BlockingScope blocking(*this);
    // The address is mapped as in requestRemoteForward(), empty to null, so that both calls name
    // the same listener.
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

// Runs during unwinding too, so a failed exchange does not leave the loop with a blocking session.
SshConnection::BlockingScope::~BlockingScope()
{
    m_connection.m_loop->setBlocking(false, 0);
}

void SshConnection::ping(int timeoutMs, PingDone done)
{
    // Shared with the lambda because a refused post drops the lambda and what it captured; the
    // callback must survive here to be told of the failure.
    auto shared = std::make_shared<PingDone>(std::move(done));
    const bool queued = post([self = shared_from_this(), timeoutMs, shared] {
        // Pings that overlap join the one in progress, and a finished one is replaced. m_ping
        // needs no lock because this runs on the I/O thread.
        if (!self->m_ping || self->m_ping->finished()) {
            self->m_ping = std::make_shared<ConnectionPing>(self);
            self->addActivity(self->m_ping);
        }
        self->m_ping->add(timeoutMs, std::move(*shared));
    });
    // Here the callback runs on the calling thread.
    if (!queued) {
        (*shared)(0,
            std::make_exception_ptr(
                CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"))));
    }
}

uint32_t SshConnection::pingMs(int timeoutMs)
{
    auto promise = std::make_shared<std::promise<uint32_t>>();
    auto future = promise->get_future();
    ping(timeoutMs, [promise](uint32_t ms, std::exception_ptr error) {
        if (error)
            promise->set_exception(error);
        else
            promise->set_value(ms);
    });
    // Leaves the callback as the promise's sole owner. If the connection ends and the callback is
    // dropped uncalled, the promise breaks and get() throws future_error instead of waiting
    // forever.
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        detail::throwConnectionEnded();
    }
}

// --- relaying a channel to a socket -----------------------------------------------------------

namespace {

// Each direction has its own queue and limit: channel data waits in m_toSocket, socket data in the
// channel's write queue. Each side's end of data is tracked separately, so one direction can
// finish while the other still flows. All teardown goes through end().
class ChannelRelay final : public Activity, public std::enable_shared_from_this<ChannelRelay> {
public:
    ChannelRelay(
        SshIoLoop& loop, std::shared_ptr<SshChannel> channel, int fd, std::function<void()> onDone)
        : m_loop(loop)
        , m_channel(std::move(channel))
        , m_fd(fd)
        , m_onDone(std::move(onDone))
    {
        // The read and send loops run until the socket reports EAGAIN; a blocking socket would
        // stall the I/O thread there.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }

    void start()
    {
        // The relay holds the channel, so handlers holding the relay strongly would form a cycle.
        // This is also why start() is separate from the constructor: shared_from_this() needs an
        // existing owner.
        std::weak_ptr<ChannelRelay> weak = shared_from_this();
        m_channel->setHandlers({
            .onData =
                [weak](std::string_view data, bool) {
                    if (auto self = weak.lock()) {
                        self->m_toSocket.emplace_back(data);
                        self->m_toSocketBytes += data.size();
                        // Sending at once may end the relay, hence the m_done check before the
                        // channel is touched again.
                        self->flushSocket();
                        // A peer that does not read holds the channel back, not our memory.
                        if (self->m_toSocketBytes > kHighWater && !self->m_done)
                            self->m_channel->setReadPaused(true);
                    }
                },
            .onEof =
                [weak] {
                    if (auto self = weak.lock()) {
                        self->m_channelEof = true;
                        self->flushSocket();
                    }
                },
            .onClosed =
                [weak](std::optional<uint32_t>) {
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
            updateInterest(); // The channel's queue may have drained.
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
            // The limit is checked before each read, so the queue can pass 1 MiB by less than one
            // 64 KiB buffer.
            while (!m_done && m_channel->pendingWrite() < kHighWater) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_channel->write(std::string_view(buffer, static_cast<size_t>(n)));
                    continue;
                }
                // End of file and a hard read error are treated alike. On EAGAIN or EINTR the loop
                // just stops, and poll reports the socket again if data remains.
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
            const std::string& front = m_toSocket.front();
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // would kill the process. The send may be partial: if 4000 of 10000 bytes go out,
            // m_frontSent becomes 4000 and the next send offers the other 6000.
            const ssize_t n = ::send(
                m_fd, front.data() + m_frontSent, front.size() - m_frontSent, MSG_NOSIGNAL);
            if (n > 0) {
                m_frontSent += static_cast<size_t>(n);
                m_toSocketBytes -= static_cast<size_t>(n);
                if (m_frontSent == front.size()) {
                    m_toSocket.pop_front();
                    m_frontSent = 0;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            end();
            return;
        }
        // Reading resumes at 512 KiB, half the mark that paused it, so the channel does not flip
        // between the two states with every small send.
        if (!m_done && m_channel->readPaused() && m_toSocketBytes <= kHighWater / 2)
            m_channel->setReadPaused(false);
        // The write side is shut down after the last queued byte has gone, so the peer sees the
        // end of data after all of it. It may still send until its own end of file arrives.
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
        // A socket at end of file stays readable, so POLLIN must go then or poll would return at
        // once in every round. POLLOUT below is likewise asked for only while data is queued.
        if (!m_socketEof && m_channel->pendingWrite() < kHighWater)
            events |= POLLIN;
        if (!m_toSocket.empty())
            events |= POLLOUT;
        m_loop.changeFdEvents(m_fd, events);
    }

    // Can be reached from handlers, the fd callback and onClosed(). The flag is set first, so
    // later or nested calls return early and the descriptor is closed once; a second close could
    // hit an unrelated file that reused the number.
    void end()
    {
        if (m_done)
            return;
        m_done = true;
        // Unwatched before the close, so the loop never polls a number that may already belong to
        // another file.
        m_loop.unwatchFd(m_fd);
        ::close(m_fd);
        m_channel->close();
        if (m_onDone)
            m_onDone();
    }

    // Applies to each direction separately.
    static constexpr size_t kHighWater = 1024 * 1024;
    SshIoLoop& m_loop; // Outlives its activities.
    std::shared_ptr<SshChannel> m_channel;
    int m_fd;
    std::function<void()> m_onDone;
    std::deque<std::string> m_toSocket; // Channel data on its way to the socket.
    size_t m_frontSent = 0; // Of m_toSocket.front().
    size_t m_toSocketBytes = 0; // Still to send, over all chunks.
    bool m_channelEof = false;
    bool m_socketEof = false;
    bool m_done = false;
};

} // namespace

// The handlers hold weak references, so registering the relay as an activity is what keeps it
// alive after this returns.
void SshConnection::relay(std::shared_ptr<SshChannel> channel, int fd, std::function<void()> onDone)
{
    auto relay = std::make_shared<ChannelRelay>(*m_loop, std::move(channel), fd, std::move(onDone));
    relay->start();
    addActivity(relay);
}

} // namespace tarnwick::core
