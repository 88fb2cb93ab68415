// Settings that fail on demand, and a store whose ids are fixed, for the script tests.
#pragma once

#include "bindings/errors.h"
#include "backend/settings_write_queue.h"
#include "snippets/snippet_store.h"
#include "support/memory_settings_store.h"

#include <memory>

namespace tarnwick::test {

// Settings in memory whose writes and deletions throw the backend's error while `failWrites`.
class FailingSettings final : public CoreSettingsStore {
public:
    QCoro::Task<std::optional<QString>> get(QString key) override { return memory.get(key); }
    QCoro::Task<Entries> list(QString prefix) override { return memory.list(prefix); }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        if (failWrites)
            throw bindings::BackendError("database is locked");
        co_await memory.set(key, value);
    }

    MemorySettingsStore memory;
    bool failWrites = false;
};

// Ids "<micros>-<n>-<random>" from a clock that stands still unless moved.
inline void fixIds(SnippetStore& store, int64_t micros = 1700000000000000, uint32_t random = 0xab)
{
    store.clock = [micros] { return micros; };
    store.random = [random] { return random; };
}

} // namespace tarnwick::test
