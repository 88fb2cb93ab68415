// The dialog that puts one approval request of the MCP service before the user: a command (which
// may be edited before it runs), an upload, a download or the use of a remote desktop, with a
// countdown to the request's deadline. Whatever closes it without an answer rejects the request
// if it is still pending.
#pragma once

#include "mcp/mcp_controller.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

class AppDialog;

// "1:05", "0:09", "12:00": whole minutes, then seconds padded to two digits; never below zero.
[[nodiscard]] QString mcpCountdown(qint64 msLeft);

// The request's tool name, or "An AI tool" when it has none.
[[nodiscard]] QString mcpToolName(const QString& client);

// Builds and opens the dialog over `context`'s window; it is deleted after it closed.
AppDialog* openMcpApprovalDialog(QWidget* context, McpController* controller, McpApproval approval);

// Shows the dialog and completes once it closed; rejects the request then if it is still
// pending.
QCoro::Task<void> showMcpApproval(
    QPointer<QWidget> context, QPointer<McpController> controller, McpApproval approval);

} // namespace tarnwick
