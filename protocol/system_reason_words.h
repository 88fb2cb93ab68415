// The system's reason for a failure (an errno value) in both languages, for the backend and the
// app alike: the common ones (a connection refused, a host or network out of reach, a time limit
// passed, no permission, no such file, no room left) and the others file work meets are worded
// in each; any other reason keeps the system's own text in both.
#pragma once

#include "failure_words.h"

namespace tarnwick::protocol {

// The reason for `error`, an errno value.
[[nodiscard]] FailureWords systemReasonWords(int error);

} // namespace tarnwick::protocol
