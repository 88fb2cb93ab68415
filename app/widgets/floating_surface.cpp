/*
 * Paints and masks a popup from the theme's menu shape, read at each call. Both functions branch
 * on `translucent` and need the same value for one popup, since the opaque painting relies on the
 * mask for its corners.
 */
#include "widgets/floating_surface.h"

#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace tarnwick {

void paintFloatingSurface(
    QPainter& painter, const QWidget* popup, const QRectF& box, bool translucent)
{
    const ThemeData& theme = currentThemeData();
    const AppPalette& p = *theme.palette;
    const FloatingShape& shape = theme.menuShape;
    const qreal radius = shape.borderRadius();
    painter.setRenderHint(QPainter::Antialiasing);
    if (translucent) {
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        painter.fillPath(path, p.elevated());
        shape.paint(painter, box);
        return;
    }
    // Fills the full rectangle, corners included; the mask cuts them off.
    painter.fillRect(popup->rect(), p.elevated());
    // A shape without an outline gets a 1 px one here.
    const BorderSide side = shape.side().isNone() ? BorderSide {p.borderStrong(), 1} : shape.side();
    paintBorderSide(painter, box, radius, side);
}

void maskFloatingSurface(QWidget* popup, bool translucent)
{
    if (translucent)
        return;
    const qreal radius = currentThemeData().menuShape.borderRadius();
    QPainterPath path;
    path.addRoundedRect(QRectF(popup->rect()), radius, radius);
    // A region is made of whole pixels, so the curve is flattened and rounded to integer points.
    popup->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace tarnwick
