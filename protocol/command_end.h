// How a command came to an end when it did not end by itself, kept as a kind and worded in the
// language in force each time it is shown (the assistant's card, the activity log):
// - aborted: its turn ended while the command waited or ran;
// - cancelled: it was stopped while it ran, and its end on the server was confirmed;
// - cancelledUnconfirmed: it was stopped, and its end on the server could not be confirmed, so
//   it may still be running there;
// - timedOut: it reached its time limit and was ended on the server;
// - timedOutUnconfirmed: it reached its time limit, and its end on the server could not be
//   confirmed;
// - connectionLost: the connection went while it ran;
// - programEnding: the program was ending, and the command was ended on the server first.
// A transcript or an activity entry keeps such an end under the kind's own name in place of a
// failure text. Older ones kept the word itself, in the language of that moment; those words
// read as their kind too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::protocol {

enum class CommandEnd {
    aborted,
    cancelled,
    cancelledUnconfirmed,
    timedOut,
    timedOutUnconfirmed,
    connectionLost,
    programEnding,
};

// The error text kept for `end`.
inline std::string keptCommandEnd(CommandEnd end)
{
    switch (end) {
    case CommandEnd::aborted:
        return "Aborted";
    case CommandEnd::cancelled:
        return "Cancelled";
    case CommandEnd::cancelledUnconfirmed:
        return "Cancelled, may still be running";
    case CommandEnd::timedOut:
        return "Timed out";
    case CommandEnd::timedOutUnconfirmed:
        return "Timed out, may still be running";
    case CommandEnd::connectionLost:
        return "Connection lost";
    case CommandEnd::programEnding:
        break;
    }
    return "Program ending";
}

// Whether the command may still be running on the server after such an end.
inline bool mayStillRun(CommandEnd end)
{
    return end == CommandEnd::cancelledUnconfirmed || end == CommandEnd::timedOutUnconfirmed;
}

// The kind a kept error text stands for; nothing for a failure's own text.
inline std::optional<CommandEnd> commandEndOf(std::string_view error)
{
    struct Known {
        std::string_view text;
        CommandEnd end;
    };
    // The kinds' own names, then the words older versions kept in either language.
    static constexpr Known kKnown[] = {
        {"Aborted", CommandEnd::aborted},
        {"Cancelled", CommandEnd::cancelled},
        {"Cancelled, may still be running", CommandEnd::cancelledUnconfirmed},
        {"Timed out", CommandEnd::timedOut},
        {"Timed out, may still be running", CommandEnd::timedOutUnconfirmed},
        {"Connection lost", CommandEnd::connectionLost},
        {"Program ending", CommandEnd::programEnding},
        {"已中止", CommandEnd::aborted},
        {"已取消", CommandEnd::cancelled},
        {"Cancelled and no longer waited for. It may still be running on the server.",
            CommandEnd::cancelledUnconfirmed},
        {"已取消,已停止等待。它可能仍在服务器上继续执行。", CommandEnd::cancelledUnconfirmed},
        {"The call was cancelled.", CommandEnd::cancelled},
        {"The call was cancelled. The command could not be stopped and may still be running on "
         "the server.",
            CommandEnd::cancelledUnconfirmed},
        {"The connection was lost while the command ran", CommandEnd::connectionLost},
        {"命令运行时连接中断", CommandEnd::connectionLost},
        {"The program is ending, so the command was stopped", CommandEnd::programEnding},
        {"程序正在退出,命令已停止", CommandEnd::programEnding},
    };
    for (const Known& known : kKnown)
        if (known.text == error)
            return known.end;
    return std::nullopt;
}

} // namespace tarnwick::protocol
