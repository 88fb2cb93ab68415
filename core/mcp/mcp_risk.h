// The service's judgement of a command that asks for approval: "risky" marks what can destroy a
// system or its data at once, so the approval shows a warning. A hint for the user, not a rule:
// nothing is refused for it.
#pragma once

#include <string>

namespace tarnwick::core {

class McpRisk {
public:
    // True for a recursive rm of a broad target (/, /*, ~, ., .., a top-level folder, a
    // wildcard), mkfs, dd writing to /dev/…, shutdown, reboot, halt, poweroff, init 0/6,
    // systemctl poweroff/reboot/halt, and a download (curl, wget) piped into a shell.
    [[nodiscard]] static bool risky(const std::string& command);
};

} // namespace tarnwick::core
