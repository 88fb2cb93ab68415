// An sshd of its own and a connection to it as the current user, for backend tests of what
// runs over SSH (Docker, metrics). The memory server directory is installed while it lives.
#pragma once

#include "ssh/ssh_connection.h"
#include "support/memory_server_directory.h"
#include "support/sshd_server.h"

#include <memory>
#include <string>

namespace tarnwick::test {

class SshdConnection {
public:
    static constexpr int64_t kServerId = 1;

    // Starts sshd with `extraConfig` and connects; throws std::runtime_error (with sshd's log)
    // or the connect failure. `skipReason()` says when sshd cannot run here at all.
    explicit SshdConnection(const std::string& extraConfig = {});
    ~SshdConnection();
    SshdConnection(const SshdConnection&) = delete;
    SshdConnection& operator=(const SshdConnection&) = delete;

    static std::string skipReason();

    // A memory directory in which server `serverId` signs in to `sshd` as the current user
    // with the fixture's key, its host key trusted. Installed as the current directory.
    static std::shared_ptr<MemoryServerDirectory> installKeyLogin(SshdServer& sshd,
                                                                  int64_t serverId = kServerId);

    [[nodiscard]] const std::shared_ptr<core::SshConnection>& connection() const
    {
        return m_connection;
    }
    [[nodiscard]] SshdServer& server() { return m_sshd; }

private:
    SshdServer m_sshd;
    std::shared_ptr<MemoryServerDirectory> m_directory;
    std::shared_ptr<core::SshConnection> m_connection;
};

} // namespace tarnwick::test
