// The words for the online service's error codes, in both of the backend's languages.
#pragma once

#include "app/core_language.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

// The user's text for an error code the service answered with. An unknown code reads "The
// online service answered: <code>"; `retryAfter` (seconds) completes "rate_limited".
[[nodiscard]] CoreText serviceErrorText(
    std::string_view code, std::optional<int64_t> retryAfter = std::nullopt);

// A wait of `seconds` (at least 1): in seconds up to a minute, then in minutes, and past an
// hour in hours and minutes, rounded up ("47 minutes" / "47 分钟").
[[nodiscard]] CoreText waitText(int64_t seconds);

} // namespace tarnwick::core
