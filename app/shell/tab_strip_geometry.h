// The arithmetic of the scrolling tab row, apart from any widget: how wide a tab may be, where
// the tabs lie, how far the row scrolls, which tabs count as hidden, where the scroll thumb sits
// and where the row jumps on a wheel step, a thumb drag or a reveal. Pixels throughout; offsets
// run from 0 (the start of the row) to the largest offset.
#pragma once

#include <optional>
#include <vector>

namespace tarnwick::tab_strip {

inline constexpr int kTabHeight = 28;
inline constexpr int kTabGap = 2;
inline constexpr double kMinTabWidth = 116;
inline constexpr int kShadowWidth = 10;
inline constexpr double kMinThumbWidth = 24;
// A tab cut off by no more than this at an edge still counts as wholly visible, and an edge
// shades only when more than this lies beyond it.
inline constexpr double kEdgeSlack = 0.5;
inline constexpr int kThumbLinger = 800; // ms after the last scroll step
inline constexpr int kFade = 150; // ms

// The largest width of one tab when `count` tabs share `available` pixels; none without tabs.
[[nodiscard]] std::optional<double> maxTabWidth(double available, int count);

struct Span {
    double x = 0;
    double width = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// The tabs side by side, each as wide as its content but not wider than `limit`, whole pixels
// (a width is cut down to a whole pixel, so the tabs never overrun the share they were given).
[[nodiscard]] std::vector<Span> layoutTabs(
    const std::vector<double>& contentWidths, std::optional<double> limit);
// The width of the laid-out row.
[[nodiscard]] double extentOf(const std::vector<Span>& tabs);

// The largest offset for a row `extent` wide in a viewport `viewport` wide (0 when it fits).
[[nodiscard]] double maxOffset(double extent, double viewport);

struct Edges {
    bool start = false;
    bool end = false;
    friend bool operator==(const Edges&, const Edges&) = default;
};
[[nodiscard]] Edges edgesAt(double offset, double maxOffset);

// Tabs less than half visible at `offset`; 0 while the row does not overflow.
[[nodiscard]] int countHidden(
    const std::vector<Span>& tabs, double offset, double viewport, double maxOffset);

struct Thumb {
    double left = 0;
    double width = 0;
    // The thumb's free travel along its track.
    double travel = 0;
};
// The thumb on a track `track` wide; none while the row does not overflow or there is no track.
[[nodiscard]] std::optional<Thumb> thumbAt(
    double track, double viewport, double maxOffset, double offset);
// The offset after the thumb moved by `dx`; the offset unchanged without free travel.
[[nodiscard]] double thumbDragOffset(double offset, double dx, double maxOffset, double travel);

// The offset after a wheel event with these pixel deltas (positive `dy` moves towards the later
// tabs); only a purely vertical event is turned sideways, the rest is the row's own horizontal
// scroll by `dx`.
[[nodiscard]] double wheelOffset(double offset, double dx, double dy, double maxOffset);

// The smallest move that brings `tab` into view: first its end edge, then its start edge (so a
// tab wider than the viewport shows its start).
[[nodiscard]] double revealOffset(double offset, double viewport, Span tab, double maxOffset);

} // namespace tarnwick::tab_strip
