// Small labels shared by several screens.
#pragma once

#include "l10n/worded_text.h"

#include "failure_kind.h"

#include <QString>

namespace tarnwick::L10nLabels {

// "<1 ms" below one millisecond, else the whole number of milliseconds and " ms" (both languages).
[[nodiscard]] QString latency(double milliseconds);

// Said where a save was refused because the open profile's files cannot be written; in both
// languages for a notice that is kept.
[[nodiscard]] QString profileUnwritable();
[[nodiscard]] WordedText profileUnwritableWords();
// Said where a save was refused because the disk it went to is full.
[[nodiscard]] QString diskFull();
[[nodiscard]] WordedText diskFullWords();
// What is said for a refused write of `kind` (profileUnwritable or diskFull).
[[nodiscard]] WordedText refusedWriteWords(protocol::FailureKind kind);
// Whether `text` tells of a refused write, of either kind, in either language.
[[nodiscard]] bool tellsOfRefusedWrite(const QString& text);

} // namespace tarnwick::L10nLabels
