// Opens SshConnections: resolves the saved server and its jump route, dials (directly or
// through the proxy), checks each host key against the trusted ones, signs in, and starts the
// connection's I/O thread.
#pragma once

#include "ssh/ssh_connection.h"
#include "store/server_directory.h"

#include <memory>
#include <vector>

namespace tarnwick::core {

class SshConnector {
public:
    static constexpr size_t kMaxJumpHops = 3;

    SshConnector(int64_t serverId, std::shared_ptr<AuthPromptCallback> onAuth);
    // Throws TypedFailure<ConnectFailure>.
    std::shared_ptr<SshConnection> run();

    // The route to a saved server, outermost jump hop first, the server itself last.
    static std::vector<ConnectTarget> route(ServerDirectory& directory, int64_t serverId);

private:
    std::shared_ptr<SshConnection> openHop(size_t index, int fd);
    std::optional<std::string> label() const;

    int64_t m_serverId;
    std::shared_ptr<AuthPromptCallback> m_onAuth;
    std::shared_ptr<ServerDirectory> m_directory;
    std::vector<ConnectTarget> m_route;
};

}  // namespace tarnwick::core
