// The sections of the settings window, one per category; the page makes the one it shows.
#pragma once

#include "settings/settings_category.h"
#include "settings/settings_section.h"

namespace tarnwick {

class SettingsPage;
class SettingsState;
class ThemeController;

[[nodiscard]] SettingsSection* makeGeneralSection(SettingsState* state, ThemeController& themes);
[[nodiscard]] SettingsSection* makeAppearanceSection(ThemeController& themes, SettingsPage& page);
[[nodiscard]] SettingsSection* makeTerminalSection(ThemeController& themes);
[[nodiscard]] SettingsSection* makeShortcutsSection();
[[nodiscard]] SettingsSection* makeAboutSection(SettingsState* state);
// The sync, AI and MCP categories until their services exist (the AI one while no profile
// state is given).
[[nodiscard]] SettingsSection* makePlaceholderSection(SettingsCategory category);

// The text the about section's Version card copies.
[[nodiscard]] QString aboutCopyText(const QString& version, const QString& system);

// A column of cards 12 apart, the way every section lays them out.
void addCards(SettingsSection* section, const QList<QWidget*>& cards);

} // namespace tarnwick
