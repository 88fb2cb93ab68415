// Settings kept in memory, for tests of features that read and write settings.
#pragma once

#include "backend/core_settings_store.h"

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
};

} // namespace tarnwick::test
