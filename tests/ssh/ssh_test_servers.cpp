/*
 * Runs two real sshd servers for the whole test process and gives each test a fresh in-memory
 * directory to connect through. The servers start on first use, and a failure to start becomes a
 * reason to skip. Tests build a target, save it, trust the server's host key where wanted and then
 * connect, which returns either a connection or a typed failure. One user key signs in to both
 * servers, which are told apart by port. The connected fixture does these steps in SetUp and
 * disconnects before the directory is taken away.
 */
#include "ssh_test_servers.h"

#include "bridge/core_error.h"

namespace tarnwick::test {

SshTestServers& SshTestServers::instance()
{
    // Destroyed at exit, which stops the servers and removes their folders.
    static SshTestServers servers;
    // Initialized once, so a failed start is not tried again for each test.
    static const bool started = [] {
        if (!SshdServer::available(&servers.skipReason))
            return false;
        try {
            servers.first.start();
            // Asked for here so that a failure to make the key lands in the catch below and not in
            // the middle of a test.
            servers.first.userKey();
            servers.second.start();
            // Lets keyTarget use the same private key for either server.
            servers.second.authorizeKey(servers.first.userKey().publicKey);
        } catch (const std::exception& e) {
            servers.skipReason = e.what();
        }
        return servers.skipReason.empty();
    }();
    (void)started;
    return servers;
}

void SshTest::SetUp()
{
    // The skip leaves m_directory null and returns from this function alone, so a derived SetUp
    // has to check IsSkipped before it uses the directory.
    if (!SshTestServers::instance().skipReason.empty())
        GTEST_SKIP() << SshTestServers::instance().skipReason;
    m_directory = std::make_shared<MemoryServerDirectory>();
    core::ServerDirectory::setCurrent(m_directory);
    // The post box is shared by the tests, and a handler left by an earlier one would answer this
    // test's questions.
    CorePostBox::instance().setAuthHandler({});
}

void SshTest::TearDown()
{
    core::ServerDirectory::setCurrent(nullptr);
}

core::ConnectTarget SshTest::keyTarget(int64_t id, const SshdServer& server,
                                       std::optional<int64_t> jumpServerId)
{
    core::ConnectTarget t;
    t.server.id = id;
    t.server.name = "server-" + std::to_string(id);
    t.server.host = "127.0.0.1";
    t.server.port = server.port();
    t.server.username = SshdServer::currentUser();
    t.server.auth = protocol::AuthMethod::key;
    // User name and method stand both in the server record and in the target itself; a test that
    // changes one may have to change the other.
    t.username = t.server.username;
    t.auth = protocol::AuthMethod::key;
    // The first server's key whatever server is given, so any further server has to authorize it
    // before a key sign-in works.
    t.secrets.privateKey = SshTestServers::instance().first.userKey().privateKey;
    t.jumpServerId = jumpServerId;
    return t;
}

core::ConnectTarget SshTest::viaProxy(core::ConnectTarget target, protocol::ProxyKind kind,
                                      uint16_t port, std::optional<std::string> user,
                                      std::optional<std::string> password)
{
    // The user is part of the proxy's endpoint while the password is kept beside it. The target is
    // a copy, so the caller's own stays without a proxy.
    target.proxy = core::ConnectProxy{{kind, "127.0.0.1", port, std::move(user)},
                                      std::move(password)};
    return target;
}

core::ConnectTarget SshTest::passwordTarget(int64_t id, const SshdServer& server,
                                            const std::string& password)
{
    core::ConnectTarget t = keyTarget(id, server);
    t.server.username = SshdServer::kTestUser;
    t.server.auth = protocol::AuthMethod::password;
    t.username = t.server.username;
    t.auth = protocol::AuthMethod::password;
    // Drops the private key taken over from keyTarget, so the password is the one secret left.
    t.secrets = {};
    t.secrets.password = password;
    return t;
}

void SshTest::trust(const SshdServer& server)
{
    // Stored under the host that keyTarget uses; under another name for the same machine it would
    // not match.
    m_directory->trustHost("127.0.0.1", server.port(),
                           {server.hostKeyAlgorithm(), server.hostKeyText(), ""});
}

SshTest::Outcome SshTest::connect(int64_t serverId, bool withCallback)
{
    try {
        return core::SshConnection::connect(
            serverId, withCallback ? CorePostBox::instance().authCallback() : nullptr);
    } catch (const core::TypedFailure<protocol::ConnectFailure>& f) {
        return f.value();
    }
}

std::shared_ptr<core::SshConnection> SshTest::connected(int64_t serverId)
{
    auto outcome = connect(serverId);
    if (auto* failure = std::get_if<protocol::ConnectFailure>(&outcome)) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and null returned; callers check before they use the connection.
        ADD_FAILURE() << "connect failed: " << enumName(failure->kind) << ": " << failure->message;
        return nullptr;
    }
    return std::get<0>(outcome);
}

protocol::ConnectFailure SshTest::failure(int64_t serverId, bool withCallback)
{
    auto outcome = connect(serverId, withCallback);
    if (auto* failure = std::get_if<protocol::ConnectFailure>(&outcome))
        return *failure;
    ADD_FAILURE() << "connect succeeded where a failure was expected";
    // The default value lets the test go on, already marked as failed.
    return {};
}

void ConnectedSshTest::SetUp()
{
    SshTest::SetUp();
    // After a skip there is no directory, and trust would go through a null pointer.
    if (IsSkipped())
        return;
    trust(sshd());
    save(keyTarget(1, sshd()));
    m_connection = connected(1);
    ASSERT_TRUE(m_connection);
}

void ConnectedSshTest::TearDown()
{
    // Null when SetUp skipped or could not connect.
    if (m_connection)
        m_connection->disconnect();
    SshTest::TearDown();
}

}  // namespace tarnwick::test
