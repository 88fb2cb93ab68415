// The width rules of the main window: which panels fit in a given width and how wide they are,
// and the least window width the host is asked to keep for the panels that are open.
#pragma once

namespace tarnwick {

namespace ShellSizes {
inline constexpr int kTitleStrip = 38; // the strip under the window's title bar
inline constexpr int kRail = 40; // the navigation rail, plus a 1 px divider
inline constexpr int kSideList = 240; // the side list, plus a 1 px divider
inline constexpr int kWorkspaceMin = 480;
inline constexpr int kRightMin = 320; // the right panel, after its 1 px divider
inline constexpr int kAssistantMax = 420;
inline constexpr int kNoteDockMax = 400;
inline constexpr int kWindowFloor = 720; // the smallest minimum window width
inline constexpr int kTabInset = 48; // the tab strip's room for the window buttons
} // namespace ShellSizes

enum class RightPanel { ai, note };

struct ShellWidths {
    bool sidebarShown = false;
    // The sidebar is open but there is no room for it beside the right panel.
    bool sidebarSqueezed = false;
    // Width of the open right panel (0 when none is open).
    int rightWidth = 0;
};

// For an available width: whether the sidebar shows, and the right panel's width.
[[nodiscard]] ShellWidths shellWidths(
    int available, bool sidebarOpen, bool rightOpen, RightPanel panel);

// The least window width for the counted parts: rail, side list, workspace, right panel.
[[nodiscard]] int minWindowWidth(bool withSidebar, bool withRight);

// The least window width asked for the counted parts while the window is `width` wide: theirs
// while the window has it, else the smallest window's. A window that is narrower than its parts
// (a window manager's choice, or the list giving way to the assistant) keeps its width: a
// minimum above it would make the window grow by itself.
[[nodiscard]] int heldMinWindowWidth(bool withSidebar, bool withRight, int width);

// The width asked for before a panel opens: the sidebar keeps room for the least right panel;
// a right panel opening asks for its full assistant width.
[[nodiscard]] int ensureWindowWidth(bool growLeft, bool withRight, bool withSidebar);

} // namespace tarnwick
