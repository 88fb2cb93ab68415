// The Docker engine of a server, reached as the given login user.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// A container's log lines as they come, and the action that stops them.
struct RemoteLogs {
    bindings::Stream<protocol::LogEvent> events;
    std::function<void()> stop;
};

class RemoteDocker {
public:
    virtual ~RemoteDocker() = default;

    virtual QCoro::Task<std::vector<protocol::DockerContainer>> containers() = 0;
    virtual QCoro::Task<std::vector<protocol::DockerImage>> images() = 0;
    virtual QCoro::Task<std::vector<protocol::DockerStats>> stats() = 0;
    virtual QCoro::Task<protocol::DockerContainerState> state(std::string container) = 0;
    virtual QCoro::Task<void> act(protocol::DockerAction action, std::string container) = 0;
    virtual QCoro::Task<RemoteLogs> logs(std::string container, bool follow,
                                         std::optional<uint32_t> tail = std::nullopt) = 0;
};

}  // namespace tarnwick
