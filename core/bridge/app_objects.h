// App objects registered with the backend (core_app_object_register): the app's callback
// adapters, kept by address with the port their invocations go to.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tarnwick::core {

class AppObjects {
public:
    static AppObjects& instance();

    uint64_t add(void* object, int64_t port);
    [[nodiscard]] void* lookup(uint64_t address) const;
    [[nodiscard]] std::optional<int64_t> port(uint64_t address) const;
    void release(uint64_t address);
    [[nodiscard]] size_t size() const;

private:
    struct Entry {
        void* object;
        int64_t port;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Entry> m_entries;
    uint64_t m_next = 0x10000;
};

}  // namespace tarnwick::core
