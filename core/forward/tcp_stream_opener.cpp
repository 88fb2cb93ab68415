/*
 * Opens TCP streams from this computer and copies bytes between pairs of sockets. open() resolves
 * and connects on the calling thread and wraps the socket in a TcpStream, which owns it until
 * join() passes it to relay(). From then on the relay thread owns both sockets: it sends the
 * initial bytes, copies both ways, and closes both before reporting the end.
 */
#include "forward/tcp_stream_opener.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::core {

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // May take only part of the data: if 4 of 10 bytes go, the next round sends the remaining
        // 6. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

class TcpStream final : public OpenedStream {
public:
    explicit TcpStream(int fd)
        : m_fd(fd)
    {
    }
    ~TcpStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void join(int clientFd, std::string initial, std::function<void()> onDone) override
    {
        // Leaves -1 behind, so the destructor does not close a socket the relay now owns.
        TcpStreamOpener::relay(
            clientFd, std::exchange(m_fd, -1), std::move(initial), std::move(onDone));
    }

private:
    int m_fd;
};

} // namespace

int TcpStreamOpener::connectTo(const std::string& host, uint16_t port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw CoreError(
            CoreLanguage::pick("无法解析 ", "Cannot resolve ") + host + ": " + gai_strerror(rc));
    // Stays as it is if no address gets as far as connect(); otherwise the last failed connect
    // replaces it.
    CoreText reason = CoreLanguage::pick("没有可用地址", "no address");
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            freeaddrinfo(found);
            return fd;
        }
        // Read before close(), which may change errno.
        reason = systemReason(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw CoreError(CoreLanguage::pick("无法连接 ", "Cannot connect to ") + host + ":" + service
        + ": " + reason);
}

std::unique_ptr<OpenedStream> TcpStreamOpener::open(const std::string& host, uint16_t port)
{
    return std::make_unique<TcpStream>(connectTo(host, port));
}

void TcpStreamOpener::relay(int a, int b, std::string initialToB, std::function<void()> onDone)
{
    BackendThreads::instance().start(
        "tw-relay", [a, b, initial = std::move(initialToB), onDone = std::move(onDone)] {
            bool open[2] = {true, true}; // Still reading from a, from b.
            const int fds[2] = {a, b};
            // At the backend's end both ways are cut, which ends the poll below.
            std::optional<ScopedStopHook> cut(std::in_place, [a, b] {
                ::shutdown(a, SHUT_RDWR);
                ::shutdown(b, SHUT_RDWR);
            });
            // Sent before the loop reads from `a`, so nothing from the client can overtake it.
            bool ok = writeAll(b, initial.data(), initial.size());
            std::vector<char> buffer(64 << 10);
            while (ok && (open[0] || open[1])) {
                pollfd p[2] = {{fds[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                    {fds[1], static_cast<short>(open[1] ? POLLIN : 0), 0}};
                if (::poll(p, 2, -1) < 0) {
                    // An interrupted poll is retried; any other failure ends the relay.
                    ok = errno == EINTR;
                    continue;
                }
                for (int i = 0; i < 2 && ok; ++i) {
                    if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::recv(fds[i], buffer.data(), buffer.size(), 0);
                    if (n > 0) {
                        // Blocks until the other side has taken the whole chunk, so one buffer
                        // serves both directions and a slow receiver holds back the sender.
                        ok = writeAll(fds[1 - i], buffer.data(), static_cast<size_t>(n));
                    } else if (n == 0) {
                        open[i] = false; // Half-closed: pass the end on, keep the other way.
                        ::shutdown(fds[1 - i], SHUT_WR);
                    } else if (errno != EINTR && errno != EAGAIN) {
                        ok = false;
                    }
                }
            }
            // The hook goes before the sockets are closed; otherwise it could shut down an
            // unrelated descriptor that had been given the same number.
            cut.reset();
            ::close(a);
            ::close(b);
            if (onDone)
                onDone();
        });
}

} // namespace tarnwick::core
