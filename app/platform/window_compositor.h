// Whether the desktop composites windows, so that a translucent window (a menu with its soft
// shadow around it) shows the desktop through its clear parts. Wayland always does; on X11 a
// compositing manager owns the _NET_WM_CM_S0 selection. Elsewhere (the offscreen platform,
// plain X11) translucent windows would show black, so they are not used.
#pragma once

namespace tarnwick {

// Asked once and remembered; GUI thread only.
[[nodiscard]] bool windowCompositorRuns();

} // namespace tarnwick
