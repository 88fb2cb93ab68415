// Sending a saved command to open SSH terminals as if it were typed. Targets are checked at the
// moment of sending: a terminal that was closed, or is no longer connected, since it was chosen
// (a confirmation may have been awaited in between) gets nothing.
#pragma once

#include <QPointer>
#include <QString>

#include <vector>

namespace tarnwick {

class SessionRegistry;
class TerminalSession;

// The text a command becomes when typed: trimmed, every CR LF and then every LF made a CR, and
// one CR appended. An empty command gives the empty text.
[[nodiscard]] QString typedCommand(const QString& command);

// Whether `session` is still one of the registry's open terminals and connected.
[[nodiscard]] bool canReceiveScript(
    const SessionRegistry& sessions, const TerminalSession* session);

// Types `command` into each target that can still receive it, in order. Answers how many did.
int sendScript(SessionRegistry& sessions, const QString& command,
    const std::vector<QPointer<TerminalSession>>& targets);

} // namespace tarnwick
