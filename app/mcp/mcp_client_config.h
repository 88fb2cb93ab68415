// The configuration an outside AI tool needs to reach the local MCP service with one token: the
// snippet for each supported tool, and the dialog that shows it with copy buttons.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <utility>
#include <vector>

class QWidget;

namespace tarnwick {

class AppDialog;

enum class McpTool { claudeCode, chatgpt, cursor, workbuddy, other };

[[nodiscard]] QString mcpToolLabel(McpTool tool);
// The tool's instruction, in the language in force.
[[nodiscard]] QString mcpToolHow(McpTool tool);
// The snippet for `tool`; the URL and the secret inserted unchanged, as JSON strings in the JSON
// forms. No form ends with a line feed.
[[nodiscard]] QString mcpConfigFor(McpTool tool, const QString& url, const QString& secret);
// Host and port of a URL ("192.168.1.20:7465").
[[nodiscard]] QString urlAuthority(const QString& url);

struct McpConfigInputs {
    protocol::McpTokenInfo token;
    QString secret;
    QString localUrl;
    // (display name, URL) of each local-network link the token may be used on.
    std::vector<std::pair<QString, QString>> lanChoices;
    bool justCreated = false;
};

// Builds and opens the dialog; deleted after it closes.
AppDialog* openMcpConfigDialog(QWidget* context, McpConfigInputs inputs);

} // namespace tarnwick
