// The settings page in a window of its own, until the shell places it among its pages. The
// host's "Settings…" menu entry and Ctrl+, call `openSettings`.
#pragma once

#include "settings/settings_category.h"

#include <QWidget>

namespace tarnwick {

class SettingsPage;
class SettingsState;
class ThemeController;

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    // `state` may be null while no profile is open; `themes` must outlive the window.
    SettingsWindow(SettingsState* state, ThemeController& themes, QWidget* parent = nullptr);

    // Shows the window on `category` and brings it to the front.
    void openSettings(SettingsCategory category = SettingsCategory::general);
    [[nodiscard]] SettingsPage* page() const { return m_page; }

private:
    SettingsPage* m_page; // Child.
};

} // namespace tarnwick
