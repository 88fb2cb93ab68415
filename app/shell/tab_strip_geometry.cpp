/*
 * Computes the row's numbers in functions that share no state. maxTabWidth limits layoutTabs,
 * extentOf measures the resulting spans, and maxOffset turns that into the scroll range the other
 * functions work in. Six wide tabs in 600 px have a share of 98.3, raised to 116, so the row is
 * 706 wide and scrolls by up to 106.
 */
#include "shell/tab_strip_geometry.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::tab_strip {

std::optional<double> maxTabWidth(double available, int count)
{
    if (count <= 0)
        return std::nullopt;
    const double share = (available - kTabGap * (count - 1)) / count;
    return std::max(share, kMinTabWidth);
}

std::vector<Span> layoutTabs(const std::vector<double>& contentWidths, std::optional<double> limit)
{
    std::vector<Span> tabs;
    tabs.reserve(contentWidths.size());
    double x = 0;
    for (const double content : contentWidths) {
        const double width = std::floor(limit ? std::min(content, *limit) : content);
        if (!tabs.empty())
            x += kTabGap;
        tabs.push_back({x, width});
        x += width;
    }
    return tabs;
}

double extentOf(const std::vector<Span>& tabs)
{
    return tabs.empty() ? 0 : tabs.back().x + tabs.back().width;
}

double maxOffset(double extent, double viewport)
{
    return std::max(0.0, extent - viewport);
}

Edges edgesAt(double offset, double maxOffset)
{
    return {offset > kEdgeSlack, maxOffset - offset > kEdgeSlack};
}

int countHidden(const std::vector<Span>& tabs, double offset, double viewport, double maxOffset)
{
    if (maxOffset <= 0)
        return 0;
    int hidden = 0;
    for (const Span& tab : tabs) {
        // A tab wholly out of view gives a negative value and counts as hidden. For a 116 px tab
        // at 0, offset 60 leaves 56.5, less than 58, so it counts too.
        const double visible = std::min(tab.x + tab.width, offset + viewport + kEdgeSlack)
            - std::max(tab.x, offset - kEdgeSlack);
        if (visible < tab.width / 2)
            ++hidden;
    }
    return hidden;
}

std::optional<Thumb> thumbAt(double track, double viewport, double maxOffset, double offset)
{
    if (maxOffset <= 0 || track <= 0)
        return std::nullopt;
    // clamp needs ordered bounds, hence the max; the next step then cuts the thumb down to a track
    // narrower than the minimum.
    const double width = std::clamp(
        track * viewport / (viewport + maxOffset), kMinThumbWidth, std::max(kMinThumbWidth, track));
    const double clamped = std::min(width, track);
    const double travel = track - clamped;
    return Thumb {travel * std::clamp(offset / maxOffset, 0.0, 1.0), clamped, travel};
}

double thumbDragOffset(double offset, double dx, double maxOffset, double travel)
{
    if (travel <= 0)
        return offset;
    return std::clamp(offset + dx * maxOffset / travel, 0.0, std::max(0.0, maxOffset));
}

double wheelOffset(double offset, double dx, double dy, double maxOffset)
{
    const double delta = dx != 0 ? dx : dy;
    return std::clamp(offset + delta, 0.0, std::max(0.0, maxOffset));
}

// With a viewport of 300 and offset 0, a tab at 354 that is 116 wide ends at 470, so the offset
// becomes 170.
double revealOffset(double offset, double viewport, Span tab, double maxOffset)
{
    double p = offset;
    if (tab.x + tab.width > p + viewport)
        p = tab.x + tab.width - viewport;
    if (tab.x < p)
        p = tab.x;
    return std::clamp(p, 0.0, std::max(0.0, maxOffset));
}

} // namespace tarnwick::tab_strip
