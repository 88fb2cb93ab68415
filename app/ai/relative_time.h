// How long ago a time was, in a few words of the language in force: "Just now", "5 min ago",
// "3 h ago", "12 d ago", and from 30 days on the local date (2026-07-01).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tarnwick {

// `seconds` since the epoch; a time after `now` reads "Just now".
[[nodiscard]] QString relativeTime(
    int64_t seconds, const QDateTime& now = QDateTime::currentDateTime());
// The same words for the middle of a sentence: "just now" in lower case ("refused 3 times (last
// just now)"); every other form is as `relativeTime` gives it.
[[nodiscard]] QString relativeTimeInSentence(
    int64_t seconds, const QDateTime& now = QDateTime::currentDateTime());

} // namespace tarnwick
