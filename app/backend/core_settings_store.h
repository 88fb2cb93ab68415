// The profile's settings: text values under dotted keys, kept by the backend. Features read
// and write their settings through this object; tests substitute MemorySettingsStore.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

class CoreSettingsStore {
public:
    using Entries = std::vector<std::pair<QString, QString>>;

    virtual ~CoreSettingsStore() = default;

    // The value under `key`, or nothing when it is at its default.
    virtual QCoro::Task<std::optional<QString>> get(QString key);
    // Writes a value; nothing removes it (back to the default).
    virtual QCoro::Task<void> set(QString key, std::optional<QString> value);
    // Every entry whose key starts with `prefix` (full keys), in the backend's order; a repeated
    // key keeps its last value.
    virtual QCoro::Task<Entries> list(QString prefix);
};

} // namespace tarnwick
