// The state of a terminal or remote-desktop session. It never travels to the backend.
#pragma once

#include <QString>

namespace tarnwick {

enum class SessionStatus { connecting, connected, reconnecting, ended, failed };

// The localised word of a status.
[[nodiscard]] QString sessionStatusLabel(SessionStatus status);

} // namespace tarnwick
