// Feeds arbitrary bytes to the MCP service's reader of a JSON-RPC request body, as a client whose
// token was accepted may send them, and reads the members the service reads after it. The
// reader's look at a body too large to build (whether it is an upload) is fed the same bytes.
#include "mcp/mcp_rpc_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

using tarnwick::core::McpRpcReader;
using tarnwick::core::McpRpcRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    // An upload's look reads the whole body, so what it takes the full reader takes too.
    if (McpRpcReader::isUpload(body) && nlohmann::json::parse(body, nullptr, false).is_discarded())
        __builtin_trap();
    const auto read = McpRpcReader::read(body);
    const auto* request = std::get_if<McpRpcRequest>(&read);
    if (!request)
        return 0;
    if (!request->params.is_object())
        __builtin_trap();
    (void)McpRpcReader::text(request->params, "name");
    (void)McpRpcReader::text(request->params, "protocolVersion");
    if (request->params.contains("clientInfo"))
        (void)McpRpcReader::text(request->params["clientInfo"], "name");
    (void)request->id.dump();
    return 0;
}
