#include "ssh/ssh_io_loop.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/core_error.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick::core {

namespace {

constexpr int kDefaultTimeoutSeconds = 20;

// Incoming channel-open requests: the server's connections to a remote forward.
int onMessage(ssh_session, ssh_message message, void* userdata)
{
    if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN
        && ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP) {
        const int port = ssh_message_channel_request_open_destination_port(message);
        ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
        if (channel)
            static_cast<SshIoLoop*>(userdata)->forwardedChannel(
                channel, static_cast<uint16_t>(port));
        return 0;
    }
    return 1; // Not ours: libssh answers with its default (refusal).
}

// Runs code of a request, channel or activity on the loop: its failure stays with its owner
// (call() carries it to the caller) and never ends the loop. True when it ran through.
template <class Fn> bool guarded(Fn&& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

SshIoLoop::SshIoLoop(ssh_session_struct* session)
    : m_session(session)
    , m_socketFd(ssh_get_fd(session))
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        // Without a way to wake the loop there is no connection: give back what we took.
        const int error = errno;
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
        if (m_socketFd >= 0)
            ::close(m_socketFd);
        throw CoreError(CoreLanguage::pick("无法启动连接: ", "Cannot start the connection: ")
            + systemReason(error));
    }
}

SshIoLoop::~SshIoLoop()
{
    if (m_stopHook)
        BackendThreads::instance().removeStopHook(m_stopHook);
    // On the loop's own thread (its last owner) this returns at once; the thread ends right
    // after and the registry joins it.
    m_thread.join();
    if (m_session) {
        ssh_disconnect(m_session);
        ssh_free(m_session);
    }
    // libssh leaves a socket it was handed open.
    if (m_socketFd >= 0)
        ::close(m_socketFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void SshIoLoop::start(std::function<void()> onEnded)
{
    m_onEnded = std::move(onEnded);
    ssh_set_message_callback(m_session, &onMessage, this);
    m_thread
        = BackendThreads::instance().start("tw-ssh", [self = shared_from_this()] { self->run(); });
    m_threadId.store(m_thread.id());
    // At the backend's end the loop stops, and a blocking exchange under way (an SFTP
    // request, a channel open) fails at once on the shut socket instead of at its time limit.
    m_stopHook = BackendThreads::instance().addStopHook([this] {
        stop();
        if (m_socketFd >= 0)
            ::shutdown(m_socketFd, SHUT_RDWR);
    });
}

void SshIoLoop::stop()
{
    m_stopping.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

void SshIoLoop::join()
{
    m_thread.join();
}

bool SshIoLoop::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_accepting)
            return false;
        m_queue.push_back(std::move(fn));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    return true;
}

std::shared_ptr<SshChannel> SshIoLoop::adopt(ssh_channel_struct* channel)
{
    auto wrapped = std::make_shared<SshChannel>(*this, channel);
    m_channels.push_back(wrapped);
    return wrapped;
}

void SshIoLoop::addActivity(std::shared_ptr<Activity> activity)
{
    if (m_stopping.load()) {
        activity->onClosed();
        return;
    }
    m_activities.push_back(std::move(activity));
}

void SshIoLoop::removeActivity(const std::shared_ptr<Activity>& activity)
{
    std::erase(m_activities, activity);
}

void SshIoLoop::watchFd(int fd, short events, std::function<void(short)> callback)
{
    unwatchFd(fd);
    Watch& w = m_watches[fd];
    w.events = events;
    w.callback = std::move(callback);
    if (m_event && events) {
        ssh_event_add_fd(m_event, fd, events, &SshIoLoop::fdReady, this);
        w.registered = true;
    }
}

void SshIoLoop::changeFdEvents(int fd, short events)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end() || it->second.events == events)
        return;
    if (it->second.registered)
        ssh_event_remove_fd(m_event, fd);
    it->second.registered = false;
    it->second.events = events;
    if (m_event && events) {
        ssh_event_add_fd(m_event, fd, events, &SshIoLoop::fdReady, this);
        it->second.registered = true;
    }
}

void SshIoLoop::unwatchFd(int fd)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    if (it->second.registered && m_event)
        ssh_event_remove_fd(m_event, fd);
    m_watches.erase(it);
}

void SshIoLoop::setForwardedChannelHandler(
    std::function<void(std::shared_ptr<SshChannel>, uint16_t)> handler)
{
    m_forwardHandler = std::move(handler);
}

void SshIoLoop::forwardedChannel(ssh_channel_struct* channel, uint16_t port)
{
    m_forwarded.emplace_back(channel, port);
}

void SshIoLoop::setBlocking(bool blocking, int timeoutMs)
{
    // Scopes nest; the outermost one decides.
    m_blockingDepth += blocking ? 1 : -1;
    if ((blocking && m_blockingDepth != 1) || (!blocking && m_blockingDepth != 0))
        return;
    long seconds = blocking ? std::max(1, (timeoutMs + 999) / 1000) : kDefaultTimeoutSeconds;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_set_blocking(m_session, blocking ? 1 : 0);
}

int SshIoLoop::fdReady(int fd, int revents, void* userdata)
{
    auto* self = static_cast<SshIoLoop*>(userdata);
    auto it = self->m_watches.find(fd);
    if (it != self->m_watches.end())
        it->second.revents = static_cast<short>(it->second.revents | revents);
    return 0;
}

// Also called from inside blocking libssh calls (an SFTP exchange, a channel request), whose
// polls cover every descriptor of the loop's event: a wake taken there leaves its request in
// the queue, which pollTimeout() checks before the loop waits again.
int SshIoLoop::wakeReady(int fd, int, void*)
{
    uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
    return 0;
}

bool SshIoLoop::sessionAlive() const
{
    return ssh_is_connected(m_session)
        && (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

int SshIoLoop::pollTimeout()
{
    if (m_activityBusy)
        return 0;
    {
        // A request's wake can be gone although the request still waits: a blocking libssh
        // call on this thread polls the same descriptors, the wake's among them, and takes it
        // (see wakeReady). So the queue itself says whether there is work.
        std::lock_guard lock(m_queueMutex);
        if (!m_queue.empty())
            return 0;
    }
    for (const auto& channel : m_channels) {
        // A paused channel's undelivered output and its end wait for its resume, which comes
        // through the queue (or a watched descriptor).
        if (!channel->m_readPaused
            && (!channel->m_inbox.empty() || !channel->m_inboxStderr.empty()))
            return 0;
        if (!channel->m_readPaused
            && (channel->m_closeReceived
                || (channel->m_eofReceived && !channel->m_eofDelivered
                    && channel->m_handlers.onEof)))
            return 0;
        if (channel->pendingWrite() > 0 && channel->m_channel
            && ssh_channel_window_size(channel->m_channel) > 0)
            return 0;
    }
    if (!m_forwarded.empty())
        return 0;
    return m_nextWakeMs;
}

bool SshIoLoop::workWaiting()
{
    for (const auto& [fd, w] : m_watches)
        if (w.revents)
            return true;
    return false;
}

void SshIoLoop::run()
{
    m_threadId.store(std::this_thread::get_id());
    ssh_set_blocking(m_session, 0);
    m_event = ssh_event_new();
    ssh_event_add_session(m_event, m_session);
    ssh_event_add_fd(m_event, m_wakeFd, POLLIN, &SshIoLoop::wakeReady, this);
    for (auto& [fd, w] : m_watches) {
        if (w.events && !w.registered) {
            ssh_event_add_fd(m_event, fd, w.events, &SshIoLoop::fdReady, this);
            w.registered = true;
        }
    }
    while (!m_stopping.load()) {
        ssh_event_dopoll(m_event, workWaiting() ? 0 : pollTimeout());
        drainQueue();
        dispatchFds();
        pumpChannels();
        stepActivities();
        if (!sessionAlive())
            break;
    }
    teardown();
}

void SshIoLoop::drainQueue()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_queueMutex);
        batch.swap(m_queue);
    }
    for (auto& fn : batch)
        guarded(fn);
}

void SshIoLoop::dispatchFds()
{
    std::vector<std::pair<int, short>> ready;
    for (auto& [fd, w] : m_watches) {
        if (w.revents) {
            ready.emplace_back(fd, w.revents);
            w.revents = 0;
        }
    }
    for (const auto& [fd, events] : ready) {
        const short revents = events; // A local: lambdas may not capture bindings (clang < 16).
        auto it = m_watches.find(fd);
        if (it != m_watches.end()) {
            auto callback = it->second.callback; // May unwatch itself.
            if (!guarded([&] { callback(revents); }))
                unwatchFd(fd); // A watcher that fails is not called again.
        }
    }
}

void SshIoLoop::pumpChannels()
{
    if (!m_forwarded.empty()) {
        auto incoming = std::move(m_forwarded);
        m_forwarded.clear();
        for (const auto& [raw, serverPort] : incoming) {
            auto channel = adopt(raw);
            const uint16_t port = serverPort; // A local: lambdas may not capture bindings.
            if (!m_forwardHandler || !guarded([&] { m_forwardHandler(channel, port); }))
                channel->close();
        }
    }
    // Pumping may open or close channels, so walk a copy.
    const auto channels = m_channels;
    for (const auto& channel : channels) {
        // A handler that fails ends its channel, not the connection.
        if (!guarded([&] { channel->pump(); }))
            guarded([&] { channel->abandon(); });
    }
    std::erase_if(m_channels, [](const auto& c) { return c->isClosed(); });
}

void SshIoLoop::stepActivities()
{
    m_activityBusy = false;
    m_nextWakeMs = -1;
    const auto activities = m_activities;
    for (const auto& activity : activities) {
        Activity::Step step = Activity::Step::Done;
        guarded([&] { step = activity->step(); });
        if (step == Activity::Step::Done) {
            removeActivity(activity);
        } else if (step == Activity::Step::Busy) {
            m_activityBusy = true;
        } else if (const int wake = activity->wakeAfterMs(); wake >= 0) {
            m_nextWakeMs = m_nextWakeMs < 0 ? wake : std::min(m_nextWakeMs, wake);
        }
    }
}

void SshIoLoop::teardown()
{
    m_stopping.store(true);
    m_ended.store(true);
    {
        std::lock_guard lock(m_queueMutex);
        m_accepting = false;
    }
    // Requests that never ran are dropped; whoever waits on them sees a broken promise.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_queueMutex);
        dropped.swap(m_queue);
    }
    dropped.clear();
    // Deliver what already arrived, then end every channel and activity.
    const auto channels = m_channels;
    for (const auto& channel : channels) {
        guarded([&] {
            channel->pump();
            channel->deliverRest();
        });
        guarded([&] { channel->abandon(); });
    }
    m_channels.clear();
    const auto activities = std::move(m_activities);
    m_activities.clear();
    for (const auto& activity : activities)
        guarded([&] { activity->onClosed(); });
    for (auto& [fd, w] : m_watches) {
        if (w.registered)
            ssh_event_remove_fd(m_event, fd);
    }
    m_watches.clear();
    // ssh_event_free() frees the poll entries but not what ssh_event_add_fd() allocated for
    // each descriptor: every descriptor comes off first.
    ssh_event_remove_fd(m_event, m_wakeFd);
    ssh_event_remove_session(m_event, m_session);
    ssh_event_free(m_event);
    m_event = nullptr;
    // Say goodbye in blocking mode so the message is really sent, then end the TCP connection
    // now: the socket itself is closed when the last reference to this loop goes.
    ssh_set_blocking(m_session, 1);
    ssh_disconnect(m_session);
    if (m_socketFd >= 0)
        ::shutdown(m_socketFd, SHUT_RDWR);
    if (m_onEnded)
        m_onEnded();
    m_onEnded = nullptr;
}

} // namespace tarnwick::core
