/*
 * Checks how a window width is shared between sidebar, workspace and right panel, and when a
 * double click on the title bar counts as one on its empty strip. The width functions take plain
 * values and must give exact pixel results. The zoom state remembers presses, so its tests feed it
 * presses first and then ask about a point, moving the clock by hand.
 */
#include "shell/shell_widths.h"
#include "shell/title_bar_zoom_state.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(ShellWidths, PanelsByAvailableWidth)
{
    struct Case {
        int width;
        bool sidebarOpen;
        bool rightOpen;
        RightPanel panel;
        bool shown;
        bool squeezed;
        int right;
    };
    // One pixel under 1083 the sidebar gives way and the right panel returns to 420. At 900 the
    // panel gets what is left: 900 - 40 - 1 - 480 - 1 = 378.
    const std::vector<Case> cases = {
        // Both fit exactly at 40 + 1 + 241 + 480 + 1 + 320.
        {1083, true, true, RightPanel::ai, true, false, 320},
        {1082, true, true, RightPanel::ai, false, true, 420},
        {1400, true, true, RightPanel::ai, true, false, 420},
        {1400, true, true, RightPanel::note, true, false, 400},
        {900, false, true, RightPanel::ai, false, false, 378},
        // Too narrow: the panel keeps its least width and the workspace gives way.
        {700, false, true, RightPanel::note, false, false, 320},
        {600, true, false, RightPanel::ai, true, false, 0},
        {1200, false, false, RightPanel::ai, false, false, 0},
    };
    for (const auto& c : cases) {
        const ShellWidths w = shellWidths(c.width, c.sidebarOpen, c.rightOpen, c.panel);
        EXPECT_EQ(w.sidebarShown, c.shown) << c.width;
        EXPECT_EQ(w.sidebarSqueezed, c.squeezed) << c.width;
        EXPECT_EQ(w.rightWidth, c.right) << c.width;
    }
}

TEST(ShellWidths, MinimumAndEnsuredWindowWidths)
{
    // Closed parts drop out of the sum: 40 + 1 + 241 + 480 = 762 with the sidebar alone. With both
    // closed it would be 521, so 720 acts as a floor.
    EXPECT_EQ(minWindowWidth(true, true), 1083);
    EXPECT_EQ(minWindowWidth(true, false), 762);
    EXPECT_EQ(minWindowWidth(false, true), 842);
    EXPECT_EQ(minWindowWidth(false, false), 720);
    // Assistant opening beside the sidebar asks for its full width to the right.
    EXPECT_EQ(ensureWindowWidth(false, true, true), 1183);
    // Sidebar opening while the assistant is open keeps the least panel width.
    EXPECT_EQ(ensureWindowWidth(true, true, true), 1083);
    EXPECT_EQ(ensureWindowWidth(true, false, true), 762);
    EXPECT_EQ(ensureWindowWidth(false, false, false), 720);
}

namespace {

// The clock lambda captures this and reads now at each call, so a test moves time by adding
// microseconds to now. A copied fixture would still read the original's clock.
struct ZoomFixture {
    qint64 now = 10'000'000;
    // Controls: the rectangle x 0..60, y 0..38 (a tab).
    TitleBarZoomState state {[this] { return now; },
        [](QPointF p) { return p.x() >= 0 && p.x() <= 60 && p.y() <= 38; }};
};

} // namespace

TEST(TitleBarZoom, EmptyStripAndStripEdge)
{
    ZoomFixture f;
    EXPECT_TRUE(f.state.isEmptyDoubleClick({300, 38}));
    EXPECT_FALSE(f.state.isEmptyDoubleClick({300, 38.5}));
    EXPECT_FALSE(f.state.isEmptyDoubleClick({30, 10})); // on the tab
    f.state.setEnabled(false); // full screen
    EXPECT_FALSE(f.state.isEmptyDoubleClick({300, 10}));
}

TEST(TitleBarZoom, ARecentPressOnAControlNearbyBlocksTheZoom)
{
    ZoomFixture f;
    f.state.onPointerDown({50, 10}, Qt::LeftButton);
    f.now += 1'000'000;
    EXPECT_TRUE(f.state.isEmptyDoubleClick({170, 10})); // 120 px away
    EXPECT_FALSE(f.state.isEmptyDoubleClick({140, 10})); // 90 px away
    f.now += 600'000; // 1.6 s after the press
    EXPECT_TRUE(f.state.isEmptyDoubleClick({140, 10}));
}

TEST(TitleBarZoom, OnlyTheLastFourPrimaryPressesInTheStripAreLogged)
{
    ZoomFixture f;
    f.state.onPointerDown({50, 10}, Qt::LeftButton);
    f.state.onPointerDown({200, 10}, Qt::RightButton);
    f.state.onPointerDown({200, 39}, Qt::LeftButton);
    EXPECT_EQ(f.state.log().size(), 1u);
    // These fill the log to four with the control press as its oldest entry. The next press pushes
    // that one out, which ends the block although the clock has not moved.
    for (int i = 0; i < 3; ++i)
        f.state.onPointerDown({300, 10}, Qt::LeftButton);
    EXPECT_FALSE(f.state.isEmptyDoubleClick({140, 10}));
    f.state.onPointerDown({300, 10}, Qt::LeftButton);
    EXPECT_EQ(f.state.log().size(), 4u);
    EXPECT_TRUE(f.state.isEmptyDoubleClick({140, 10}));
}
