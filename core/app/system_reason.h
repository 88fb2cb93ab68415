// The system's reason for a failure in both languages, as the backend words it (the table is
// shared with the app: system_reason_words.h).
#pragma once

#include "app/core_language.h"

namespace tarnwick::core {

// The reason for `error`, an errno value.
[[nodiscard]] CoreText systemReason(int error);

} // namespace tarnwick::core
