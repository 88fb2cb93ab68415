// Building the typed failures of connecting.
#pragma once

#include "bridge/core_error.h"
#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

using ConnectFailureError = TypedFailure<protocol::ConnectFailure>;

inline ConnectFailureError connectFailure(protocol::ConnectFailureKind kind, std::string message,
                                          std::optional<protocol::HostKeyInfo> hostKey = {},
                                          std::optional<protocol::JumpHop> hop = {})
{
    return ConnectFailureError(
        protocol::ConnectFailure{kind, std::move(message), std::move(hostKey), std::move(hop)});
}

}  // namespace tarnwick::core
