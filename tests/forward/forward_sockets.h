// Sockets for the forward tests: an echo server on 127.0.0.1 and small client helpers.
#pragma once

#include <poll.h>

#include "forward/tcp_stream_opener.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

inline bool waitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Echoes every connection's bytes back until the client closes. An accept that fails for want
// of descriptors or memory is tried again: a test that uses them up must not end the server.
class EchoServer {
public:
    EchoServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (m_stopping.load())
                        return;
                    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM
                        && errno != EINTR && errno != ECONNABORTED)
                        return;
                    // Nothing to wait on that tells when descriptors are free again.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                std::thread([c] {
                    char buffer[4096];
                    ssize_t n;
                    while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
                        ::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                    ::close(c);
                }).detach();
            }
        });
    }
    ~EchoServer()
    {
        m_stopping.store(true);
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

inline void sendText(int fd, const std::string& text)
{
    ASSERT_EQ(
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

inline std::string receive(int fd, size_t size)
{
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
        // A forward that stalls fails the test instead of hanging it.
        pollfd ready {fd, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Reads until the peer closes.
inline std::string receiveAll(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

inline std::string socksConnect(uint16_t port, bool byName)
{
    std::string r {5, 1, 0};
    if (byName) {
        const std::string host = "localhost";
        r += std::string {3, static_cast<char>(host.size())} + host;
    } else {
        r += std::string {1, 127, 0, 0, 1};
    }
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xFF);
    return r;
}

} // namespace tarnwick::test
