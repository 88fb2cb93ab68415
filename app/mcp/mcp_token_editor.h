// The dialog in which a token of the MCP service is created or edited: its name, the servers it
// may use, how its commands run, when it expires, whether it may be used from the local network
// and whether new host keys are trusted. Nothing reaches the backend before Save.
#pragma once

#include "mcp/mcp_controller.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <set>
#include <variant>
#include <vector>

class QWidget;

namespace tarnwick {

class AppDialog;

enum class McpExpiry { never, days7, days30, days90, keep };

// The editor's entries.
struct McpTokenForm {
    QString name;
    bool all = false;
    std::set<QString> groups;
    std::set<int64_t> servers;
    protocol::AiExecMode mode = protocol::AiExecMode::allowlist;
    QString reviewTask;
    McpExpiry expiry = McpExpiry::never;
    bool lan = false;
    bool trustNewHosts = false;
    // The edited token's expiry (kept by McpExpiry::keep).
    std::optional<int64_t> keptExpiry;

    // The entries an editor opens with: the token's, or a new token's.
    [[nodiscard]] static McpTokenForm of(const std::optional<protocol::McpTokenInfo>& token);
    // Ticks or unticks the local-network box; on caps the mode at the allowlist.
    void toggleLan();
    // The modes offered: only ask and allowlist while the local-network box is ticked.
    [[nodiscard]] std::vector<protocol::AiExecMode> modesOffered() const;
    // The token input to save, or the message that stops the save. `nowMs` is the current time
    // in milliseconds since the epoch.
    [[nodiscard]] std::variant<protocol::McpTokenInput, QString> input(qint64 nowMs) const;
};

// Whole seconds `days` exact 24-hour spans after `nowMs`.
[[nodiscard]] int64_t mcpDaysFromNow(qint64 nowMs, int days);
// "2025-03-07" in local time.
[[nodiscard]] QString mcpDate(int64_t secondsSinceEpoch);

// The servers matching `query` (name or group, ignoring case), grouped: named groups first in
// code-unit order, then the servers without a group; servers in list order.
struct McpServerGroup {
    QString name; // Empty: no group.
    std::vector<protocol::Server> servers;
};
[[nodiscard]] std::vector<McpServerGroup> mcpServerGroups(
    const std::vector<protocol::Server>& servers, const QString& query);

// Builds and opens the editor; `created` receives a creation's result when it closes with 1.
AppDialog* openMcpTokenEditor(QWidget* context, McpController* controller,
    std::vector<protocol::Server> servers, std::optional<protocol::McpTokenInfo> token,
    std::shared_ptr<std::optional<protocol::McpTokenCreated>> created);

// The creation's result, or none (an edit, a cancel).
QCoro::Task<std::optional<protocol::McpTokenCreated>> showMcpTokenEditor(QPointer<QWidget> context,
    QPointer<McpController> controller, std::vector<protocol::Server> servers,
    std::optional<protocol::McpTokenInfo> token);

} // namespace tarnwick
