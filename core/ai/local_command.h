// Runs one command on this computer for the assistant: `/bin/sh -c` in the given folder with
// exactly the given environment, its output collected up to a limit, stopped (its whole
// process group) at the time limit or when cancelled. Blocking; worker threads only.
#pragma once

#include "net/http_client.h"
#include "protocol_types.h"

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::core {

class LocalCommand {
public:
    // flag (truncated) is set when either stream passed `maxBytes`; what came after is dropped.
    // Throws CoreError when the command cannot be started.
    static protocol::CommandOutput run(const std::string& command, const std::string& folder,
        const std::vector<protocol::LocalShellEnv>& environment,
        std::chrono::milliseconds timeLimit, const net::CancelFlag* cancel,
        size_t maxBytes = 1u << 20);
};

} // namespace tarnwick::core
