// Runs one command on its own exec channel of a connection and collects its output.
#pragma once

#include "protocol_types.h"

#include <chrono>
#include <memory>
#include <string>

namespace tarnwick::core {

class SshConnection;

class CommandRunner {
public:
    // Waits until the command ends or the time limit passes (then timedOut is true and the
    // channel is closed; the command may go on running on the server). Throws CoreError when
    // the channel is refused ("Failed to open channel") or the connection is lost. Not on the
    // connection's I/O thread.
    static protocol::CommandOutput run(const std::shared_ptr<SshConnection>& connection,
                                       const std::string& command,
                                       std::chrono::milliseconds timeLimit);

    // Text the app can take: invalid UTF-8 sequences become U+FFFD.
    static std::string validUtf8(std::string_view bytes);
};

}  // namespace tarnwick::core
