/*
 * Counts the bytes each port still has to handle and wakes a paused producer once enough have
 * gone. A process-wide map of weak pointers leads from a port number to its counter, so a report
 * from the app finds the counter without owning it. Each counter has its own mutex, which is let
 * go before the room callback runs.
 */
#include "port_backlog.h"

#include <unordered_map>

namespace tarnwick::core {

namespace {

std::mutex g_registryMutex;
std::unordered_map<int64_t, std::weak_ptr<PortBacklog>>& registry()
{
    static auto* ports = new std::unordered_map<int64_t, std::weak_ptr<PortBacklog>>;
    return *ports;
}

} // namespace

std::shared_ptr<PortBacklog> PortBacklog::track(int64_t port)
{
    auto backlog = std::make_shared<PortBacklog>(port);
    std::lock_guard lock(g_registryMutex);
    registry()[port] = backlog;
    return backlog;
}

void PortBacklog::consumed(int64_t port, int64_t bytes)
{
    if (bytes <= 0)
        return;
    // Declared outside the locked block: if this becomes the last reference, the destructor takes
    // g_registryMutex itself and would deadlock under it.
    std::shared_ptr<PortBacklog> backlog;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = registry().find(port);
        if (it != registry().end())
            backlog = it->second.lock();
    }
    if (backlog)
        backlog->take(bytes);
}

PortBacklog::~PortBacklog()
{
    std::lock_guard lock(g_registryMutex);
    auto it = registry().find(m_port);
    // A later track() for the same port may have put a live counter here, which has to stay.
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
}

void PortBacklog::posted(int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (!m_released)
        m_pending += bytes;
}

void PortBacklog::unposted(int64_t bytes)
{
    take(bytes);
}

bool PortBacklog::pauseIfFull()
{
    std::lock_guard lock(m_mutex);
    if (m_released || m_pending <= m_pauseAbove)
        return false;
    m_paused = true;
    return true;
}

void PortBacklog::setPauseAbove(int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_pauseAbove = bytes;
}

void PortBacklog::setOnRoom(std::function<void()> onRoom)
{
    std::lock_guard lock(m_mutex);
    m_onRoom = std::move(onRoom);
}

void PortBacklog::release()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_pending = 0;
        if (m_paused)
            wake = m_onRoom;
        m_paused = false;
    }
    if (wake)
        wake();
}

int64_t PortBacklog::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void PortBacklog::take(int64_t bytes)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_released)
            return;
        m_pending -= bytes;
        // With the default limit, a producer paused above 1048576 bytes is woken at 524288 or
        // below. The gap keeps it from stopping and starting at every message.
        if (m_paused && m_pending <= m_pauseAbove / 2) {
            m_paused = false;
            wake = m_onRoom;
        }
    }
    if (wake)
        wake();
}

} // namespace tarnwick::core
