// Docker operations over a real sshd, against a stand-in docker that prints output recorded
// from a real one: listing, statistics, state, actions, and logs that keep coming.
#include "bridge/core_error.h"
#include "docker/docker_client.h"
#include "docker/log_stream.h"
#include "support/child_process.h"
#include "support/core_post_box.h"
#include "support/dispatch_calls.h"
#include "support/server_processes.h"
#include "support/sshd_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::core;

namespace {

// Full 64-digit ids, as the recorded output gives them. The tests compare them whole, so a listing
// that returned Docker's short 12-digit form would fail.
constexpr const char* kWeb = "4b5e57f6eb2f42b9039b3d1e13929295f231749c510cbe341cd68036d9af97e2";
constexpr const char* kWorker = "87eba76e7f3164534045ba922e7770fb58bbd14ad732bbf5ba6f11cc56989e6e";

std::string sourceDir()
{
    const char* dir = std::getenv("TARNWICK_SOURCE_DIR");
    return dir ? dir : ".";
}

// One sshd, one connection and one temporary directory serve the whole suite, because starting a
// server for each test would be slow. What a test leaves behind, such as noted actions, a pause
// file or a broken connection, is therefore seen by the tests after it. Several tests end by
// listing the containers again to show that the connection still works.
class DockerOverSsh : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // When the suite has to be skipped this returns early, leaving s_dir empty and s_sshd
        // null. SetUp then skips each test before its body can use connection(), which
        // dereferences s_sshd.
        s_skip = test::SshdConnection::skipReason();
        if (!s_skip.empty())
            return;
        s_dir = test::makeTempDir("tarnwick-docker");
        s_actions = s_dir + "/actions";
        const std::string bin = sourceDir() + "/tests/docker/fake_bin";
        s_sshd
            = new test::SshdConnection("SetEnv PATH=" + bin + ":/usr/bin:/bin FAKE_DOCKER_ACTIONS="
                + s_actions + " FAKE_DOCKER_PAUSE=" + s_dir + "/pause");
    }
    static void TearDownTestSuite()
    {
        // The server goes before the directory that holds the files its commands use. Both steps
        // also cope with a skipped suite: deleting null does nothing, and an empty s_dir is left
        // alone.
        delete s_sshd;
        s_sshd = nullptr;
        if (!s_dir.empty())
            test::removeTree(s_dir);
    }
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    const std::shared_ptr<SshConnection>& connection() { return s_sshd->connection(); }
    const std::string user = "tester";

    // Reads log events until `done` says so, the stream ends (an `ended` event, then the end)
    // or nothing comes in time. The text of the output events.
    struct LogRead {
        std::string text;
        bool ended = false;
        bool streamEnd = false;
    };
    // Adds to `read` rather than starting afresh, so a second call with the same LogRead continues
    // the same log. `done` is asked before each message is taken, so a condition already met
    // consumes nothing. A timeout returns silently; callers notice it by checking the text or
    // flags afterwards.
    static void readLog(
        int64_t port, LogRead& read, const std::function<bool(const LogRead&)>& done)
    {
        while (!done(read)) {
            const auto m = test::CorePostBox::instance().next(port);
            if (!m)
                return;
            // The first byte tells an event (0) from the end of the stream. Any other value counts
            // as the end, and its payload is not looked at.
            if ((*m)[0] != 0) {
                read.streamEnd = true;
                return;
            }
            wire::Reader r(m->data() + 1, m->size() - 1);
            const auto e = wire::read<protocol::LogEvent>(r);
            // The loop goes on after this event, so output that wrongly followed it would still
            // land in `text` and fail the comparisons.
            if (e.kind == protocol::LogEventKind::ended)
                read.ended = true;
            else
                read.text.append(e.data.begin(), e.data.end());
        }
    }

    static inline std::string s_skip;
    static inline std::string s_dir;
    static inline std::string s_actions;
    static inline test::SshdConnection* s_sshd = nullptr;
};

} // namespace

TEST_F(DockerOverSsh, ListsContainersImagesAndStatistics)
{
    const auto containers = DockerClient::containers(connection(), user);
    ASSERT_EQ(containers.size(), 4u);
    EXPECT_EQ(containers[0].id, kWeb);
    EXPECT_EQ(containers[0].name, "web");
    EXPECT_EQ(containers[0].image, "nginx:1.25");
    EXPECT_EQ(containers[0].state, "running");
    EXPECT_EQ(containers[0].status, "Up 3 days");
    EXPECT_EQ(containers[0].extraText, "0.0.0.0:8080->80/tcp, :::8080->80/tcp");
    EXPECT_TRUE(containers[0].running);
    EXPECT_TRUE(containers[1].running);
    EXPECT_EQ(containers[2].status, "Exited (0) 3 days ago");
    EXPECT_FALSE(containers[2].running);
    EXPECT_EQ(containers[3].state, "exited");
    EXPECT_FALSE(containers[3].running);

    const auto images = DockerClient::images(connection(), user);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].repository, "nginx");
    EXPECT_EQ(images[0].tag, "1.25");
    EXPECT_EQ(images[0].narrowText, "188MB");
    EXPECT_EQ(images[0].wideText, "2 weeks ago");
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix
    // check.
    EXPECT_EQ(images[0].id.rfind("sha256:", 0), 0u);

    const auto stats = DockerClient::stats(connection(), user);
    // Four containers are listed but only two have figures, as many as are marked running.
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].id, kWeb);
    EXPECT_DOUBLE_EQ(stats[0].cpuPercent, 0.02);
    EXPECT_DOUBLE_EQ(stats[0].memoryPercent, 0.41);
    EXPECT_EQ(stats[0].memoryUsage, "8.012MiB");
    // Above 100 because Docker counts each core as 100 percent; the value must not be clamped.
    EXPECT_DOUBLE_EQ(stats[1].cpuPercent, 112.35);

    const auto running = DockerClient::state(connection(), kWeb, user);
    EXPECT_EQ(running.status, "running");
    EXPECT_EQ(running.finishedAt, ""); // Docker's zero time means never.
    const auto killed = DockerClient::state(connection(), kWorker, user);
    EXPECT_EQ(killed.status, "exited");
    // 137 is 128 + 9, the exit code of a process ended by SIGKILL.
    EXPECT_EQ(killed.exitCode, 137);
    EXPECT_TRUE(killed.oomKilled);
    EXPECT_EQ(killed.startedAt, "2024-05-05T03:00:01.52Z");
    EXPECT_EQ(killed.finishedAt, "2024-05-05T04:12:44.9Z");
}

TEST_F(DockerOverSsh, ActionsRunAndRefuseWhatDockerWouldNot)
{
    DockerClient::act(connection(), protocol::DockerAction::restart, kWeb, user);
    // The file is compared whole and shared by the suite, so another test that ran an action first
    // would break this.
    EXPECT_EQ(test::readFile(s_actions), std::string("restart ") + kWeb + "\n");

    try {
        DockerClient::act(connection(), protocol::DockerAction::stop, "nosuch", user);
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Error response from daemon: No such container: nosuch");
    }

    // A name with a quote never reaches the server.
    EXPECT_THROW(
        DockerClient::act(connection(), protocol::DockerAction::stop, "web' 'db", user), CoreError);
    EXPECT_THROW(DockerClient::state(connection(), "x'; touch /tmp/owned; '", user), CoreError);
    EXPECT_THROW(DockerClient::logs(connection(), "we'b", 10, true), CoreError);
    // Still just the first line: neither the unknown container nor the refused names added
    // anything.
    EXPECT_EQ(test::readFile(s_actions), std::string("restart ") + kWeb + "\n");
}

TEST_F(DockerOverSsh, FollowedLogKeepsComingUntilStopped)
{
    auto log = DockerClient::logs(connection(), kWeb, 2, true);
    const int64_t port = test::CorePostBox::instance().newPort();
    log->listen(Sink<protocol::LogEvent>(port));
    LogRead read;
    // Waiting for the third tick shows that the log is being followed, not merely read once.
    readLog(
        port, read, [](const LogRead& r) { return r.text.find("tick 3\n") != std::string::npos; });
    // The last two recorded lines, the container's stderr, then the lines that keep coming.
    EXPECT_EQ(read.text.rfind("2024-05-05T10:03:00Z GET /health 200\n"
                              "2024-05-05T10:04:00Z GET /health 200\n"
                              "warning: slow request\n"
                              "tick 1\n",
                  0),
        0u)
        << read.text;
    EXPECT_FALSE(read.ended);

    log->stop();
    readLog(port, read, [](const LogRead& r) { return r.streamEnd; });
    EXPECT_TRUE(read.ended);
    EXPECT_TRUE(read.streamEnd);
    // The connection serves on.
    EXPECT_EQ(DockerClient::containers(connection(), user).size(), 4u);
}

// A follow of a log that prints rarely, stopped between its lines, leaves nothing of it on the
// server, and nothing of its output comes after the stop but the end.
TEST_F(DockerOverSsh, AStoppedFollowOfAQuietLogEndsOnTheServer)
{
    const test::LingeringCommand quiet = test::lingeringCommand(s_dir);
    const std::string pause = quiet.token.substr(quiet.token.find(' ') + 1); // "30.<unique>"
    test::writeFile(s_dir + "/pause", pause, 0644);
    auto log = DockerClient::logs(connection(), kWeb, 0, true);
    const int64_t port = test::CorePostBox::instance().newPort();
    log->listen(Sink<protocol::LogEvent>(port));
    LogRead read;
    readLog(
        port, read, [](const LogRead& r) { return r.text.find("tick 1\n") != std::string::npos; });
    // Removed before the next assertion can leave the test, so the pause never reaches a later
    // one.
    std::remove((s_dir + "/pause").c_str());
    // Without this, finding no process after the stop would prove nothing.
    ASSERT_TRUE(test::processRunsWith(quiet.token));
    EXPECT_EQ(read.text, "warning: slow request\ntick 1\n");

    log->stop();
    readLog(port, read, [](const LogRead& r) { return r.streamEnd; });
    EXPECT_TRUE(read.ended);
    // The same text as before the stop, so nothing more was delivered.
    EXPECT_EQ(read.text, "warning: slow request\ntick 1\n");
    EXPECT_TRUE(test::noProcessLeftWith(quiet.token)) << test::processesWith(quiet.token).size();
    // Cleans up if the expectation above failed; otherwise the list is empty.
    for (const int pid : test::processesWith(quiet.token))
        ::kill(pid, SIGKILL);
    EXPECT_EQ(DockerClient::containers(connection(), user).size(), 4u);
}

TEST_F(DockerOverSsh, WholeLogEndsByItself)
{
    auto log = DockerClient::logs(connection(), kWeb, std::nullopt, false);
    const int64_t port = test::CorePostBox::instance().newPort();
    log->listen(Sink<protocol::LogEvent>(port));
    LogRead read;
    readLog(port, read, [](const LogRead& r) { return r.streamEnd; });
    EXPECT_EQ(read.text,
        test::readFile(sourceDir() + "/tests/docker/recorded/web.log") + "warning: slow request\n");
    EXPECT_TRUE(read.ended);
    log->stop(); // Harmless after the end.
}

TEST_F(DockerOverSsh, LogOutputWaitsForASlowReader)
{
    // About 10.7 MB of output that nobody takes for a while.
    auto log = LogStream::open(connection(), "head -c 7999998 /dev/zero | base64 -w 0");
    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    log->listen(Sink<protocol::LogEvent>(port));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // 900 KiB is a little under the expected limit of about 1 MiB, so the loop ends once the queue
    // is nearly full. At the deadline it simply gives up.
    while (box.queuedBytes(port) < (900u << 10) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Gives an unlimited stream time to run far past the limit; measured at once, the queue could
    // look small just because it was still filling.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // About 1 MiB, plus what one round of the connection brings in.
    EXPECT_LT(box.queuedBytes(port), 3u << 20);

    LogRead read;
    readLog(port, read, [](const LogRead& r) { return r.streamEnd; });
    // Base64 turns 3 bytes into 4 characters: 7999998 / 3 = 2666666 groups, times 4 is 10666664.
    // Nothing was lost while the output waited.
    EXPECT_EQ(read.text.size(), 10666664u);
    // Zero bytes encode as 'A', and a length divisible by 3 needs no '=' padding.
    EXPECT_EQ(read.text.find_first_not_of('A'), std::string::npos);
    EXPECT_TRUE(read.ended);
}

TEST_F(DockerOverSsh, OperationsThroughTheDispatcher)
{
    using protocol::HandleType;
    const uint64_t connectionHandle
        = core::HandleRegistry::instance().add(HandleType::SshConnection, connection());

    test::DispatchCall list;
    list.handle(HandleType::SshConnection, connectionHandle).w.string(user);
    auto reply = list.async(core::ops::SshConnectionDockerContainers::kId);
    ASSERT_FALSE(reply.empty());
    // The first byte is the status, 0 for success and 1 for an error; the result is read from the
    // second byte on.
    ASSERT_EQ(reply[0], 0);
    wire::Reader lr(reply.data() + 1, reply.size() - 1);
    EXPECT_EQ(wire::read<std::vector<protocol::DockerContainer>>(lr).size(), 4u);

    // A refused name is a backend error with its reason.
    test::DispatchCall shell;
    shell.w.string("we'b");
    reply = shell.sync(core::ops::DockerDockerShellCommand::kId);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 1);

    // A followed log: events until stopped, then its end.
    test::DispatchCall logs;
    logs.handle(HandleType::SshConnection, connectionHandle).w.string(kWeb);
    // One line of history, then `true` to follow. The arguments must be written in the order the
    // operation reads them.
    wire::write(logs.w, std::optional<uint32_t>(1));
    logs.w.boolean(true);
    const uint64_t log = test::replyHandle(logs.async(core::ops::SshConnectionDockerLogs::kId));
    ASSERT_NE(log, 0u);
    test::DispatchCall events;
    events.handle(HandleType::LogStream, log);
    const int64_t sink = events.stream(core::ops::LogStreamEvents::kId);
    LogRead read;
    readLog(
        sink, read, [](const LogRead& r) { return r.text.find("tick 1\n") != std::string::npos; });
    EXPECT_NE(read.text.find("tick 1\n"), std::string::npos);
    test::DispatchCall stop;
    stop.handle(HandleType::LogStream, log);
    // A lone status byte: success with no result.
    EXPECT_EQ(stop.sync(core::ops::LogStreamStop::kId), wire::Bytes {0});
    readLog(sink, read, [](const LogRead& r) { return r.streamEnd; });
    EXPECT_TRUE(read.ended);
    core::HandleRegistry::instance().decrement(HandleType::LogStream, log);

    // A metrics sample over the same connection.
    const uint64_t sampler
        = test::replyHandle(test::DispatchCall().sync(core::ops::MetricsSamplerCreate::kId));
    ASSERT_NE(sampler, 0u);
    test::DispatchCall sample;
    sample.handle(HandleType::SshConnection, connectionHandle)
        .handle(HandleType::MetricsSampler, sampler);
    reply = sample.async(core::ops::SshConnectionSampleMetrics::kId);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply[0], 0);
    wire::Reader mr(reply.data() + 1, reply.size() - 1);
    const auto metrics = wire::read<protocol::MetricsSample>(mr);
    EXPECT_GT(metrics.cores, 0u);
    // A new sampler has no earlier reading to compare with, so its first sample has no CPU
    // percentage.
    EXPECT_FALSE(metrics.cpuPercent);
    core::HandleRegistry::instance().decrement(HandleType::MetricsSampler, sampler);
    // The registry outlives the test, so each handle obtained here is released, the connection's
    // last.
    core::HandleRegistry::instance().decrement(HandleType::SshConnection, connectionHandle);
}
