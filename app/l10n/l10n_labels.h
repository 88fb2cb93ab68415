// Small labels shared by several screens.
#pragma once

#include "l10n/worded_text.h"

#include <QString>

namespace tarnwick::L10nLabels {

// "<1 ms" below one millisecond, else the whole number of milliseconds and " ms" (both languages).
[[nodiscard]] QString latency(double milliseconds);

// Said where a save was refused because the open profile's files cannot be written; in both
// languages for a notice that is kept.
[[nodiscard]] QString profileUnwritable();
[[nodiscard]] WordedText profileUnwritableWords();

} // namespace tarnwick::L10nLabels
