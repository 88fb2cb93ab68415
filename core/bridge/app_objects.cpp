/*
 * Maps generated addresses to app objects and their handler ports under one mutex; an address from
 * add() resolves until release() drops its entry, which leaves the object itself alone.
 */
#include "app_objects.h"

namespace tarnwick::core {

AppObjects& AppObjects::instance()
{
    static auto* objects = new AppObjects;
    return *objects;
}

uint64_t AppObjects::add(void* object, int64_t port)
{
    std::lock_guard lock(m_mutex);
    const uint64_t address = m_next;
    // Released addresses are not handed out again (0x10000, 0x10010, ...), so a stale one finds
    // nothing instead of a newer object.
    m_next += 16;
    m_entries.emplace(address, Entry{object, port});
    return address;
}

void* AppObjects::lookup(uint64_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(address);
    return it == m_entries.end() ? nullptr : it->second.object;
}

std::optional<int64_t> AppObjects::port(uint64_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(address);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second.port;
}

void AppObjects::release(uint64_t address)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(address);
}

size_t AppObjects::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace tarnwick::core
