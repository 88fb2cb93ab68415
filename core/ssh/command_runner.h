// Runs one command on its own exec channel of a connection and collects its output.
#pragma once

#include "protocol_types.h"
#include "ssh/group_end.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::core {

class SshConnection;

class CommandRunner {
public:
    // What asked a run to stop: its caller (`stopWanted`), the disconnect of its connection, or
    // the backend's end.
    enum class StopCause { caller, closing, backendEnd };

    // A run that can be stopped, and how it ended.
    struct Run {
        protocol::CommandOutput output; // timedOut: ended at the time limit.
        // Ended because it was asked to stop, by `stoppedBy`.
        bool stopped = false;
        StopCause stoppedBy = StopCause::caller;
        // Stopped or timed out, and the server did not confirm the command's end (the
        // connection went, or the command outlived its signals): it may still be running there.
        bool mayStillRun = false;
    };

    // Waits until the command ends or the time limit passes. At the limit the command is ended
    // on the server, as a stopped one is (below), and timedOut is true. Throws CoreError when the
    // channel is refused ("Failed to open channel"), the connection is lost, or closed (by its
    // disconnect, which ends the command first). Not on the connection's I/O thread.
    static protocol::CommandOutput run(const std::shared_ptr<SshConnection>& connection,
        const std::string& command, std::chrono::milliseconds timeLimit);

    // The same, also ending the command once `stopWanted` (asked every few tens of
    // milliseconds while it runs) answers true, its connection's disconnect begins or the
    // backend is ending (when the plain run above throws CoreError); then `stopped` is set and
    // nothing throws.
    // Ending a command sends TERM to its process group on the server and KILL after a grace,
    // and waits for the server to close its channel: its processes, and those they started,
    // have ended then. The output and exit status callers see are the command's own.
    static Run run(const std::shared_ptr<SshConnection>& connection, const std::string& command,
        std::chrono::milliseconds timeLimit, const std::function<bool()>& stopWanted);

    // How long ending a command on the server may take at most: the grace after TERM, then
    // after KILL, for its channel to close.
    static constexpr std::chrono::milliseconds kStopGrace = kGroupEndGrace;

    // Text the app can take: invalid UTF-8 sequences become U+FFFD.
    static std::string validUtf8(std::string_view bytes);
};

} // namespace tarnwick::core
