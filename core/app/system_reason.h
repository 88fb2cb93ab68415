// The system's reason for a failure in both languages: the common ones (a connection refused, a
// host or network out of reach, a time limit passed, no permission, no such file, no room left)
// and the others file work meets are worded in each; any other reason keeps the system's own
// text in both.
#pragma once

#include "app/core_language.h"

namespace tarnwick::core {

// The reason for `error`, an errno value.
[[nodiscard]] CoreText systemReason(int error);

} // namespace tarnwick::core
