// Backend objects the app holds handles to. An address names one object and its type; the
// count is the number of references the app side holds (its own plus those handed to calls).
#pragma once

#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarnwick::core {

class HandleRegistry {
public:
    static HandleRegistry& instance();

    // Registers a new object with one reference (the app's) and returns its address.
    uint64_t add(protocol::HandleType type, std::shared_ptr<void> object);
    // False for an unknown address or a type that does not match.
    bool increment(protocol::HandleType type, uint64_t address);
    bool decrement(protocol::HandleType type, uint64_t address);
    // The object behind a handle argument; consumes the reference the call was handed.
    // Throws CoreError for an unknown address or a wrong type.
    std::shared_ptr<void> take(protocol::HandleType type, uint64_t address);

    [[nodiscard]] size_t size() const;

private:
    struct Entry {
        protocol::HandleType type;
        std::shared_ptr<void> object;
        int64_t count;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Entry> m_entries;
    uint64_t m_next = 0x100000;
};

}  // namespace tarnwick::core
