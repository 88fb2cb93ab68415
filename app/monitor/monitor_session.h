// The host monitor of one server, as the application state reads it. The sampling comes with
// the monitor pane; until then the session has no samples. GUI thread only.
#pragma once

#include "terminal/terminal_session.h"

#include <QObject>

namespace tarnwick {

class MonitorSession : public QObject {
    Q_OBJECT

public:
    MonitorSession(TerminalSession::HostKeyPrompt hostKeyPrompt,
        std::function<void()> alertsChanged, std::shared_ptr<ConnectionPool> pool,
        protocol::Server server, QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    virtual void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    protocol::Server m_server;
    std::function<void()> m_alertsChanged;
    bool m_disposed = false;
};

// A plain-text report of the session's samples for the assistant; none before the first.
[[nodiscard]] std::optional<QString> summarizeMonitoring(const MonitorSession& session);

} // namespace tarnwick
