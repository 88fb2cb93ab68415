// The connection's I/O loop as other features use it: forwards, relays and activities.
#include "ssh_test_servers.h"

#include "ssh/command_runner.h"
#include "ssh/ssh_channel.h"

#include <chrono>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <vector>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

using SshLoopTest = ConnectedSshTest;

TEST_F(SshLoopTest, RemoteForwardDeliversTheServersConnections)
{
    // The handler is in place before the forward is requested, so a connection arriving at once
    // already finds it. Both happen in one piece of work on the connection's thread.
    const uint16_t port = m_connection->call([&] {
        m_connection->setForwardedChannelHandler(
            [](std::shared_ptr<core::SshChannel> channel, uint16_t) {
                channel->setHandlers({});
                channel->write("hello from the client\n");
                // The end of data lets cat finish. Without it the command below would wait until
                // its 20 seconds are over.
                channel->sendEof();
            });
        // Port 0 leaves the choice to the server; the port it picked is returned and used in the
        // command.
        return m_connection->requestRemoteForward("127.0.0.1", 0);
    });
    ASSERT_NE(port, 0);
    // The command runs on the server over the same connection and connects to the forwarded port
    // there, so the loop serves the command and the forwarded channel together. /dev/tcp is a
    // feature of bash, hence the explicit bash -c whatever the account's shell is.
    const auto out = core::CommandRunner::run(m_connection,
        "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; cat <&3'", 20s);
    EXPECT_EQ(out.stdout_, "hello from the client\n") << out.stderr_;
}

TEST_F(SshLoopTest, DirectChannelRelaysToASocket)
{
    // A direct-tcpip channel to the sshd itself: its greeting comes through the socket pair.
    int pair[2];
    // The relay gets pair[0]; the test reads from pair[1] as a local client would.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::promise<void> relayDone;
    m_connection->call([&] {
        auto channel = m_connection->openDirectTcpip("127.0.0.1", sshd().port());
        // The callback refers to a promise on this test's stack, so the test has to wait for it
        // before returning.
        m_connection->relay(channel, pair[0], [&] { relayDone.set_value(); });
    });
    std::string greeting;
    char c = 0;
    // Reads one byte at a time up to the line's end. The limit of 64 and the check on read end the
    // loop if no newline comes or the socket is closed.
    while (greeting.size() < 64 && read(pair[1], &c, 1) == 1 && c != '\n')
        greeting += c;
    EXPECT_TRUE(greeting.starts_with("SSH-2.0-")) << greeting;
    // Closing the test's end is what ends the relay, which then reports through its callback.
    close(pair[1]);
    EXPECT_EQ(relayDone.get_future().wait_for(20s), std::future_status::ready);
}

TEST_F(SshLoopTest, FailingWorkDoesNotEndTheConnection)
{
    // Nobody waits for posted work, so its exception has no caller to go to; the loop has to
    // survive it.
    m_connection->post([] { throw std::runtime_error("a request fails"); });
    // With call there is a caller, and the exception is rethrown to it.
    EXPECT_THROW(m_connection->call([]() -> int { throw std::runtime_error("so does this"); }),
        std::runtime_error);
    m_connection->call([&] {
        auto channel = m_connection->openExec("echo hello");
        core::SshChannel::Handlers failing;
        // Thrown when the output of echo arrives, from inside the loop's own handling of the
        // channel.
        failing.onData
            = [](std::string_view, bool) { throw std::runtime_error("a handler fails"); };
        channel->setHandlers(std::move(failing));
    });
    // A whole command on the same connection shows that the loop still works after all three
    // failures.
    EXPECT_EQ(
        core::CommandRunner::run(m_connection, "echo still here", 20s).stdout_, "still here\n");
    EXPECT_FALSE(m_connection->isClosed());
}

// Stops an sshd and every process it started (its sessions) with SIGSTOP until it goes: a
// server that takes the connection's packets and never answers.
class FrozenServer {
public:
    explicit FrozenServer(const SshdServer& sshd)
    {
        // The path of its own configuration file on the command line tells this sshd from others
        // on the machine.
        const std::string config = sshd.dir() + "/sshd_config";
        std::map<pid_t, pid_t> parents;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Directories named by digits alone are processes; the rest of /proc is passed over.
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // A stat line looks like "812 (sshd) S 1 ...". The name may itself hold spaces and
            // brackets, so fields are counted from the last ")"; skipping two characters leaves "S
            // 1 ...", which gives state S and parent 1.
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            // Recorded for each process that could be read, matching or not, because sessions may
            // not carry the configuration path.
            parents[pid] = parent;
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string args((std::istreambuf_iterator<char>(cmdline)), {});
            if (args.find(config) != std::string::npos)
                m_pids.push_back(pid);
        }
        // The list grows while it is walked, so children of children are found: with daemon 100,
        // session 101 and its shell 102, 100 adds 101 and 101 adds 102. An index is used because
        // push_back may move the elements. A process listed twice just gets the signal twice.
        for (size_t i = 0; i < m_pids.size(); ++i) {
            for (const auto& [pid, parent] : parents) {
                if (parent == m_pids[i])
                    m_pids.push_back(pid);
            }
        }
        for (const pid_t pid : m_pids)
            kill(pid, SIGSTOP);
    }
    // The sshd outlives this object, so it has to run again for later tests and to be stopped at
    // exit. The destructor also runs when an ASSERT leaves the test early.
    ~FrozenServer()
    {
        for (const pid_t pid : m_pids)
            kill(pid, SIGCONT);
    }
    // False when no process matched. Nothing was stopped then, and a test of timeouts would prove
    // nothing.
    [[nodiscard]] bool found() const { return !m_pids.empty(); }

private:
    std::vector<pid_t> m_pids;
};

TEST_F(SshLoopTest, StoppedServerFailsPingAndChannelOpenInTime)
{
    // A working ping first, so that the failure below comes from the stopped server.
    EXPECT_LT(m_connection->pingMs(), 10000u);

    FrozenServer frozen(sshd());
    ASSERT_TRUE(frozen.found());
    std::promise<std::exception_ptr> pinged;
    // The limit is 1500 ms. The callback gets the error as an exception_ptr, which is null on
    // success.
    m_connection->ping(1500, [&](uint32_t, std::exception_ptr e) { pinged.set_value(e); });
    std::promise<std::exception_ptr> opened;
    // The open is started on the connection's thread and reports later, so the work itself returns
    // at once.
    m_connection->post([&] {
        m_connection->openDirectTcpipAsync(
            "127.0.0.1", sshd().port(),
            [&](std::shared_ptr<core::SshChannel>, std::exception_ptr e) { opened.set_value(e); },
            1500);
    });
    auto pingResult = pinged.get_future();
    auto openResult = opened.get_future();
    // Neither wait holds up the connection's thread.
    EXPECT_EQ(m_connection->call([] { return 7; }), 7);
    // The ping must still be waiting here. If the call above had been held up until the limit
    // passed, it would be ready.
    EXPECT_NE(pingResult.wait_for(0s), std::future_status::ready);

    ASSERT_EQ(pingResult.wait_for(20s), std::future_status::ready);
    const auto pingError = pingResult.get();
    ASSERT_TRUE(pingError);
    EXPECT_THROW(std::rethrow_exception(pingError), core::CoreError);
    ASSERT_EQ(openResult.wait_for(20s), std::future_status::ready);
    const auto openError = openResult.get();
    ASSERT_TRUE(openError);
    try {
        std::rethrow_exception(openError);
    } catch (const core::CoreError& e) {
        // What the pool looks for to move work to a fresh connection.
        EXPECT_NE(std::string(e.what()).find("Failed to open channel"), std::string::npos)
            << e.what();
    }
}

class CountingActivity final : public core::Activity {
public:
    explicit CountingActivity(int steps)
        : m_left(steps)
    {
    }
    Step step() override
    {
        ++stepped;
        // With 5 steps the first four calls return Busy and the fifth returns Done, so stepped
        // ends at 5.
        return --m_left > 0 ? Step::Busy : Step::Done;
    }
    // A promise can be set once; a second call for the same activity would throw.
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
    m_connection->call(
        [&] { m_connection->addActivity(std::make_shared<CountingActivity>(1 << 30)); });
    // stepped is a plain int that the loop changes, so while the loop runs it is read on the
    // connection's thread.
    const int stepped = m_connection->call([&] { return finishing->stepped; });
    EXPECT_LE(stepped, 5);
    // The finishing activity completes its five steps while the others keep the loop busy.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_connection->call([&] { return finishing->stepped; }) < 5
        && std::chrono::steady_clock::now() < deadline) { }
    auto closed = waiting->closed.get_future();
    // Added through call and not post, so the activity is registered before the disconnect that
    // has to close it.
    m_connection->call([&] { m_connection->addActivity(waiting); });
    m_connection->disconnect();
    EXPECT_EQ(closed.wait_for(20s), std::future_status::ready);
    // Still 5: after Done the activity was not stepped again.
    EXPECT_EQ(finishing->stepped, 5);
}

TEST_F(SshLoopTest, ARequestQueuedDuringABlockingExchangeStillRuns)
{
    // The blocking channel open polls the loop's descriptors, the wake of the request queued
    // just before among them. Nothing else happens on the connection afterwards (the channel
    // stays open and quiet), so only the queue itself can get the request run.
    std::promise<void> ran;
    // Held outside the lambda so that the channel stays open while the test waits.
    std::shared_ptr<core::SshChannel> quiet;
    m_connection->call([&] {
        // Queued from the connection's own thread, so it cannot run before the lambda around it
        // returns.
        m_connection->post([&] { ran.set_value(); });
        quiet = m_connection->openSession();
    });
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
    // Closed on the connection's thread, like the other channel calls in this test.
    m_connection->call([&] { quiet->close(); });
}

} // namespace

} // namespace tarnwick::test
