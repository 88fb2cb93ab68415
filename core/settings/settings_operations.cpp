#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/database.h"
#include "store/profile_store.h"

namespace tarnwick::core {

namespace {

std::optional<std::string> getSetting(const std::string& key)
{
    return ProfileStore::use([&](Database& db) -> std::optional<std::string> {
        auto s = db.prepare("SELECT value FROM settings WHERE key = ?1");
        s.bind(1, key);
        if (!s.step())
            return std::nullopt;
        return s.text(0);
    });
}

void setSetting(const std::string& key, const std::optional<std::string>& value)
{
    ProfileStore::use([&](Database& db) {
        if (!value) {
            db.prepare("DELETE FROM settings WHERE key = ?1").bind(1, key).run();
            return;
        }
        db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, *value)
            .run();
    });
}

std::vector<SettingEntry> listSettings(const std::string& prefix)
{
    return ProfileStore::use([&](Database& db) {
        // An exact prefix test: no character of the prefix acts as a pattern.
        auto s = db.prepare("SELECT key, value FROM settings "
                            "WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
        s.bind(1, prefix);
        std::vector<SettingEntry> out;
        while (s.step())
            out.push_back({s.text(0), s.text(1)});
        return out;
    });
}

// The value under `key` in the profile database at `databasePath`, which need not be the open
// one: read as the file stands, writing nothing (start-up words its failure to open a profile
// in the language that profile chose).
std::optional<std::string> peekSetting(const std::string& databasePath, const std::string& key)
{
    Database db(databasePath, Database::ReadOnly {});
    auto s = db.prepare("SELECT value FROM settings WHERE key = ?1");
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

void registerSettingsOperations(Dispatcher& d)
{
    d.implement<ops::SettingsGetSetting>(&getSetting);
    d.implement<ops::SettingsSetSetting>(&setSetting);
    d.implement<ops::SettingsListSettings>(&listSettings);
    d.implement<ops::SettingsPeekSetting>(&peekSetting);
}

const ModuleRegistration kRegistration(&registerSettingsOperations);

} // namespace

} // namespace tarnwick::core
