// Ending a command of an exec channel on the server together with what it started: the command
// is sent behind a report of the process group it runs in, and ending it signals that group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

class SshChannel;
class SshConnection;

// The command is sent behind a line that reports the process group it runs in, on stdout
// before anything the command itself writes: OpenSSH starts an exec session's shell as the
// leader of a session of its own, so its pid (the parent of the reporting sh) is the group's
// id. The report is framed by a text unique to the run and taken out of the output as it
// comes. The line reads alike in the usual login shells (sh, dash, bash, zsh), runs before the
// command on a line of its own (so a command that does not parse still reports), reads none of
// the command's input and leaves its exit status alone.
class GroupReport {
public:
    GroupReport();

    // What to send as the channel's command.
    [[nodiscard]] std::string wrapped(const std::string& command) const;

    // Takes the channel's stdout as it arrives: what is the command's own goes on to `out`, the
    // report is held back until it is whole and then left out.
    void take(std::string_view data, std::string& out);
    // No more output comes: what was held back goes on to `out`.
    void finish(std::string& out);

    // The group's id once the report has come.
    [[nodiscard]] std::optional<long> group() const { return m_group; }

private:
    std::string m_nonce;
    std::string m_start; // The report's text before the id.
    std::string m_held; // Output that may be the start of the report.
    std::optional<long> m_group;
    bool m_past = false; // The report came, or cannot come any more.
};

// What ending a command needs to know of its channel, guarded by `mutex`; `changed` is
// notified when the report has come or the channel has closed.
struct ChannelEnd {
    std::mutex mutex;
    std::condition_variable changed;
    GroupReport report;
    std::optional<uint32_t> exitStatus;
    bool ended = false;
    bool lost = false; // Ended with the connection rather than by the server's close.

    // Stdout of the command arrived: it goes on to `out` without the report. Called with
    // `mutex` held.
    void stdoutData(std::string_view data, std::string& out);
    // The channel closed, with the command's exit status when the server sent one. Called on
    // the connection's I/O thread with `mutex` held.
    void closed(std::optional<uint32_t> status, const std::weak_ptr<SshConnection>& connection);
};

// How long ending a command on the server may take at most: the grace after TERM, then after
// KILL, for its channel to close.
constexpr std::chrono::milliseconds kGroupEndGrace {5000};

// Ends a command that has not ended, with what it started: TERM to its process group on the
// server, KILL after a grace. Each goes once: as a kill of the group run on a second channel
// when the command has reported its group, else (and where that kill cannot run) as the
// channel's signal request, which OpenSSH takes for sessions run under privilege separation
// (so not for root) and sends to the session's shell alone. True once the server has closed
// the command's channel with the connection up: the command has ended there. Otherwise the
// channel is closed here and the command may go on running. Called with `lock` held on
// `end.mutex`; not on the connection's I/O thread.
bool endGroupOnServer(const std::shared_ptr<SshConnection>& connection,
    const std::shared_ptr<SshChannel>& channel, ChannelEnd& end,
    std::unique_lock<std::mutex>& lock);

} // namespace tarnwick::core
