// Remote paths (slash-separated, in the server's form; never local path rules), and the byte
// count, duration and time texts shown across the application.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tarnwick {

// "1.50 KB": powers of 1024, up to TB.
[[nodiscard]] QString formatBytes(int64_t bytes);
// "59 s", "2 min", "1 h 1 min", in the current language.
[[nodiscard]] QString formatDuration(std::chrono::duration<double> duration);
// "2024-03-03 09:05" in local time; "—" for a time below 1.
[[nodiscard]] QString formatModified(int64_t unixSeconds);

[[nodiscard]] std::string joinRemote(const std::string& folder, const std::string& name);
[[nodiscard]] std::string parentOf(const std::string& path);
[[nodiscard]] std::string baseName(const std::string& path);
// `name`, or "stem (n).ext" with the first n that is not taken.
[[nodiscard]] std::string unusedName(const std::string& name, const std::set<std::string>& taken);
// Why `name` cannot name an entry, or nothing. Callers trim first.
[[nodiscard]] std::optional<QString> validateFileName(const QString& name);

} // namespace tarnwick
