// The pane that shows one terminal tab: the emulator's view over an SSH or a local session's
// screen, in the font, cursor and colours the settings give. The shell reuses one pane per
// page and points it at the session shown. The terminal menu's entries that are not the
// view's own go to the shell through `onMenuAction`.
#pragma once

#include "terminal/terminal_menu.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick {

class LocalTerminalSession;
class TerminalScreen;
class TerminalSession;
class ThemeController;

class TerminalPane final : public QWidget {
    Q_OBJECT
public:
    explicit TerminalPane(ThemeController& themes, QWidget* parent = nullptr);

    void showSession(TerminalSession* session);
    void showLocal(LocalTerminalSession* session);
    [[nodiscard]] TerminalScreen* screen() const { return m_screen; }
    [[nodiscard]] TerminalSession* session() const { return m_session; }

    std::function<void(TerminalMenuAction)> onMenuAction;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySettings();

    ThemeController& m_themes; // Not owned.
    TerminalScreen* m_screen; // Owned (child).
    QPointer<TerminalSession> m_session;
    QPointer<LocalTerminalSession> m_local;
};

} // namespace tarnwick
