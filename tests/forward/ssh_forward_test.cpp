// Local, dynamic and remote forwards through a real sshd on 127.0.0.1, to an echo server on
// this machine (which is also the server's machine).
#include "ssh_test_servers.h"
#include "support/ssh_servers_teardown.h"

#include "bridge/core_error.h"
#include "forward/ssh_forwards.h"
#include "forward_sockets.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarnwick::test {

namespace {

using SshForward = ConnectedSshTest;

// Sends a line through the forward's port and reads it back.
std::string roundTrip(uint16_t port, const std::string& text)
{
    // The caller owns the returned descriptor. A refused connection throws CoreError instead of
    // giving a bad descriptor, which the wait on a closed port further down relies on.
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", port);
    sendText(c, text);
    // Asks for exactly as many bytes as were sent: this side is still open, so there may be no end
    // of stream to read up to.
    const auto back = receive(c, text.size());
    ::close(c);
    return back;
}

} // namespace

TEST_F(SshForward, LocalForwardReachesTheTargetThroughTheServer)
{
    EchoServer echo;
    // Local port 0 lets the system choose a free one, which port() then reports.
    auto forward = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port());
    EXPECT_EQ(roundTrip(forward->port(), "through ssh"), "through ssh");
    // The forward notices the client's close in its own time, so the count is polled rather than
    // checked once.
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);

    // A target the server cannot reach: remembered, and the forward goes on.
    const ClosedPort closed;
    auto nowhere = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", closed.port());
    // This connect succeeds although the target is closed, because the forward itself accepts it.
    // The failure shows only as a connection that ends without a byte.
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", nowhere->port());
    EXPECT_EQ(receiveAll(c), "");
    ::close(c);
    EXPECT_TRUE(waitFor([&] { return nowhere->lastError().has_value(); }));
    EXPECT_FALSE(nowhere->isStopped());
    EXPECT_EQ(roundTrip(forward->port(), "still"), "still");
}

TEST_F(SshForward, DynamicForwardOpensWhatTheClientAsksFor)
{
    EchoServer echo;
    auto forward = core::SshForwards::start(m_connection, false, 0, std::nullopt, 0);

    const int s = core::TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    // A SOCKS5 greeting: version 5, one method offered, method 0 (no authentication). The braces
    // build three characters, the last a zero byte that a plain string literal would lose.
    sendText(s, std::string {5, 1, 0});
    EXPECT_EQ(receive(s, 2), (std::string {5, 0}));
    sendText(s, socksConnect(echo.port(), true));
    // A SOCKS5 reply with an IPv4 address takes 10 bytes: 4 of header, 4 of address and 2 of port.
    // Byte 1 is the result, 0 for success; the size is asserted first because a short reply would
    // be indexed past its end.
    const auto reply = receive(s, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0);
    sendText(s, "socks");
    EXPECT_EQ(receive(s, 5), "socks");
    ::close(s);

    // The same port also serves an HTTP CONNECT, so the forward must tell the two protocols apart
    // by what the client sends.
    const int h = core::TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    const std::string connected = "HTTP/1.1 200 Connection established\r\n\r\n";
    sendText(h, "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive(h, connected.size()), connected);
    sendText(h, "http");
    EXPECT_EQ(receive(h, 4), "http");
    ::close(h);
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
}

TEST_F(SshForward, RemoteForwardCarriesConnectionsBackToTheTarget)
{
    EchoServer echo;
    // The server's port has to be picked beforehand: port() gives 0 for a remote forward, so the
    // test could not learn a number chosen elsewhere.
    const uint16_t serverPort = freePort();
    auto forward
        = core::SshForwards::startRemote(m_connection, false, serverPort, "127.0.0.1", echo.port());
    EXPECT_EQ(forward->port(), 0);
    // The server listens on its own loopback, which is this machine's.
    EXPECT_EQ(roundTrip(serverPort, "back home"), "back home");
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);

    // A server port already forwarded is refused; a target that cannot be reached from
    // here is remembered and the forward goes on.
    EXPECT_THROW(
        core::SshForwards::startRemote(m_connection, false, serverPort, "127.0.0.1", echo.port()),
        core::CoreError);
    const uint16_t otherPort = freePort();
    const ClosedPort closed;
    auto unreachable = core::SshForwards::startRemote(
        m_connection, false, otherPort, "127.0.0.1", closed.port());
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", otherPort);
    EXPECT_EQ(receiveAll(c), "");
    ::close(c);
    EXPECT_TRUE(waitFor([&] { return unreachable->lastError().has_value(); }));
    EXPECT_TRUE(waitFor([&] { return unreachable->active() == 0; }));
    EXPECT_FALSE(unreachable->isStopped());
    EXPECT_EQ(roundTrip(serverPort, "still"), "still");

    forward->stop();
    // An explicit stop() leaves isStopped() false; it turns true when the connection goes, as the
    // next test checks.
    EXPECT_FALSE(forward->isStopped());
    // The server may still be listening for a moment after stop(). Each connection that gets
    // through is closed at once and means another try; only a refused one ends the wait.
    EXPECT_TRUE(waitFor([&] {
        try {
            ::close(core::TcpStreamOpener::connectTo("127.0.0.1", serverPort));
            return false;
        } catch (const core::CoreError&) {
            return true; // The server no longer listens.
        }
    }));
}

TEST_F(SshForward, ForwardsStopWithTheirConnection)
{
    EchoServer echo;
    auto local = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port());
    auto remote
        = core::SshForwards::startRemote(m_connection, false, freePort(), "127.0.0.1", echo.port());
    EXPECT_FALSE(local->isStopped());
    EXPECT_FALSE(remote->isStopped());
    m_connection->disconnect();
    // Checked without waiting: both forwards must already count as stopped when disconnect()
    // returns.
    EXPECT_TRUE(local->isStopped());
    EXPECT_TRUE(remote->isStopped());
    EXPECT_THROW(core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port()),
        core::CoreError);
    // Stopping a forward whose connection has already gone must not throw.
    local->stop();
    remote->stop();
}

} // namespace tarnwick::test

namespace tarnwick::test {

namespace {

// Sends `total` bytes (byte i is i % 251) to the first connection and counts what the kernel
// took; a reader that stops makes it wait.
class FloodServer {
public:
    explicit FloodServer(size_t total)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one; getsockname reads it back. Listening
        // starts before the thread does, so a client can connect as soon as the constructor
        // returns.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, total] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            // A whole number of 251-byte periods, so the pattern can be sent from any offset below
            // 251 without a break.
            char chunk[251 * 64];
            for (size_t i = 0; i < sizeof chunk; ++i)
                chunk[i] = static_cast<char>(i % 251);
            while (sent < total) {
                const size_t want = total - sent;
                // Resumes the pattern after a partial send. With 1000 bytes sent the offset is
                // 247, and chunk[247] holds 247, which is 1000 % 251; at most 16064 - 247 = 15817
                // bytes then go out in one call.
                const size_t offset = sent % 251;
                // The socket blocks, so a full buffer holds the loop here and the count stands
                // still. MSG_NOSIGNAL turns a closed peer into an error return instead of a
                // SIGPIPE that would end the test process.
                const ssize_t n = ::send(
                    c, chunk + offset, std::min(want, sizeof chunk - offset), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        });
    }
    // The shutdown wakes an accept that is still waiting, and the descriptor is closed only after
    // the join, so the thread never uses a reused number. A send in progress is not woken by it:
    // the client must have read everything or closed.
    ~FloodServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    [[nodiscard]] uint16_t port() const { return m_port; }
    // Written by the server's thread while the test reads it, hence atomic.
    std::atomic<size_t> sent {0};

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace

TEST_F(SshForward, AClientThatDoesNotReadHoldsTheTargetBack)
{
    constexpr size_t kTotal = 96u << 20;
    FloodServer flood(kTotal);
    auto forward = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", flood.port());
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    // The client reads nothing: once the buffers on the way are full, the target must wait.
    size_t last = 0;
    int steady = 0;
    // Stalled means five unchanged readings in a row, about half a second; the loop gives up after
    // 200 rounds, about 20 seconds. A count of 0 never counts as steady, or a slow start would
    // pass for a stall.
    for (int round = 0; round < 200 && steady < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = flood.sent.load();
        steady = now == last && now > 0 ? steady + 1 : 0;
        last = now;
    }
    EXPECT_GE(steady, 5) << "the target kept sending: " << last << " bytes";
    // A finished transfer would look steady too, at 96 MiB. Staying below half of that shows the
    // target was really held back.
    EXPECT_LT(last, 48u << 20);

    // Reading again, everything arrives in order.
    size_t received = 0;
    bool inOrder = true;
    char buffer[65536];
    ssize_t n;
    // Ends when the server's close, after its last byte, has come through the forward.
    while ((n = ::recv(c, buffer, sizeof buffer, 0)) > 0) {
        // The position in the whole stream decides the expected byte: after 65536 bytes the next
        // must be 65536 % 251 = 25. A mismatch ends the comparing but not the reading, so the
        // total is still counted.
        for (ssize_t i = 0; i < n && inOrder; ++i)
            inOrder = static_cast<uint8_t>(buffer[i]) == (received + static_cast<size_t>(i)) % 251;
        received += static_cast<size_t>(n);
    }
    ::close(c);
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(inOrder);
}

} // namespace tarnwick::test
