// Paints blurred shapes for box shadows (a Gaussian approximated by three box blurs).
#pragma once

#include <QColor>
#include <QPainterPath>

class QPainter;

namespace tarnwick {

// Fills `path` with `color` blurred by a Gaussian of `sigma` (none when sigma <= 0), honouring
// the painter's transform and clip.
void paintBlurredPath(
    QPainter& painter, const QPainterPath& path, const QColor& color, qreal sigma);

} // namespace tarnwick
