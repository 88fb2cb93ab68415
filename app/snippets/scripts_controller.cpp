/*
 * Connects the script list and the terminals to the shell. makePanel hands the panel two callbacks
 * that ask the shell about the selected entry at the time of the call, so the panel needs no
 * terminal of its own. saveSelection goes the other way, from a pane's selected text to the
 * new-script dialog.
 */
#include "snippets/scripts_controller.h"

#include "state/shell_frame.h"
#include "snippets/scripts_panel.h"
#include "snippets/snippet_dialogs.h"
#include "state/app_state.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"

#include <QPointer>

namespace tarnwick {

ScriptsController::ScriptsController(ShellFrame& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
}

QWidget* ScriptsController::makePanel(QWidget* parent)
{
    // The callbacks capture guarded pointers instead of this controller, so they answer null or
    // false once the shell or the state is gone.
    FramePointer shell(m_shell);
    QPointer<AppState> state(&m_state);
    ScriptsPanel::Inputs inputs;
    inputs.currentTerminal = [shell, state]() -> TerminalSession* {
        return shell && state ? shell->currentSession(state->selected()) : nullptr;
    };
    inputs.terminalShown = [shell, state] {
        return shell && state && shell->viewedTerminal(state->selected()) != nullptr;
    };
    return new ScriptsPanel(m_state, std::move(inputs), parent);
}

void ScriptsController::saveSelection(TerminalPane* pane)
{
    TerminalScreen* screen = pane->screen();
    if (!screen->terminal() || !screen->controller())
        return;
    const auto selection = selectedTextOf(*screen->terminal(), *screen->controller());
    if (!selection)
        return;
    NewSnippetOptions options;
    options.command = selection->trimmed();
    showNewSnippetDialog(pane, &m_state.snippets(), options);
}

} // namespace tarnwick
