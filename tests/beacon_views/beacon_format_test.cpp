// The agent screens' texts and numbers: how long ago, the rule fields' numbers, the rate scale,
// the detail's layout by width, the summary line, the status labels and the history's details.
#include "beacon/beacon_alerts_view.h"
#include "beacon/beacon_format.h"
#include "beacon/beacon_overview.h"
#include "beacon/beacon_status.h"
#include "beacon_views/beacon_fixtures.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

// Ages are cut down to whole units, not rounded: 59 * 60 + 59 is 3599 s, one second short of an
// hour, and still reads 59 min. Each unit starts exactly at its boundary, as 60 s and 24 h show.
TEST(BeaconFormat, AgoCountsWholeUnits)
{
    useLocalizations(AppLocalizationsEn());
    const QDateTime now = beaconNow();
    struct Case {
        qint64 secondsAgo;
        const char* text;
    } cases[] = {
        {59, "59 s ago"}, {60, "1 min ago"}, {59 * 60 + 59, "59 min ago"},
        {23 * 3600 + 59 * 60, "23 h ago"}, {24 * 3600, "1 d ago"},
        {-3, "0 s ago"}, // slightly in the future
    };
    // A negative secondsAgo puts the time after now: -3 gives now plus 3 s, which must read as 0 s
    // rather than a negative age.
    for (const Case& c : cases)
        EXPECT_EQ(beaconAgo(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text))
            << c.secondsAgo;
    EXPECT_EQ(beaconAgo(std::nullopt, now), QStringLiteral("—"));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(beaconAgo(now.addSecs(-120), now), QStringLiteral("2 分钟前"));
    // No scope object restores the language, so English is put back by hand after the Chinese
    // check.
    useLocalizations(AppLocalizationsEn());
}

TEST(BeaconFormat, DateTimeIsLocalMonthDayHourMinute)
{
    // TZ=UTC for this binary.
    EXPECT_EQ(beaconDateTime(QDateTime(QDate(2026, 3, 14), QTime(9, 5), Qt::UTC)),
        QStringLiteral("03-14 09:05"));
}

TEST(BeaconFormat, RuleFieldsReadNumbersOnly)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    } thresholds[] = {
        {"85 ", 85},
        {" 1.5", 1.5},
        {"80.50", 80.5},
        {"85%", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"8 5", std::nullopt},
    };
    for (const Case& c : thresholds)
        EXPECT_EQ(beaconReadThreshold(QString::fromUtf8(c.text)), c.value) << c.text;
    // Minutes are whole numbers: 5.5 is refused, not rounded to 5 or 6.
    EXPECT_EQ(beaconReadMinutes(QStringLiteral(" 5 ")), 5);
    EXPECT_EQ(beaconReadMinutes(QStringLiteral("5.5")), std::nullopt);
    EXPECT_EQ(beaconReadMinutes(QString()), std::nullopt);
    EXPECT_EQ(beaconRuleNumberText(80.0), QStringLiteral("80"));
    EXPECT_EQ(beaconRuleNumberText(1.50), QStringLiteral("1.5"));
    // Surplus decimals and trailing zeros go, so 80.504 reads 80.5 and 80.0 reads 80.
    EXPECT_EQ(beaconRuleNumberText(80.504), QStringLiteral("80.5"));
}

TEST(BeaconFormat, RateScaleAndDetailLayout)
{
    // The scale has a floor of 1024, so an idle agent's chart still has a range above zero. Above
    // it the scale goes up to a round step: 3000 is about 2.93 times 1024 and gives 5 * 1024, and
    // 3 MiB gives 5 MiB in the same way.
    EXPECT_EQ(beaconRateScale(0), 1024);
    EXPECT_EQ(beaconRateScale(300), 1024);
    EXPECT_EQ(beaconRateScale(3000), 5120);
    EXPECT_EQ(beaconRateScale(1024 * 1024 * 3), 5 * 1024 * 1024);

    // Both sides of each width limit are tried: 759 and 760 for the wide layout, 999 and 1000 for
    // the second disk column. That column also depends on the number of charts, as at the same
    // width of 1000 five charts give two columns, but six or none give one.
    struct Case {
        int width;
        int charts;
        bool wide;
        int diskColumns;
    } cases[] = {
        {759, 5, false, 1},
        {760, 5, true, 1},
        {999, 5, true, 1},
        {1000, 5, true, 2},
        {1000, 6, true, 1},
        {1000, 0, true, 1},
    };
    for (const Case& c : cases) {
        const BeaconDetailLayout l = beaconDetailLayout(c.width, c.charts);
        EXPECT_EQ(l.wide, c.wide) << c.width << ' ' << c.charts;
        EXPECT_EQ(l.diskColumns, c.diskColumns) << c.width << ' ' << c.charts;
    }
}

TEST(BeaconFormat, SummaryLine)
{
    useLocalizations(AppLocalizationsEn());
    auto listOf = [](std::vector<BeaconProbe> probes) {
        BeaconList l;
        l.probes = std::move(probes);
        return l;
    };
    EXPECT_EQ(
        beaconSummaryLine(listOf({onlineProbe("a")})), QStringLiteral("1 agent · all online"));
    // An agent that never reported is counted apart from the offline ones, and its presence
    // replaces "all online" with a count.
    EXPECT_EQ(beaconSummaryLine(listOf({onlineProbe("a"), onlineProbe("b"), silentProbe("c")})),
        QStringLiteral("3 agents · 2 online · 1 not reported yet"));
    BeaconProbe a = onlineProbe("a");
    BeaconProbe b = onlineProbe("b");
    // Each alert is built from its kind alone. The line adds up alerts over all agents, so one on
    // a and one on b make 2.
    a.alerts = {{QStringLiteral("cpu")}};
    b.alerts = {{QStringLiteral("disk")}};
    const BeaconList mixed = listOf({a, b, offlineProbe("c")});
    EXPECT_EQ(beaconSummaryLine(mixed),
        QStringLiteral("3 agents · 2 online · 1 offline · 2 alerts firing"));
    // A firing alert does not make an agent less online: "all online" stays and the alert is added
    // after it, in the singular.
    BeaconProbe one = onlineProbe("x");
    one.alerts = {{QStringLiteral("cpu")}};
    EXPECT_EQ(
        beaconSummaryLine(listOf({one})), QStringLiteral("1 agent · all online · 1 alert firing"));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(
        beaconSummaryLine(mixed), QStringLiteral("3 台 · 2 台在线 · 1 台离线 · 2 条告警正在触发"));
    useLocalizations(AppLocalizationsEn());
}

// The cases fix which state wins when several apply: never reported, then offline, then the first
// alert.
TEST(BeaconFormat, StatusLabelsAndTones)
{
    useLocalizations(AppLocalizationsEn());
    BeaconProbe never = silentProbe("n");
    // The online flag is set on purpose, to show that a missing report counts for more than the
    // flag.
    never.online = true;
    BeaconProbe offline = offlineProbe("o");
    offline.alerts = {{QStringLiteral("cpu")}};
    BeaconProbe disk = onlineProbe("d");
    // Two alerts fire, and the label names the one listed first, disk, not cpu.
    disk.alerts = {{QStringLiteral("disk")}, {QStringLiteral("cpu")}};
    BeaconProbe odd = onlineProbe("x");
    // This kind has no text of its own, so the label falls back to the raw kind.
    odd.alerts = {{QStringLiteral("swap")}};
    const BeaconProbe calm = onlineProbe("c");
    struct Case {
        const BeaconProbe* probe;
        std::optional<QString> label;
        AppTone tone;
    } cases[] = {
        {&never, QStringLiteral("No report yet"), AppTone::neutral},
        {&offline, QStringLiteral("Offline"), AppTone::danger},
        {&disk, QStringLiteral("Disk space (any mount)"), AppTone::warning},
        {&odd, QStringLiteral("swap"), AppTone::warning},
        {&calm, std::nullopt, AppTone::warning},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(beaconStatusLabel(*c.probe), c.label) << c.probe->id.toStdString();
        // An agent with nothing to tell has no label, so the tone in its case is a filler that is
        // not compared.
        if (c.label) {
            EXPECT_EQ(beaconStatusTone(*c.probe), c.tone) << c.probe->id.toStdString();
        }
    }
}

TEST(BeaconFormat, HistoryDetails)
{
    useLocalizations(AppLocalizationsEn());
    // Takes only the fields the text depends on; the mount is left out except for disk events.
    auto event = [](BeaconAlertKind kind, std::optional<double> value,
                     std::optional<double> threshold, std::optional<QString> mount = {}) {
        BeaconEvent e;
        e.id = QStringLiteral("e");
        e.kind = kind;
        e.value = value;
        e.threshold = threshold;
        e.mount = std::move(mount);
        return e;
    };
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::disk, 91.5, 90, QStringLiteral("/data"))),
        QStringLiteral("/data: 91.5%, threshold 90%"));
    // For load the threshold is a multiplier, hence "× 1.5" and no percent sign on either number.
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::load, 3.2, 1.5)),
        QStringLiteral("3.2, threshold × 1.5"));
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::cpu, 97, std::nullopt)),
        QStringLiteral("97%, threshold —"));
    // A missing value reads as 0 minutes. The threshold of 5 is passed but must not appear in the
    // text.
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::offline, std::nullopt, 5)),
        QStringLiteral("No report for 0 min"));
    // A reboot has no figure worth showing, so the text is empty even though value and threshold
    // are set.
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::reboot, 1, 1)), QString());
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::disk, 91.5, 90, QStringLiteral("/data"))),
        QStringLiteral("/data:91.5%,阈值 90%"));
    EXPECT_EQ(beaconEventValueText(event(BeaconAlertKind::offline, 12, 5)),
        QStringLiteral("12 分钟没有上报"));
    useLocalizations(AppLocalizationsEn());
}

} // namespace tarnwick::test
