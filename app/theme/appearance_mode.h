// Which brightness the window uses: follow the system, always light, always dark.
#pragma once

#include <QString>

namespace tarnwick {

enum class AppearanceMode { system, light, dark };

// "system", "light" or "dark": the stored form.
[[nodiscard]] QString appearanceModeName(AppearanceMode mode);
// The mode of that name; anything else is system.
[[nodiscard]] AppearanceMode appearanceModeFromName(const QString& name);
// "System" / "跟随系统", "Light" / "浅色", "Dark" / "深色" in the language in force.
[[nodiscard]] QString appearanceModeLabel(AppearanceMode mode);
// "AppearanceMode.system".
[[nodiscard]] QString toDebugString(AppearanceMode mode);

} // namespace tarnwick
