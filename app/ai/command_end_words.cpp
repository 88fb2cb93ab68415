/*
 * Maps a command's end to words and a tone. Each switch lists the same seven kinds and has no
 * default, so a compiler that warns about unhandled enumerators points to the places where a new
 * kind needs words. Kinds that break out take the return after the switch. commandEndSentence()
 * has text of its own only for the two unconfirmed ends and otherwise borrows the detail or the
 * tag.
 */
#include "ai/command_end_words.h"

#include "l10n/localization.h"

namespace tarnwick {

using protocol::CommandEnd;

QString commandEndTag(CommandEnd end)
{
    switch (end) {
    case CommandEnd::aborted:
        return tx(u"Aborted", u"已中止");
    case CommandEnd::cancelled:
    // The tag does not tell the unconfirmed end from the confirmed one; only the detail does.
    case CommandEnd::cancelledUnconfirmed:
        return tx(u"Cancelled", u"已取消");
    case CommandEnd::timedOut:
    case CommandEnd::timedOutUnconfirmed:
        return tx(u"Timed out", u"超时");
    case CommandEnd::connectionLost:
        return tx(u"Connection lost", u"连接中断");
    case CommandEnd::programEnding:
        break;
    }
    return tx(u"Stopped", u"已停止");
}

std::optional<QString> commandEndDetail(CommandEnd end)
{
    switch (end) {
    case CommandEnd::aborted:
    case CommandEnd::cancelled:
    case CommandEnd::timedOut:
        return std::nullopt;
    case CommandEnd::cancelledUnconfirmed:
    case CommandEnd::timedOutUnconfirmed:
        return tx(u"No longer waited for. It may still be running on the server.",
            u"已停止等待。它可能仍在服务器上继续执行。");
    case CommandEnd::connectionLost:
        return tx(u"The connection was lost while the command ran", u"命令运行时连接中断");
    case CommandEnd::programEnding:
        break;
    }
    return tx(u"Tarnwick was quitting, so the command was ended on the server.",
        u"Tarnwick 退出前已在服务器上结束这条命令。");
}

AppTone commandEndTone(CommandEnd end)
{
    // Asked first, so an end that may have left the command running is never shown as a plain
    // failure.
    if (protocol::mayStillRun(end))
        return AppTone::warning;
    return end == CommandEnd::programEnding ? AppTone::neutral : AppTone::danger;
}

QString commandEndSentence(CommandEnd end)
{
    switch (end) {
    case CommandEnd::cancelledUnconfirmed:
        return tx(u"Cancelled and no longer waited for. It may still be running on the server.",
            u"已取消,已停止等待。它可能仍在服务器上继续执行。");
    case CommandEnd::timedOutUnconfirmed:
        return tx(u"Timed out and no longer waited for. It may still be running on the server.",
            u"已超时,已停止等待。它可能仍在服务器上继续执行。");
    case CommandEnd::connectionLost:
    case CommandEnd::programEnding:
        // Both kinds must keep a detail in commandEndDetail(), since dereferencing an empty
        // optional is undefined.
        return *commandEndDetail(end);
    case CommandEnd::aborted:
    case CommandEnd::cancelled:
    case CommandEnd::timedOut:
        break;
    }
    return commandEndTag(end);
}

} // namespace tarnwick
