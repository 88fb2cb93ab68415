// The interface language the user chooses; `system` follows the operating system's locale.
#pragma once

#include <QString>
#include <QStringView>

namespace tarnwick {

enum class AppLanguage { system, zh, en };

// "system", "zh" or "en": the stored form of a language choice.
[[nodiscard]] QString appLanguageName(AppLanguage language);
// The language whose name is `name`; anything else is `system`.
[[nodiscard]] AppLanguage appLanguageFromName(QStringView name);

} // namespace tarnwick
