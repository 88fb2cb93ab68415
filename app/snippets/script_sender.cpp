/*
 * Turns a saved command into the characters a keyboard would send and writes them to a list of
 * terminals. sendScript converts the text once, then puts each target through canReceiveScript
 * right before its write, so a stale target is skipped without stopping the others.
 */
#include "snippets/script_sender.h"

#include "state/session_registry.h"
#include "terminal/terminal_session.h"

#include <algorithm>

namespace tarnwick {

QString typedCommand(const QString& command)
{
    QString text = command.trimmed();
    if (text.isEmpty())
        return {};
    // CR LF has to go first. In the other order "a\r\nb" would become "a\r\rb", with an extra
    // Enter between the lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    text.append(QLatin1Char('\r'));
    return text;
}

bool canReceiveScript(const SessionRegistry& sessions, const TerminalSession* session)
{
    if (!session || session->disposed() || session->status() != SessionStatus::connected)
        return false;
    const auto& open = sessions.sessionOrder();
    return std::find(open.begin(), open.end(), session) != open.end();
}

int sendScript(SessionRegistry& sessions, const QString& command,
    const std::vector<QPointer<TerminalSession>>& targets)
{
    const QString text = typedCommand(command);
    if (text.isEmpty() || sessions.disposed())
        return 0;
    int sent = 0;
    for (const QPointer<TerminalSession>& target : targets) {
        if (!canReceiveScript(sessions, target.data()))
            continue;
        target->sendInput(text);
        ++sent;
    }
    return sent;
}

} // namespace tarnwick
