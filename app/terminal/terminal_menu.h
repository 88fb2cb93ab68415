// The terminal's context menu: copy and paste, the assistant and quick commands (server
// terminals only), saving the selection as a script, a new terminal, text size and clear.
#pragma once

#include <QCoroTask>
#include <QPoint>

#include <optional>

class QWidget;

namespace tarnwick {

enum class TerminalMenuAction {
    copy,
    paste,
    askAi,
    quickCommand,
    saveSnippet,
    newTerminal,
    fontLarger,
    fontSmaller,
    clear
};

// Opens the menu at `globalPosition`; completes with the chosen action, or none when the menu
// was dismissed. "Add to AI chat" and "Quick command" appear only `forServer`.
[[nodiscard]] QCoro::Task<std::optional<TerminalMenuAction>> showTerminalMenu(
    QWidget* context, bool hasSelection, QPoint globalPosition, bool forServer = true);

} // namespace tarnwick
