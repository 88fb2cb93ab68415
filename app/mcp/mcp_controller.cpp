#include "mcp_controller.h"

namespace tarnwick {

McpController::McpController(QObject* parent)
    : QObject(parent)
{
}

QCoro::Task<void> McpController::load()
{
    co_return;
}

QCoro::Task<void> McpController::pauseAll()
{
    co_return;
}

void McpController::forgetServer(int64_t)
{
}

void McpController::dispose()
{
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
