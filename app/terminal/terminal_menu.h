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
    clear,
    splitRight,
    splitDown,
    closePane,
};

// Key texts of the pane commands; the pane view handles these keys itself.
inline constexpr const char* kSplitRightKeys = "Ctrl+Shift+D";
inline constexpr const char* kSplitDownKeys = "Ctrl+Shift+E";
inline constexpr const char* kClosePaneKeys = "Ctrl+Shift+X";

// Opens the menu at `globalPosition`; completes with the chosen action, or none when the menu
// was dismissed. "Add to AI chat" and "Quick command" appear only `forServer`. With `panes` (the
// number of panes of the tab) the menu ends with splitting and, when split, closing the pane.
[[nodiscard]] QCoro::Task<std::optional<TerminalMenuAction>> showTerminalMenu(QWidget* context,
    bool hasSelection, QPoint globalPosition, bool forServer = true,
    std::optional<int> panes = std::nullopt);

} // namespace tarnwick
