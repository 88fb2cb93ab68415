// The look every floating popup shares (menus, pickers): the theme's menu shape filled with the
// elevated colour. Where a compositor runs, the window is translucent and the shape paints its
// shadow in the margin around `box`; elsewhere the window is opaque and cut to the rounded shape,
// with no room for the shadow, so the outline must show on its own.
#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace tarnwick {

// Paints the surface of `popup` whose box (inside any shadow margin) is `box`.
void paintFloatingSurface(
    QPainter& painter, const QWidget* popup, const QRectF& box, bool translucent);
// Cuts an opaque popup to the rounded shape; call from resizeEvent. A translucent one is left as
// it is.
void maskFloatingSurface(QWidget* popup, bool translucent);

} // namespace tarnwick
