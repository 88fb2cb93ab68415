// Forwards over an SSH connection: local and dynamic forwards open direct-tcpip channels for
// their connections; remote forwards ask the server to listen and carry each connection it
// accepts back to a target reached from this computer.
#pragma once

#include "forward/forward_handle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::core {

class SshConnection;

class SshForwards {
public:
    // A local forward to targetHost:targetPort (as seen from the server), or, without a target
    // host, a dynamic forward (a SOCKS5 and HTTP proxy). Throws CoreError.
    static std::shared_ptr<ForwardHandle> start(std::shared_ptr<SshConnection> connection,
                                                bool bindAll, uint16_t localPort,
                                                const std::optional<std::string>& targetHost,
                                                uint16_t targetPort);
    // The server listens on serverPort (its loopback, or every address with bindAll where the
    // server allows it); connections go to targetHost:targetPort from here. Throws CoreError.
    static std::shared_ptr<ForwardHandle> startRemote(std::shared_ptr<SshConnection> connection,
                                                      bool bindAll, uint16_t serverPort,
                                                      const std::string& targetHost,
                                                      uint16_t targetPort);
};

}  // namespace tarnwick::core
