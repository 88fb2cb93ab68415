// The state of a terminal or remote-desktop session. It never travels to the backend.
#pragma once

namespace tarnwick {

enum class SessionStatus { connecting, connected, reconnecting, ended, failed };

} // namespace tarnwick
