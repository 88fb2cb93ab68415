/*
 * Turns activity entries, moments and durations into the words, glyphs and tones shown in the log.
 * The functions about an entry mostly branch on the same facts: whether it is running, whether it
 * was refused, and whether activityEnd reads its error as a kept kind of ending. They test these
 * in a fixed order, and the first match wins, so moving a test changes what a row says. Nothing is
 * kept between calls.
 */
#include "activity/activity_texts.h"

#include "ai/command_end_words.h"
#include "l10n/localization.h"

#include <QDateTime>

#include <cmath>

namespace tarnwick {

using protocol::ActivityItem;
using protocol::ActivityStatus;
using protocol::ActivityType;
using protocol::AiAuditDecision;
using protocol::CommandEnd;

// The error field holds either a kept kind of ending or a failure's own text, and commandEndOf
// tells them apart. A running entry gives none whatever its error holds, so callers can take a
// value to mean that the entry is over.
std::optional<CommandEnd> activityEnd(const ActivityItem& item)
{
    if (!item.error || item.status == ActivityStatus::running)
        return std::nullopt;
    return protocol::commandEndOf(*item.error);
}

namespace {

bool isTimeOut(std::optional<CommandEnd> end)
{
    return end == CommandEnd::timedOut || end == CommandEnd::timedOutUnconfirmed;
}

} // namespace

QString activityDuration(int64_t ms)
{
    // From one minute up, both parts are cut, not rounded: 125900 ms gives 2 minutes and 125 % 60
    // = 5 seconds, "2 min 5 s".
    if (ms >= 60000) {
        const int64_t minutes = ms / 60000;
        const int64_t seconds = (ms / 1000) % 60;
        return QString::number(minutes) + tx(u" min ", u" 分 ") + QString::number(seconds)
            + tx(u" s", u" 秒");
    }
    // Under ten seconds one decimal is kept, so 9400 ms gives "9.4 s"; from ten on whole seconds
    // are enough, so 12300 ms gives "12 s".
    const double x = double(ms) / 1000.0;
    const QString number = x >= 10 ? QString::number(std::llround(x)) : QString::number(x, 'f', 1);
    return number + tx(u" s", u" 秒");
}

QString activityDayText(QDate day, QDate today)
{
    // daysTo counts forward from `day`, so yesterday gives 1. A day after today gives a negative
    // number and falls through to the plain date.
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return tx(u"Today", u"今天");
    if (days == 1)
        return tx(u"Yesterday", u"昨天");
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QString activityTimeText(int64_t epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime().toString(
        QStringLiteral("HH:mm:ss"));
}

QDate activityDay(int64_t epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime().date();
}

int activityOutputLines(const QString& output)
{
    // A final line feed counts as one more line: "a\nb\n" gives 3. Empty text would give 1, which
    // is why activityOutputToggle deals with empty output before it asks.
    return int(output.count(QLatin1Char('\n'))) + 1;
}

std::vector<TextSpan> redactionMarks(const QString& text)
{
    // The closing bracket is left out so that a mark with more words before its "]" is found too.
    static const QString opening = QStringLiteral("[redacted");
    std::vector<TextSpan> marks;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(opening, from);
        if (start < 0)
            break;
        qsizetype i = start + opening.size();
        while (i < text.size() && text[i] != QLatin1Char(']') && text[i] != QLatin1Char('\n'))
            ++i;
        // In "a [redacted] b" the opening starts at 2 and is 9 long, so the scan begins at 11,
        // finds "]" there and records start 2, length 10. The search then goes on at 12, so marks
        // cannot overlap.
        if (i < text.size() && text[i] == QLatin1Char(']')) {
            marks.push_back({int(start), int(i + 1 - start)});
            from = i + 1;
        } else {
            // No closing bracket on this line: not a mark; look again after the opening.
            from = start + 1;
        }
    }
    return marks;
}

QString activitySource(const ActivityItem& item)
{
    return item.source ? QString::fromStdString(*item.source) : tx(u"AI assistant", u"AI 助手");
}

ActivityIcon activityIcon(const ActivityItem& item)
{
    if (item.status == ActivityStatus::running)
        return {true, {}, AppTone::accent};
    // Tested before any outcome, so a connect entry that has ended keeps its neutral glyph even if
    // it failed.
    if (item.type == ActivityType::connect)
        return {false, AppIcon {0xE37F}, AppTone::neutral};
    // Must come before the cancelled test: a refused entry ends as cancelled and would otherwise
    // get the warning glyph.
    if (activityRejected(item))
        return {false, AppIcon {0xE1B2}, AppTone::danger};
    // Comes before the failed test so that a time-out shows as a warning even when the entry's
    // status is failed.
    if (isTimeOut(activityEnd(item)))
        return {false, AppIcon {0xE249}, AppTone::warning};
    if (item.status == ActivityStatus::cancelled || item.status == ActivityStatus::interrupted)
        return {false, AppIcon {0xE193}, AppTone::warning};
    // A command can be done and still have gone wrong: exit code 1 gives the danger glyph, while a
    // missing exit code is not held against it.
    if (item.status == ActivityStatus::failed
        || (item.type == ActivityType::command && item.exitCode && *item.exitCode != 0))
        return {false, AppIcon {0xE077}, AppTone::danger};
    switch (item.type) {
    case ActivityType::upload:
        return {false, AppIcon {0xE19E}, AppTone::success};
    case ActivityType::download:
        return {false, AppIcon {0xE0B2}, AppTone::success};
    default:
        return {false, AppIcon {0xE06C}, AppTone::success};
    }
}

std::optional<ActivityTag> activityStatusTag(const ActivityItem& item)
{
    if (activityRejected(item))
        return std::nullopt;
    // A command's end kept as a kind says itself: "Timed out", "Cancelled", "Stopped"; a lost
    // connection is said by its line alone.
    if (const auto end = activityEnd(item); end && end != CommandEnd::connectionLost)
        return ActivityTag {commandEndTag(*end), AppTone::warning};
    switch (item.status) {
    case ActivityStatus::running: {
        const bool transfer
            = item.type == ActivityType::upload || item.type == ActivityType::download;
        return ActivityTag {
            transfer ? tx(u"Transferring", u"正在传输") : tx(u"Running", u"正在执行"),
            AppTone::accent};
    }
    case ActivityStatus::cancelled:
        return ActivityTag {tx(u"Cancelled", u"已取消"), AppTone::warning};
    case ActivityStatus::interrupted:
        return ActivityTag {
            tx(u"Tarnwick quit before it finished", u"Tarnwick 退出时尚未完成"), AppTone::warning};
    // Listed by name rather than under a default, so that a compiler's switch warning can point to
    // a status added later.
    case ActivityStatus::done:
    case ActivityStatus::failed:
        break;
    }
    return std::nullopt;
}

std::optional<QString> activityErrorText(const ActivityItem& item)
{
    if (!item.error)
        return std::nullopt;
    // A kept ending is worded anew in the current language; only text that is not such a kind is
    // shown as stored.
    if (const auto end = activityEnd(item))
        return commandEndDetail(*end);
    return QString::fromStdString(*item.error);
}

ActivityTag activityDecisionTag(AiAuditDecision decision)
{
    switch (decision) {
    case AiAuditDecision::auto_:
        return {tx(u"Allowed automatically", u"自动放行"), AppTone::neutral};
    case AiAuditDecision::aiApproved:
        return {tx(u"AI approved", u"AI 已批准"), AppTone::success};
    case AiAuditDecision::unrestricted:
        return {tx(u"Run everything", u"运行所有"), AppTone::warning};
    case AiAuditDecision::approved:
        return {tx(u"You approved", u"你已确认"), AppTone::success};
    case AiAuditDecision::edited:
        return {tx(u"You edited and approved", u"你修改后执行"), AppTone::success};
    // Leaves the switch for the shared return below, which also gives the function a result for a
    // value outside the list.
    case AiAuditDecision::rejected:
        break;
    }
    return {tx(u"Refused", u"已拒绝"), AppTone::danger};
}

std::optional<OutputToggle> activityOutputToggle(const ActivityItem& item, bool expanded)
{
    if (item.status == ActivityStatus::running)
        return std::nullopt;
    // Missing output is different from empty output: only a done entry says that it was not
    // recorded, and other endings get a toggle without text or link.
    if (!item.output) {
        if (item.status == ActivityStatus::done)
            return OutputToggle {tx(u"Output not recorded", u"未记录输出"), false};
        return OutputToggle {QString(), false};
    }
    if (item.output->empty())
        return OutputToggle {tx(u"No output", u"没有输出"), false};
    if (expanded)
        return OutputToggle {tx(u"Hide output", u"收起输出"), true};
    const int lines = activityOutputLines(QString::fromStdString(*item.output));
    return OutputToggle {tx(u"Show output · ", u"展开输出 · ") + QString::number(lines)
            + txPlural(lines, u" line", u" lines", u" 行"),
        true};
}

std::optional<QString> activityDurationText(const ActivityItem& item, int64_t nowMs)
{
    if (item.status == ActivityStatus::running) {
        // The clamp keeps the time at zero if the clock now reads earlier than the recorded start.
        const QString d = activityDuration(std::max<int64_t>(0, nowMs - item.startedAt));
        return tx(u"", u"已用 ") + d + tx(u" so far", u"");
    }
    if (item.durationMs)
        return activityDuration(*item.durationMs);
    return std::nullopt;
}

} // namespace tarnwick
