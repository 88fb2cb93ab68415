// Shells, commands and the connection's life against a real sshd.
#include "ssh_test_servers.h"

#include "bridge/core_error.h"
#include "sftp/sftp_handle.h"
#include "ssh/command_runner.h"
#include "ssh/shell_handle.h"
#include "support/proxy_servers.h"

#include <thread>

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

    const auto missing = core::CommandRunner::run(m_connection, "tarnwick-no-such-program", 20s);
    EXPECT_EQ(missing.exitCode, 127u);

    const auto slow = core::CommandRunner::run(m_connection, "sleep 30", 1s);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.exitCode.has_value());
    // The connection is still usable.
    EXPECT_EQ(core::CommandRunner::run(m_connection, "echo again", 20s).stdout_, "again\n");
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
