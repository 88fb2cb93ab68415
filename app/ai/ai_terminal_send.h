// Model text on its way into a terminal. Nothing the assistant wrote may run without the user's
// Enter: control characters are removed, a CR counts as a line break, a block with a line break
// goes only into a program that has bracketed paste on, and no line end is ever added.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class TerminalModel;

// The code as it may be pasted: line ends made "\n" (CR, CRLF), every other C0 and C1 control,
// DEL and ESC removed, trailing white space dropped.
[[nodiscard]] QString terminalSafeCode(const QString& code);
// Whether an answer's code block is offered for the terminal: a shell language or none, and a
// terminal to send to. A block the terminal cannot take now (several lines while its program
// has bracketed paste off) keeps the offer: sending it says why it does not go.
[[nodiscard]] bool canSendToTerminal(const TerminalModel* terminal, const QString& language);
// Why a block cannot go into the terminal now.
enum class TerminalSendRefusal {
    none,
    noTerminal, // the panel has no terminal (any more)
    notConnected, // the terminal's session is not connected
    lineBreaks, // several lines, and the program does not take a bracketed paste now
    nothingLeft, // nothing is left once control characters are removed
};
// What stands in the way of sending `code` into `terminal`, as far as the terminal tells.
[[nodiscard]] TerminalSendRefusal terminalSendRefusal(
    const TerminalModel* terminal, const QString& code);
// The refusal as the user reads it; empty for none.
[[nodiscard]] QString terminalSendRefusalText(TerminalSendRefusal refusal);
// Pastes the safe form of `code` at the prompt, wrapped as a bracketed paste when the program
// asked for it; refuses (false) a block with a line break when it did not.
bool sendToTerminal(TerminalModel* terminal, const QString& code);
// The last 60 rows of the terminal's buffer in use, trailing empty rows not counted, as lines
// joined with "\n": rows that wrapped into one another make one line, trailing blanks removed.
// Rows at the top of the window that continue a line begun above it are left out. None when
// nothing is left.
[[nodiscard]] std::optional<QString> recentTerminalOutput(const TerminalModel& terminal);

} // namespace tarnwick
