// The small texts and numbers of the agent screens that need no agent record: how long ago a
// time was, the short date-time of charts and history, the rule fields' numbers, the rate
// scale of the charts and the detail grid's layout.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// "—" without a time; else the whole seconds (under a minute, clamped to 0…59), minutes, hours
// or days elapsed from `time` to `now`, with " s ago" / " min ago" / " h ago" / " d ago".
[[nodiscard]] QString beaconAgo(
    const std::optional<QDateTime>& time, const QDateTime& now = QDateTime::currentDateTime());

// The same from milliseconds since the epoch. Reading a local time's instant asks the system's
// time-zone rules each time, so a long list reads `now` once and passes it here.
[[nodiscard]] QString beaconAgoMs(std::optional<qint64> timeMs, qint64 nowMs);

// Whole minutes from `time` to `now`, truncated toward zero.
[[nodiscard]] qint64 beaconMinutesSince(const QDateTime& time, const QDateTime& now);

// The local month, day, hour and minute as "MM-DD HH:MM".
[[nodiscard]] QString beaconDateTime(const QDateTime& time);

// A stored rule number as its field shows it: two decimals, trailing zeros and a bare point
// removed (80.00 → "80", 1.50 → "1.5").
[[nodiscard]] QString beaconRuleNumberText(double value);

// What a threshold field holds as a number: blanks around it removed, then a finite decimal
// number and nothing else ("85 " → 85; "85%" and "" → none).
[[nodiscard]] std::optional<double> beaconReadThreshold(const QString& text);
// The same for a minutes field: a whole number ("5" → 5; "5.5", "" → none).
[[nodiscard]] std::optional<int> beaconReadMinutes(const QString& text);

// The top of a rate chart: never below 1024 B/s, stepping 1, 2, 5 × a power of 1024.
[[nodiscard]] double beaconRateScale(double maximum);

// How the detail's cards are laid out at a content width (the list's width less 20 a side).
struct BeaconDetailLayout {
    bool wide = false; // two cards to a line
    int diskColumns = 1; // the disks card's columns
};
[[nodiscard]] BeaconDetailLayout beaconDetailLayout(int contentWidth, int chartCards);

} // namespace tarnwick
