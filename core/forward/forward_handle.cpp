/*
 * Runs the listener of a port forward and keeps the state its threads share. listen() opens the
 * sockets and starts one acceptor thread in acceptLoop, which hands each accepted socket to a
 * thread running serve: that reads a proxy request when there is no fixed target, opens a stream
 * and joins the client to it. Handle, acceptor and connection threads hold the State by
 * shared_ptr, so a connection may outlive the handle. stop() raises a flag, wakes the loop through
 * an eventfd, joins it and only then closes the listening sockets. A forward from external() has
 * no listener and uses just the counter, the error and the callbacks.
 */
#include "forward/forward_handle.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "forward/accept_back_off.h"
#include "forward/proxy_handshake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::core {

namespace {

constexpr int kHandshakeSeconds = 30; // A proxy client must say what it wants within this.
// Connections being set up at once (proxy request read, stream opened), each on its own
// thread; more wait in the listen queue.
constexpr uint32_t kMaxHandshakes = 32;

// Bounds each blocking recv on the socket; 0 lifts the bound. A recv that runs out fails with
// EAGAIN, which the handshake readers treat like a client that left.
void setReceiveTimeout(int fd, int seconds)
{
    timeval tv {};
    tv.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

} // namespace

// target, opener, listenFds and wakeFd are set before the acceptor starts and read without the
// lock. listenFds changes again only when no acceptor runs.
struct ForwardHandle::State {
    std::atomic<uint32_t> active {0};
    std::atomic<bool> stopped {false}; // By stop().
    std::atomic<bool> endedByItself {false}; // The listener failed.
    mutable std::mutex mutex;
    // Worded in both languages, read in the one in force when asked. Guarded by mutex.
    std::optional<CoreText> lastError;
    std::function<void()> onStop; // Guarded by mutex; run once.
    std::vector<int> listenFds; // IPv4, and ::1 beside a loopback one where there is IPv6.
    int wakeFd = -1; // Stop, or a handshake finished. Closed with the state.
    std::atomic<uint32_t> handshakes {0};

    // Closed here rather than in stop(), because handshakes still under way after a stop write to
    // it when they finish.
    ~State()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
    std::optional<Target> target;
    std::shared_ptr<StreamOpener> opener;

    // Keeps just the latest reason. A later success does not clear it.
    void fail(const CoreText& reason)
    {
        std::lock_guard lock(mutex);
        lastError = reason;
    }

    // Takes an accepted, already counted fd through its set-up. An exception on the way closes fd,
    // records the reason and lowers active; otherwise the callback given to join lowers it.
    static void serve(const std::shared_ptr<State>& self, int fd)
    {
        // Declared outside the try, so it is released last. The slot is given back before the
        // wake: the other way round, the loop could wake, still count 32 and go back to sleep with
        // a slot free.
        struct HandshakeSlot {
            const std::shared_ptr<State>& state;
            ~HandshakeSlot()
            {
                state->handshakes.fetch_sub(1);
                state->wake();
            }
        } slot {self};
        std::optional<ProxyRequest> request;
        try {
            // At the backend's end a handshake under way (or the open) is cut short; the
            // stream, once joined, has a hook of its own.
            std::optional<ScopedStopHook> cut(std::in_place, [fd] { ::shutdown(fd, SHUT_RDWR); });
            std::string host;
            uint16_t port = 0;
            std::string initial;
            if (self->target) {
                host = self->target->host;
                port = self->target->port;
            } else {
                setReceiveTimeout(fd, kHandshakeSeconds);
                request = ProxyHandshake::read(fd);
                host = request->host;
                port = request->port;
                // These bytes have already been taken off the socket, so the stream can get them
                // only from here.
                initial = request->initial;
            }
            std::unique_ptr<OpenedStream> stream;
            try {
                stream = self->opener->open(host, port);
            } catch (const std::exception& e) {
                const CoreText reason = CoreLanguage::pick("无法访问 ", "Cannot reach ") + host
                    + ":" + std::to_string(port) + ": " + textOf(e);
                if (request) {
                    // For HTTP, answer() itself throws after sending a failure. That is swallowed,
                    // so the throw below reports the reason for every protocol.
                    try {
                        ProxyHandshake::answer(fd, *request, reason);
                    } catch (const std::exception&) {
                    }
                }
                throw CoreError(reason);
            }
            if (request) {
                ProxyHandshake::answer(fd, *request, std::nullopt);
                setReceiveTimeout(fd, 0);
            }
            // The hook must go before the stream takes over fd: later it could shut down a
            // descriptor number already closed and reused.
            cut.reset();
            stream->join(fd, std::move(initial), [self] { self->active.fetch_sub(1); });
        } catch (const std::exception& e) {
            ::close(fd);
            self->fail(textOf(e));
            self->active.fetch_sub(1);
        }
    }

    // A stop or the backend's end returns without a mark; only an error that waiting does not cure
    // reaches the label below. The listening sockets stay open either way until stop() closes
    // them.
    static void acceptLoop(const std::shared_ptr<State>& self)
    {
        AcceptBackOff backOff;
        int error = 0;
        for (;;) {
            // Listen only while a handshake slot is free and no back-off is due. A wake during
            // a back-off (a handshake finished) leaves its end where it was.
            const int pauseMs = backOff.waitMs(AcceptBackOff::Clock::now());
            const bool accepting = pauseMs < 0 && self->handshakes.load() < kMaxHandshakes;
            // Entry 0 is the wake descriptor, the listeners follow. A queued connection keeps a
            // listener readable, so while not accepting it is polled for no events; otherwise poll
            // would return at once and the loop would spin.
            std::vector<pollfd> p {{self->wakeFd, POLLIN, 0}};
            for (const int fd : self->listenFds)
                p.push_back({fd, static_cast<short>(accepting ? POLLIN : 0), 0});
            // A pause of -1 waits without limit. In a back-off only the rest is waited: with a 50
            // ms pause, a wake after 20 ms leaves 30.
            const int ready = ::poll(p.data(), p.size(), pauseMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            // One read sets the counter back to zero however many wakes were added. Left unread,
            // it would make every later poll return at once.
            if (p[0].revents) {
                uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(self->wakeFd, &count, sizeof count);
            }
            if (self->stopped.load() || BackendThreads::instance().stopping())
                return;
            if (!accepting)
                continue;
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                // The listener is non-blocking, so a client gone since the poll gives EAGAIN
                // instead of holding up the loop. The accepted socket is left blocking, as the
                // handshake's reads need it.
                const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                        continue;
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
                        || errno == EPERM) {
                        self->fail(
                            CoreLanguage::pick("无法接受连接: ", "Cannot accept a connection: ")
                            + systemReason(errno));
                        // The connection stays queued: try again later, not at once.
                        backOff.failed(AcceptBackOff::Clock::now());
                        // Leaves only the loop over the listeners; the next turn of the outer one
                        // waits out the pause. Failures in a row give 50, 100, 200, 400, 800 and
                        // then 1000 ms.
                        break;
                    }
                    error = errno;
                    goto failed;
                }
                backOff.succeeded();
                // Both counts rise before the thread starts, since it lowers them and may finish
                // first; an unsigned count would wrap below zero.
                self->active.fetch_add(1);
                self->handshakes.fetch_add(1);
                try {
                    BackendThreads::instance().start(
                        "tw-forward-conn", [self, fd] { serve(self, fd); });
                } catch (const std::system_error&) {
                    ::close(fd);
                    // serve never ran, so its clean-up is done here. No wake is needed, as the
                    // loop itself is running this and reads the count again on its next turn.
                    self->active.fetch_sub(1);
                    self->handshakes.fetch_sub(1);
                    self->fail(CoreLanguage::pick(
                        "无法接受连接: 线程不足", "Cannot accept a connection: out of threads"));
                    backOff.failed(AcceptBackOff::Clock::now(), true);
                    break;
                }
            }
        }
    failed:
        // The reason is stored before the flag, so whoever sees isStopped() turn true can already
        // read it.
        self->fail(CoreLanguage::pick("转发已停止监听: ", "The forward stopped listening: ")
            + systemReason(error));
        self->endedByItself.store(true);
    }
};

namespace {

[[noreturn]] void throwListenFailed(int error, uint16_t port)
{
    if (error == EADDRINUSE)
        throw CoreError(CoreLanguage::pick("端口 ", "Port ") + std::to_string(port)
            + CoreLanguage::pick(" 已被占用", " is already in use"));
    if (error == EACCES)
        throw CoreError(CoreLanguage::pick("无权监听端口 ", "Not allowed to listen on port ")
            + std::to_string(port));
    throw CoreError(CoreLanguage::pick("无法监听端口 ", "Cannot listen on port ")
        + std::to_string(port) + ": " + systemReason(error));
}

// A listening socket on address (of size length); -1 and errno set when it cannot be had.
int listenOn(int family, const sockaddr* address, socklen_t length)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    // Lets a forward start again on a port where earlier connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Keeps this socket to IPv6 alone, apart from the IPv4 one on the same port number.
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, address, length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // close may overwrite errno, from which the caller words its message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::shared_ptr<ForwardHandle> ForwardHandle::listen(
    bool bindAll, uint16_t port, std::optional<Target> target, std::shared_ptr<StreamOpener> opener)
{
    auto state = std::make_shared<State>();
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0)
        throw CoreError(
            CoreLanguage::pick("无法打开套接字: ", "Cannot open a socket: ") + systemReason(errno));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(bindAll ? INADDR_ANY : INADDR_LOOPBACK);
    const int fd = listenOn(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (fd < 0)
        throwListenFailed(errno, port);
    // For port 0 the kernel picks a free one, so the real number is read back. If it picked 40001,
    // the ::1 socket and port() use 40001 too.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    state->listenFds.push_back(fd);
    const uint16_t bound = ntohs(address.sin_port);

    // "localhost" may resolve to ::1 first: listen there too on the same port, where this
    // computer has IPv6 and the port is free on it.
    if (!bindAll) {
        sockaddr_in6 v6 {};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(bound);
        v6.sin6_addr = in6addr_loopback;
        const int fd6 = listenOn(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        if (fd6 >= 0)
            state->listenFds.push_back(fd6);
    }

    // Both must be in place before the thread starts, as connection threads read them without a
    // lock.
    state->target = std::move(target);
    state->opener = std::move(opener);
    std::shared_ptr<ForwardHandle> handle(new ForwardHandle());
    handle->m_state = state;
    handle->m_port = bound;
    try {
        handle->m_acceptor = BackendThreads::instance().start("tw-forward", [state] {
            // At the backend's end the loop is woken and leaves (see stopped()).
            ScopedStopHook end([raw = state.get()] { raw->wake(); });
            State::acceptLoop(state);
        });
    } catch (const std::system_error&) {
        // With no acceptor, the stop() run by the handle's destructor passes over the sockets, so
        // they are closed here.
        for (const int f : state->listenFds)
            ::close(f);
        state->listenFds.clear();
        throw CoreError(
            CoreLanguage::pick("无法监听端口 ", "Cannot listen on port ") + std::to_string(bound));
    }
    return handle;
}

// m_acceptor stays invalid, which tells stop() that there is no loop to wake or join; wakeFd stays
// -1.
std::shared_ptr<ForwardHandle> ForwardHandle::external(std::function<void()> onStop)
{
    std::shared_ptr<ForwardHandle> handle(new ForwardHandle());
    handle->m_state = std::make_shared<State>();
    handle->m_state->onStop = std::move(onStop);
    return handle;
}

ForwardHandle::~ForwardHandle()
{
    stop();
}

uint32_t ForwardHandle::active() const
{
    return m_state->active.load();
}

bool ForwardHandle::isStopped() const
{
    if (m_state->stopped.load())
        return false; // Stopped on request, not by itself.
    return m_state->endedByItself.load() || (m_ended && m_ended());
}

std::optional<std::string> ForwardHandle::lastError() const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->lastError)
        return std::nullopt;
    return m_state->lastError->str();
}

void ForwardHandle::stop()
{
    // Lets one caller through, so onStop runs once; a second caller returns without waiting for
    // the first. The flag must be up before the wake, or the loop could look too early and sleep
    // again.
    if (m_state->stopped.exchange(true))
        return;
    if (m_acceptor.valid()) {
        m_state->wake();
        // The loop must have left poll and accept before its sockets close, since their numbers
        // can be reused at once.
        m_acceptor.join();
        for (const int fd : m_state->listenFds)
            ::close(fd);
        m_state->listenFds.clear();
    }
    std::function<void()> onStop;
    {
        // Taken out under the lock but run after it: the mutex is not recursive, so a callback
        // that reached lastError() or connectionFailed() would otherwise deadlock.
        std::lock_guard lock(m_state->mutex);
        onStop = std::exchange(m_state->onStop, nullptr);
    }
    if (onStop)
        onStop();
}

void ForwardHandle::setEndedCheck(std::function<bool()> ended)
{
    m_ended = std::move(ended);
}

void ForwardHandle::connectionStarted()
{
    m_state->active.fetch_add(1);
}

void ForwardHandle::connectionEnded()
{
    m_state->active.fetch_sub(1);
}

void ForwardHandle::connectionFailed(const CoreText& reason)
{
    // The reason goes in before the count falls, so a caller that sees the drop can already read
    // it.
    m_state->fail(reason);
    m_state->active.fetch_sub(1);
}

} // namespace tarnwick::core
