// What an activity entry's row says, apart from any widget, in both languages.
#include "activity/activity_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ActivityItem;
using protocol::ActivityStatus;
using protocol::ActivityType;
using protocol::AiAuditDecision;

namespace {

// Checks the functions that turn an activity entry into text, icon and tags, by calling them
// directly with entries built in memory. The current time or date is passed in where it matters,
// so no result depends on the real clock. The language is shared state that tests switch midway,
// so the fixture sets English both before and after each test.
class ActivityTextsTest : public testing::Test {
protected:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }
    void TearDown() override { useLocalizations(AppLocalizationsEn()); }
};

// The exit code defaults to 0, a command that ended well. Running entries pass nullopt, since they
// have no exit code yet.
ActivityItem command(ActivityStatus status, std::optional<uint32_t> exitCode = 0)
{
    ActivityItem item;
    item.id = 1;
    item.type = ActivityType::command;
    item.text = "uname -a";
    item.status = status;
    item.exitCode = exitCode;
    return item;
}

} // namespace

TEST_F(ActivityTextsTest, DurationsInBothLanguages)
{
    // The unit is chosen from the raw milliseconds, before rounding: 59999 is still under a minute
    // and so reads 60 s, not 1 min 0 s. From a minute up, the part below a second is dropped:
    // 3725999 ms is 3725 whole seconds, 62 times 60 plus 5. Minutes go on past 60, with no hours.
    const struct {
        int64_t ms;
        const char* en;
        const char* zh;
    } cases[] {
        {0, "0.0 s", "0.0 秒"},
        {9400, "9.4 s", "9.4 秒"},
        {9960, "10.0 s", "10.0 秒"}, // below 10 s: one decimal, even when it rounds up to 10
        {10000, "10 s", "10 秒"},
        {12345, "12 s", "12 秒"},
        {12500, "13 s", "13 秒"}, // halves away from zero
        {59999, "60 s", "60 秒"},
        {60000, "1 min 0 s", "1 分 0 秒"},
        {125000, "2 min 5 s", "2 分 5 秒"},
        {3'725'999, "62 min 5 s", "62 分 5 秒"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(activityDuration(c.ms), QString::fromUtf8(c.en));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(activityDuration(c.ms), QString::fromUtf8(c.zh));
    }
}

TEST_F(ActivityTextsTest, DayHeadings)
{
    const QDate today(2026, 3, 9);
    EXPECT_EQ(activityDayText(today, today), "Today");
    EXPECT_EQ(activityDayText(QDate(2026, 3, 8), today), "Yesterday");
    EXPECT_EQ(activityDayText(QDate(2026, 3, 7), today), "2026-03-07");
    // Yesterday is found by calendar distance, so it holds across the turn of a year.
    EXPECT_EQ(activityDayText(QDate(2025, 12, 31), QDate(2026, 1, 1)), "Yesterday");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(activityDayText(QDate(2026, 3, 8), today), "昨天");
}

TEST_F(ActivityTextsTest, RedactionMarks)
{
    using Marks = std::vector<TextSpan>;
    // Each span is a start and a length. In the second text the first mark takes 10 characters and
    // " and " another 5, so the next starts at 15 and is 18 long.
    const struct {
        const char* text;
        Marks marks;
    } cases[] {
        {"token=[redacted]", {{6, 10}}}, {"[redacted] and [redacted api key]", {{0, 10}, {15, 18}}},
        {"[redacted\n] not a mark", {}}, // a line feed before the closing bracket
        {"[redacted to the end", {}},
        {"[redacted [redacted]", {{0, 20}}}, // an opening inside a mark belongs to it
        {"[Redacted]", {}}, // case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactionMarks(QString::fromUtf8(c.text)), c.marks);
    }
}

TEST_F(ActivityTextsTest, StatusIconFirstRuleThatApplies)
{
    // No exit code is set here, and the icon is neutral although the status is done: a connect is
    // told by its type.
    ActivityItem connect;
    connect.type = ActivityType::connect;
    connect.status = ActivityStatus::done;
    // Both failed and rejected, to show that the refusal decides the icon before the failure does.
    ActivityItem refusedUpload;
    refusedUpload.type = ActivityType::upload;
    refusedUpload.status = ActivityStatus::failed;
    refusedUpload.decision = AiAuditDecision::rejected;
    ActivityItem upload;
    upload.type = ActivityType::upload;
    upload.status = ActivityStatus::done;
    // Copied from the finished upload, so only the type differs. The failed download is copied in
    // turn and changes only the status.
    ActivityItem download = upload;
    download.type = ActivityType::download;
    ActivityItem failedDownload = download;
    failedDownload.status = ActivityStatus::failed;
    // Several entries fit more than one rule. The cancelled command also has exit code 2, yet gets
    // the warning icon, so cancelling is looked at before the exit code. The command with status
    // done and exit code 2 gets the danger icon, so done alone isn't success.
    const struct {
        const char* name;
        ActivityItem item;
        ActivityIcon icon;
    } cases[] {
        {"running", command(ActivityStatus::running, std::nullopt), {true, {}, AppTone::accent}},
        {"connect", connect, {false, AppIcon {0xE37F}, AppTone::neutral}},
        {"refused", refusedUpload, {false, AppIcon {0xE1B2}, AppTone::danger}},
        {"cancelled", command(ActivityStatus::cancelled, 2),
            {false, AppIcon {0xE193}, AppTone::warning}},
        {"interrupted", command(ActivityStatus::interrupted, std::nullopt),
            {false, AppIcon {0xE193}, AppTone::warning}},
        {"exit 2", command(ActivityStatus::done, 2), {false, AppIcon {0xE077}, AppTone::danger}},
        {"exit 0", command(ActivityStatus::done, 0), {false, AppIcon {0xE06C}, AppTone::success}},
        {"failed download", failedDownload, {false, AppIcon {0xE077}, AppTone::danger}},
        {"upload", upload, {false, AppIcon {0xE19E}, AppTone::success}},
        {"download", download, {false, AppIcon {0xE0B2}, AppTone::success}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(activityIcon(c.item), c.icon);
    }
}

TEST_F(ActivityTextsTest, OutputToggle)
{
    // Folds the result into one string to compare: "none" when there is no toggle, an empty string
    // when there is one without text, and a trailing " [link]" when it can be pressed.
    const auto toggle = [](ActivityItem item, bool expanded) {
        const auto t = activityOutputToggle(item, expanded);
        return t ? t->text + (t->link ? QStringLiteral(" [link]") : QString())
                 : QStringLiteral("none");
    };
    ActivityItem done = command(ActivityStatus::done);
    EXPECT_EQ(toggle(done, false), "Output not recorded");
    // A failed command without output gets an empty text, which differs from having no toggle.
    ActivityItem failed = command(ActivityStatus::failed);
    EXPECT_EQ(toggle(failed, false), "");
    // An output that is set but empty counts as recorded, unlike the unset one above.
    done.output = "";
    EXPECT_EQ(toggle(done, false), "No output");
    // Lines are line feeds plus one, so the trailing feed adds an empty third line.
    done.output = "a\nb\n";
    EXPECT_EQ(toggle(done, false), "Show output · 3 lines [link]");
    EXPECT_EQ(toggle(done, true), "Hide output [link]");
    done.output = "one line";
    EXPECT_EQ(toggle(done, false), "Show output · 1 line [link]");
    // While a command runs there is no toggle, even with partial output and the row expanded.
    ActivityItem running = command(ActivityStatus::running, std::nullopt);
    running.output = "partial";
    EXPECT_EQ(toggle(running, true), "none");
    useLocalizations(AppLocalizationsZh());
    done.output = "a\nb";
    EXPECT_EQ(toggle(done, false), "展开输出 · 2 行 [link]");
}

TEST_F(ActivityTextsTest, RunningTimeAndTags)
{
    ActivityItem running = command(ActivityStatus::running, std::nullopt);
    // The time so far is the passed clock minus this start: 1009400 - 1000000 = 9400 ms, or 9.4 s.
    // A clock 1000 ms behind the start gives zero, not a negative time.
    running.startedAt = 1'000'000;
    EXPECT_EQ(activityDurationText(running, 1'009'400), "9.4 s so far");
    EXPECT_EQ(activityDurationText(running, 999'000), "0.0 s so far"); // clock behind the start
    running.type = ActivityType::upload;
    EXPECT_EQ(activityStatusTag(running)->label, "Transferring");
    ActivityItem done = command(ActivityStatus::done);
    // A finished entry takes its time from durationMs, not from the clock: unset gives no text,
    // and 125000 gives 2 min 5 s though the clock passed is 0.
    EXPECT_FALSE(activityDurationText(done, 0));
    done.durationMs = 125000;
    EXPECT_EQ(activityDurationText(done, 0), "2 min 5 s");
    // A done entry has no status tag, so the result must be tested before use. The decision tag
    // comes as a plain value.
    EXPECT_FALSE(activityStatusTag(done));
    EXPECT_EQ(activityDecisionTag(AiAuditDecision::auto_).label, "Allowed automatically");
    EXPECT_EQ(activityDecisionTag(AiAuditDecision::rejected).tone, AppTone::danger);
    useLocalizations(AppLocalizationsZh());
    running.type = ActivityType::command;
    EXPECT_EQ(activityDurationText(running, 1'009'400), "已用 9.4 秒");
    EXPECT_EQ(activityDecisionTag(AiAuditDecision::edited).label, "你修改后执行");
}
