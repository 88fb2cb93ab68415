// The open remote desktops of a profile, one per server. The desktop itself comes with the
// remote-desktop pane; until then a session holds its server and the state the status bar
// reads. GUI thread only.
#pragma once

#include "state/session_status.h"
#include "terminal/terminal_session.h"

#include <QObject>

#include <vector>

namespace tarnwick {

class RdpSession : public QObject {
    Q_OBJECT

public:
    explicit RdpSession(protocol::Server server, QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    // None until first started.
    [[nodiscard]] std::optional<SessionStatus> status() const { return m_status; }
    [[nodiscard]] std::optional<int> latency() const { return m_latency; }
    [[nodiscard]] bool hasDesktop() const { return m_hasDesktop; }
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    virtual void dispose() { m_disposed = true; }

    // For the desktop work and for tests.
    void setStatus(SessionStatus status);
    void setLatency(std::optional<int> milliseconds);
    void setPicture(bool hasDesktop, int width, int height);

signals:
    void changed();

private:
    protocol::Server m_server;
    std::optional<SessionStatus> m_status;
    std::optional<int> m_latency;
    bool m_hasDesktop = false;
    int m_width = 0;
    int m_height = 0;
    bool m_disposed = false;
};

class RemoteDesktops : public QObject {
    Q_OBJECT

public:
    explicit RemoteDesktops(QObject* parent = nullptr);

    // The open session of the server, else a new one.
    RdpSession* open(const protocol::Server& server, TerminalSession::HostKeyPrompt hostKeyPrompt);
    void close(RdpSession* session);
    [[nodiscard]] RdpSession* of(int64_t serverId) const;
    [[nodiscard]] const std::vector<RdpSession*>& sessions() const { return m_sessions; }
    // Drops the sessions of servers that are gone or no longer desktops; renews the others.
    void sync(const std::vector<protocol::Server>& servers);
    void dispose();

signals:
    void changed();

private:
    void drop(RdpSession* session);

    std::vector<RdpSession*> m_sessions; // Children.
};

} // namespace tarnwick
