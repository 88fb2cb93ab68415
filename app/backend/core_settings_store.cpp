/*
 * Translates settings between QString and the UTF-8 std::string of the backend calls, keeping a
 * missing value as an empty optional in both directions. Nothing is cached, so each call goes to
 * the backend.
 */
#include "core_settings_store.h"

#include "app_api.h"

#include <algorithm>

namespace tarnwick {

QCoro::Task<std::optional<QString>> CoreSettingsStore::get(QString key)
{
    const auto value = co_await bindings::api::settings::getSetting(key.toStdString());
    if (!value)
        co_return std::nullopt;
    co_return QString::fromStdString(*value);
}

QCoro::Task<void> CoreSettingsStore::set(QString key, std::optional<QString> value)
{
    std::optional<std::string> text;
    if (value)
        text = value->toStdString();
    co_await bindings::api::settings::setSetting(key.toStdString(), std::move(text));
}

QCoro::Task<CoreSettingsStore::Entries> CoreSettingsStore::list(QString prefix)
{
    const auto entries = co_await bindings::api::settings::listSettings(prefix.toStdString());
    Entries out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        const QString key = QString::fromStdString(e.key);
        const QString value = QString::fromStdString(e.value);
        auto it
            = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == key; });
        // A repeated key overwrites the value but keeps its first position: a=1, b=2, a=3 gives
        // a=3, b=2. The search is linear over the entries kept so far.
        if (it != out.end())
            it->second = value;
        else
            out.emplace_back(key, value);
    }
    co_return out;
}

} // namespace tarnwick
