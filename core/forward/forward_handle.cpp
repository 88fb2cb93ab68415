#include "forward/forward_handle.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "forward/proxy_handshake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::core {

namespace {

constexpr int kHandshakeSeconds = 30;  // A proxy client must say what it wants within this.

void setReceiveTimeout(int fd, int seconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

struct ForwardHandle::State {
    std::atomic<uint32_t> active{0};
    std::atomic<bool> stopped{false};        // By stop().
    std::atomic<bool> endedByItself{false};  // The listener failed.
    mutable std::mutex mutex;
    std::optional<std::string> lastError;    // Guarded by mutex.
    std::function<void()> onStop;            // Guarded by mutex; run once.
    int listenFd = -1;
    int wakeFd = -1;
    std::optional<Target> target;
    std::shared_ptr<StreamOpener> opener;

    void fail(const std::string& reason)
    {
        std::lock_guard lock(mutex);
        lastError = reason;
    }

    static void serve(const std::shared_ptr<State>& self, int fd)
    {
        std::optional<ProxyRequest> request;
        try {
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
                initial = request->initial;
            }
            std::unique_ptr<OpenedStream> stream;
            try {
                stream = self->opener->open(host, port);
            } catch (const std::exception& e) {
                const std::string reason = CoreLanguage::pick("无法访问 ", "Cannot reach ") + host
                    + ":" + std::to_string(port) + ": " + e.what();
                if (request) {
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
            stream->join(fd, std::move(initial), [self] { self->active.fetch_sub(1); });
        } catch (const std::exception& e) {
            ::close(fd);
            self->fail(e.what());
            self->active.fetch_sub(1);
        }
    }

    static void acceptLoop(const std::shared_ptr<State>& self)
    {
        for (;;) {
            pollfd p[2] = {{self->listenFd, POLLIN, 0}, {self->wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (p[1].revents || self->stopped.load())
                return;
            const int fd = ::accept4(self->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                    errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                        self->fail(
                            CoreLanguage::pick("无法接受连接: ", "Cannot accept a connection: ")
                            + std::strerror(errno));
                    continue;
                }
                break;
            }
            self->active.fetch_add(1);
            std::thread([self, fd] { serve(self, fd); }).detach();
        }
        self->fail(CoreLanguage::pick("转发已停止监听: ", "The forward stopped listening: ")
            + std::strerror(errno));
        self->endedByItself.store(true);
    }
};

std::shared_ptr<ForwardHandle> ForwardHandle::listen(bool bindAll, uint16_t port,
                                                     std::optional<Target> target,
                                                     std::shared_ptr<StreamOpener> opener)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw CoreError(CoreLanguage::pick("无法打开套接字: ", "Cannot open a socket: ")
            + std::strerror(errno));
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(bindAll ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE)
            throw CoreError(CoreLanguage::pick("端口 ", "Port ") + std::to_string(port)
                + CoreLanguage::pick(" 已被占用", " is already in use"));
        if (error == EACCES)
            throw CoreError(CoreLanguage::pick("无权监听端口 ", "Not allowed to listen on port ")
                + std::to_string(port));
        throw CoreError(CoreLanguage::pick("无法监听端口 ", "Cannot listen on port ")
            + std::to_string(port) + ": " + std::strerror(error));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    auto state = std::make_shared<State>();
    state->listenFd = fd;
    state->wakeFd = eventfd(0, EFD_CLOEXEC);
    state->target = std::move(target);
    state->opener = std::move(opener);
    std::shared_ptr<ForwardHandle> handle(new ForwardHandle());
    handle->m_state = state;
    handle->m_port = ntohs(address.sin_port);
    handle->m_acceptor = std::thread([state] { State::acceptLoop(state); });
    return handle;
}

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
        return false;  // Stopped on request, not by itself.
    return m_state->endedByItself.load() || (m_ended && m_ended());
}

std::optional<std::string> ForwardHandle::lastError() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastError;
}

void ForwardHandle::stop()
{
    if (m_state->stopped.exchange(true))
        return;
    if (m_acceptor.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_state->wakeFd, &one, sizeof one);
        m_acceptor.join();
        ::close(m_state->listenFd);
        ::close(m_state->wakeFd);
    }
    std::function<void()> onStop;
    {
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

void ForwardHandle::connectionFailed(const std::string& reason)
{
    m_state->fail(reason);
    m_state->active.fetch_sub(1);
}

}  // namespace tarnwick::core
