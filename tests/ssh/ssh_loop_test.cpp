// The connection's I/O loop as other features use it: forwards, relays and activities.
#include "ssh_test_servers.h"

#include "ssh/command_runner.h"
#include "ssh/ssh_channel.h"

#include <chrono>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

using SshLoopTest = ConnectedSshTest;

TEST_F(SshLoopTest, RemoteForwardDeliversTheServersConnections)
{
    const uint16_t port = m_connection->call([&] {
        m_connection->setForwardedChannelHandler(
            [](std::shared_ptr<core::SshChannel> channel, uint16_t) {
                channel->setHandlers({});
                channel->write("hello from the client\n");
                channel->sendEof();
            });
        return m_connection->requestRemoteForward("127.0.0.1", 0);
    });
    ASSERT_NE(port, 0);
    const auto out = core::CommandRunner::run(
        m_connection,
        "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; cat <&3'", 20s);
    EXPECT_EQ(out.stdout_, "hello from the client\n") << out.stderr_;
}

TEST_F(SshLoopTest, DirectChannelRelaysToASocket)
{
    // A direct-tcpip channel to the sshd itself: its greeting comes through the socket pair.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::promise<void> relayDone;
    m_connection->call([&] {
        auto channel = m_connection->openDirectTcpip("127.0.0.1", sshd().port());
        m_connection->relay(channel, pair[0], [&] { relayDone.set_value(); });
    });
    std::string greeting;
    char c = 0;
    while (greeting.size() < 64 && read(pair[1], &c, 1) == 1 && c != '\n')
        greeting += c;
    EXPECT_TRUE(greeting.starts_with("SSH-2.0-")) << greeting;
    close(pair[1]);
    EXPECT_EQ(relayDone.get_future().wait_for(20s), std::future_status::ready);
}

TEST_F(SshLoopTest, FailingWorkDoesNotEndTheConnection)
{
    m_connection->post([] { throw std::runtime_error("a request fails"); });
    EXPECT_THROW(m_connection->call([]() -> int { throw std::runtime_error("so does this"); }),
                 std::runtime_error);
    m_connection->call([&] {
        auto channel = m_connection->openExec("echo hello");
        core::SshChannel::Handlers failing;
        failing.onData = [](std::string_view, bool) {
            throw std::runtime_error("a handler fails");
        };
        channel->setHandlers(std::move(failing));
    });
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo still here", 20s).stdout_,
              "still here\n");
    EXPECT_FALSE(m_connection->isClosed());
}

class CountingActivity final : public core::Activity {
public:
    explicit CountingActivity(int steps) : m_left(steps) {}
    Step step() override
    {
        ++stepped;
        return --m_left > 0 ? Step::Busy : Step::Done;
    }
    void onClosed() override { closed.set_value(); }
    int stepped = 0;
    std::promise<void> closed;

private:
    int m_left;
};

TEST_F(SshLoopTest, ActivitiesAreSteppedUntilDoneOrTheEnd)
{
    auto finishing = std::make_shared<CountingActivity>(5);
    auto waiting = std::make_shared<CountingActivity>(1000000);
    m_connection->post([&] { m_connection->addActivity(finishing); });
    // A request queued after the busy activity still runs promptly.
    m_connection->call([&] {
        m_connection->addActivity(std::make_shared<CountingActivity>(1 << 30));
    });
    const int stepped = m_connection->call([&] { return finishing->stepped; });
    EXPECT_LE(stepped, 5);
    // The finishing activity completes its five steps while the others keep the loop busy.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_connection->call([&] { return finishing->stepped; }) < 5 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    auto closed = waiting->closed.get_future();
    m_connection->call([&] { m_connection->addActivity(waiting); });
    m_connection->disconnect();
    EXPECT_EQ(closed.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(finishing->stepped, 5);
}

}  // namespace

}  // namespace tarnwick::test
