#include "monitor/monitor_session.h"

namespace tarnwick {

MonitorSession::MonitorSession(TerminalSession::HostKeyPrompt, std::function<void()> alertsChanged,
    std::shared_ptr<ConnectionPool>, protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_alertsChanged(std::move(alertsChanged))
{
}

std::optional<QString> summarizeMonitoring(const MonitorSession&)
{
    return std::nullopt;
}

} // namespace tarnwick
