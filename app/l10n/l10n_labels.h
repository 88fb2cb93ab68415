// Small labels shared by several screens.
#pragma once

#include <QString>

namespace tarnwick::L10nLabels {

// "<1 ms" below one millisecond, else the whole number of milliseconds and " ms" (both languages).
[[nodiscard]] QString latency(double milliseconds);

// Said where a save was refused because the open profile's files cannot be written.
[[nodiscard]] QString profileUnwritable();

} // namespace tarnwick::L10nLabels
