// Settings kept in memory, for tests of features that read and write settings.
#pragma once

#include "backend/core_settings_store.h"
#include "bindings/errors.h"

#include <map>

namespace tarnwick::test {

class MemorySettingsStore final : public CoreSettingsStore {
public:
    QCoro::Task<std::optional<QString>> get(QString key) override
    {
        auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        if (failWrites)
            throw bindings::BackendError(*failWrites);
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        co_return;
    }
    QCoro::Task<Entries> list(QString prefix) override
    {
        Entries out;
        for (const auto& [k, v] : values)
            if (k.startsWith(prefix))
                out.emplace_back(k, v);
        co_return out;
    }

    std::map<QString, QString> values;
    // When set, every write fails with this text, as on a profile that cannot be written.
    std::optional<std::string> failWrites;
};

} // namespace tarnwick::test
