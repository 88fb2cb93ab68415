// What the activity log's rows say, apart from any widget: durations, day headings, the
// status icon and tags of an entry, its output link and where its redaction marks are. Pure
// functions of their arguments and the language and palette in force.
#pragma once

#include "command_end.h"
#include "protocol_types.h"
#include "theme/app_icons.h"
#include "widgets/app_tone.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick {

// "9.4 s", "12 s", "2 min 5 s" (Chinese "9.4 秒", "2 分 5 秒").
[[nodiscard]] QString activityDuration(int64_t ms);

// "Today", "Yesterday", else the date as 2026-03-07; `day` and `today` are local dates.
[[nodiscard]] QString activityDayText(QDate day, QDate today);

// The local 24-hour time of a moment in milliseconds since the epoch, "09:05:03".
[[nodiscard]] QString activityTimeText(int64_t epochMs);

// The local calendar day of a moment in milliseconds since the epoch.
[[nodiscard]] QDate activityDay(int64_t epochMs);

// The lines of an output: its line feeds plus one.
[[nodiscard]] int activityOutputLines(const QString& output);

// A redaction mark: "[redacted" up to the next "]" with no "]" or line feed between.
struct TextSpan {
    int start = 0;
    int length = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};
[[nodiscard]] std::vector<TextSpan> redactionMarks(const QString& text);

// The entry's source: its token's name, or "AI assistant" for the assistant's entries.
[[nodiscard]] QString activitySource(const protocol::ActivityItem& item);

// The status icon: a lit dot (running) or a glyph, in a tone.
struct ActivityIcon {
    bool runningDot = false;
    AppIcon icon {};
    // The glyph's colour role; a connect entry's glyph is muted (neutral here).
    AppTone tone = AppTone::neutral;
    friend bool operator==(const ActivityIcon&, const ActivityIcon&) = default;
};
[[nodiscard]] ActivityIcon activityIcon(const protocol::ActivityItem& item);

struct ActivityTag {
    QString label;
    AppTone tone = AppTone::neutral;
    friend bool operator==(const ActivityTag&, const ActivityTag&) = default;
};
// "Running", "Transferring", "Cancelled", "Tarnwick quit before it finished"; none for done
// and failed, and none for a refused entry (the backend ends it as cancelled; its decision tag
// and "Not run" say what happened).
[[nodiscard]] std::optional<ActivityTag> activityStatusTag(const protocol::ActivityItem& item);
[[nodiscard]] ActivityTag activityDecisionTag(protocol::AiAuditDecision decision);

// How a finished command ended when its end was kept as a kind (a stop, a time-out, a lost
// connection), rather than as a failure's own text.
[[nodiscard]] std::optional<protocol::CommandEnd> activityEnd(const protocol::ActivityItem& item);

// The meta line's failure text: a kept end's detail in the language in force (none for a plain
// cancel or time-out, which its tag says whole), else the failure's own text.
[[nodiscard]] std::optional<QString> activityErrorText(const protocol::ActivityItem& item);

// The output link's text, and whether it is a link at all (one that flips the output box).
struct OutputToggle {
    QString text;
    bool link = false;
};
[[nodiscard]] std::optional<OutputToggle> activityOutputToggle(
    const protocol::ActivityItem& item, bool expanded);

// The duration item of the meta line: the recorded duration, or for a running entry the time
// since its start, "… so far".
[[nodiscard]] std::optional<QString> activityDurationText(
    const protocol::ActivityItem& item, int64_t nowMs);

[[nodiscard]] inline bool activityRejected(const protocol::ActivityItem& item)
{
    return item.decision == protocol::AiAuditDecision::rejected;
}

} // namespace tarnwick
