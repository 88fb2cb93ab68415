// Forwards over plain TCP: the listener, the proxy protocols of dynamic forwards and the
// bookkeeping the forward list reads, against a real echo server on 127.0.0.1.
#include "bridge/core_error.h"
#include "forward/forward_handle.h"
#include "forward/tcp_stream_opener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick::core;

namespace {

bool waitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Echoes every connection's bytes back until the client closes.
class EchoServer {
public:
    EchoServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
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
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void sendText(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string receive(int fd, size_t size)
{
    std::string out;
    char buffer[4096];
    while (out.size() < size) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Reads until the peer closes.
std::string receiveAll(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

std::string socksConnect(uint16_t port, bool byName)
{
    std::string r{5, 1, 0};
    if (byName) {
        const std::string host = "localhost";
        r += std::string{3, static_cast<char>(host.size())} + host;
    } else {
        r += std::string{1, 127, 0, 0, 1};
    }
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xFF);
    return r;
}

std::shared_ptr<ForwardHandle> listenTo(std::optional<ForwardHandle::Target> target)
{
    return ForwardHandle::listen(false, 0, std::move(target), std::make_shared<TcpStreamOpener>());
}

}  // namespace

TEST(Forward, LocalForwardCarriesTrafficAndCountsConnections)
{
    EchoServer echo;
    auto forward = listenTo(ForwardHandle::Target{"127.0.0.1", echo.port()});
    EXPECT_EQ(forward->active(), 0u);

    const int a = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    const int b = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(a, "hello");
    sendText(b, "world");
    EXPECT_EQ(receive(a, 5), "hello");
    EXPECT_EQ(receive(b, 5), "world");
    EXPECT_EQ(forward->active(), 2u);
    ::close(a);
    ::close(b);
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);
    EXPECT_FALSE(forward->isStopped());
}

TEST(Forward, DynamicForwardSpeaksSocks5AndHttp)
{
    EchoServer echo;
    auto forward = listenTo(std::nullopt);

    for (const bool byName : {false, true}) {
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        sendText(c, std::string{5, 1, 0});  // Version 5, one method: no authentication.
        EXPECT_EQ(receive(c, 2), (std::string{5, 0}));
        sendText(c, socksConnect(echo.port(), byName));
        const auto reply = receive(c, 10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply[1], 0) << "SOCKS reply code";
        sendText(c, "through socks");
        EXPECT_EQ(receive(c, 13), "through socks");
        ::close(c);
    }

    {
        // Bytes sent right behind the CONNECT request are not lost.
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        const std::string connected = "HTTP/1.1 200 Connection established\r\n\r\n";
        sendText(c, "CONNECT 127.0.0.1:" + std::to_string(echo.port()) +
                        " HTTP/1.1\r\nHost: x\r\n\r\nearly");
        EXPECT_EQ(receive(c, connected.size()), connected);
        EXPECT_EQ(receive(c, 5), "early");
        sendText(c, "through http");
        EXPECT_EQ(receive(c, 12), "through http");
        ::close(c);
    }
    {
        // A plain request reaches the origin server in origin form, for this one exchange.
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        sendText(c, "GET http://127.0.0.1:" + std::to_string(echo.port()) +
                        "/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
                        "Connection: keep-alive\r\nAccept: */*\r\n\r\n");
        ::shutdown(c, SHUT_WR);
        EXPECT_EQ(receiveAll(c), "GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                                 "Connection: close\r\n\r\n");
        ::close(c);
    }
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);
}

TEST(Forward, AFailedConnectionIsRememberedAndTheForwardGoesOn)
{
    EchoServer echo;
    const uint16_t nowhere = closedPort();
    auto forward = listenTo(std::nullopt);

    const int s = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(s, std::string{5, 1, 0});
    receive(s, 2);
    sendText(s, socksConnect(nowhere, false));
    const auto reply = receive(s, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_NE(reply[1], 0);
    ::close(s);

    const int h = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(h, "CONNECT 127.0.0.1:" + std::to_string(nowhere) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(receiveAll(h).starts_with("HTTP/1.1 502 "));
    ::close(h);

    // A client that speaks neither protocol.
    const int g = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(g, std::string("\x16\x03\x01", 3));
    EXPECT_EQ(receiveAll(g), "");
    ::close(g);

    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    ASSERT_TRUE(forward->lastError());
    EXPECT_FALSE(forward->isStopped());

    // Still serving.
    const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(c, "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(receive(c, 39).starts_with("HTTP/1.1 200"));
    ::close(c);

    // A local forward to nowhere records why, too.
    auto local = listenTo(ForwardHandle::Target{"127.0.0.1", nowhere});
    const int l = TcpStreamOpener::connectTo("127.0.0.1", local->port());
    EXPECT_EQ(receiveAll(l), "");
    ::close(l);
    EXPECT_TRUE(waitFor([&] { return local->lastError().has_value(); }));
    EXPECT_NE(local->lastError()->find(std::to_string(nowhere)), std::string::npos);
}

TEST(Forward, StopReleasesThePortAndABusyPortIsRefused)
{
    auto forward = listenTo(ForwardHandle::Target{"127.0.0.1", 9});
    const uint16_t port = forward->port();
    try {
        ForwardHandle::listen(false, port, std::nullopt, std::make_shared<TcpStreamOpener>());
        FAIL() << "expected a busy port to be refused";
    } catch (const CoreError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
    }
    forward->stop();
    forward->stop();  // Harmless.
    EXPECT_FALSE(forward->isStopped());  // Stopped on request, not by itself.
    EXPECT_THROW(TcpStreamOpener::connectTo("127.0.0.1", port), CoreError);
    auto again = ForwardHandle::listen(false, port, std::nullopt,
                                       std::make_shared<TcpStreamOpener>());
    EXPECT_EQ(again->port(), port);
}

TEST(Forward, ExternalForwardEndsWithItsConnection)
{
    bool closed = false;
    int undone = 0;
    auto forward = ForwardHandle::external([&] { ++undone; });
    forward->setEndedCheck([&] { return closed; });
    forward->connectionStarted();
    forward->connectionStarted();
    forward->connectionEnded();
    forward->connectionFailed("refused");
    EXPECT_EQ(forward->active(), 0u);
    EXPECT_EQ(forward->lastError(), std::optional<std::string>("refused"));
    EXPECT_FALSE(forward->isStopped());
    closed = true;
    EXPECT_TRUE(forward->isStopped());
    forward->stop();
    forward->stop();
    EXPECT_EQ(undone, 1);
}
