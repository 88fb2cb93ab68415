// Handing a Wayland activation token to the compositor (xdg-activation-v1), so that a window
// raised at someone's request may take the focus. The token goes straight to the compositor:
// never through the process environment, which other threads read.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;
struct wl_display;
struct wl_surface;

namespace tarnwick {

// Asks the compositor to activate `window` with `token`. False off Wayland, for a window
// without a surface yet, or when the compositor offers no activation.
bool activateWithToken(QWidget* window, const QString& token);

// The protocol step alone: binds xdg_activation_v1 through a registry on a queue of its own
// (so the toolkit's own dispatching is not disturbed), sends activate for `surface` and waits
// for the compositor to have read it. False when the compositor does not offer the protocol.
bool sendActivation(wl_display* display, wl_surface* surface, const QByteArray& token);

} // namespace tarnwick
