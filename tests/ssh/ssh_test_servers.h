// Shared servers and saved-server records for the SSH tests: sshd servers started once per test
// binary, a memory directory installed as the current one, and ways to connect.
#pragma once

#include "protocol_types.h"
#include "ssh/ssh_connection.h"
#include "support/core_post_box.h"
#include "support/memory_server_directory.h"
#include "support/sshd_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

// Skips the current test when the password account is missing, saying why.
#define TARNWICK_REQUIRE_PASSWORD_ACCOUNT()                                                      \
    do {                                                                                         \
        std::string why_;                                                                        \
        if (!::tarnwick::test::SshdServer::passwordAccountAvailable(&why_))                      \
            GTEST_SKIP() << why_;                                                                \
    } while (false)

namespace tarnwick::test {

class SshTestServers {
public:
    // Started on first use; empty `skipReason` when available.
    static SshTestServers& instance();

    SshdServer first;
    SshdServer second;
    std::string skipReason;
};

class SshTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SshdServer& sshd() { return SshTestServers::instance().first; }
    SshdServer& sshd2() { return SshTestServers::instance().second; }

    // A saved server that signs in with the sshd's user key as the current user, optionally
    // through a jump server.
    core::ConnectTarget keyTarget(int64_t id, const SshdServer& server,
                                  std::optional<int64_t> jumpServerId = {});
    // The target reached through a proxy on 127.0.0.1.
    static core::ConnectTarget viaProxy(core::ConnectTarget target, protocol::ProxyKind kind,
                                        uint16_t port, std::optional<std::string> user = {},
                                        std::optional<std::string> password = {});
    // A saved server for the password account.
    core::ConnectTarget passwordTarget(int64_t id, const SshdServer& server,
                                       const std::string& password);
    void save(core::ConnectTarget target) { m_directory->targets[target.server.id] = target; }
    void trust(const SshdServer& server);

    using Outcome = std::variant<std::shared_ptr<core::SshConnection>, protocol::ConnectFailure>;
    Outcome connect(int64_t serverId, bool withCallback = true);
    std::shared_ptr<core::SshConnection> connected(int64_t serverId);
    protocol::ConnectFailure failure(int64_t serverId, bool withCallback = true);

    std::shared_ptr<MemoryServerDirectory> m_directory;
};

// A test with a connection to the first sshd, signed in with the user key.
class ConnectedSshTest : public SshTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::shared_ptr<core::SshConnection> m_connection;
};

}  // namespace tarnwick::test
