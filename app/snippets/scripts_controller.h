// What the shell does with saved scripts: the scripts list of the side column, which runs a
// script in the terminal on screen, and a terminal's "Save as script". Held by the shell and
// deleted with it on a profile switch; the list's callbacks guard the shell. GUI thread only.
#pragma once

#include <QObject>

class QWidget;

namespace tarnwick {

class ShellFrame;
class AppState;
class TerminalPane;

class ScriptsController final : public QObject {
    Q_OBJECT

public:
    // `shell` holds this controller; `state` outlives it.
    ScriptsController(ShellFrame& shell, AppState& state);

    [[nodiscard]] QWidget* makePanel(QWidget* parent);
    // The new-script dialog with the pane's selection as its command; nothing without one.
    void saveSelection(TerminalPane* pane);

private:
    ShellFrame& m_shell; // Not owned; holds this controller.
    AppState& m_state; // Not owned.
};

} // namespace tarnwick
