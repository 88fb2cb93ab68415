// The tab row's arithmetic as tables: tab widths, when the row scrolls, which tabs count as
// hidden, the edge shades, the thumb, wheel steps and bringing a tab into view.
#include "shell/tab_strip_geometry.h"

#include <gtest/gtest.h>

using namespace tarnwick::tab_strip;

TEST(TabStripGeometry, FairShareNeverBelowTheMinimum)
{
    struct Case {
        double width;
        int count;
        std::optional<double> limit;
    };
    const Case cases[] = {
        {1000, 0, std::nullopt}, // no tabs, no limit
        {1000, 1, 1000},
        {1000, 5, 198.4},
        {1000, 8, 123.25},
        {1000, 20, 116}, // the share would be 48.1
        {200, 2, 116},
    };
    for (const Case& c : cases) {
        const auto limit = maxTabWidth(c.width, c.count);
        ASSERT_EQ(limit.has_value(), c.limit.has_value()) << c.count;
        if (limit) {
            EXPECT_NEAR(*limit, *c.limit, 1e-9) << c.width << " / " << c.count;
        }
    }
}

TEST(TabStripGeometry, RowScrollsOnlyOnceTheTabsOutgrowTheWidth)
{
    struct Case {
        int count;
        double content; // each tab's own width
        double viewport;
        double tabWidth;
        double maxOffset;
    };
    const Case cases[] = {
        {3, 150, 1000, 150, 0}, // narrow tabs keep their own width
        {5, 250, 1000, 198, 0}, // cut to the share, whole pixels: 5 × 198 + 8 = 998
        {8, 130, 1000, 123, 0}, {9, 130, 1000, 116, 60}, // 9 × 116 + 16 = 1060
        {20, 150, 1000, 116, 1358},
        {20, 100, 1000, 100, 1038}, // below the minimum a tab keeps its content width
    };
    for (const Case& c : cases) {
        const std::vector<double> contents(c.count, c.content);
        const auto tabs = layoutTabs(contents, maxTabWidth(c.viewport, c.count));
        ASSERT_EQ(int(tabs.size()), c.count);
        EXPECT_EQ(tabs[0].width, c.tabWidth) << c.count;
        EXPECT_EQ(tabs[1].x, c.tabWidth + kTabGap) << c.count;
        EXPECT_EQ(maxOffset(extentOf(tabs), c.viewport), c.maxOffset) << c.count;
    }
    EXPECT_EQ(extentOf({}), 0);
}

TEST(TabStripGeometry, HiddenCountByVisibleShare)
{
    // Tabs 100 wide, 2 apart: x = 0, 102, 204, 306, 408.
    const auto tabs = layoutTabs(std::vector<double>(5, 100), std::nullopt);
    const double max = maxOffset(extentOf(tabs), 253.5);
    struct Case {
        double offset;
        double viewport;
        int hidden;
    };
    const Case cases[] = {
        {0, 253.5, 2}, // the third tab shows exactly half (+0.5 slack): not hidden
        {0, 253.4, 3}, // a little less than half
        {0.5, 253.5, 2}, // cut by 0.5 at the start: still wholly visible
        {50, 253.5, 2}, // the first tab shows 50.5 of 100: not hidden
        {51, 253.5, 3}, // first tab less than half
        {max, 253.5, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countHidden(tabs, c.offset, c.viewport, max), c.hidden) << c.offset;
    // A row that fits hides nothing, whatever the numbers say.
    EXPECT_EQ(countHidden(tabs, 0, 100, 0), 0);
}

TEST(TabStripGeometry, EdgeShadesFollowTheOffset)
{
    struct Case {
        double offset;
        double max;
        Edges edges;
    };
    const Case cases[] = {
        {0, 0, {false, false}}, // fits
        {0, 300, {false, true}}, // at the start only the end shades
        {300, 300, {true, false}}, // at the end only the start
        {120, 300, {true, true}},
        {0.5, 300, {false, true}}, // within the slack
        {299.5, 300, {true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edgesAt(c.offset, c.max), c.edges) << c.offset;
}

TEST(TabStripGeometry, ThumbSizeAndDrag)
{
    EXPECT_FALSE(thumbAt(1000, 1000, 0, 0)); // nothing to scroll
    EXPECT_FALSE(thumbAt(0, 1000, 50, 0)); // no track

    const auto half = thumbAt(1000, 1000, 1000, 500);
    ASSERT_TRUE(half);
    EXPECT_DOUBLE_EQ(half->width, 500);
    EXPECT_DOUBLE_EQ(half->travel, 500);
    EXPECT_DOUBLE_EQ(half->left, 250);

    const auto tiny = thumbAt(1000, 1000, 100000, 100000);
    ASSERT_TRUE(tiny);
    EXPECT_DOUBLE_EQ(tiny->width, kMinThumbWidth); // never narrower than 24
    EXPECT_DOUBLE_EQ(tiny->left, tiny->travel);
    // Across the whole free travel: across the whole scroll range, and no further.
    EXPECT_DOUBLE_EQ(thumbDragOffset(0, tiny->travel, 100000, tiny->travel), 100000);
    EXPECT_DOUBLE_EQ(thumbDragOffset(0, tiny->travel + 50, 100000, tiny->travel), 100000);
    EXPECT_DOUBLE_EQ(thumbDragOffset(100, -500, 100000, tiny->travel), 0);
    EXPECT_DOUBLE_EQ(thumbDragOffset(100, 10, 100000, 0), 100); // no free travel
    // An offset past the end never pushes the thumb off its track.
    EXPECT_DOUBLE_EQ(thumbAt(1000, 1000, 1000, 5000)->left, 500);
}

TEST(TabStripGeometry, WheelStepsAndReveal)
{
    struct Wheel {
        double offset;
        double dx;
        double dy;
        double expected;
    };
    const Wheel wheels[] = {
        {300, 0, 60, 300}, // at the end a downward step stays
        {300, 0, -60, 240}, {0, 0, -60, 0}, {100, 0, 60, 160},
        {100, 30, 60, 130}, // any horizontal part: only the row's own horizontal scroll
    };
    for (const Wheel& w : wheels)
        EXPECT_EQ(wheelOffset(w.offset, w.dx, w.dy, 300), w.expected) << w.offset << " " << w.dy;

    struct Reveal {
        double offset;
        Span tab;
        double expected;
    };
    const Reveal reveals[] = {
        {0, {500, 100}, 300}, // its end edge comes into view
        {200, {50, 100}, 50}, // its start edge
        {100, {150, 100}, 100}, // already in view: stays
        {0, {400, 500}, 400}, // wider than the viewport: its start shows
        {0, {1200, 100}, 1000}, // never past the end
    };
    for (const Reveal& r : reveals)
        EXPECT_EQ(revealOffset(r.offset, 300, r.tab, 1000), r.expected) << r.tab.x;
}
