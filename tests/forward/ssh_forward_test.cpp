// Local, dynamic and remote forwards through a real sshd on 127.0.0.1, to an echo server on
// this machine (which is also the server's machine).
#include "ssh_test_servers.h"
#include "support/ssh_servers_teardown.h"

#include "bridge/core_error.h"
#include "forward/ssh_forwards.h"
#include "forward_sockets.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

using SshForward = ConnectedSshTest;

// Sends a line through the forward's port and reads it back.
std::string roundTrip(uint16_t port, const std::string& text)
{
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", port);
    sendText(c, text);
    const auto back = receive(c, text.size());
    ::close(c);
    return back;
}

}  // namespace

TEST_F(SshForward, LocalForwardReachesTheTargetThroughTheServer)
{
    EchoServer echo;
    auto forward = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port());
    EXPECT_EQ(roundTrip(forward->port(), "through ssh"), "through ssh");
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);

    // A target the server cannot reach: remembered, and the forward goes on.
    auto nowhere = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", freePort());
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
    sendText(s, std::string{5, 1, 0});
    EXPECT_EQ(receive(s, 2), (std::string{5, 0}));
    sendText(s, socksConnect(echo.port(), true));
    const auto reply = receive(s, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0);
    sendText(s, "socks");
    EXPECT_EQ(receive(s, 5), "socks");
    ::close(s);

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
    const uint16_t serverPort = freePort();
    auto forward =
        core::SshForwards::startRemote(m_connection, false, serverPort, "127.0.0.1", echo.port());
    EXPECT_EQ(forward->port(), 0);
    // The server listens on its own loopback, which is this machine's.
    EXPECT_EQ(roundTrip(serverPort, "back home"), "back home");
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);

    // A server port already forwarded is refused; a target that cannot be reached from
    // here is remembered and the forward goes on.
    EXPECT_THROW(core::SshForwards::startRemote(m_connection, false, serverPort, "127.0.0.1",
                                                echo.port()),
                 core::CoreError);
    const uint16_t otherPort = freePort();
    auto unreachable =
        core::SshForwards::startRemote(m_connection, false, otherPort, "127.0.0.1", freePort());
    const int c = core::TcpStreamOpener::connectTo("127.0.0.1", otherPort);
    EXPECT_EQ(receiveAll(c), "");
    ::close(c);
    EXPECT_TRUE(waitFor([&] { return unreachable->lastError().has_value(); }));
    EXPECT_TRUE(waitFor([&] { return unreachable->active() == 0; }));
    EXPECT_FALSE(unreachable->isStopped());
    EXPECT_EQ(roundTrip(serverPort, "still"), "still");

    forward->stop();
    EXPECT_FALSE(forward->isStopped());
    EXPECT_TRUE(waitFor([&] {
        try {
            ::close(core::TcpStreamOpener::connectTo("127.0.0.1", serverPort));
            return false;
        } catch (const core::CoreError&) {
            return true;  // The server no longer listens.
        }
    }));
}

TEST_F(SshForward, ForwardsStopWithTheirConnection)
{
    EchoServer echo;
    auto local = core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port());
    auto remote =
        core::SshForwards::startRemote(m_connection, false, freePort(), "127.0.0.1", echo.port());
    EXPECT_FALSE(local->isStopped());
    EXPECT_FALSE(remote->isStopped());
    m_connection->disconnect();
    EXPECT_TRUE(local->isStopped());
    EXPECT_TRUE(remote->isStopped());
    EXPECT_THROW(core::SshForwards::start(m_connection, false, 0, "127.0.0.1", echo.port()),
                 core::CoreError);
    local->stop();
    remote->stop();
}

}  // namespace tarnwick::test
