// The service's log: one line per request (time, client address, method, path, status) and
// one per notable event. Never headers, bodies, query strings, codes or tokens; every line also
// passes the shared log scrubber.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::service {

// Sends the log to `path` (appended), or to standard error when empty.
void openServiceLog(const std::string& path);
void logLine(std::string_view line);

} // namespace tarnwick::service
