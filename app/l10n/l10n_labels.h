// Small labels shared by several screens.
#pragma once

#include <QString>

namespace tarnwick::L10nLabels {

// "<1 ms" below one millisecond, else the whole number of milliseconds and " ms" (both languages).
[[nodiscard]] QString latency(double milliseconds);

} // namespace tarnwick::L10nLabels
