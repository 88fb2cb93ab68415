/*
 * Keeps a terminal's selection and applies it to the model, to read the selected text or clear the
 * screen.
 */
#include "terminal/terminal_controller.h"

#include "terminal/terminal_model.h"

namespace tarnwick {

void TerminalController::setSelection(std::optional<TerminalSelection> selection)
{
    // Setting an equal selection emits nothing.
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit changed();
}

std::optional<QString> selectedTextOf(
    const TerminalModel& terminal, const TerminalController& controller)
{
    const auto& selection = controller.selection();
    if (!selection)
        return std::nullopt;
    const TerminalPoint start = selection->start();
    const TerminalPoint end = selection->end();
    const QString text = terminal.textBetween(start.line, start.column, end.line, end.column);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

void clearTerminalScreen(TerminalModel& terminal, TerminalController& controller)
{
    controller.clearSelection();
    if (terminal.isAlternate()) {
        terminal.clearScrollback();
        return;
    }
    // Counted from the oldest scroll-back row: with 100 of them and the cursor on row 5, line is
    // 105. If 104 wraps into it, the loop stops at 104 and 104 lines go.
    int line = terminal.scrollbackRows() + terminal.cursorRow();
    while (line > 0 && terminal.lineWraps(line - 1))
        --line;
    terminal.removeLeadingLines(line);
}

} // namespace tarnwick
