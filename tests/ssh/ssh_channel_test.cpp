// Shells, commands and the connection's life against a real sshd.
#include "ssh_test_servers.h"

#include "bridge/core_error.h"
#include "sftp/sftp_handle.h"
#include "ssh/command_runner.h"
#include "ssh/group_end.h"
#include "ssh/shell_handle.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "support/proxy_servers.h"
#include "support/server_processes.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

// Reads a shell's event stream from the post box.
class ShellEvents {
public:
    explicit ShellEvents(core::ShellHandle& shell)
        : m_port(CorePostBox::instance().newPort())
    {
        shell.attach(core::Sink<protocol::ShellEvent>(m_port));
    }

    // Reads events until the output contains `text` (true) or the stream ends or stalls.
    bool waitForOutput(const std::string& text)
    {
        while (m_output.find(text) == std::string::npos) {
            if (!readOne())
                return false;
        }
        return true;
    }
    // Reads to the end; the closed event's exit status, if one came.
    std::optional<protocol::ShellEvent> waitForClosed()
    {
        while (!m_closed && readOne()) { }
        return m_closed;
    }
    [[nodiscard]] const std::string& output() const { return m_output; }
    [[nodiscard]] int outputEvents() const { return m_outputEvents; }

private:
    bool readOne()
    {
        const auto message = CorePostBox::instance().next(m_port, 20s);
        if (!message || message->empty())
            return false;
        if ((*message)[0] != 0)
            return false; // The end (2) or an error (1).
        wire::Reader r(message->data() + 1, message->size() - 1);
        const auto event = wire::read<protocol::ShellEvent>(r);
        if (event.kind == protocol::ShellEventKind::output) {
            m_output.append(event.data.begin(), event.data.end());
            ++m_outputEvents;
        } else {
            m_closed = event;
        }
        return true;
    }

    int64_t m_port;
    std::string m_output;
    int m_outputEvents = 0;
    std::optional<protocol::ShellEvent> m_closed;
};

using SshChannelTest = ConnectedSshTest;

TEST_F(SshChannelTest, ShellEchoesResizesAndReportsItsExit)
{
    auto shell = core::ShellHandle::open(m_connection, 80, 24, std::nullopt);
    ShellEvents events(*shell);
    shell->write("echo tarnwick-$((40+2))\n");
    EXPECT_TRUE(events.waitForOutput("tarnwick-42")) << events.output();
    shell->resize(100, 30);
    shell->write("stty size\n");
    EXPECT_TRUE(events.waitForOutput("30 100")) << events.output();
    shell->write("exit 0\n");
    const auto closed = events.waitForClosed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->exitCode, 0u);
    EXPECT_FALSE(m_connection->isClosed());
}

TEST_F(SshChannelTest, ShellCommandRunsInsteadOfTheLoginShell)
{
    struct Case {
        const char* command;
        uint32_t exitCode;
    };
    for (const auto& c : {Case {"exit 3", 3}, Case {"tarnwick-no-such-program", 127}}) {
        SCOPED_TRACE(c.command);
        auto shell = core::ShellHandle::open(m_connection, 80, 24, std::string(c.command));
        ShellEvents events(*shell);
        const auto closed = events.waitForClosed();
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->exitCode, c.exitCode);
    }
}

TEST_F(SshChannelTest, CharacterSplitAcrossEventsArrivesWhole)
{
    // The server writes the first two bytes of 你, waits for a line, then writes the third.
    auto shell = core::ShellHandle::open(m_connection, 80, 24,
        std::string("stty -echo; printf '<\\344\\275'; read line; printf '\\240>'"));
    ShellEvents events(*shell);
    ASSERT_TRUE(events.waitForOutput("<\xE4\xBD")) << events.output();
    const int before = events.outputEvents();
    shell->write("\n");
    ASSERT_TRUE(events.waitForClosed().has_value());
    EXPECT_GT(events.outputEvents(), before);
    EXPECT_NE(events.output().find("<\xE4\xBD\xA0>"), std::string::npos);
}

TEST_F(SshChannelTest, OutputBeforeTheStreamIsKept)
{
    auto shell = core::ShellHandle::open(m_connection, 80, 24, std::string("echo early; exit 0"));
    // The command may well have ended before anyone listens.
    const auto done = m_connection->call([] { return true; });
    EXPECT_TRUE(done);
    ShellEvents events(*shell);
    const auto closed = events.waitForClosed();
    EXPECT_NE(events.output().find("early"), std::string::npos);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->exitCode, 0u);
}

TEST_F(SshChannelTest, RunCommandCollectsOutputAndStatus)
{
    const auto out = core::CommandRunner::run(m_connection, "echo out; echo err >&2; exit 3", 20s);
    EXPECT_EQ(out.stdout_, "out\n");
    EXPECT_EQ(out.stderr_, "err\n");
    EXPECT_EQ(out.exitCode, 3u);
    EXPECT_FALSE(out.timedOut);

    // Output that looks like the runner's own report of the process group is the command's.
    const auto lookalike = core::CommandRunner::run(
        m_connection, "printf 'a\\036tarnwick-0123456789abcdef-42\\036b'", 20s);
    EXPECT_EQ(lookalike.stdout_, "a\036tarnwick-0123456789abcdef-42\036b");
    EXPECT_EQ(lookalike.exitCode, 0u);

    const auto missing = core::CommandRunner::run(m_connection, "tarnwick-no-such-program", 20s);
    EXPECT_EQ(missing.exitCode, 127u);

    const auto slow = core::CommandRunner::run(m_connection, "sleep 30", 1s);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.exitCode.has_value());
    // The connection is still usable.
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo again", 20s).stdout_, "again\n");
}

// A command the runner gives up on ends on the server, with what it started: at its time limit,
// and when the caller stops it (also one that ignores TERM).
TEST_F(SshChannelTest, ACommandStoppedOrPastItsLimitEndsOnTheServer)
{
    for (const char* how : {"time limit", "stop", "stop, TERM ignored"}) {
        SCOPED_TRACE(how);
        const std::string why = how;
        LingeringCommand lingering = lingeringCommand(sshd().dir());
        if (why == "stop, TERM ignored")
            lingering.command = "trap '' TERM; " + lingering.command;
        core::CommandRunner::Run run;
        if (why == "time limit") {
            run = core::CommandRunner::run(m_connection, lingering.command, 4s, {});
            EXPECT_TRUE(run.output.timedOut);
            EXPECT_FALSE(run.stopped);
        } else {
            // Stopped once the sleep itself runs (not merely the shell that will start it),
            // so that "started" has been said.
            const std::string token = lingering.token;
            run = core::CommandRunner::run(m_connection, lingering.command, 600s,
                [token] { return !processesRunning(token).empty(); });
            EXPECT_TRUE(run.stopped);
            EXPECT_FALSE(run.output.timedOut);
        }
        EXPECT_EQ(run.output.stdout_, "started\n");
        EXPECT_FALSE(run.mayStillRun) << sshd().log();
        EXPECT_FALSE(run.output.exitCode.has_value());
        EXPECT_TRUE(noProcessLeftWith(lingering.token)) << processesWith(lingering.token).size();
        EXPECT_FALSE(lingering.markerExists());
    }
    // The connection is still usable.
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo again", 20s).stdout_, "again\n");
}

// Where the connection goes before the command could be ended, the run says it may still run.
TEST_F(SshTest, ACommandWhoseConnectionWentMayStillRun)
{
    trust(sshd());
    save(keyTarget(1, sshd()));
    const auto connection = connected(1);
    ASSERT_TRUE(connection);
    const LingeringCommand lingering = lingeringCommand(sshd().dir());
    const std::string token = lingering.token;
    const auto run = core::CommandRunner::run(connection, lingering.command, 600s, [&] {
        if (processesWith(token).empty())
            return false;
        connection->disconnect();
        return true;
    });
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(run.mayStillRun);
    // Ended here by the test itself, so nothing lingers after it.
    for (const int pid : processesWith(token))
        ::kill(pid, SIGKILL);
}

// A disconnect while commands run on the connection ends them on the server first, with what
// they started, and only then closes it: one the caller could stop, which says it was stopped
// by the disconnect and that its end was confirmed, and one it could not, which fails with the
// connection closed. Neither says the connection was lost.
TEST_F(SshTest, ADisconnectEndsTheCommandsOnItsConnectionFirst)
{
    trust(sshd());
    save(keyTarget(1, sshd()));
    const auto connection = connected(1);
    ASSERT_TRUE(connection);
    const LingeringCommand stoppable = lingeringCommand(sshd().dir());
    const LingeringCommand plain = lingeringCommand(sshd().dir());
    std::optional<core::CommandRunner::Run> stopped;
    std::string stopFailure;
    std::string failure;
    std::thread first([&] {
        try {
            stopped = core::CommandRunner::run(
                connection, stoppable.command, 600s, [] { return false; });
        } catch (const std::exception& e) {
            stopFailure = core::textOf(e).english();
        }
    });
    std::thread second([&] {
        try {
            core::CommandRunner::run(connection, plain.command, 600s);
        } catch (const std::exception& e) {
            failure = core::textOf(e).english();
        }
    });
    // Once the sleeps themselves run (not merely the shells that will start them). The threads
    // are joined whatever happens.
    EXPECT_TRUE(holdsWithin(20s, [&] {
        return !processesRunning(stoppable.token).empty() && !processesRunning(plain.token).empty();
    }));
    connection->disconnect();
    // Ended before the disconnect returned.
    EXPECT_TRUE(processesWith(stoppable.token).empty());
    EXPECT_TRUE(processesWith(plain.token).empty());
    first.join();
    second.join();
    EXPECT_TRUE(connection->isClosed());
    ASSERT_TRUE(stopped) << stopFailure;
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->stoppedBy, core::CommandRunner::StopCause::closing);
    EXPECT_FALSE(stopped->mayStillRun);
    EXPECT_EQ(stopped->output.stdout_, "started\n");
    EXPECT_EQ(failure, "The connection is closed");
    for (const LingeringCommand* c : {&stoppable, &plain}) {
        EXPECT_TRUE(noProcessLeftWith(c->token)) << c->command;
        EXPECT_FALSE(c->markerExists()) << c->command;
    }
    // A command asked of a closed connection does not start.
    EXPECT_THROW(core::CommandRunner::run(connection, "true", 20s), core::CoreError);
}

// The report of a command's group is taken out of its output however the output is cut into
// pieces as it arrives; a text that only looks like it passes through.
TEST(GroupReportText, TheReportIsTakenOutOfOutputInAnyPieces)
{
    core::GroupReport probe;
    const std::string wrapped = probe.wrapped("true");
    const std::string nonce = wrapped.substr(wrapped.find("\\036\" ") + 6, 16);
    const std::string start = "\036tarnwick-" + nonce + "-";
    struct Case {
        std::string output;
        std::string shown;
        std::optional<long> group;
    };
    for (const Case& c : {Case {start + "4242\036out\n", "out\n", 4242},
             Case {"login noise\n" + start + "77\036", "login noise\n", 77},
             Case {start + "1\036x", "x", std::nullopt}, // not a group of its own
             Case {start + "12345678901234567\036", start + "12345678901234567\036", std::nullopt},
             Case {"\036tarnwick-0000000000000000-5\036 a\036b",
                 "\036tarnwick-0000000000000000-5\036 a\036b", std::nullopt}}) {
        for (size_t cut = 0; cut <= c.output.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.output << " cut at " << cut);
            core::GroupReport report = probe;
            std::string shown;
            report.take(std::string_view(c.output).substr(0, cut), shown);
            report.take(std::string_view(c.output).substr(cut), shown);
            report.finish(shown);
            EXPECT_EQ(shown, c.shown);
            EXPECT_EQ(report.group(), c.group);
        }
        core::GroupReport report = probe;
        std::string shown;
        for (const char byte : c.output)
            report.take(std::string_view(&byte, 1), shown);
        report.finish(shown);
        EXPECT_EQ(shown, c.shown) << "byte by byte";
    }
}

TEST(CommandRunnerText, InvalidUtf8BecomesReplacementCharacters)
{
    EXPECT_EQ(core::CommandRunner::validUtf8("a\xFF"
                                             "b\xE4\xBD\xA0"),
        "a\xEF\xBF\xBD"
        "b\xE4\xBD\xA0");
    EXPECT_EQ(core::CommandRunner::validUtf8("\xE4\xBD"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SshChannelTest, PingIsARoundTrip)
{
    const uint32_t ms = m_connection->pingMs();
    EXPECT_LT(ms, 10000u);
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo ok", 20s).stdout_, "ok\n");
}

TEST_F(SshChannelTest, ClosingAShellKeepsTheConnection)
{
    auto shell = core::ShellHandle::open(m_connection, 80, 24, std::nullopt);
    ShellEvents events(*shell);
    shell->close();
    const auto closed = events.waitForClosed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(m_connection->isClosed());
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo still", 20s).stdout_, "still\n");
}

// Asks `condition` on the connection's I/O thread until it holds or 30 s have passed.
bool waitOnIoThread(core::SshConnection& connection, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!connection.call(condition)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(SshChannelTest, ResumedReadingHandsOnWhatWaitedASliceAtATime)
{
    // A reader that pauses after every delivery, as a shell does while the app is behind. While
    // it is paused libssh keeps up to the window it granted (about 1.2 MB); resuming must not
    // hand all of that over at once, past the reader's limit. Touched on the I/O thread only.
    struct Reader {
        std::vector<size_t> sizes;
        size_t bytes = 0;
        size_t bytesAtClose = 0;
        bool pauseEach = true;
        bool closed = false;
    };
    constexpr size_t kTotal = 4'000'000;
    auto reader = std::make_shared<Reader>();
    core::SshConnection& connection = *m_connection;
    const auto channel = connection.call([&] {
        auto opened = connection.openSession();
        {
            core::SshConnection::BlockingScope blocking(connection);
            opened->requestExec("head -c " + std::to_string(kTotal) + " /dev/zero");
        }
        opened->setHandlers({
            .onData =
                [reader, weak = std::weak_ptr<core::SshChannel>(opened)](
                    std::string_view data, bool) {
                    reader->sizes.push_back(data.size());
                    reader->bytes += data.size();
                    if (auto self = weak.lock(); self && reader->pauseEach)
                        self->setReadPaused(true);
                },
            .onEof = {},
            .onClosed =
                [reader](std::optional<uint32_t>) {
                    reader->closed = true;
                    reader->bytesAtClose = reader->bytes;
                },
        });
        return opened;
    });

    // The first delivery paused the channel; the server goes on until libssh holds plenty.
    ASSERT_TRUE(waitOnIoThread(connection, [&] {
        return !reader->sizes.empty() && ssh_channel_poll(channel->raw(), 0) >= 512 * 1024;
    }));
    const size_t before = connection.call([&] { return reader->sizes.size(); });
    connection.post([channel] { channel->setReadPaused(false); });
    ASSERT_TRUE(waitOnIoThread(connection, [&] { return reader->sizes.size() > before; }));
    // One slice, then the reader paused again and got nothing more.
    const auto [deliveries, resumed, paused] = connection.call([&] {
        return std::tuple(reader->sizes.size(), reader->sizes.back(), channel->readPaused());
    });
    EXPECT_EQ(deliveries, before + 1);
    EXPECT_LE(resumed, core::SshChannel::kDeliverSlice);
    EXPECT_TRUE(paused);

    // Reading on without pauses: everything arrives, in slices no larger, before the end.
    connection.post([channel, reader] {
        reader->pauseEach = false;
        channel->setReadPaused(false);
    });
    ASSERT_TRUE(waitOnIoThread(connection, [&] { return reader->closed; }));
    const auto [delivered, largest] = connection.call([&] {
        return std::pair(
            reader->bytesAtClose, *std::max_element(reader->sizes.begin(), reader->sizes.end()));
    });
    EXPECT_EQ(delivered, kTotal);
    EXPECT_LE(largest, core::SshChannel::kDeliverSlice);
}

// A server of its own, to limit channels.
class SshLimitsTest : public SshTest { };

TEST_F(SshLimitsTest, RefusedChannelSaysSo)
{
    SshdServer limited;
    limited.start("MaxSessions 1\n");
    limited.authorizeKey(sshd().userKey().publicKey);
    trust(limited);
    save(keyTarget(1, limited));
    auto connection = connected(1);
    ASSERT_TRUE(connection);

    auto shell = core::ShellHandle::open(connection, 80, 24, std::nullopt);
    for (auto open : std::initializer_list<std::function<void()>> {
             [&] { core::CommandRunner::run(connection, "true", 20s); },
             [&] { core::ShellHandle::open(connection, 80, 24, std::nullopt); },
             [&] { core::SftpHandle::open(connection); }}) {
        try {
            open();
            ADD_FAILURE() << "a second channel was allowed";
        } catch (const core::CoreError& e) {
            EXPECT_NE(std::string(e.what()).find("Failed to open channel"), std::string::npos)
                << e.what();
        }
    }
    connection->disconnect();
}

TEST_F(SshLimitsTest, LostConnectionEndsShellsAndCommands)
{
    // The connection runs through a proxy; ending the proxy cuts it.
    SocksProxy socks;
    socks.start(sshd2());
    trust(sshd());
    save(viaProxy(keyTarget(1, sshd()), protocol::ProxyKind::socks5, socks.port()));
    auto connection = connected(1);
    ASSERT_TRUE(connection);
    auto shell = core::ShellHandle::open(connection, 80, 24, std::nullopt);
    ShellEvents events(*shell);

    socks.stop();
    const auto closed = events.waitForClosed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_FALSE(closed->exitCode.has_value());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!connection->isClosed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(connection->isClosed());
    EXPECT_THROW(core::CommandRunner::run(connection, "true", 20s), core::CoreError);
}

} // namespace

} // namespace tarnwick::test
