// Unix permission bits as the files pane reads and shows them.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick {

inline constexpr uint32_t kPermissionBits = 0777;
inline constexpr uint32_t kSpecialBits = 07000; // setuid, setgid, sticky.

// The mode bits of a 10-place text as `ls -l` prints it ("-rwsr-xr-x"), or nothing.
[[nodiscard]] std::optional<uint32_t> parsePermissions(const QString& text);
// Base 8, three digits at least: 420 -> "644".
[[nodiscard]] QString octalText(uint32_t mode);

} // namespace tarnwick
