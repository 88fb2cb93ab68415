// The containers of one server, as the application state holds them. The Docker work comes
// with the containers pane. GUI thread only.
#pragma once

#include "terminal/terminal_session.h"

#include <QObject>

namespace tarnwick {

class DockerSession : public QObject {
    Q_OBJECT

public:
    using LoginUser = std::function<QString(const protocol::Server&)>;

    DockerSession(TerminalSession::HostKeyPrompt hostKeyPrompt, LoginUser loginUser,
        std::shared_ptr<ConnectionPool> pool, protocol::Server server, QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    virtual void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    protocol::Server m_server;
    bool m_disposed = false;
};

} // namespace tarnwick
