// Connecting and using a shell the way the app does: through the bridge to the real backend
// library, with a saved server in a real profile database and a real sshd.
#include "bindings/call_support.h"
#include "store/store_fixture.h"
#include "support/shell_output.h"
#include "support/sshd_server.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

using namespace tarnwick::bindings;

// Exercises SSH through the bridge's asynchronous calls: a server is saved to the store, connected
// to, and given a shell whose input and event stream are checked. The first connect is expected to
// fail with an unknown host key, and the key carried by that failure has to be trusted before a
// second connect can succeed. One test walks this path step by step; the later fixture repeats it
// in its set-up, so its tests begin with an open connection. Blocking on each task is left to
// run().
class SshBridgeTest : public StoreTest { };

// Gives no answers whatever the challenge, so the login has to rest on the saved private key.
QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

wire::Bytes bytes(const std::string& text)
{
    return wire::Bytes(text.begin(), text.end());
}

TEST_F(SshBridgeTest, TrustConnectAndUseAShell)
{
    std::string why;
    if (!SshdServer::available(&why))
        GTEST_SKIP() << why;
    SshdServer sshd;
    sshd.start();
    Server server = newServer("local", "127.0.0.1", AuthMethod::key);
    server.port = sshd.port();
    server.username = SshdServer::currentUser();
    Credentials credentials;
    credentials.privateKey = sshd.userKey().privateKey;
    const Server saved = save(server, credentials);

    // Stays empty if the connect unexpectedly succeeds, which the assertion after the try block
    // then reports.
    std::optional<ConnectFailure> failure;
    try {
        run(api::ssh::connect(saved.id, &noAnswers), 60000);
    } catch (const TypedError<ConnectFailure>& e) {
        failure = e.value();
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, ConnectFailureKind::hostKeyUnknown) << failure->message;
    ASSERT_TRUE(failure->hostKey.has_value());
    run(api::ssh::trustHostKey("127.0.0.1", sshd.port(), *failure->hostKey));

    const auto connection = run(api::ssh::connect(saved.id, &noAnswers), 60000);
    EXPECT_FALSE(connection->isClosed());
    EXPECT_EQ(connection->proxyLabel(), std::nullopt);

    const auto shell = run(connection->openShell(80, 24, std::nullopt), 60000);
    auto events = shell->events();
    // The terminal may echo the typed line, but that holds the unexpanded $((6*7)); bridge-42 can
    // only come from the shell evaluating it.
    run(shell->write(bytes("echo bridge-$((6*7))\n")));
    std::string output;
    std::optional<ShellEvent> closed;
    run(
        [&]() -> QCoro::Task<void> {
            bool exitSent = false;
            // A closed event does not end the loop; reading goes on until the stream itself yields
            // nothing.
            while (auto event = co_await events.next()) {
                if (event->kind == ShellEventKind::closed) {
                    closed = *event;
                    continue;
                }
                output.append(event->data.begin(), event->data.end());
                // Searches everything gathered so far, since the text may be split between events.
                // It stays found from then on, so the flag keeps exit from being sent again.
                if (!exitSent && output.find("bridge-42") != std::string::npos) {
                    exitSent = true;
                    co_await shell->write(bytes("exit 0\n"));
                }
            }
        }(),
        60000);
    EXPECT_NE(output.find("bridge-42"), std::string::npos) << output;
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->exitCode, 0u);

    run(connection->disconnect());
    EXPECT_TRUE(connection->isClosed());
}

// A connected, trusted server on a fresh sshd.
class SshBridgeShellTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        std::string why;
        if (!SshdServer::available(&why))
            GTEST_SKIP() << why;
        m_sshd.start();
        Server server = newServer("local", "127.0.0.1", AuthMethod::key);
        server.port = m_sshd.port();
        server.username = SshdServer::currentUser();
        Credentials credentials;
        credentials.privateKey = m_sshd.userKey().privateKey;
        const Server saved = save(server, credentials);
        try {
            run(api::ssh::connect(saved.id, &noAnswers), 60000);
        } catch (const TypedError<ConnectFailure>& e) {
            // An assertion here leaves only this function, with connection still null.
            ASSERT_TRUE(e.value().hostKey.has_value());
            run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(), *e.value().hostKey));
        }
        connection = run(api::ssh::connect(saved.id, &noAnswers), 60000);
    }
    void TearDown() override
    {
        // Null when set-up skipped or failed, because TearDown runs even then.
        if (connection)
            run(connection->disconnect());
        StoreTest::TearDown();
    }

    std::shared_ptr<SshConnection> connection;

private:
    SshdServer m_sshd;
};

TEST_F(SshBridgeShellTest, InputArrivesInTheOrderSent)
{
    const auto shell = run(connection->openShell(80, 24, std::nullopt), 60000);
    ShellOutput out(shell->events());
    expectInputInOrder([shell](wire::Bytes b) { return shell->write(std::move(b)); }, out);
}

TEST_F(SshBridgeShellTest, OutputWaitsForASlowReader)
{
    const auto shell = run(connection->openShell(80, 24, std::nullopt), 60000);
    // The limit passed below is 1,048,576 + 65,536 = 1,114,112 bytes.
    ShellOutput out(shell->events());
    // Below the backend's pause mark (1 MiB of messages) before the last post, which carries at
    // most one slice of the channel's output (64 KiB).
    expectOutputHeldBack([shell](wire::Bytes b) { return shell->write(std::move(b)); }, out,
        (1u << 20) + (64u << 10));
}

} // namespace

} // namespace tarnwick::test
