// The MCP service's reader of one JSON-RPC request from a request body: what the body asks, or
// why it is refused (the HTTP status and the JSON-RPC error to answer with).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <variant>

namespace tarnwick::core {

struct McpRpcRequest {
    nlohmann::json id; // Null for a notification.
    bool notification = false;
    std::string method;
    nlohmann::json params; // Always an object.
};

struct McpRpcRefusal {
    int status = 400;
    nlohmann::json id; // The request's id when it could be read, else null.
    int code = -32600;
    std::string message;
};

class McpRpcReader {
public:
    // Every body but an upload's.
    static constexpr size_t kMaxBody = 1 << 20;

    // The request in `body`, or the refusal: not JSON, a batch, not a request, params that are
    // not an object, or more than 1 MiB for anything but a tools/call of upload_file. A body
    // over 1 MiB is looked at without being built first, so its size alone decides the cost.
    [[nodiscard]] static std::variant<McpRpcRequest, McpRpcRefusal> read(const std::string& body);

    // Whether `body` is one tools/call of upload_file, found without building it: its method,
    // its params' name, and few values in all (an upload's size is in its content string).
    [[nodiscard]] static bool isUpload(const std::string& body);

    // The string member `key` of `object`, or "" when it is absent or not a string.
    [[nodiscard]] static std::string text(const nlohmann::json& object, const char* key);
};

} // namespace tarnwick::core
