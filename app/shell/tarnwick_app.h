// The application view of one open profile: the shell, with the
// window's brightness and language kept in step with the host.
#pragma once

#include "settings/settings_window.h"

#include <QPointer>
#include <QWidget>

namespace tarnwick {

class AppState;
class AppStateSettings;
class MethodChannel;
class ProfileController;
class WindowAppearanceSync;

class TarnwickApp final : public QWidget {
    Q_OBJECT

public:
    TarnwickApp(AppState& state, const ProfileController& profiles, MethodChannel& window,
        QWidget* parent = nullptr);

    [[nodiscard]] AppState& state() const { return m_state; }

    // Shows the settings on `category` (Ctrl+, and the host's "openSettings" come here).
    void openSettings(SettingsCategory category = SettingsCategory::general);
    // The settings window once opened, else null.
    [[nodiscard]] SettingsWindow* settingsWindow() const { return m_settings; }

private:
    AppState& m_state; // Not owned; outlives this view (disposed after it is gone).
    const ProfileController& m_profiles; // Not owned.
    WindowAppearanceSync* m_windowSync; // Owned (child).
    AppStateSettings* m_settingsState = nullptr; // Owned (child); made with the window.
    QPointer<SettingsWindow> m_settings; // Owned (child window); made on first use.
};

} // namespace tarnwick
