/*
 * Keeps backend objects alive while the app holds them, under made-up addresses with a type and a
 * reference count. Adding starts the count at one, the app raises or lowers it, and taking an
 * object as an argument uses up one reference. One mutex guards the table.
 */
#include "handle_registry.h"

#include "app/core_language.h"
#include "core_error.h"

namespace tarnwick::core {

HandleRegistry& HandleRegistry::instance()
{
    static auto* registry = new HandleRegistry;  // Never destroyed: objects may outlive exit.
    return *registry;
}

uint64_t HandleRegistry::add(protocol::HandleType type, std::shared_ptr<void> object)
{
    std::lock_guard lock(m_mutex);
    const uint64_t address = m_next;
    // The counter only moves forward, so a stale address finds no entry rather than a newer
    // object.
    m_next += 16;
    m_entries.emplace(address, Entry{type, std::move(object), 1});
    return address;
}

bool HandleRegistry::increment(protocol::HandleType type, uint64_t address)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(address);
    if (it == m_entries.end() || it->second.type != type)
        return false;
    ++it->second.count;
    return true;
}

bool HandleRegistry::decrement(protocol::HandleType type, uint64_t address)
{
    // Declared before the guard because locals are destroyed in reverse order.
    std::shared_ptr<void> last;  // Destroyed outside the lock.
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(address);
    if (it == m_entries.end() || it->second.type != type)
        return false;
    if (--it->second.count <= 0) {
        last = std::move(it->second.object);
        m_entries.erase(it);
    }
    return true;
}

std::shared_ptr<void> HandleRegistry::take(protocol::HandleType type, uint64_t address)
{
    std::shared_ptr<void> object;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(address);
        if (it == m_entries.end() || it->second.type != type)
            throw CoreError(CoreLanguage::pick("未知的 ", "Unknown ")
                + std::string(protocol::kHandleTypeNames[static_cast<size_t>(type)])
                + CoreLanguage::pick(" 句柄", " handle"));
        // Copied, since the entry may stay: with a count of 2 it remains at 1, with 1 it goes and
        // the caller's pointer keeps the object alive.
        object = it->second.object;
        if (--it->second.count <= 0)
            m_entries.erase(it);
    }
    return object;
}

size_t HandleRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace tarnwick::core
