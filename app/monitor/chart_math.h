// The arithmetic behind a line chart: thinning the samples to the plot's width and a round top
// for its scale. No painting here, so both are testable as plain functions.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tarnwick {

using ChartTime = std::chrono::system_clock::time_point;

// One line of a chart: a value (or a gap) per entry of the chart's times.
struct ChartSeries {
    QString label;
    // Shorter than the times: the missing positions are gaps. Non-finite values are gaps too.
    std::vector<std::optional<double>> values;
    bool dashed = false;
    // Filled between this series and the chart's first series instead of drawn as a line.
    bool band = false;
    // A bucket of several samples shows their mean rather than their peak.
    bool averaged = false;
};

struct ChartPoints {
    std::vector<ChartTime> times;
    // Per series, in order: the value at each of `times`.
    std::vector<std::vector<std::optional<double>>> values;
};

// The samples at or after `start`, bucketed into 2-pixel columns when there are more of them
// than `width` / 2. An empty or negative window gives the samples unbucketed.
[[nodiscard]] ChartPoints chartPoints(const std::vector<ChartTime>& times,
    const std::vector<ChartSeries>& series, ChartTime start, ChartTime end, double width);

// A round number at or above `value`: the steps 1, 2, 5 of each decade of `base`, never below
// `floor`. 37 → 50; with base 1024, 49664 → 51200.
[[nodiscard]] double niceCeiling(double value, double base = 10, double floor = 1);

// The series' value at `index`, or none for a gap, a missing entry or a non-finite value.
[[nodiscard]] std::optional<double> seriesValue(const ChartSeries& series, std::size_t index);

} // namespace tarnwick
