// The application state's side of the sessions: selection, recent servers, the session
// registry and deleting a server with everything open against it.
#include "state/app_state.h"

#include "backend/connection_pool.h"
#include "state/session_registry.h"

#include "app_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace tarnwick {

using protocol::Server;

namespace {
constexpr std::size_t kRecentCount = 6;
}

bool AppState::isConnected(int64_t serverId) const
{
    const SessionRegistry* sessions = sessionsIfMade();
    return sessions && sessions->isConnected(serverId);
}

void AppState::selectShown(int64_t serverId)
{
    m_selectedId = serverId;
    ++m_selectionCounter;
}

std::optional<int> AppState::probeLatency(int64_t serverId) const
{
    const auto it = m_probes.find(serverId);
    if (it == m_probes.end() || !it->second.latencyMs)
        return std::nullopt;
    return static_cast<int>(*it->second.latencyMs);
}

void AppState::select(int64_t serverId)
{
    m_selectedId = serverId;
    ++m_selectionCounter;
    notify();
}

void AppState::clearSelection()
{
    ++m_selectionCounter;
    m_selectedId.reset();
    notify();
}

std::optional<Server> AppState::selected() const
{
    if (!m_selectedId)
        return std::nullopt;
    const Server* found = server(*m_selectedId);
    if (!found || found->rdp)
        return std::nullopt;
    return *found;
}

std::vector<Server> AppState::recentServers() const
{
    std::vector<Server> recent;
    for (int64_t id : m_recentIds) {
        if (const Server* found = server(id))
            recent.push_back(*found);
    }
    return recent;
}

void AppState::markRecent(int64_t serverId)
{
    std::vector<int64_t> ids {serverId};
    for (int64_t id : m_recentIds) {
        if (id != serverId && ids.size() < kRecentCount)
            ids.push_back(id);
    }
    m_recentIds = ids;
    QJsonArray stored;
    for (int64_t id : ids)
        stored.append(static_cast<qint64>(id));
    const QString text = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    // A failed write changes nothing here: the list in memory stays right for this run (a write
    // the profile refused is told in the window all the same).
    [](std::shared_ptr<CoreSettingsStore> settings, QString value) -> QCoro::Task<void> {
        try {
            co_await settings->set(kRecentKey, value);
        } catch (...) {
        }
    }(m_settings, text);
}

void AppState::closeServer(int64_t serverId)
{
    releaseServer(serverId);
    forgetProbe(serverId);
    if (m_selectedId == serverId)
        m_selectedId.reset();
}

QCoro::Task<void> AppState::deleteServer(int64_t serverId)
{
    QPointer self(this);
    closeServer(serverId);
    co_await bindings::api::servers::deleteServer(serverId);
    if (!self)
        co_return;
    // Closed already: the reload does not close it again.
    std::erase_if(m_servers, [serverId](const Server& s) { return s.id == serverId; });
    co_await load();
}

QCoro::Task<void> AppState::deleteServers(std::vector<int64_t> serverIds)
{
    QPointer self(this);
    for (int64_t id : serverIds) {
        if (!self)
            co_return;
        co_await deleteServer(id);
    }
}

} // namespace tarnwick
