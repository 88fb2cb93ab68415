// The sections of the settings window, in the order of its navigation column.
#pragma once

#include "theme/app_icons.h"

#include <QString>

#include <array>
#include <optional>

namespace tarnwick {

enum class SettingsCategory { general, sync, appearance, terminal, ai, mcp, shortcuts, about };

inline constexpr std::array<SettingsCategory, 8> kSettingsCategories {SettingsCategory::general,
    SettingsCategory::sync, SettingsCategory::appearance, SettingsCategory::terminal,
    SettingsCategory::ai, SettingsCategory::mcp, SettingsCategory::shortcuts,
    SettingsCategory::about};

// The label in the language in force.
[[nodiscard]] QString settingsCategoryLabel(SettingsCategory category);
// The value's own name ("appearance"): the navigation item's key is "settings.nav." + name.
[[nodiscard]] QString settingsCategoryName(SettingsCategory category);
// The category of that name, or nothing.
[[nodiscard]] std::optional<SettingsCategory> settingsCategoryFromName(const QString& name);
[[nodiscard]] AppIcon settingsCategoryIcon(SettingsCategory category);

} // namespace tarnwick
