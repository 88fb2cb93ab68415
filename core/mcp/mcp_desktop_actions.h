// What a tool asks of a remote desktop through desktop_input: mouse and keyboard actions, turned
// into the desktop's own input events, and a short account of them for the user's approval.
#pragma once

#include "protocol_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::core {

struct McpDesktopActions {
    std::vector<protocol::DesktopInput> inputs;
    std::string description; // One line per action.

    // Reads `actions` (a JSON array) for a desktop of `width` × `height` pixels. Throws
    // McpRpcError (invalid params) for an action it does not know, a point off the screen, a
    // key it has no code for, or more than it takes at once.
    static McpDesktopActions parse(const nlohmann::json& actions, uint16_t width, uint16_t height);

    // The JSON schema of one action, for the tool's definition.
    static nlohmann::json schema();
};

} // namespace tarnwick::core
