// What the in-use mark's popup says about the AI tool working on a server: who it is, for how
// long it has been connected, how many of its commands ran or were refused since it connected,
// and its latest command. Pure functions of the server's latest activity entries and the
// service's tokens.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

// The entries of MCP tokens (the assistant's are left out) started at or after the connection
// was opened; all entries of tokens when the connection time is unknown. Order kept.
[[nodiscard]] std::vector<protocol::ActivityItem> mcpEntriesSinceConnect(
    const std::vector<protocol::ActivityItem>& newestFirst, std::optional<int64_t> connectedAtMs);

// "Connected for …": whole minutes under an hour, whole hours from an hour, "under a minute"
// without a connection time or under one minute.
[[nodiscard]] QString mcpConnectedFor(std::optional<int64_t> connectedAtMs, int64_t nowMs);

struct McpInUseFigures {
    // The token of the newest kept entry that names one, when the service still has it.
    std::optional<protocol::McpTokenInfo> token;
    QString who;
    int run = 0;
    int refused = 0;
    std::optional<QString> latestCommand;
};

// `clientOf` gives the tool's own name for a token (empty or none when unknown).
[[nodiscard]] McpInUseFigures mcpInUseFigures(const std::vector<protocol::ActivityItem>& kept,
    const std::vector<protocol::McpTokenInfo>& tokens,
    const std::function<std::optional<QString>(int64_t tokenId)>& clientOf);

} // namespace tarnwick
