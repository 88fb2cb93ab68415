// What the window shows for an open profile until the shell frame (rail, pages, status bar)
// takes its place: the program's name, which profile is open, and the vault's notice when the
// keychain let it down. Follows the state and the language.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick {

class AppState;
class ProfileController;

class ShellPlaceholder final : public QWidget {
    Q_OBJECT

public:
    ShellPlaceholder(AppState& state, const ProfileController& profiles, QWidget* parent = nullptr);

    // The line naming the open profile, in the language in force.
    [[nodiscard]] QString profileLine() const;
    // Shows a "Settings…" button that runs `open`.
    void setOpenSettings(std::function<void()> open);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QPointer<AppState> m_state;
    const ProfileController& m_profiles; // Not owned; outlives every view.
    QWidget* m_content = nullptr;
    std::function<void()> m_openSettings;
};

} // namespace tarnwick
