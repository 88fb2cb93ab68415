#include "snippets/scripts_controller.h"

#include "shell/app_shell.h"
#include "snippets/scripts_panel.h"
#include "snippets/snippet_dialogs.h"
#include "state/app_state.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"

#include <QPointer>

namespace tarnwick {

ScriptsController::ScriptsController(AppShell& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
}

QWidget* ScriptsController::makePanel(QWidget* parent)
{
    QPointer<AppShell> shell(&m_shell);
    ScriptsPanel::Inputs inputs;
    inputs.currentTerminal = [shell]() -> TerminalSession* {
        return shell ? shell->currentSession(shell->state().selected()) : nullptr;
    };
    inputs.terminalShown
        = [shell] { return shell && shell->viewedTerminal(shell->state().selected()) != nullptr; };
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
