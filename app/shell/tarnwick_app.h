// The application view of one open profile: the shell, with the
// window's brightness and language kept in step with the host.
#pragma once

#include <QWidget>

namespace tarnwick {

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

private:
    AppState& m_state; // Not owned; outlives this view (disposed after it is gone).
    WindowAppearanceSync* m_windowSync; // Owned (child).
};

} // namespace tarnwick
