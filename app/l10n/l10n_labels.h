// Small labels shared by several screens.
#pragma once

#include "state/session_status.h"

#include <QString>

namespace tarnwick::L10nLabels {

// The word for a session's status in the language in force.
[[nodiscard]] QString sessionStatus(SessionStatus status);

// "<1 ms" below one millisecond, else the whole number of milliseconds and " ms" (both languages).
[[nodiscard]] QString latency(double milliseconds);

} // namespace tarnwick::L10nLabels
