// Stops the shared sshd servers when a test binary's tests are done, so that no server
// outlives the binary that started it. Include once per test binary that uses them.
#pragma once

#include "ssh_test_servers.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

class SshServersTeardown : public ::testing::Environment {
public:
    void TearDown() override
    {
        auto& servers = SshTestServers::instance();
        servers.first.stop();
        servers.second.stop();
    }
};

inline ::testing::Environment* const kSshServersTeardown =
    ::testing::AddGlobalTestEnvironment(new SshServersTeardown);

}  // namespace tarnwick::test
