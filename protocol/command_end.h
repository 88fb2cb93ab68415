// How a command the assistant proposed came to an end when it did not end by itself: the turn
// ended while the command waited or ran (aborted), the user stopped the command while it ran
// and it ended on the server (cancelled), or the user stopped it and its end on the server
// could not be confirmed, so it may still be running there (cancelledUnconfirmed). The
// transcript keeps such an end as its kind, under the kind's own name in place of a failure
// text, and the app words it in the language in force each time it shows it. Transcripts stored
// before kept the word itself, in the language of that moment; either word reads as its kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::protocol {

enum class CommandEnd { aborted, cancelled, cancelledUnconfirmed };

// The error text the transcript keeps for `end`.
inline std::string keptCommandEnd(CommandEnd end)
{
    switch (end) {
    case CommandEnd::aborted:
        return "Aborted";
    case CommandEnd::cancelled:
        return "Cancelled";
    case CommandEnd::cancelledUnconfirmed:
        break;
    }
    return "Cancelled, may still be running";
}

// The kind a kept error text stands for; nothing for a failure's own text.
inline std::optional<CommandEnd> commandEndOf(std::string_view error)
{
    if (error == "Aborted" || error == "已中止")
        return CommandEnd::aborted;
    if (error == "Cancelled" || error == "已取消")
        return CommandEnd::cancelled;
    if (error == "Cancelled, may still be running")
        return CommandEnd::cancelledUnconfirmed;
    return std::nullopt;
}

} // namespace tarnwick::protocol
