// The application view of one open profile: the shell, with the window's brightness and
// language kept in step with the host.
#pragma once

#include "settings/settings_category.h"

#include <QWidget>

namespace tarnwick {

class AppShell;
class AppState;
class MethodChannel;
class ProfileController;
class WindowAppearanceSync;

class TarnwickApp final : public QWidget {
    Q_OBJECT

public:
    TarnwickApp(AppState& state, const ProfileController& profiles, MethodChannel& window,
        QWidget* parent = nullptr);

    [[nodiscard]] AppState& state() const { return m_state; }
    [[nodiscard]] AppShell* shell() const { return m_shell; }
    // Shows the settings page on `category` (dropped while a dialog covers the shell).
    void openSettings(SettingsCategory category = SettingsCategory::general);

private:
    AppState& m_state; // Not owned; outlives this view (disposed after it is gone).
    WindowAppearanceSync* m_windowSync; // Owned (child).
    AppShell* m_shell; // Owned (child).
};

} // namespace tarnwick
