#include "support/sshd_connection.h"

namespace tarnwick::test {

std::string SshdConnection::skipReason()
{
    std::string why;
    return SshdServer::available(&why) ? std::string() : why;
}

SshdConnection::SshdConnection(const std::string& extraConfig)
    : m_directory(std::make_shared<MemoryServerDirectory>())
{
    m_sshd.start(extraConfig);
    core::ConnectTarget t;
    t.server.id = kServerId;
    t.server.name = "sshd";
    t.server.host = "127.0.0.1";
    t.server.port = m_sshd.port();
    t.server.username = SshdServer::currentUser();
    t.server.auth = protocol::AuthMethod::key;
    t.username = t.server.username;
    t.auth = protocol::AuthMethod::key;
    t.secrets.privateKey = m_sshd.userKey().privateKey;
    m_directory->targets[kServerId] = t;
    m_directory->trustHost(
        "127.0.0.1", m_sshd.port(), {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), ""});
    core::ServerDirectory::setCurrent(m_directory);
    m_connection = core::SshConnection::connect(kServerId, nullptr);
}

SshdConnection::~SshdConnection()
{
    if (m_connection)
        m_connection->disconnect();
    core::ServerDirectory::setCurrent(nullptr);
}

} // namespace tarnwick::test
