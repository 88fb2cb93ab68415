/*
 * Keeps the open sessions in a list, looked up by server id, and passes on their changed signals
 * as its own. open asks of before it creates a session, while close, sync and dispose let sessions
 * go through drop. The session class here is plain state whose set methods store values and emit
 * changed.
 */
#include "rdp/remote_desktops.h"

#include <algorithm>

namespace tarnwick {

RdpSession::RdpSession(protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
{
}

void RdpSession::setStatus(SessionStatus status)
{
    m_status = status;
    emit changed();
}

void RdpSession::setLatency(std::optional<int> milliseconds)
{
    m_latency = milliseconds;
    emit changed();
}

void RdpSession::setPicture(bool hasDesktop, int width, int height)
{
    m_hasDesktop = hasDesktop;
    m_width = width;
    m_height = height;
    emit changed();
}

RemoteDesktops::RemoteDesktops(QObject* parent)
    : QObject(parent)
{
}

RdpSession* RemoteDesktops::open(const protocol::Server& server, TerminalSession::HostKeyPrompt)
{
    if (RdpSession* open = of(server.id))
        return open;
    auto* session = new RdpSession(server, this);
    connect(session, &RdpSession::changed, this, &RemoteDesktops::changed);
    m_sessions.push_back(session);
    emit changed();
    return session;
}

void RemoteDesktops::drop(RdpSession* session)
{
    // Disconnected first, so that nothing the session still emits reaches this object. Deletion is
    // deferred because the call may come from one of the session's own signals.
    session->disconnect(this);
    session->dispose();
    session->deleteLater();
}

void RemoteDesktops::close(RdpSession* session)
{
    // The pointer is only compared until it is found, so null or an already closed session is
    // ignored.
    const auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end())
        return;
    m_sessions.erase(it);
    drop(session);
    emit changed();
}

RdpSession* RemoteDesktops::of(int64_t serverId) const
{
    for (RdpSession* session : m_sessions) {
        if (session->server().id == serverId)
            return session;
    }
    return nullptr;
}

void RemoteDesktops::sync(const std::vector<protocol::Server>& servers)
{
    bool dropped = false;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const auto found = std::find_if(servers.begin(), servers.end(),
            [&](const protocol::Server& s) { return s.id == (*it)->server().id; });
        if (found == servers.end() || !found->rdp) {
            drop(*it);
            it = m_sessions.erase(it);
            dropped = true;
        } else {
            (*it)->setServer(*found);
            ++it;
        }
    }
    // One signal however many sessions were dropped; renewing a server alone emits none.
    if (dropped)
        emit changed();
}

void RemoteDesktops::dispose()
{
    for (RdpSession* session : m_sessions)
        drop(session);
    m_sessions.clear();
    // Cuts off the receivers of this object's own signals, so they get no changed for the emptied
    // list.
    disconnect();
}

} // namespace tarnwick
