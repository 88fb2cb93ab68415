// The number texts of the host monitor, its charts and the assistant's summary. The same in both
// languages except the uptime's units.
#pragma once

#include <QString>

#include <cstdint>

namespace tarnwick {

// "9.9%" below 10, "11%" from 10 on (halves away from zero).
[[nodiscard]] QString formatPercent(double value);
// formatBytes of the rounded value, then "/s".
[[nodiscard]] QString formatRate(double bytesPerSecond);
// "3 d 5 h", "1 h 0 min", "0 min"; seconds are never shown.
[[nodiscard]] QString formatUptime(int64_t seconds);
// Two decimals with trailing zeros and a bare point dropped: 1.5, 2, 0.25.
[[nodiscard]] QString formatAxisNumber(double value);
[[nodiscard]] QString formatAxisPercent(double value);
// formatRate with trailing zeros before the unit dropped: "2 MB/s", "1.5 KB/s".
[[nodiscard]] QString formatAxisRate(double bytesPerSecond);
// Exactly two decimals, as loads are written.
[[nodiscard]] QString formatLoad(double value);

} // namespace tarnwick
