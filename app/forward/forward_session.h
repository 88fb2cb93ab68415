// The port-forward rules and running forwards of one server, as the application state and the
// shell read them. Rules and forwards come with the forwarding pane; until then a session loads
// no rules and runs nothing. GUI thread only.
#pragma once

#include "backend/core_backend.h"
#include "terminal/terminal_session.h"

#include <QObject>

#include <set>

namespace tarnwick {

class ForwardSession : public QObject {
    Q_OBJECT

public:
    ForwardSession(TerminalSession::HostKeyPrompt hostKeyPrompt, AuthPromptHandler onPrompt,
        protocol::Server server, QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] int running() const { return static_cast<int>(m_running.size()); }
    [[nodiscard]] int autoStarts() const { return m_autoStarts; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // Reads the rules the first time.
    virtual QCoro::Task<void> load();
    // Loads, then starts the rules marked to start with the first terminal.
    virtual QCoro::Task<void> startAuto();
    // Stops every forward and closes the connection.
    virtual void dispose();

    // For the forwarding work and for tests.
    void setRunning(std::set<QString> ruleIds);

signals:
    void changed();

private:
    protocol::Server m_server;
    std::set<QString> m_running;
    int m_autoStarts = 0;
    bool m_loaded = false;
    bool m_disposed = false;
};

} // namespace tarnwick
