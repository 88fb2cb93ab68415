// How a connect request of the MCP service words a typed connect failure for the AI tool.
// Temporary: the assistant's controller owns this wording (its failureText); until it is in
// this tree every typed failure answers the generic text. Replace the body's caller with it.
#pragma once

#include "protocol_types.h"

#include <string>

namespace tarnwick {

[[nodiscard]] inline std::string mcpConnectFailureText(const protocol::ConnectFailure&)
{
    return "the connection failed.";
}

} // namespace tarnwick
