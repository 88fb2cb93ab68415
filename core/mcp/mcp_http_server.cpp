#include "mcp/mcp_http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace tarnwick::core {

namespace {

using Clock = std::chrono::steady_clock;

// How long, and how much, a connection closed with a body still coming is read and thrown
// away first, so that the peer gets the answer rather than a reset.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
// How often a connection waiting for its next request looks whether the server stopped.
constexpr int kStopCheckMs = 100;

int millisecondsOf(time_t sec, time_t usec)
{
    return static_cast<int>(sec * 1000 + usec / 1000);
}

// poll() for one socket, again after a signal; the revents, 0 on timeout, -1 on error.
int pollOne(int fd, short events, int timeoutMs)
{
    pollfd p {fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0)
            return n == 0 ? 0 : p.revents;
        if (errno != EINTR)
            return -1;
    }
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
            sizeof host, nullptr, 0, NI_NUMERICHOST)
        == 0)
        ip = host;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

// One accepted connection, read through a small buffer and counted: a read past what the
// current request may take fails.
class CountingStream final : public httplib::Stream {
public:
    CountingStream(int fd, int readTimeoutMs, int writeTimeoutMs)
        : m_fd(fd)
        , m_readTimeoutMs(readTimeoutMs)
        , m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    void beginRequest(size_t allowance)
    {
        m_allowance = allowance;
        m_overran = false;
    }
    void allow(size_t bytes)
    {
        m_allowance = std::min(m_allowance, std::numeric_limits<size_t>::max() - bytes) + bytes;
    }
    [[nodiscard]] bool overran() const { return m_overran; }

    // Waits for the next request: true when one has begun to arrive, false when the peer stays
    // silent for `timeoutSec` or the server stops.
    bool waitForRequest(time_t timeoutSec, const std::atomic<socket_t>& server) const
    {
        if (m_begin < m_end)
            return true;
        const auto until = Clock::now() + std::chrono::seconds(timeoutSec);
        while (server != INVALID_SOCKET) {
            const int r = pollOne(m_fd, POLLIN, kStopCheckMs);
            if (r != 0)
                return r > 0;
            if (Clock::now() >= until)
                return false;
        }
        return false;
    }

    bool is_readable() const override
    {
        return m_begin < m_end || pollOne(m_fd, POLLIN, m_readTimeoutMs) > 0;
    }

    // Writable in time, and the peer has not closed its end (a streamed answer stops at once
    // when its client goes away).
    bool is_writable() const override
    {
        return pollOne(m_fd, POLLOUT, m_writeTimeoutMs) > 0 && !peerClosed();
    }

    // The peer closed its end of the connection or reset it. Bytes it sent first (the start
    // of another request) leave it open.
    bool peerClosed() const
    {
        const int r = pollOne(m_fd, POLLIN, 0);
        if (r == 0 || m_begin < m_end)
            return false;
        if (r < 0 || (r & (POLLERR | POLLNVAL)))
            return true;
        char byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return !(n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (m_allowance == 0) {
            m_overran = true;
            return -1;
        }
        size = std::min(size, m_allowance);
        if (m_begin == m_end) {
            if (pollOne(m_fd, POLLIN, m_readTimeoutMs) <= 0)
                return -1;
            // Large reads (a body) go straight to the caller; small ones (lines) through the
            // buffer.
            const bool direct = size >= sizeof m_buffer;
            const ssize_t n = receive(direct ? ptr : m_buffer, direct ? size : sizeof m_buffer);
            if (n <= 0)
                return n;
            if (direct) {
                m_allowance -= static_cast<size_t>(n);
                return n;
            }
            m_begin = 0;
            m_end = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        m_allowance -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (pollOne(m_fd, POLLOUT, m_writeTimeoutMs) <= 0)
            return -1;
        for (;;) {
            const ssize_t n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }

    socket_t socket() const override { return m_fd; }

    // Ends the connection. With `linger`, what the peer still sends is read and dropped for a
    // moment first: closing with unread bytes would reset the connection, and the peer could
    // lose the answer it has not read yet.
    void close(bool linger)
    {
        ::shutdown(m_fd, SHUT_WR);
        if (linger) {
            const auto until = Clock::now() + kLinger;
            size_t dropped = 0;
            while (dropped < kLingerBytes) {
                const auto left
                    = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                if (left.count() <= 0 || pollOne(m_fd, POLLIN, static_cast<int>(left.count())) <= 0)
                    break;
                const ssize_t n = receive(m_buffer, sizeof m_buffer);
                if (n <= 0)
                    break;
                dropped += static_cast<size_t>(n);
            }
        }
        ::close(m_fd);
    }

private:
    ssize_t receive(char* into, size_t size)
    {
        for (;;) {
            const ssize_t n = ::recv(m_fd, into, size, 0);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    int m_fd;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    char m_buffer[4096] = {};
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_allowance = 0;
    bool m_overran = false;
};

// The request a pool thread is serving.
struct RequestState {
    CountingStream* stream = nullptr;
    bool hasBody = false;
    bool bodyRead = false;
};

thread_local RequestState* t_request = nullptr;

// Whether bytes of a body follow the request's headers (httplib reads a POST, PUT or PATCH
// without a length to the end of the connection).
bool carriesBody(const httplib::Request& req)
{
    if (req.has_header("Transfer-Encoding"))
        return true;
    if (req.has_header("Content-Length"))
        return req.get_header_value("Content-Length").find_first_not_of('0') != std::string::npos;
    return req.method == "POST" || req.method == "PUT" || req.method == "PATCH"
        || req.method == "PRI";
}

} // namespace

McpHttpServer::McpHttpServer()
{
    // An answer given before its request's body was read tells the client the connection ends
    // with it.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (t_request && t_request->hasBody && !t_request->bodyRead)
            res.set_header("Connection", "close");
    });
}

void McpHttpServer::admitBody(size_t bytes)
{
    if (t_request)
        t_request->stream->allow(bytes);
}

void McpHttpServer::bodyRead()
{
    if (t_request)
        t_request->bodyRead = true;
}

bool McpHttpServer::peerGone()
{
    return t_request && t_request->stream->peerClosed();
}

bool McpHttpServer::process_and_close_socket(socket_t sock)
{
    CountingStream stream(sock, millisecondsOf(read_timeout_sec_, read_timeout_usec_),
        millisecondsOf(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    bool unread = false;
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.waitForRequest(keep_alive_timeout_sec_, svr_sock_))
            break;
        RequestState state;
        state.stream = &stream;
        stream.beginRequest(kHeaderBytes);
        t_request = &state;
        bool closed = false;
        ok = process_request(stream, left == 1, closed,
            [&state](httplib::Request& req) { state.hasBody = carriesBody(req); });
        t_request = nullptr;
        unread = stream.overran() || (state.hasBody && !state.bodyRead);
        if (!ok || closed || unread)
            break;
    }
    stream.close(unread);
    return ok;
}

} // namespace tarnwick::core
