// The open remote desktops of a profile, one per server in opening order; owns every session
// in it and relays their notifications. GUI thread only.
#pragma once

#include "rdp/rdp_session.h"

#include <QObject>

#include <vector>

namespace tarnwick {

class RemoteDesktops : public QObject {
    Q_OBJECT

public:
    explicit RemoteDesktops(QObject* parent = nullptr);

    // The open session of the server, else a new one (not started: the view starts it once it
    // knows its size).
    RdpSession* open(const protocol::Server& server, RdpSession::HostKeyPrompt hostKeyPrompt);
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
