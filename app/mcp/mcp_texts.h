// Texts the shell shows for the MCP service: the background notice of an approval and the
// label of the tab strip's MCP button.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

using McpApprovalKind = protocol::McpApprovalKind;

// The body of the system notification posted when an approval waits while the window is in the
// background; `client` is the asking client's name ("An AI tool" when it has none).
[[nodiscard]] QString mcpApprovalNotice(
    McpApprovalKind kind, const QString& client, const QString& server);

struct McpTransferProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// "transfer N%" while transfers run; else the first active client's name; else none.
[[nodiscard]] std::optional<QString> mcpClientLabel(
    const std::vector<McpTransferProgress>& transfers, const std::vector<QString>& activeClients);

} // namespace tarnwick
