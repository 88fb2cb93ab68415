// Docker on a server, run over an SSH connection: each call is one docker command on its own
// exec channel. Failures carry docker's own words. Not on the connection's I/O thread.
#pragma once

#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::core {

class LogStream;
class SshConnection;

class DockerClient {
public:
    using Connection = std::shared_ptr<SshConnection>;

    // `loginUser` names the user in the message when docker refuses that user.
    static std::vector<protocol::DockerContainer> containers(
        const Connection& c, const std::string& loginUser);
    static std::vector<protocol::DockerImage> images(
        const Connection& c, const std::string& loginUser);
    static std::vector<protocol::DockerStats> stats(
        const Connection& c, const std::string& loginUser);
    static protocol::DockerContainerState state(
        const Connection& c, const std::string& container, const std::string& loginUser);
    static void act(const Connection& c, protocol::DockerAction action,
        const std::string& container, const std::string& loginUser);
    static std::shared_ptr<LogStream> logs(const Connection& c, const std::string& container,
        std::optional<uint32_t> tail, bool follow);
};

} // namespace tarnwick::core
