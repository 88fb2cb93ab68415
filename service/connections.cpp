#include "connections.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace tarnwick::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBuffer = 16 * 1024;
// How often a connection waiting for a request looks for stop().
constexpr auto kStopCheck = std::chrono::milliseconds(100);
constexpr auto kLinger = std::chrono::seconds(2);

// One accepted connection, as the stream httplib reads requests from and writes answers to:
// non-blocking underneath, each wait bounded by the read or write timeout and, while a request
// arrives, by the request's deadline.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, std::chrono::seconds readTimeout, std::chrono::seconds writeTimeout)
        : m_fd(fd)
        , m_readTimeout(readTimeout)
        , m_writeTimeout(writeTimeout)
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Connection() override
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The TLS handshake, within the deadline of the first request.
    bool acceptTls(SSL_CTX* context, std::chrono::milliseconds deadline)
    {
        m_ssl = SSL_new(context);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
            return false;
        m_deadline = Clock::now() + deadline;
        for (;;) {
            const int done = SSL_accept(m_ssl);
            if (done == 1)
                return true;
            const int error = SSL_get_error(m_ssl, done);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                || !wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, m_readTimeout, true)) {
                ERR_clear_error();
                return false;
            }
        }
    }

    // Waits up to `idle` for the next request's first byte; false when none comes or `running`
    // turns false.
    template <class Running> bool awaitRequest(std::chrono::seconds idle, Running running)
    {
        const auto end = Clock::now() + idle;
        while (running()) {
            if (m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0))
                return true;
            const auto now = Clock::now();
            if (now >= end)
                return false;
            if (waitUntil(POLLIN, std::min(end, now + kStopCheck)))
                return true;
        }
        return false;
    }
    // A request begins: it has until `deadline` to arrive.
    void beginRequest(std::chrono::milliseconds deadline)
    {
        m_deadline = Clock::now() + deadline;
        m_closeAfter = false;
    }
    void liftDeadline() { m_deadline = Clock::time_point::max(); }
    // Ends a connection whose request body was left unread: the answer is sent, then what the
    // client still sends is read and dropped for a moment, so that closing does not reset the
    // connection before the client has read the answer.
    void linger()
    {
        if (m_ssl)
            return;
        ::shutdown(m_fd, SHUT_WR);
        m_deadline = Clock::now() + kLinger;
        while (fill() > 0) { }
    }
    void closeAfter() { m_closeAfter = true; }
    [[nodiscard]] bool closing() const { return m_closeAfter; }

    // Writes a short answer straight to the socket, for a connection refused before any
    // request was read.
    void refuse(const std::string& answer)
    {
        [[maybe_unused]] const auto sent
            = ::send(m_fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // As httplib's own stream: whether data comes (or room to write is there) within the read
    // (write) timeout.
    bool is_readable() const override
    {
        return m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0)
            || wait(POLLIN, m_readTimeout, true);
    }
    bool is_writable() const override { return wait(POLLOUT, m_writeTimeout, false); }
    ssize_t read(char* data, size_t size) override
    {
        if (m_begin == m_end) {
            const ssize_t n = fill();
            if (n <= 0)
                return n;
        }
        const size_t taken = std::min(size, m_end - m_begin);
        std::copy_n(m_buffer + m_begin, taken, data);
        m_begin += taken;
        return static_cast<ssize_t>(taken);
    }
    ssize_t write(const char* data, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n;
            int want = POLLOUT;
            if (m_ssl) {
                n = SSL_write(
                    m_ssl, data + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
                if (n <= 0) {
                    const int error = SSL_get_error(m_ssl, static_cast<int>(n));
                    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                        return -1;
                    want = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                }
            } else {
                n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return -1;
            }
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (!wait(want, m_writeTimeout, false))
                return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            nameOf(address, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            nameOf(address, length, ip, port);
    }
    socket_t socket() const override { return m_fd; }

private:
    static void nameOf(
        const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
    {
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV)
            == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    // Waits until the socket is ready for `events`, at most `timeout` and, when `bounded`, no
    // later than the request's deadline.
    bool wait(short events, std::chrono::seconds timeout, bool bounded) const
    {
        const auto until = Clock::now() + timeout;
        return waitUntil(events, bounded ? std::min(until, m_deadline) : until);
    }
    // Waits until the socket is ready for `events`, no later than `until`.
    bool waitUntil(short events, Clock::time_point until) const
    {
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p {m_fd, events, 0};
            const int ready
                = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    // Reads what has come into the buffer: its size, 0 at the end, -1 on failure or when the
    // request's time is up.
    ssize_t fill()
    {
        m_begin = m_end = 0;
        // Checked before each read too, so that a client sending without pause is cut off.
        if (Clock::now() >= m_deadline)
            return -1;
        for (;;) {
            ssize_t n;
            int want = POLLIN;
            if (m_ssl) {
                n = SSL_read(m_ssl, m_buffer, static_cast<int>(kBuffer));
                if (n <= 0) {
                    const int error = SSL_get_error(m_ssl, static_cast<int>(n));
                    if (error == SSL_ERROR_ZERO_RETURN)
                        return 0;
                    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                        ERR_clear_error();
                        return -1;
                    }
                    want = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                }
            } else {
                n = ::recv(m_fd, m_buffer, kBuffer, 0);
                if (n == 0)
                    return 0;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return -1;
            }
            if (n > 0) {
                m_end = static_cast<size_t>(n);
                return n;
            }
            if (!wait(static_cast<short>(want), m_readTimeout, true))
                return -1;
        }
    }

    int m_fd;
    SSL* m_ssl = nullptr;
    std::chrono::seconds m_readTimeout;
    std::chrono::seconds m_writeTimeout;
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_closeAfter = false;
    char m_buffer[kBuffer];
    size_t m_begin = 0;
    size_t m_end = 0;
};

thread_local Connection* t_connection = nullptr;

// The answer to a connection over its address's cap.
std::string tooManyConnections()
{
    const std::string body = R"({"error":{"code":"rate_limited","message":)"
                             R"("Too many connections from this address.","retry_after":1}})";
    return "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nRetry-After: "
           "1\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// httplib's server with the connection loop above in place of its own.
template <class Base> class GuardedServer final : public Base {
public:
    template <class... Args>
    explicit GuardedServer(std::shared_ptr<ConnectionCounts> counts, Args&&... args)
        : Base(std::forward<Args>(args)...)
        , m_counts(std::move(counts))
    {
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        Connection connection(sock, std::chrono::seconds(this->read_timeout_sec_),
            std::chrono::seconds(this->write_timeout_sec_));
        std::string address;
        int port = 0;
        connection.get_remote_ip_and_port(address, port);
        if (!m_counts->enter(address)) {
            if constexpr (std::is_same_v<Base, httplib::Server>)
                connection.refuse(tooManyConnections());
            return false;
        }
        struct Leave {
            ConnectionCounts& counts;
            const std::string& address;
            ~Leave() { counts.leave(address); }
        } leave {*m_counts, address};
        const auto deadline = m_counts->limits().requestDeadline;
        if constexpr (!std::is_same_v<Base, httplib::Server>) {
            if (!connection.acceptTls(this->ssl_context(), deadline))
                return false;
        }
        bool served = true;
        size_t left = this->keep_alive_max_count_;
        while (left > 0
            && connection.awaitRequest(std::chrono::seconds(this->keep_alive_timeout_sec_),
                [this] { return this->svr_sock_ != INVALID_SOCKET; })) {
            connection.beginRequest(deadline);
            bool closed = false;
            t_connection = &connection;
            served = this->process_request(connection, left == 1, closed, nullptr);
            t_connection = nullptr;
            if (!served || closed || connection.closing())
                break;
            --left;
        }
        if (connection.closing())
            connection.linger();
        return served;
    }

    std::shared_ptr<ConnectionCounts> m_counts;
};

} // namespace

bool ConnectionCounts::enter(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    int& open = m_open[address];
    if (m_limits.perAddress > 0 && open >= m_limits.perAddress) {
        if (open == 0)
            m_open.erase(address);
        return false;
    }
    ++open;
    return true;
}

void ConnectionCounts::leave(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_open.find(address);
    if (it != m_open.end() && --it->second <= 0)
        m_open.erase(it);
}

std::unique_ptr<httplib::Server> makeServer(
    std::shared_ptr<ConnectionCounts> counts, const std::string& tlsCert, const std::string& tlsKey)
{
    if (tlsCert.empty())
        return std::make_unique<GuardedServer<httplib::Server>>(std::move(counts));
    return std::make_unique<GuardedServer<httplib::SSLServer>>(
        std::move(counts), tlsCert.c_str(), tlsKey.c_str());
}

void liftRequestDeadline()
{
    if (t_connection)
        t_connection->liftDeadline();
}

void closeAfterAnswer()
{
    if (t_connection)
        t_connection->closeAfter();
}

} // namespace tarnwick::service
