// A test with one SSH connection, signed in with the sshd's user key, open for each test.
#pragma once

#include "ssh_test_servers.h"

namespace tarnwick::test {

class ConnectedSshTest : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        if (IsSkipped())
            return;
        save(keyTarget(1, sshd()));
        trust(sshd());
        m_connection = connected(1);
        ASSERT_TRUE(m_connection);
    }
    void TearDown() override
    {
        if (m_connection)
            m_connection->disconnect();
        SshTest::TearDown();
    }

    std::shared_ptr<core::SshConnection> m_connection;
};

}  // namespace tarnwick::test
