// Chart thinning, the round scale top and the metric number texts, as tables.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/chart_math.h"
#include "monitor/line_chart.h"
#include "monitor/metric_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace tarnwick::test {

namespace {

// A fixed start keeps the results independent of the current time. The chart times below are
// written as offsets from it.
const ChartTime kStart = ChartTime(1'700'000'000s);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The last time is n - 1 seconds after the first, so everySecond(301) ends exactly 300 s after
// kStart, on the edge of the window used below.
std::vector<ChartTime> everySecond(int n, ChartTime from = kStart)
{
    std::vector<ChartTime> t;
    for (int i = 0; i < n; ++i)
        t.push_back(from + std::chrono::seconds(i));
    return t;
}

TEST(NiceCeiling, Steps)
{
    struct Case {
        double value, base, floor, expected;
    };
    // The steps are 1, 2 and 5 times a power of the base: 37 gives 50 and 101 gives 200, while 100
    // is already a step and stays. With base 1024 the step after 500 is the next power, not 1000:
    // 600000 is about 586 × 1024 and gives 1024 × 1024. 49664 is 48.5 × 1024 and gives 50 × 1024.
    // The floor is the smallest result, so 0.3 gives 1 with floor 1 but 0.5 with floor 0.01.
    const Case cases[] = {
        {0, 10, 1, 1},
        {0.3, 10, 1, 1},
        {3, 10, 1, 5},
        {37, 10, 1, 50},
        {70, 10, 1, 100},
        {100, 10, 1, 100},
        {101, 10, 1, 200},
        {0.3, 10, 0.01, 0.5},
        {800, 1024, 1024, 1024},
        {49664, 1024, 1024, 51200},
        {600000, 1024, 1024, 1048576},
        {2000, 1024, 1024, 2048},
        // Not a number or unbounded: the floor, never an endless search.
        {kNaN, 10, 1, 1},
        {kInf, 10, 1, 1},
        {-kInf, 10, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(niceCeiling(c.value, c.base, c.floor), c.expected)
            << c.value << " base " << c.base << " floor " << c.floor;
    EXPECT_GE(niceCeiling(1e308), 1e308); // Ends, even where the next step overflows.
}

TEST(ChartPoints, KeepsEveryPointUpToOnePerTwoPixels)
{
    const ChartSeries s {"cpu", std::vector<std::optional<double>>(301, 1.0)};
    const auto t = everySecond(301);
    // A width of 600 allows 600 / 2 = 300 points, so 300 come back untouched. The full 301 are one
    // too many and get thinned.
    EXPECT_EQ(
        chartPoints({t.begin(), t.end() - 1}, {s}, kStart, kStart + 300s, 600).times.size(), 300u);
    EXPECT_LT(chartPoints(t, {s}, kStart, kStart + 300s, 600).times.size(), 301u);
    // Before the window's start nothing is kept; a short series reads as gaps.
    const ChartSeries shortSeries {"short", {1.0, 2.0}};
    // The times are 0 to 3 s and the window opens at 1 s, so three remain. Values stay paired with
    // their original index: the time at 1 s gets the second value, 2.0, and the two later times
    // have none.
    const auto kept = chartPoints(everySecond(4), {shortSeries}, kStart + 1s, kStart + 10s, 600);
    ASSERT_EQ(kept.times.size(), 3u);
    EXPECT_EQ(
        kept.values[0], (std::vector<std::optional<double>> {2.0, std::nullopt, std::nullopt}));
}

TEST(ChartPoints, BucketShowsPeakOrMeanAtItsMiddleTime)
{
    // Three points in one 2-pixel column, then one in a later column.
    const std::vector<ChartTime> t = {kStart, kStart + 1s, kStart + 2s, kStart + 90s};
    ChartSeries peak {"peak", {10.0, 40.0, 20.0, 5.0}};
    ChartSeries mean = peak;
    mean.averaged = true;
    ChartSeries gaps {"gaps", {std::nullopt, std::nullopt, std::nullopt, 1.0}};
    // Width 4 over 100 s makes each 2-pixel column 50 s wide, and four points exceed the limit of
    // two. The first column takes 0, 1 and 2 s, the second 90 s.
    const auto out = chartPoints(t, {peak, mean, gaps}, kStart, kStart + 100s, 4);
    ASSERT_EQ(out.times.size(), 2u);
    // The time is the middle of the column's own points, 1 s, not the middle of its span, 25 s.
    EXPECT_EQ(out.times[0], kStart + 1s);
    EXPECT_EQ(out.values[0][0], 40.0);
    // (10 + 40 + 20) / 3, where the peak series shows 40 for the same column.
    EXPECT_NEAR(*out.values[1][0], 23.333, 0.001);
    EXPECT_FALSE(out.values[2][0]);
    EXPECT_EQ(out.values[2][1], 1.0);
}

TEST(ChartPoints, EmptyOrBackwardWindowAndNonFiniteValues)
{
    const auto t = everySecond(5);
    const ChartSeries odd {"odd", {1.0, kNaN, kInf, -kInf, 5.0}};
    struct Case {
        const char* name;
        ChartTime end;
        double width;
    };
    // More points than width / 2 each time, so only the window decides.
    const Case cases[]
        = {{"zero span", kStart, 2}, {"negative span", kStart - 10s, 2}, {"no width", kStart, 0}};
    for (const Case& c : cases) {
        const auto out = chartPoints(t, {odd}, kStart, c.end, c.width);
        // A window without a positive span or width cannot be divided into columns, so the points
        // come back unthinned, even those past the end. Non-finite values still turn into gaps.
        ASSERT_EQ(out.times, t) << c.name;
        EXPECT_EQ(out.values[0],
            (std::vector<std::optional<double>> {
                1.0, std::nullopt, std::nullopt, std::nullopt, 5.0}))
            << c.name;
    }
    // Bucketed, the non-finite values are absent too: the peak is 5, the mean 3.
    ChartSeries mean = odd;
    mean.averaged = true;
    // One column covers the whole window. The mean is (1 + 5) / 2 = 3, so absent values do not
    // count towards the divisor.
    const auto out = chartPoints(t, {odd, mean}, kStart, kStart + 100s, 2);
    ASSERT_EQ(out.times.size(), 1u);
    EXPECT_EQ(out.values[0][0], 5.0);
    EXPECT_EQ(out.values[1][0], 3.0);
}

TEST(MetricFormat, Numbers)
{
    useLocalizations(AppLocalizationsEn());
    struct Case {
        QString actual, expected;
    };
    // The texts are made while this array is built, so the language has to be set before it.
    // Percentages choose their decimals from the unrounded value: 9.96 is below 10 and keeps one,
    // giving 10.0%. Uptime is cut, not rounded, so 59 s is 0 min, and from a day on the minutes
    // are left out. Axis texts drop trailing zeros, which formatRate keeps.
    const Case cases[] = {
        {formatPercent(9.94), "9.9%"},
        {formatPercent(9.96), "10.0%"},
        {formatPercent(10.5), "11%"},
        {formatPercent(0), "0.0%"},
        {formatRate(1536), "1.50 KB/s"},
        {formatRate(100.4), "100 B/s"},
        {formatUptime(59), "0 min"},
        {formatUptime(3600), "1 h 0 min"},
        {formatUptime(90000), "1 d 1 h"},
        {formatAxisNumber(0.25), "0.25"},
        {formatAxisNumber(1.5), "1.5"},
        {formatAxisNumber(2), "2"},
        {formatAxisNumber(100), "100"},
        {formatAxisPercent(50), "50%"},
        {formatAxisRate(2.0 * 1024 * 1024), "2 MB/s"},
        {formatAxisRate(1.5 * 1024), "1.5 KB/s"},
        {formatAxisRate(10 * 1024), "10 KB/s"},
        {formatAxisRate(1.05 * 1024 + 1), "1.05 KB/s"},
        {formatAxisRate(100), "100 B/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(formatUptime(90000), "1 天 1 小时");
    EXPECT_EQ(formatUptime(3660), "1 小时 1 分钟");
    // The language is shared state, so English is put back for the tests that run afterwards.
    useLocalizations(AppLocalizationsEn());
}

TEST(LineChart, ScaleTop)
{
    // Builds a chart of one series and returns its scale top. `fixed` sets the top directly, and
    // `maxOf` replaces the default rounding of the largest value.
    auto top = [](std::vector<std::optional<double>> values, std::optional<double> fixed,
                   std::function<double(double)> maxOf = {}) {
        LineChart::Data d;
        d.series = {{"s", std::move(values)}};
        d.maxValue = fixed;
        d.maxOf = std::move(maxOf);
        return LineChart(d).scaleTop();
    };
    EXPECT_EQ(top({0.0, 0.0}, std::nullopt), 1); // Labels 0, 0.5 and 1.
    EXPECT_EQ(top({}, std::nullopt), 1);
    EXPECT_EQ(top({-5.0}, std::nullopt), 1);
    // Gaps and non-finite values are skipped, so 37 decides and rounds up to 50.
    EXPECT_EQ(top({37.0, std::nullopt, kNaN, kInf}, std::nullopt), 50);
    EXPECT_EQ(top({150.0}, 100.0), 100); // Drawn along the top edge.
    // Decimal steps would give 50000 here; the function passed in gives 50 × 1024.
    EXPECT_EQ(
        top({49664.0}, std::nullopt, [](double v) { return niceCeiling(v, 1024, 1024); }), 51200);
    EXPECT_EQ(top({1.0}, 0.0), 1); // A top of 0 becomes 1.
}

} // namespace

} // namespace tarnwick::test
