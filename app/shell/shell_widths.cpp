/*
 * Adds up fixed column widths to settle which panels fit and how wide the window has to be; plain
 * arithmetic that keeps no state.
 */
#include "shell/shell_widths.h"

#include <algorithm>

namespace tarnwick {

using namespace ShellSizes;

ShellWidths shellWidths(int available, bool sidebarOpen, bool rightOpen, RightPanel panel)
{
    ShellWidths widths;
    const int railColumn = kRail + 1;
    const int sideColumn = kSideList + 1;
    // With both panels open the sidebar needs 41 + 241 + 480 + 1 + 320 = 1083 px; at 1082 it gives
    // way.
    widths.sidebarShown = sidebarOpen
        && (!rightOpen || available - railColumn - sideColumn - kWorkspaceMin - 1 >= kRightMin);
    widths.sidebarSqueezed = sidebarOpen && !widths.sidebarShown;
    if (rightOpen) {
        const int room
            = available - railColumn - (widths.sidebarShown ? sideColumn : 0) - kWorkspaceMin - 1;
        const int most = panel == RightPanel::ai ? kAssistantMax : kNoteDockMax;
        // At 1082 px the sidebar is gone and room is 560, so the assistant gets 420 and a note
        // 400. Below 842 px the panel keeps its 320 and the workspace falls under 480.
        widths.rightWidth = std::clamp(room, kRightMin, most);
    }
    return widths;
}

int minWindowWidth(bool withSidebar, bool withRight)
{
    const int width = kRail + 1 + (withSidebar ? kSideList + 1 : 0) + kWorkspaceMin
        + (withRight ? kRightMin + 1 : 0);
    return std::max(kWindowFloor, width);
}

int heldMinWindowWidth(bool withSidebar, bool withRight, int width)
{
    const int least = minWindowWidth(withSidebar, withRight);
    // For both panels at 1000 px, least is 1083, so the answer is 720.
    return width >= least ? least : kWindowFloor;
}

int ensureWindowWidth(bool growLeft, bool withRight, bool withSidebar)
{
    // With the sidebar and growLeft false this gives 1183 px, just where shellWidths() can grant
    // the assistant its full 420.
    const int right = withRight ? 1 + (growLeft ? kRightMin : kAssistantMax) : 0;
    return std::max(
        kWindowFloor, kRail + 1 + (withSidebar ? kSideList + 1 : 0) + kWorkspaceMin + right);
}

} // namespace tarnwick
