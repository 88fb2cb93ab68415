/*
 * Reduces raw samples to what a line chart can draw. One accessor turns the different kinds of gap
 * into nullopt, and the thinning reads its values through it. The thinning then passes samples on
 * unchanged or merges neighbours that share a 2-pixel column. Rounding the scale's top is
 * independent of both, and no state is kept between calls.
 */
#include "monitor/chart_math.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

std::optional<double> seriesValue(const ChartSeries& series, std::size_t index)
{
    if (index >= series.values.size() || !series.values[index])
        return std::nullopt;
    const double v = *series.values[index];
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Expects `times` in ascending order, since a bucket is closed as soon as a sample falls into a
// different one. Samples after `end` are kept, so the caller has to clip them.
ChartPoints chartPoints(const std::vector<ChartTime>& times, const std::vector<ChartSeries>& series,
    ChartTime start, ChartTime end, double width)
{
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] >= start)
            kept.push_back(i);
    }
    ChartPoints out;
    out.values.resize(series.size());
    using std::chrono::microseconds;
    const double span = double(std::chrono::duration_cast<microseconds>(end - start).count());
    const bool bucketed
        = !kept.empty() && span > 0 && std::isfinite(width) && double(kept.size()) > width / 2;
    if (!bucketed) {
        for (std::size_t i : kept) {
            out.times.push_back(times[i]);
            for (std::size_t s = 0; s < series.size(); ++s)
                out.values[s].push_back(seriesValue(series[s], i));
        }
        return out;
    }

    // With a 60 s window and a width of 60 there are 30 buckets of 2 s; a sample at 5 s falls into
    // bucket 2.
    auto bucketOf = [&](std::size_t i) {
        const double offset
            = double(std::chrono::duration_cast<microseconds>(times[i] - start).count());
        return int64_t(std::floor(offset / span * width / 2));
    };
    std::size_t first = 0;
    auto close = [&](std::size_t from, std::size_t to) { // Positions kept[from..to).
        const ChartTime a = times[kept[from]];
        const ChartTime b = times[kept[to - 1]];
        out.times.push_back(a + std::chrono::duration_cast<microseconds>(b - a) / 2);
        for (std::size_t s = 0; s < series.size(); ++s) {
            double sum = 0;
            double peak = 0;
            int count = 0;
            for (std::size_t k = from; k < to; ++k) {
                const auto v = seriesValue(series[s], kept[k]);
                if (!v)
                    continue;
                // Starting from the first value, not from 0, keeps the peak of an all-negative
                // bucket negative.
                peak = count == 0 ? *v : std::max(peak, *v);
                sum += *v;
                ++count;
            }
            if (count == 0)
                out.values[s].push_back(std::nullopt);
            else
                out.values[s].push_back(series[s].averaged ? sum / count : peak);
        }
    };
    int64_t bucket = bucketOf(kept[0]);
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const int64_t b = bucketOf(kept[k]);
        if (b != bucket) {
            close(first, k);
            first = k;
            bucket = b;
        }
    }
    close(first, kept.size());
    return out;
}

double niceCeiling(double value, double base, double floor)
{
    if (!(value > floor) || !std::isfinite(value))
        return floor;
    // A base of 1 or less would keep the loops below from ending.
    if (!(base > 1) || !std::isfinite(base))
        return value;
    double p = 1;
    if (value >= 1) {
        while (p * base <= value)
            p *= base;
    } else {
        while (p > value)
            p /= base;
    }
    // For 600 with base 1024, the steps run up to 500, 1000 exceeds half the base, and the result
    // is the next power, 1024.
    for (double d = 1; d < base; d *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            if (m * d > base / 2)
                break;
            if (m * d * p >= value)
                return m * d * p;
        }
    }
    return p * base;
}

} // namespace tarnwick
