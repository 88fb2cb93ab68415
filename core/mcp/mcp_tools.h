// The tools the MCP service offers: their definitions for tools/list, and running one call
// under its token's scope and execution mode, with approvals, activity entries and redaction.
#pragma once

#include "mcp/mcp_calls.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::core {

class McpTools {
public:
    static nlohmann::json definitions();
    // Whether a call of `tool` may wait for the user (its answer is then streamed).
    static bool mayAsk(const std::string& tool, const McpCallContext& context);
    // The tools/call result. Throws McpRpcError for an unknown tool or bad arguments; a failure
    // of the tool itself is a result with isError.
    static nlohmann::json call(const McpCallContext& context, const nlohmann::json& params);

    // The execution mode a call runs under: the token's, capped at allowlist for a client on the
    // local network.
    static protocol::AiExecMode effectiveMode(const McpCallContext& context);
    // Whether the token may use the server: all servers, its group, or its id (the token's
    // 32-bit ids compared with the 64-bit id as numbers).
    static bool inScope(const protocol::McpTokenInfo& token, const protocol::Server& server);
};

} // namespace tarnwick::core
