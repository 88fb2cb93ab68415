/*
 * Connects to a private sshd through a memory directory installed as the process-wide current one.
 * The order matters: sshd must be running before its port and keys are copied into the directory,
 * and the directory must be installed before connecting by server id.
 */
#include "support/sshd_connection.h"

namespace tarnwick::test {

std::string SshdConnection::skipReason()
{
    std::string why;
    return SshdServer::available(&why) ? std::string() : why;
}

std::shared_ptr<MemoryServerDirectory> SshdConnection::installKeyLogin(SshdServer& sshd,
                                                                       int64_t serverId)
{
    auto directory = std::make_shared<MemoryServerDirectory>();
    core::ConnectTarget t;
    t.server.id = serverId;
    t.server.name = "sshd";
    t.server.host = "127.0.0.1";
    t.server.port = sshd.port();
    t.server.username = SshdServer::currentUser();
    t.server.auth = protocol::AuthMethod::key;
    // Login name and method stand both in the server record and in the target itself; keep the two
    // alike.
    t.username = t.server.username;
    t.auth = protocol::AuthMethod::key;
    t.secrets.privateKey = sshd.userKey().privateKey;
    directory->targets[serverId] = t;
    directory->trustHost("127.0.0.1", sshd.port(),
                         {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), ""});
    core::ServerDirectory::setCurrent(directory);
    return directory;
}

SshdConnection::SshdConnection(const std::string& extraConfig)
{
    m_sshd.start(extraConfig);
    m_directory = installKeyLogin(m_sshd);
    m_connection = core::SshConnection::connect(kServerId, nullptr);
}

SshdConnection::~SshdConnection()
{
    // Disconnects while the directory is still installed, then clears the global.
    if (m_connection)
        m_connection->disconnect();
    core::ServerDirectory::setCurrent(nullptr);
}

} // namespace tarnwick::test
